/*
 * Fills the catalogue tables with generated rows through prepared SQL statements, so a benchmark
 * has data to work on without entering it through the service calls. seedProducts does the bulk of
 * the work; seedManufacturer adds the manufacturer's own row first, and seedEditedManufacturers
 * combines both for two fixed manufacturers and gives each a company and a login. The product
 * values come from a generator seeded with the manufacturer's id, not from the clock. No function
 * here opens a transaction, so a caller that wants one commit for all the rows opens it around the
 * call.
 */
#pragma once

// A manufacturer with a large catalogue, written straight into the server's
// database for a benchmark: products with varied part numbers, texts,
// prices and dates, each with one to three sizes, two to four
// specifications and an attribute value, all in one category.
#include "core/Database.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

// Products of the manufacturer, ids from firstId on, in the category, their
// part numbers beginning with `prefix`.
inline void seedProducts(server::Database& db, int manufacturerId, int count, int firstId, int categoryId,
                         const char* prefix = "HA")
{
    // The draws below take their remainders by the lengths of these three arrays, 8, 7 and 4, so
    // an entry added or removed needs its modulus changed too.
    static const char* const kinds[] = {"Dash kit", "Wiring harness", "Antenna adapter", "Steering wheel interface",
                                        "Speaker adapter", "Backup camera", "Amplifier", "Subwoofer enclosure"};
    static const char* const specs[] = {"12 V DC", "Retains factory chimes", "Plug and play", "Includes trim ring",
                                        "Weatherproof", "4 channel", "CAN bus"};
    static const char* const sizeTypes[] = {"Speaker", "Radio opening", "Depth", "Enclosure"};
    auto product = db.prepare(
        "INSERT INTO products(id, manufacturer_id, category_id, part_number, description, large_description, "
        "application_notes, link, upc, start_year, end_year, image, instructions, universal, msrp_price, "
        "map_price, created, updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto category = db.prepare("INSERT INTO product_categories(product_id, category_id) VALUES (?, ?)");
    auto size = db.prepare("INSERT INTO product_sizes(product_id, size_type, size, depth) VALUES (?, ?, ?, ?)");
    auto spec = db.prepare("INSERT INTO product_specs(product_id, spec, sort_order) VALUES (?, ?, ?)");
    auto value = db.prepare("INSERT INTO product_attribute_values(product_id, attribute_id, value) VALUES (?, ?, ?)");
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Each call starts again
    // from this seed, whatever firstId or prefix is.
    uint32_t state = uint32_t(manufacturerId) * 7919u;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after very few steps, so they are dropped; a
        // draw lies between 0 and 65535.
        return (state >> 8) & 0xFFFF;
    };
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        char part[32];
        // The index keeps part numbers distinct within one call, whatever the draws give: index 7
        // begins "HA-00007-". Five digits hold every index up to 99999.
        std::snprintf(part, sizeof part, "%s-%05d-%c%u", prefix, i, char('A' + next() % 26), next() % 100);
        const std::string kind = kinds[next() % 8];
        const int start = 1995 + int(next() % 25);
        product.reset();
        product.bind(1, id).bind(2, manufacturerId).bind(3, categoryId).bind(4, part);
        product.bind(5, kind + ", " + std::to_string(start) + "-" + std::to_string(start + 6));
        product.bind(6, kind + " for vehicles from " + std::to_string(start) +
                            " on. Installs with the supplied hardware; see the instructions. Part " + part + ".");
        product.bind(7, next() % 3 ? "" : "Not for models with the premium sound package.");
        product.bind(8, "https://harbor-audio.example/p/" + std::string(part));
        // The sum stays at 11 digits, since the largest draw adds only 65535 * 97 = 6,356,895, so
        // the leading zero makes 12 characters.
        product.bind(9, "0" + std::to_string(70000000000 + int64_t(next()) * 97 + i));
        product.bind(10, std::to_string(start)).bind(11, std::to_string(start + 6));
        product.bind(12, std::string(part) + ".jpg").bind(13, std::string(part) + ".pdf");
        product.bind(14, next() % 5 == 0).bind(15, int64_t(1999 + next() % 40000) * 100);
        product.bind(16, int64_t(1999 + next() % 40000) * 90);
        product.bind(17, "2023-0" + std::to_string(1 + next() % 9) + "-1" + std::to_string(next() % 10) + " 09:30:00");
        // Days run from 20 to 29 and months from 01 to 09; 2024 is a leap year, so even 2024-02-29
        // exists. The update always falls after the 2023 creation date.
        product.bind(18, "2024-0" + std::to_string(1 + next() % 9) + "-2" + std::to_string(next() % 10) + " 16:05:00");
        product.run();
        category.reset();
        category.bind(1, id).bind(2, categoryId).run();
        // The count is drawn once, in the initialiser; drawing it in the condition would change
        // the limit on every pass.
        for (int s = 0, n = 1 + int(next() % 3); s < n; ++s) {
            size.reset();
            size.bind(1, id).bind(2, sizeTypes[next() % 4]).bind(3, std::to_string(4 + next() % 8) + ".5 in");
            size.bind(4, 1.5 + double(next() % 40) / 10.0).run();
        }
        for (int s = 0, n = 2 + int(next() % 3); s < n; ++s) {
            spec.reset();
            // The same text can be drawn twice for one product; the sort order still tells the
            // rows apart.
            spec.bind(1, id).bind(2, specs[next() % 7]).bind(3, s).run();
        }
        value.reset();
        value.bind(1, id).bind(2, int(500 + next() % 50)).bind(3, next() % 2 ? "Yes" : "Retained").run();
    }
}

inline void seedManufacturer(server::Database& db, int manufacturerId, int count, int firstId, int categoryId)
{
    db.prepare("INSERT INTO manufacturers(id, name) VALUES (?, ?)")
        .bind(1, manufacturerId)
        .bind(2, "Harbor Audio Systems " + std::to_string(manufacturerId))
        .run();
    seedProducts(db, manufacturerId, count, firstId, categoryId);
}

// Two manufacturers as the editor's start meets them: 10,000 and 100,000
// products in an existing category of the demo tree (whose demo products
// belong to other manufacturers) and three in another, each with a company
// and an editing user who has the demo editor's password.
constexpr int EditorCategory = 5;
constexpr int SmallCategory = 7;
constexpr int SmallCategoryCount = 3;
constexpr int SmallManufacturer = 901, LargeManufacturer = 902;

inline std::string editingUserOf(int manufacturer)
{
    return "harbor" + std::to_string(manufacturer);
}

inline void seedEditedManufacturers(server::Database& db)
{
    // The id ranges must not overlap: 1000000 to 1009999 and 2000000 to 2099999 here, and three
    // ids each from 1900000 and 2900000 below.
    seedManufacturer(db, SmallManufacturer, 10000, 1000000, EditorCategory);
    seedManufacturer(db, LargeManufacturer, 100000, 2000000, EditorCategory);
    // The manufacturer's row exists by now, so only products are added. The generator restarts
    // from the same seed, and without another prefix these would repeat the first three part
    // numbers.
    seedProducts(db, SmallManufacturer, SmallCategoryCount, 1900000, SmallCategory, "HS");
    seedProducts(db, LargeManufacturer, SmallCategoryCount, 2900000, SmallCategory, "HS");
    for (const int id : {SmallManufacturer, LargeManufacturer}) {
        db.prepare("INSERT INTO companies(id, name, manufacturer_id) VALUES (?1, 'Harbor Audio', ?1)").bind(1, id).run();
        // Copies the stored password from the demo editor's row, so that row must exist: without
        // it the SELECT yields nothing and no user is added.
        db.prepare("INSERT INTO users(company_id, username, password, can_edit) "
                   "SELECT ?1, ?2, password, 1 FROM users WHERE username = 'editor'")
            .bind(1, id)
            .bind(2, editingUserOf(id))
            .run();
    }
}

} // namespace bench
