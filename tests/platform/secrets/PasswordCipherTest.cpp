// The password cipher on bytes: what it adds, and that nothing but an intact
// cipher text under the same key opens.
#include "secrets/PasswordCipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using secrets::PasswordCipher;

TEST(PasswordCipher, OpensOnlyAnIntactTextUnderItsKey)
{
    const std::string key = "a long random installation key";
    const std::vector<uint8_t> sealed = PasswordCipher::encrypt("editor-secret", key);
    ASSERT_EQ(sealed.size(), std::string("editor-secret").size() + PasswordCipher::Overhead);
    EXPECT_EQ(PasswordCipher::decrypt(sealed, key), "editor-secret");
    EXPECT_EQ(PasswordCipher::decrypt(sealed, "another key"), std::nullopt);
    // A change anywhere, random block, cipher text or tag, is caught.
    for (size_t i = 0; i < sealed.size(); ++i) {
        std::vector<uint8_t> damaged = sealed;
        damaged[i] ^= 0x01;
        EXPECT_EQ(PasswordCipher::decrypt(damaged, key), std::nullopt) << i;
    }
    // Too short to hold a random block and a tag.
    const std::vector<uint8_t> shortText(sealed.begin(), sealed.begin() + PasswordCipher::Overhead);
    EXPECT_EQ(PasswordCipher::decrypt(shortText, key), std::nullopt);
}
