/*
 * Resolves a host name and tries its addresses in turn with non-blocking connects until one opens.
 * One deadline, fixed before the name is looked up, is shared by the attempts, so time spent in
 * the resolver or on one address is lost to those that follow.
 */
#include "appdata/ConnectionProbe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

namespace appdata {

namespace {

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool connectWithin(const addrinfo& address, std::chrono::steady_clock::time_point deadline)
{
    // Non-blocking, so that connect returns at once and poll can bound the wait. The wrapper
    // closes the descriptor on every return below.
    Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (socket.fd() < 0)
        return false;
    if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    for (;;) {
        using std::chrono::milliseconds;
        // Worked out anew on each pass, so that a poll interrupted by a signal resumes with only
        // the time left. A rest of 0.9 ms truncates to 0 and counts as expired.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{socket.fd(), POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Readiness only says that the attempt is over; SO_ERROR says how it ended, with 0 for an
        // open connection.
        int error = 0;
        socklen_t length = sizeof error;
        return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
}

} // namespace

bool TcpConnectionProbe::CanConnect(const std::string& host, uint16_t port, int timeoutMs)
{
    if (host.empty() || port == 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return false;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    for (const addrinfo* address = found; address; address = address->ai_next)
        if (connectWithin(*address, deadline))
            return true;
    return false;
}

} // namespace appdata
