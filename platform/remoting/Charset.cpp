/*
 * Converts text between Windows-1252 and UTF-8 through one table, High, for the bytes 0x80 to
 * 0x9F; outside that range a byte equals its code point. Decoding indexes the table and encoding
 * searches it, so both directions share one mapping. Malformed input never raises: it turns into
 * '?' and, unless the text ends there, conversion goes on.
 */
#include "Charset.h"

#include <cstdint>

namespace remoting {

namespace {

// Code points of 0x80..0x9F; the five bytes Windows leaves undefined map to
// the C1 control of the same value, as Windows itself converts them.
constexpr char32_t High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendUtf8(std::string& out, char32_t c)
{
    // The lead byte's high bits tell the sequence length and each later byte carries six bits:
    // U+20AC becomes E2 82 AC.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The result '?' has two meanings, a real question mark or a character without a byte, so
// cp1252Holds tests for U'?' first. U+0080 has no byte, since High[0] is U+20AC.
char toCp1252(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (int i = 0; i < 32; ++i)
        if (High[i] == c)
            return char(0x80 + i);
    return '?';
}

} // namespace

bool cp1252Holds(char32_t c)
{
    return c == U'?' || toCp1252(c) != '?';
}

std::string cp1252ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char b : text) {
        if (b < 0x80)
            out += char(b);
        else if (b < 0xA0)
            appendUtf8(out, High[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

std::string utf8ToCp1252(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t c;
        if (b < 0x80) {
            // Most text is plain ASCII: a run of it goes over at once.
            size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80)
                ++end;
            out.append(text.data() + i, end - i);
            i = end;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
        } else {
            out += '?';
            ++i;
            continue;
        }
        // Keeps the loop below from reading past the end; whatever remains yields a single '?'.
        if (text.size() - i <= size_t(extra)) {
            out += '?'; // cut short at the end
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto cb = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        // Smallest code point allowed for each number of continuation bytes, which refuses
        // overlong forms: C0 AF decodes to 0x2F, below 0x80.
        static constexpr char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += '?';
            // Only the lead byte is skipped, so the bytes E2 41 42 give "?AB" and no readable text
            // is lost.
            ++i; // resynchronise on the next byte
            continue;
        }
        out += toCp1252(c);
        i += size_t(extra) + 1;
    }
    return out;
}

} // namespace remoting
