// Text routines: GUID braces, telephone numbers, spaces, readable sizes and
// times, the country list.
#include "util/StringFuncs.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Sets Qt's default locale for one scope. Nested objects must end in reverse order, as locals do,
// because each puts back the default it found.
class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) : old_(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

} // namespace

// Removing takes out the first opening and the first closing brace wherever they stand; adding
// does the same and then wraps the rest. So "}a{b}{" becomes "ab}{" and then "{ab}{}", and text
// that already has its braces does not get a second pair.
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

// Only the digits count, grouped from their number: the last four, three before them, and the rest
// in front. Eleven digits form 1-3-3-4 when they begin with 1 and 3-4-4 otherwise. From twelve on
// the last group grows, so thirteen digits split as 3-4-6 even after a leading 1.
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
    // The two bytes of the accented letter are skipped without disturbing the digits on either
    // side.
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

// The unit is chosen before rounding, so one byte less than a megabyte reads "1024.0 kilobytes".
// The singular needs exactly one unit: 1065 bytes also round to 1.0 but take the plural.
TEST(StringFuncs, FormatByteSize)
{
    // The expected texts use a decimal point, so the result must not depend on the locale of the
    // machine.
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

// The text starts at the largest unit that is not zero and then names every smaller one down to
// seconds, zeros included. Milliseconds appear only below one second and are otherwise cut off,
// not rounded: 1999 gives "1 second".
TEST(StringFuncs, FormatElapsedTime)
{
    // A month counts as 30 days and a year as 12 such months, which is 360 days.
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
        // On the last name end is npos, and substr clips the huge count to the rest of the list. A
        // line end after the last name would add an empty entry and fail the check of the last
        // name.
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
    // In a sorted list equal names stand side by side, so this finds any duplicate.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    const auto czech = std::find(names.begin(), names.end(), "Czech Republic");
    // Stops here if the name is absent, since the next line reads the entry after it.
    ASSERT_NE(czech, names.end());
    EXPECT_EQ(*(czech + 1), "C\xC3\xB4te d'Ivoire");
}
