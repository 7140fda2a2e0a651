#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class Database;

// Text crosses from the wire's Windows-1252 to the database's UTF-8 and back.
std::string fromWire(const std::string& cp1252);
std::string toWire(std::string_view utf8);

// A time as the text dates of the records carry ("2026-12-14 13:05:00", UTC).
std::string timeText(std::time_t t);
std::string nowText();
// The time that many days before now.
std::string daysAgoText(int days);

// The checksum a document's details keep of its content: its CRC-32.
int64_t checksumOf(const std::vector<uint8_t>& bytes);

// A table whose removed rows' ids are never given out again: a client that
// still lists a removed row would reach the new one by its id. The highest
// id ever used is kept in `meta` under `key`; keepUsedIds notes it before a
// removal, newUnusedId answers the next one. Both names are the code's own.
struct KeptIds {
    const char* table;
    const char* key;
};
inline constexpr KeptIds DocumentIds{"documents", "documents-last-id"};
inline constexpr KeptIds FeatureIds{"product_features", "product-features-last-id"};
void keepUsedIds(Database& db, KeptIds ids);
int64_t newUnusedId(Database& db, KeptIds ids);

// True for a plain file name that cannot leave the folder it is looked up
// in: letters, digits, '.', '-' and '_', not starting with '.'.
bool plainFileName(const std::string& name);

} // namespace server
