// The stored form of login passwords: hashes stored before stay valid, and
// nothing but the right password for an intact hash passes.
#include "secrets/PasswordHash.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// PBKDF2-HMAC-SHA256 of "correct horse" and the salt 00 01 .. 0f, 100000
// iterations, made with another implementation.
const std::string Stored = "pbkdf2-sha256$100000$000102030405060708090a0b0c0d0e0f$"
                           "57f2c2f0739748d516419b062a884666323c583ea4ae165504a81f7b53c62a09";

} // namespace

TEST(PasswordHash, AHashStoredBeforeStillVerifies)
{
    EXPECT_TRUE(secrets::verifyPassword("correct horse", Stored));
    EXPECT_FALSE(secrets::verifyPassword("correct horsf", Stored));
    EXPECT_FALSE(secrets::verifyPassword("", Stored));
}

TEST(PasswordHash, ATextNotOfTheStoredFormPassesNoPassword)
{
    std::string changedKey = Stored;
    changedKey.back() = '8';
    std::string changedSalt = Stored;
    changedSalt[22] = '1';
    const struct {
        const char* why;
        std::string stored;
    } refused[] = {
        {"a changed key", changedKey},
        {"a changed salt", changedSalt},
        {"another algorithm", "pbkdf2-sha1" + Stored.substr(13)},
        {"a key cut short", Stored.substr(0, Stored.size() - 2)},
        {"a key of odd length", Stored.substr(0, Stored.size() - 1)},
        {"a key that is not hex", Stored.substr(0, Stored.size() - 2) + "zz"},
        {"no salt", "pbkdf2-sha256$100000$$" + Stored.substr(Stored.rfind('$') + 1)},
        {"no key", Stored.substr(0, Stored.rfind('$') + 1)},
        {"a field too many", Stored + "$00"},
        {"no fields", "pbkdf2-sha256"},
        {"nothing", ""},
    };
    for (const auto& c : refused) {
        const uint64_t before = secrets::passwordWork().rounds;
        EXPECT_FALSE(secrets::verifyPassword("correct horse", c.stored)) << c.why;
        // The work of an intact hash: the time taken does not tell a damaged one.
        EXPECT_EQ(secrets::passwordWork().rounds - before, 100000u) << c.why;
    }
}

TEST(PasswordHash, EachHashHasTheStoredFormAndItsOwnSalt)
{
    const std::string one = secrets::hashPassword("s3cret"), two = secrets::hashPassword("s3cret");
    const std::regex form("pbkdf2-sha256\\$100000\\$[0-9a-f]{32}\\$[0-9a-f]{64}");
    EXPECT_TRUE(std::regex_match(one, form)) << one;
    EXPECT_NE(one, two);
    EXPECT_TRUE(secrets::verifyPassword("s3cret", one));
    EXPECT_TRUE(secrets::verifyPassword("s3cret", two));
    EXPECT_FALSE(secrets::verifyPassword("S3cret", one));
}
