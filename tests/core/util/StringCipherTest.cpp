// The string cipher that guards stored passwords: its text form, its keys
// and the installation's default key.
#include "util/StringCipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A configuration file for the default cipher key, found through the
// variable that names the installation's configuration, and a clean key
// state before and after.
class CipherConfig {
public:
    CipherConfig()
    {
        path_ = std::filesystem::temp_directory_path() / ("string-cipher-" + std::to_string(getpid()) + ".conf");
        if (const char* old = std::getenv("CATALOGUE_EDITOR_CONFIG"))
            old_ = old;
        setenv("CATALOGUE_EDITOR_CONFIG", path_.c_str(), 1);
        ClearStringCipherKey();
    }
    ~CipherConfig()
    {
        std::filesystem::remove(path_);
        if (old_)
            setenv("CATALOGUE_EDITOR_CONFIG", old_->c_str(), 1);
        else
            unsetenv("CATALOGUE_EDITOR_CONFIG");
        ClearStringCipherKey();
    }
    void write(const std::string& content) const { std::ofstream(path_) << content; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

bool isBase64(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t fill = text.find_last_not_of('=') + 1;
    return text.size() % 4 == 0 && text.size() - fill <= 2 &&
           text.substr(0, fill).find_first_not_of(alphabet) == std::string::npos;
}

} // namespace

TEST(StringCipher, RoundTripsEveryLengthAsBase64)
{
    const std::string key = "a long random installation key 7f3a9c";
    // Around one block (16 bytes), where cipher-text stealing has its limits,
    // and texts that are not plain ASCII.
    std::vector<std::string> texts;
    for (size_t n : {1, 2, 15, 16, 17, 31, 32, 33, 200})
        texts.push_back(std::string(n, 'p'));
    texts.push_back("p\xC3\xA4ssw\xC3\xB6rd");
    texts.push_back(std::string("nul\0inside", 10));
    for (const std::string& plain : texts) {
        const std::string cipher = EncryptString(plain, key);
        EXPECT_TRUE(isBase64(cipher)) << cipher;
        EXPECT_EQ(DecryptString(cipher, key), plain) << plain.size();
    }
    // Equal passwords must not show as equal stored texts.
    EXPECT_NE(EncryptString("secret", key), EncryptString("secret", key));
    EXPECT_EQ(EncryptString("", key), "");
    EXPECT_EQ(DecryptString("", key), "");
}

TEST(StringCipher, WhatCannotBeDecipheredComesBackAsNothing)
{
    const std::string key = "first installation key";
    const std::string cipher = EncryptString("a stored password", key);
    std::string altered = cipher;
    altered[10] = altered[10] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        cipher.substr(0, cipher.size() - 4), // cut short
        altered,                              // one character changed
        "not.base64",                         // a character Base64 does not have
        "cGFzc3dvcmQ=",                       // Base64, but too short to be a cipher text
        "U29tZSBwYXNzd29yZCB0aGF0IHdhcyBuZXZlciBlbmNpcGhlcmVk", // long enough, never enciphered
        "Password1234",                       // a password stored in the clear
    };
    // Never the stored text itself: it would be sent and shown as the password.
    for (const std::string& text : cases)
        EXPECT_EQ(DecryptString(text, key), "") << text;
    // Another key does not yield garbage either.
    EXPECT_EQ(DecryptString(cipher, "second installation key"), "");
}

TEST(StringCipher, StoredTextsStayReadable)
{
    // Made once with this key; passwords already stored must stay readable.
    const std::string key = "installation key for the stored-text check";
    const std::string stored = "iYxloI63+Q6WeVq5czRCTqvFIq+CfIa4tLFt59iaua4b0LmwN2yWadFrSQT0";
    EXPECT_EQ(DecryptString(stored, key), "editor-secret");
}

TEST(StringCipher, DefaultKeyIsTheInstallationSetting)
{
    CipherConfig config;
    config.write("# editor settings\nenvelope-password = not this one\nstring-cipher-key =  k3y with # inside \n");
    const std::string cipher = EncryptString("last password");
    EXPECT_EQ(DecryptString(cipher), "last password");
    // The value of the file is the key, surrounding blanks aside.
    EXPECT_EQ(DecryptString(cipher, "k3y with # inside"), "last password");
    EXPECT_EQ(DecryptString(cipher, "not this one"), "");

    // Read once: a changed file counts only after the key is cleared.
    config.write("string-cipher-key = another\n");
    EXPECT_EQ(DecryptString(cipher), "last password");
    ClearStringCipherKey();
    EXPECT_EQ(DecryptString(cipher), "");
    EXPECT_TRUE(HasStringCipherKey());
}

// Some editors begin a UTF-8 file with a byte-order mark.
TEST(StringCipher, TheInstallationSettingIsReadBehindAByteOrderMark)
{
    CipherConfig config;
    config.write("\xEF\xBB\xBF" "string-cipher-key = k3y\n");
    const std::string cipher = EncryptString("last password");
    EXPECT_EQ(DecryptString(cipher, "k3y"), "last password");
}

TEST(StringCipher, NoDefaultKeyIsAClearError)
{
    CipherConfig config;
    const char* const contents[] = {"envelope-password = x\n", "string-cipher-key =\n", nullptr};
    for (const char* content : contents) {
        if (content)
            config.write(content);
        else
            std::filesystem::remove(config.path());
        ClearStringCipherKey();
        try {
            EncryptString("password");
            ADD_FAILURE() << "enciphered without a key";
        } catch (const CipherKeyError& e) {
            EXPECT_STREQ(e.what(), "No string cipher key is configured");
        }
        EXPECT_FALSE(HasStringCipherKey());
        const std::string stored = EncryptString("password", "explicit key");
        EXPECT_EQ(DecryptString(stored), "");
        EXPECT_EQ(EncryptString(""), ""); // nothing to encipher needs no key
    }
}
