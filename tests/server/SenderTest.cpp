// What a client's address counts as, for the edge's shares, the replay
// guard and the login throttle alike.
#include "core/Sender.h"

#include <gtest/gtest.h>

namespace {

TEST(Sender, IsAnAddressOrTheNetworkOfOneIPv6Host)
{
    const struct {
        const char* peer;
        const char* sender;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"192.0.2.77", "192.0.2.77"},
        {"::ffff:192.0.2.77", "192.0.2.77"}, // IPv4 through an IPv6 socket
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"", ""}, // in-process
        // One address however it is written.
        {"::FFFF:192.0.2.77", "192.0.2.77"},
        {"0:0:0:0:0:ffff:c000:24d", "192.0.2.77"},
        {"2001:DB8:1:2::AB", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:0000:0000:0000:0001", "2001:db8:1:2::/64"},
        // Text that is no address is its own sender: never another's, and
        // never the in-process caller, which the login throttle lets by.
        {"not an address", "not an address"},
        {" 192.0.2.77", " 192.0.2.77"},
        {"192.0.2.77:8080", "192.0.2.77:8080"},
        {"[2001:db8:1:2::1]", "[2001:db8:1:2::1]"},
        {"2001:db8:1:2::1%eth0", "2001:db8:1:2::1%eth0"},
        {"2001:db8:1:2::1::2", "2001:db8:1:2::1::2"},
        {"::ffff:192.0.2.777", "::ffff:192.0.2.777"},
        {":", ":"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::senderOf(c.peer), c.sender) << c.peer;
}

} // namespace
