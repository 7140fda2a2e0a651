// The replay guard's senders and the file it keeps what it opened in.
#include "core/OpenedEnvelopes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using remoting::ReplayGuard;

TEST(OpenedEnvelopes, ASenderIsAnAddressOrTheNetworkOfOneIPv6Host)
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::envelopeSender(c.peer), c.sender) << c.peer;
}

TEST(OpenedEnvelopes, KeepsWhatIsAddedUntilDroppedOrOld)
{
    std::string folder = (std::filesystem::temp_directory_path() / "opened-envelopes-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(folder.data()));
    const std::string path = server::openedEnvelopesPath(folder + "/catalogue.db");
    EXPECT_EQ(path, folder + "/catalogue.db-envelopes");
    EXPECT_EQ(server::openedEnvelopesPath(":memory:"), "");

    auto opened = [](int64_t stamp, uint8_t first, const char* sender) {
        ReplayGuard::Opened o;
        o.stamp = stamp;
        o.nonce.fill(first);
        o.sender = sender;
        return o;
    };
    {
        server::OpenedEnvelopes store(path);
        const ReplayGuard::Opened added[] = {opened(3000, 3, "10.0.0.1"), opened(1000, 1, "10.0.0.2"),
                                             opened(2000, 2, "2001:db8::/64")};
        store.keep(added, {}, 0);
        const ReplayGuard::Opened dropped[] = {added[0]};
        store.keep({}, dropped, 0);
    }
    server::OpenedEnvelopes store(path);
    auto rows = store.load(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].stamp, 1000) << "oldest first";
    EXPECT_EQ(rows[0].nonce[11], 1);
    EXPECT_EQ(rows[0].sender, "10.0.0.2");
    EXPECT_EQ(rows[1].sender, "2001:db8::/64");
    EXPECT_EQ(store.load(1500).size(), 1u);
    // Rows stamped before `before` leave with a write.
    store.keep({}, {}, 1500);
    EXPECT_EQ(store.load(0).size(), 1u);
    std::filesystem::remove_all(folder);
}

} // namespace
