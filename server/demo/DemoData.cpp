#include "DemoData.h"

#include "core/Server.h"

#include <iostream>

namespace server {

namespace {

struct DemoManufacturer {
    int id;
    const char* name;
    const char* address1;
    const char* address2;
    const char* city;
    const char* region;
    const char* postalCode;
    const char* country;
    const char* phone; // as the editor formats numbers, so that a loaded record counts as unchanged
    const char* fax;
};

// Company 1 owns the catalogue and sees every manufacturer; company 2 is the
// manufacturer the demo editor works for. Every named manufacturer has all
// that the manufacturer dialog requires, so that it can be saved as loaded.
constexpr DemoManufacturer Manufacturers[] = {
    {1, "Catalogue Central", "14 Wharf Street", "", "Leeds", "West Yorkshire", "LS2 7EQ", "United Kingdom",
     "113-496-0321", ""},
    {2, "Northwind Audio", "1200 NW Naito Parkway", "Suite 300", "Portland", "OR", "97209", "United States",
     "503-555-0142", "503-555-0143"},
    {3, "Kestrel Electronics", "88 Queens Quay West", "", "Toronto", "ON", "M5J 2R8", "Canada", "416-555-0175", ""},
    {4, "", "", "", "", "", "", "", "", ""}, // a manufacturer nobody has named yet
    {5, "Côte Signal®", "12 Boulevard de la République", "", "Abidjan", "Lagunes", "01 BP 1234", "Côte d'Ivoire",
     "225-555-0190", ""},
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
        const bool named = *m.name != 0;
        db.prepare("INSERT INTO manufacturers(id, name, website, address1, address2, city, region, postal_code, "
                   "country, phone, fax, email) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, m.id)
            .bind(2, m.name)
            .bind(3, named ? "https://example.com/m" + std::to_string(m.id) : "")
            .bind(4, m.address1)
            .bind(5, m.address2)
            .bind(6, m.city)
            .bind(7, m.region)
            .bind(8, m.postalCode)
            .bind(9, m.country)
            .bind(10, m.phone)
            .bind(11, m.fax)
            .bind(12, named ? "info@m" + std::to_string(m.id) + ".example.com" : "")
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
