/*
 * Small text helpers that keep no state: each builds and returns a new string. The brace and
 * telephone functions build on a simpler one beside them, and the size and time formatters share
 * the plural rule. Scaled byte sizes follow the default locale's number format, while plain byte
 * counts and elapsed times do not.
 */
#include "StringFuncs.h"

#include <QLocale>
#include <QString>

// ---- GUID braces, digits, telephone numbers, spaces

std::string RemoveGuidBraces(std::string_view s)
{
    std::string out(s);
    // Removes only the first brace of each kind, wherever it stands: "{{a}}" becomes "{a}".
    for (char brace : {'{', '}'})
        if (const size_t at = out.find(brace); at != std::string::npos)
            out.erase(at, 1);
    return out;
}

std::string AddGuidBraces(std::string_view s)
{
    // Stripping first keeps braces from doubling: "ab", "{ab" and "{ab}" all give "{ab}".
    return "{" + RemoveGuidBraces(s) + "}";
}

std::string ExtractDigits(std::string_view s)
{
    std::string digits;
    // The plain ASCII range test ignores the locale and drops the bytes of multi-byte characters.
    // Digits of an extension are kept: "555-0147 x9" gives "55501479".
    for (char c : s)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

std::string FormatPhoneNumber(std::string_view s)
{
    const std::string d = ExtractDigits(s);
    auto part = [&](size_t from, size_t count = std::string::npos) { return d.substr(from, count); };
    // Only the digit count picks the grouping, and from seven digits on the input's own
    // punctuation is lost: "(212) 555 0147" gives "212-555-0147", and "85550147" gives
    // "8-555-0147".
    switch (d.size()) {
    // Too few digits to group: the input goes back untouched, letters and punctuation included.
    case 0: case 1: case 2: case 3: case 4: case 5: case 6:
        return std::string(s);
    case 7:
        return part(0, 3) + "-" + part(3);
    case 8:
        return part(0, 1) + "-" + part(1, 3) + "-" + part(4);
    case 9:
        return part(0, 2) + "-" + part(2, 3) + "-" + part(5);
    case 10:
        return part(0, 3) + "-" + part(3, 3) + "-" + part(6);
    case 11:
        // A leading 1 is split off as a group of its own: "12125550147" gives "1-212-555-0147",
        // while "44205550147" gives "442-0555-0147".
        if (d[0] == '1')
            return part(0, 1) + "-" + part(1, 3) + "-" + part(4, 3) + "-" + part(7);
        return part(0, 3) + "-" + part(3, 4) + "-" + part(7);
    default:
        // Longer numbers (extensions, international prefixes) keep every
        // further digit in the last group.
        return part(0, 3) + "-" + part(3, 4) + "-" + part(7);
    }
}

std::string RemoveDoubleSpaces(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // Comparing with the last character kept shrinks a run of any length in one pass. A leading or
    // trailing run still leaves one space, and tabs and line breaks are untouched.
    for (char c : s)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

// ---- Byte sizes and elapsed times

namespace {

std::string plural(const char* word, bool one)
{
    return one ? std::string(word) : std::string(word) + "s";
}

} // namespace

std::string FormatByteSize(int64_t size)
{
    // Must stay ordered from largest to smallest, since the loop takes the first unit the size
    // reaches.
    static const struct {
        int shift;
        const char* word;
    } units[] = {{40, "tarabyte"}, {30, "gigabyte"}, {20, "megabyte"}, {10, "kilobyte"}};
    for (const auto& unit : units) {
        const int64_t power = int64_t(1) << unit.shift;
        if (size < power)
            continue;
        const double value = double(size) / double(power);
        QLocale locale;
        // A value can reach four digits before the point: 1048575 bytes come out as 1024.0
        // kilobytes, which would otherwise get a group separator in many locales.
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        // The singular depends on the exact size, not the rounded number: with a decimal point,
        // 1024 gives "1.0 kilobyte" but 1025 gives "1.0 kilobytes".
        return locale.toString(value, 'f', 1).toStdString() + " " + plural(unit.word, size == power);
    }
    // Reached by sizes below 1024, negative ones included.
    return std::to_string(size) + " " + plural("byte", size == 1);
}

std::string FormatElapsedTime(int64_t milliseconds)
{
    // Negative times also end here, so the divisions below work on at least one whole second.
    if (milliseconds < 1000)
        return std::to_string(milliseconds) + " " + plural("millisecond", milliseconds == 1);
    static const char* const words[] = {"second", "minute", "hour", "day", "month", "year"};
    // Each entry says how many of one unit make the next; years have no limit, hence one entry
    // fewer than words. With 30-day months a year counts as 360 days.
    static const int64_t limits[] = {60, 60, 24, 30, 12};
    int64_t counts[6] = {milliseconds / 1000};
    int largest = 0;
    // Carries upward until a count stays below its limit. For 3661000 ms, 3661 seconds become 61
    // minutes and 1 second, then 1 hour and 1 minute, giving "1 hour, 1 minute, 1 second".
    // Milliseconds left over are dropped.
    while (largest < 5 && counts[largest] >= limits[largest]) {
        // The quotient has to be taken before the next line cuts this count down to its remainder.
        counts[largest + 1] = counts[largest] / limits[largest];
        counts[largest] %= limits[largest];
        ++largest;
    }
    std::string text;
    // Zero counts below the largest unit are written too: 3600000 ms gives "1 hour, 0 minutes, 0
    // seconds".
    for (int unit = largest; unit >= 0; --unit) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(counts[unit]) + " " + plural(words[unit], counts[unit] == 1);
    }
    return text;
}

// ---- Countries

std::string GetCountryList()
{
    static const char* const countries[] = {
        "Afghanistan", "Albania", "Algeria", "Andorra", "Angola", "Antigua and Barbuda", "Argentina", "Armenia",
        "Australia", "Austria", "Azerbaijan", "Bahamas", "Bahrain", "Bangladesh", "Barbados", "Belarus", "Belgium",
        "Belize", "Benin", "Bhutan", "Bolivia", "Bosnia and Herzegovina", "Botswana", "Brazil", "Brunei", "Bulgaria",
        "Burkina Faso", "Burundi", "Cambodia", "Cameroon", "Canada", "Cape Verde", "Central African Republic", "Chad",
        "Chile", "China", "Colombia", "Comoros", "Congo (Brazzaville)", "Congo, Democratic Republic of the",
        "Costa Rica", "Croatia", "Cuba", "Cyprus", "Czech Republic", "C\u00f4te d'Ivoire", "Denmark", "Djibouti",
        "Dominica", "Dominican Republic", "East Timor (Timor Timur)", "Ecuador", "Egypt", "El Salvador",
        "Equatorial Guinea", "Eritrea", "Estonia", "Ethiopia", "Fiji", "Finland", "France", "Gabon", "Gambia, The",
        "Georgia", "Germany", "Ghana", "Greece", "Grenada", "Guatemala", "Guinea", "Guinea-Bissau", "Guyana", "Haiti",
        "Honduras", "Hungary", "Iceland", "India", "Indonesia", "Iran", "Iraq", "Ireland", "Israel", "Italy",
        "Jamaica", "Japan", "Jordan", "Kazakhstan", "Kenya", "Kiribati", "Korea, North", "Korea, South", "Kuwait",
        "Kyrgyzstan", "Laos", "Latvia", "Lebanon", "Lesotho", "Liberia", "Libya", "Liechtenstein", "Lithuania",
        "Luxembourg", "Macedonia, Former Yugoslav Republic of", "Madagascar", "Malawi", "Malaysia", "Maldives",
        "Mali", "Malta", "Marshall Islands", "Mauritania", "Mauritius", "Mexico", "Micronesia, Federated States of",
        "Moldova", "Monaco", "Mongolia", "Morocco", "Mozambique", "Myanmar", "Namibia", "Nauru", "Nepal",
        "Netherlands", "New Zealand", "Nicaragua", "Niger", "Nigeria", "Norway", "Oman", "Pakistan", "Palau",
        "Panama", "Papua New Guinea", "Paraguay", "Peru", "Philippines", "Poland", "Portugal", "Qatar", "Romania",
        "Russia", "Rwanda", "Saint Kitts and Nevis", "Saint Lucia", "Saint Vincent and The Grenadines", "Samoa",
        "San Marino", "Sao Tome and Principe", "Saudi Arabia", "Senegal", "Serbia and Montenegro", "Seychelles",
        "Sierra Leone", "Singapore", "Slovakia", "Slovenia", "Solomon Islands", "Somalia", "South Africa", "Spain",
        "Sri Lanka", "Sudan", "Suriname", "Swaziland", "Sweden", "Switzerland", "Syria", "Taiwan", "Tajikistan",
        "Tanzania", "Thailand", "Togo", "Tonga", "Trinidad and Tobago", "Tunisia", "Turkey", "Turkmenistan",
        "Tuvalu", "Uganda", "Ukraine", "United Arab Emirates", "United Kingdom", "United States of America",
        "Uruguay", "Uzbekistan", "Vanuatu", "Vatican City", "Venezuela", "Vietnam", "Western Sahara", "Yemen",
        "Zambia", "Zimbabwe",
    };
    std::string list;
    // Line breaks separate the names because some contain commas, such as "Korea, North"; none
    // follows the last name.
    for (const char* country : countries) {
        if (!list.empty())
            list += "\r\n";
        list += country;
    }
    return list;
}
