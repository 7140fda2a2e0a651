#include "DemoData.h"

#include "core/Server.h"

#include <iostream>

namespace server {

namespace {

struct DemoManufacturer {
    int id;
    const char* name;
    const char* city;
    const char* country;
};

// Company 1 owns the catalogue and sees every manufacturer; company 2 is the
// manufacturer the demo editor works for.
constexpr DemoManufacturer Manufacturers[] = {
    {1, "Catalogue Central", "Leeds", "United Kingdom"},
    {2, "Northwind Audio", "Portland", "United States"},
    {3, "Kestrel Electronics", "Toronto", "Canada"},
    {4, "", "", ""}, // a manufacturer nobody has named yet
    {5, "Côte Signal®", "Abidjan", "Côte d'Ivoire"},
};

struct DemoUser {
    const char* name;
    int companyId;
    bool canEdit;
};

constexpr DemoUser Users[] = {
    {"editor", 2, true},  // edits Northwind Audio's products
    {"viewer", 2, false}, // may look, not change
    {"admin", 1, true},   // company 1: sees all manufacturers
};

void seedAccounts(Database& db, const ServerConfig& config)
{
    for (const auto& m : Manufacturers) {
        db.prepare("INSERT INTO manufacturers(id, name, website, city, country, email) VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, m.id)
            .bind(2, m.name)
            .bind(3, m.id == 4 ? "" : "https://example.com/m" + std::to_string(m.id))
            .bind(4, m.city)
            .bind(5, m.country)
            .bind(6, m.id == 4 ? "" : "info@m" + std::to_string(m.id) + ".example.com")
            .run();
        db.prepare("INSERT INTO companies(id, name, manufacturer_id) VALUES (?, ?, ?)")
            .bind(1, m.id)
            .bind(2, m.name)
            .bind(3, m.id)
            .run();
    }
    for (const auto& u : Users) {
        auto password = config.demoPasswords.find(u.name);
        if (password == config.demoPasswords.end() || password->second.empty()) {
            std::cerr << "server: no demo-password-" << u.name << " setting; the demo user " << u.name
                      << " is not created" << std::endl;
            continue;
        }
        db.prepare("INSERT INTO users(company_id, username, password, can_edit) VALUES (?, ?, ?, ?)")
            .bind(1, u.companyId)
            .bind(2, u.name)
            .bind(3, hashPassword(password->second))
            .bind(4, u.canEdit)
            .run();
    }
}

} // namespace

void registerDemoAccounts(Server& server)
{
    server.addSeeder(seedAccounts);
}

} // namespace server
