// Text routines: GUID braces, telephone numbers, spaces, the string cipher
// that guards stored passwords, readable sizes and times, the country list.
#include "util/StringFuncs.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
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

class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) : old_(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

} // namespace

TEST(StringFuncs, GuidBraces)
{
    const struct {
        const char* in;
        const char* removed;
        const char* added;
    } cases[] = {
        {"{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}", "6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90",
         "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}"},
        {"6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90", "6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90",
         "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}"},
        {"{abc", "abc", "{abc}"},
        {"abc}", "abc", "{abc}"},
        {"}a{b}{", "ab}{", "{ab}{}"}, // only the first of each goes
        {"", "", "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoveGuidBraces(c.in), c.removed) << c.in;
        EXPECT_EQ(AddGuidBraces(c.in), c.added) << c.in;
    }
}

TEST(StringFuncs, FormatPhoneNumber)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"(555) 123-4567", "555-123-4567"},
        {"555 1234", "555-1234"},
        {"1 555 123 4567", "1-555-123-4567"},
        {"2 555 123 4567", "255-5123-4567"},
        {"12345678", "1-234-5678"},
        {"123456789", "12-345-6789"},
        {"44 20 7946 09581", "442-0794-609581"}, // twelve and more: every digit kept
        {"+1 (555) 123-4567 x 89", "155-5123-456789"},
        {"12345", "12345"},
        {"ab-12", "ab-12"},
        {" 555-12 ", " 555-12 "}, // fewer than seven digits: the text itself
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPhoneNumber(c.in), c.out) << c.in;
    EXPECT_EQ(ExtractDigits("a1b2\xC3\xA9" "3"), "123");
}

TEST(StringFuncs, RemoveDoubleSpaces)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Office     2007  Blue", "Office 2007 Blue"},
        {"  lead and trail  ", " lead and trail "},
        {"tab\t\tstays", "tab\t\tstays"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveDoubleSpaces(c.in), c.out) << c.in;
}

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

TEST(StringFuncs, FormatByteSize)
{
    ScopedLocale c(QLocale::c());
    const int64_t K = 1024;
    const struct {
        int64_t size;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {512, "512 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 kilobyte"},
        {1065, "1.0 kilobytes"}, // not exactly one unit
        {1536, "1.5 kilobytes"},
        {K * K - 1, "1024.0 kilobytes"},
        {3 * K * K, "3.0 megabytes"},
        {K * K * K, "1.0 gigabyte"},
        {1000 * K * K * K, "1000.0 gigabytes"},
        {K * K * K * K, "1.0 tarabyte"},
        {5 * K * K * K * K / 2, "2.5 tarabytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByteSize(c.size), c.text) << c.size;

    // The user's decimal separator, and no thousands separator.
    ScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatByteSize(1536), "1,5 kilobytes");
    EXPECT_EQ(FormatByteSize(1000 * K * K * K), "1000,0 gigabytes");
}

TEST(StringFuncs, FormatElapsedTime)
{
    const int64_t second = 1000, minute = 60 * second, hour = 60 * minute, day = 24 * hour, month = 30 * day,
                  year = 12 * month;
    const struct {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "0 milliseconds"},
        {1, "1 millisecond"},
        {999, "999 milliseconds"},
        {1000, "1 second"},
        {1999, "1 second"},
        {59 * second, "59 seconds"},
        {61 * second, "1 minute, 1 second"},
        {hour, "1 hour, 0 minutes, 0 seconds"},
        {day + hour + minute + second, "1 day, 1 hour, 1 minute, 1 second"},
        {29 * day, "29 days, 0 hours, 0 minutes, 0 seconds"},
        {month, "1 month, 0 days, 0 hours, 0 minutes, 0 seconds"},
        {2 * year + 3 * month + 2 * second, "2 years, 3 months, 0 days, 0 hours, 0 minutes, 2 seconds"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatElapsedTime(c.ms), c.text) << c.ms;
}

TEST(StringFuncs, CountryList)
{
    const std::string list = GetCountryList();
    std::vector<std::string> names;
    for (size_t start = 0;;) {
        const size_t end = list.find("\r\n", start);
        names.push_back(list.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    ASSERT_EQ(names.size(), 194u);
    EXPECT_EQ(names.front(), "Afghanistan");
    EXPECT_EQ(names.back(), "Zimbabwe");
    EXPECT_EQ(list.find('\n'), list.find("\r\n") + 1); // line ends are CR LF
    // Ordered by character code, so the accented name follows Czech Republic.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    const auto czech = std::find(names.begin(), names.end(), "Czech Republic");
    ASSERT_NE(czech, names.end());
    EXPECT_EQ(*(czech + 1), "C\xC3\xB4te d'Ivoire");
}
