// The tokens the server hands editors at login: only its key makes one,
// each is good for one name for a month, and the key outlives a restart.
#include "core/DeviceTokens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder for its key files and a clock that moves only when the test
// assigns `now`, so a token's age can be set exactly without waiting.
class DeviceTokensTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("device-tokens-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id could still hold a key file, and a
        // test that expects none yet would then fail.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string keyPath() const { return (dir / "catalogue.db-device-key").string(); }
    server::DeviceTokens::Seconds clock()
    {
        // Reads `now` through `this` at each call, so a test can move time after the tokens object
        // is built. The function must not outlive the fixture.
        return [this] { return now.load(); };
    }

    fs::path dir;
    std::atomic<int64_t> now{1'800'000'000};
};

// The token with one hex digit at `at` changed.
std::string altered(std::string token, size_t at)
{
    // The digit always changes ('0' becomes '1', anything else '0') and stays lower-case hex, so a
    // refusal comes from the altered value, not from the token's form.
    token[at] = token[at] == '0' ? '1' : '0';
    return token;
}

} // namespace

TEST_F(DeviceTokensTest, OnlyATokenMadeForTheNameWithinItsLifePasses)
{
    server::DeviceTokens tokens(keyPath(), clock());
    const std::string token = tokens.make("Editor");
    // The fixed positions used below (1, 4, 20 and 65, the last digit) rely on this length, so the
    // test stops here if it differs.
    ASSERT_EQ(token.size(), 66u);
    server::DeviceTokens otherKey((dir / "other-key").string(), clock());
    const std::string otherKeysToken = otherKey.make("editor");
    const int64_t life = server::DeviceTokens::LifeSeconds;

    struct Case {
        const char* why;
        std::string token;
        const char* name;
        int64_t later; // seconds after it was made
        bool passes;
    };
    // Both ends of the life are exclusive: an offset of life - 1 passes either way, while life
    // itself fails either way. Letter case is ignored in the name but not in the token. Each
    // altered row changes one digit in a different part of the token.
    const Case cases[] = {
        {"as made", token, "Editor", 0, true},
        {"the name in other letter case", token, "eDITOR", 0, true},
        {"another name", token, "admin", 0, false},
        {"a name that begins the same", token, "Editor2", 0, false},
        {"its last day", token, "editor", life - 1, true},
        {"a month on", token, "editor", life, false},
        {"the clock set back by less than its life", token, "editor", -(life - 1), true},
        {"the clock set back by its life", token, "editor", -life, false},
        {"the time of issue altered", altered(token, 4), "editor", 0, false},
        {"the id altered", altered(token, 20), "editor", 0, false},
        {"the tag altered", altered(token, 65), "editor", 0, false},
        {"the version altered", altered(token, 1), "editor", 0, false},
        {"cut short", token.substr(0, 64), "editor", 0, false},
        {"one digit more", token + "0", "editor", 0, false},
        {"in upper case", [&] {
             std::string upper = token;
             for (char& c : upper)
                 c = char(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }(),
         "editor", 0, false},
        {"made under another key", otherKeysToken, "editor", 0, false},
        {"empty", "", "editor", 0, false},
        {"not hex", std::string(66, 'z'), "editor", 0, false},
    };
    // Taken before the loop, which overwrites `now`: each offset counts from the time of issue and
    // not from the row before.
    const int64_t made = now;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        now = made + c.later;
        EXPECT_EQ(tokens.check(c.token, c.name).has_value(), c.passes);
    }
}

TEST_F(DeviceTokensTest, EachTokenHasAnIdOfItsOwnThatItsLoginsAreCountedBy)
{
    server::DeviceTokens tokens(keyPath(), clock());
    // The name, key and clock are the same for both calls, so the tokens can differ only by
    // something made afresh for each one.
    const std::string first = tokens.make("editor"), second = tokens.make("editor");
    EXPECT_NE(first, second);
    const auto firstId = tokens.check(first, "editor"), secondId = tokens.check(second, "editor");
    ASSERT_TRUE(firstId && secondId);
    EXPECT_NE(*firstId, *secondId);
    EXPECT_EQ(tokens.check(first, "EDITOR"), firstId);
}

TEST_F(DeviceTokensTest, TheKeyIsMadeOnceBesideTheDatabaseAndKeptAcrossARestart)
{
    std::string token;
    {
        server::DeviceTokens tokens(keyPath(), clock());
        // Must come before make(), which writes the key; constructing the object alone leaves the
        // folder as it was.
        EXPECT_FALSE(fs::exists(keyPath())) << "made at first use";
        token = tokens.make("editor");
    }
    struct stat info {};
    ASSERT_EQ(::stat(keyPath().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(keyPath() + ".part"));
    server::DeviceTokens restarted(keyPath(), clock());
    EXPECT_TRUE(restarted.check(token, "editor"));
}

TEST_F(DeviceTokensTest, AnUnusableKeyFileIsReplacedAndTheTokensMadeUnderItAreVoid)
{
    std::string token;
    {
        server::DeviceTokens tokens(keyPath(), clock());
        token = tokens.make("editor");
    }
    // In turn: too short, the right length but not hex digits, and empty, since opening with trunc
    // clears the file without a write.
    const std::function<void()> damages[] = {
        [&] { std::ofstream(keyPath(), std::ios::trunc) << "short\n"; },
        [&] { std::ofstream(keyPath(), std::ios::trunc) << std::string(64, 'g') << "\n"; },
        [&] { std::ofstream(keyPath(), std::ios::trunc); },
    };
    for (const auto& damage : damages) {
        damage();
        server::DeviceTokens restarted(keyPath(), clock());
        EXPECT_FALSE(restarted.check(token, "editor"));
        // Replaces the token so that the next round starts with one that was good until its
        // damage. The token refused in round two, for example, was made under round one's new key.
        token = restarted.make("editor");
        // A third object has to read the key from disk, which shows that the replacement was
        // written and not just held in memory.
        server::DeviceTokens again(keyPath(), clock());
        EXPECT_TRUE(again.check(token, "editor")) << "the new key is kept";
    }
}

TEST_F(DeviceTokensTest, WithoutAFileTheKeyLastsOneRun)
{
    EXPECT_EQ(server::DeviceTokens::keyPathFor(":memory:"), "");
    EXPECT_EQ(server::DeviceTokens::keyPathFor("file:x?mode=memory"), "");
    EXPECT_EQ(server::DeviceTokens::keyPathFor("/srv/catalogue.db"), "/srv/catalogue.db-device-key");
    server::DeviceTokens tokens("", clock());
    const std::string token = tokens.make("editor");
    EXPECT_TRUE(tokens.check(token, "editor"));
    // The path is the same as before, yet the token is refused: with no file to share, each object
    // has a key of its own.
    server::DeviceTokens restarted("", clock());
    EXPECT_FALSE(restarted.check(token, "editor"));
    // Nor a key file that cannot be made: its folder is a file.
    std::ofstream(dir / "not-a-folder") << "x";
    // A path below a regular file can't be created whatever the user's permissions, so this fails
    // even for root. The object must still check its own tokens.
    server::DeviceTokens unwritable((dir / "not-a-folder" / "key").string(), clock());
    const std::string another = unwritable.make("editor");
    EXPECT_TRUE(unwritable.check(another, "editor"));
}
