/*
 * Converts text, times and checksums to the forms records keep, and hands out row ids that are not
 * reused. The id functions read the higher of a table's largest id and the one noted in `meta`,
 * then note the result. Two callers between read and note would get the same id, so both steps
 * belong in one write transaction.
 */
#include "RecordValues.h"

#include "Database.h"

#include "remoting/Charset.h"

#include <zlib.h>

#include <cctype>
#include <cstring>

namespace server {

std::string fromWire(const std::string& cp1252)
{
    return remoting::cp1252ToUtf8(cp1252);
}

namespace {

// Whether the text is plain ASCII, looked at eight bytes at a time.
bool ascii(std::string_view text)
{
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // The mask tests the top bit of all eight bytes at once, so byte order does not matter.
        if (word & 0x8080808080808080u)
            return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

} // namespace

std::string toWire(std::string_view utf8)
{
    // Nearly all stored text is ASCII, which is the same bytes on the wire:
    // a list converts millions of values.
    if (ascii(utf8))
        return std::string(utf8);
    return remoting::utf8ToCp1252(utf8);
}

std::string timeText(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string nowText()
{
    return timeText(std::time(nullptr));
}

std::string daysAgoText(int days)
{
    return timeText(std::time(nullptr) - std::time_t(days) * 86400);
}

int64_t checksumOf(const std::vector<uint8_t>& bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    if (!bytes.empty())
        crc = crc32(crc, bytes.data(), uInt(bytes.size()));
    // Through uint32_t the result stays within 0 to 4294967295, never negative.
    return int64_t(uint32_t(crc));
}

namespace {

int64_t lastUsedId(Database& db, KeptIds ids)
{
    // A table name cannot be bound, so it is joined in. Largest row 7 and noted 9 give 9; neither
    // present gives 0.
    auto last = db.prepare(std::string("SELECT max(coalesce((SELECT max(id) FROM ") + ids.table +
                           "), 0), coalesce((SELECT CAST(value AS INTEGER) FROM meta WHERE key = ?), 0))");
    last.bind(1, ids.key);
    last.step();
    return last.integer(0);
}

void noteUsedId(Database& db, KeptIds ids, int64_t id)
{
    db.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES (?, ?)")
        .bind(1, ids.key)
        .bind(2, std::to_string(id))
        .run();
}

} // namespace

void keepUsedIds(Database& db, KeptIds ids)
{
    // If row 9 went unnoted, the table would show 8 and 9 would be given out again.
    noteUsedId(db, ids, lastUsedId(db, ids));
}

int64_t newUnusedId(Database& db, KeptIds ids)
{
    const int64_t id = lastUsedId(db, ids) + 1;
    noteUsedId(db, ids, id);
    return id;
}

bool plainFileName(const std::string& name)
{
    // Refusing a leading dot also rules out "." and ".."; the loop refuses slashes.
    if (name.empty() || name[0] == '.')
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

} // namespace server
