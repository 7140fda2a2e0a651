#pragma once

// Plain TCP to a server on loopback, for what no well-behaved client sends,
// and the server process's memory as the system counts it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

namespace loopback {

// A connection to 127.0.0.1:port, from another loopback address when
// asked (so that the server counts it apart); from an IPv6 address (one
// with a colon) to [::1]:port. -1 when it cannot be made.
inline int connectFrom(int port, const char* from = nullptr)
{
    const bool v6 = from && std::string_view(from).find(':') != std::string_view::npos;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage local{}, remote{};
    socklen_t length = 0;
    if (v6) {
        auto& l = reinterpret_cast<sockaddr_in6&>(local);
        auto& r = reinterpret_cast<sockaddr_in6&>(remote);
        l.sin6_family = r.sin6_family = AF_INET6;
        inet_pton(AF_INET6, from, &l.sin6_addr);
        r.sin6_port = htons(uint16_t(port));
        r.sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto& l = reinterpret_cast<sockaddr_in&>(local);
        auto& r = reinterpret_cast<sockaddr_in&>(remote);
        l.sin_family = r.sin_family = AF_INET;
        if (from)
            inet_pton(AF_INET, from, &l.sin_addr);
        r.sin_port = htons(uint16_t(port));
        r.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    if ((from && bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all of `data`; false once the connection broke or a send timed out.
inline bool sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

// A line of /proc/PID/status in MiB ("VmRSS:" now, "VmHWM:" the peak so far).
inline double statusMiB(pid_t pid, std::string_view field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size())) / 1024.0;
    return 0;
}

} // namespace loopback
