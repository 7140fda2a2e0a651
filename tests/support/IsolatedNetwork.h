#pragma once

// A network of a test's own: a thread in a network namespace of its own,
// whose loopback interface also holds IPv6 addresses of the test's choice,
// so that clients can come from many addresses of one IPv6 /64. A server
// process started on that thread lives in the same network.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// Runs `body` there and answers true; false, without running it, where the
// system allows no namespace of one's own (no CAP_SYS_ADMIN) or no address.
inline bool inIsolatedNetwork(const std::vector<std::string>& addresses, const std::function<void()>& body)
{
    bool ran = false;
    std::thread inside([&] {
        if (unshare(CLONE_NEWNET) != 0)
            return;
        const int v4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        const bool up = v4 >= 0 && ioctl(v4, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP) &&
                        ioctl(v4, SIOCSIFFLAGS, &lo) == 0;
        if (v4 >= 0)
            ::close(v4);
        if (!up)
            return;
        struct { // the kernel's in6_ifreq
            in6_addr address;
            uint32_t prefixLength;
            int index;
        } added{};
        added.prefixLength = 64;
        added.index = int(if_nametoindex("lo"));
        const int v6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (const std::string& address : addresses)
            if (v6 < 0 || inet_pton(AF_INET6, address.c_str(), &added.address) != 1 ||
                ioctl(v6, SIOCSIFADDR, &added) != 0) {
                if (v6 >= 0)
                    ::close(v6);
                return;
            }
        if (v6 >= 0)
            ::close(v6);
        ran = true;
        body();
    });
    inside.join();
    return ran;
}

} // namespace loopback
