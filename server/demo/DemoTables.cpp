// The demo catalogue's rows of the editor's remote tables: accessories,
// vehicle notes, features and product pictures.
#include "DemoData.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include "remoting/Message.h"

#include <string>
#include <utility>
#include <vector>

namespace server {

namespace {

// A link runs one way, from the product to the accessory that goes with it. Both are product ids
// from DemoProducts.
struct DemoLink {
    int product;
    int accessory;
    bool required;
};

// Receivers with their dash kits and harnesses, an amplifier with its
// wiring kit, and links across manufacturers that only company 1 sees whole.
constexpr DemoLink DemoAccessories[] = {
    {12, 14, false}, {12, 16, true}, {12, 19, false}, {12, 30, false}, {13, 15, true},
    {13, 17, false}, {9, 20, true},  {10, 20, true},  {28, 30, true},  {28, 16, false},
};

// The place in this list is the feature's number in DemoFeatureValues, so add new names at the
// end; one put in the middle would shift the meaning of the pairs after it.
constexpr const char* DemoFeatures[] = {"Bluetooth", "Touch Screen", "USB Input", "Amplified", "Weatherproof",
                                        "Remote Control"};

// Feature numbers count from 1 in DemoFeatures.
constexpr std::pair<int, int> DemoFeatureValues[] = {
    {13, 1}, {13, 2}, {13, 3}, {12, 3}, {26, 2}, {26, 3}, {17, 4}, {27, 6}, {28, 6},
};

// fileName is the name shown in the document's details. The stored document itself goes under a
// new GUID, so two products may use the same fileName.
struct DemoDocument {
    int product;
    const char* name;
    const char* fileName;
    int order;
};

constexpr DemoDocument DemoDocuments[] = {
    {12, "Front view", "front.jpg", 0},
    {12, "Installed in a dash", "installed.jpg", 5},
    {13, "Screen", "screen.jpg", 0},
    {28, "Remote and module", "kit.jpg", 0},
};

// Document type of the pictures the editor's images frame stores.
constexpr int ProductPictureType = 4;

// Needs the products to be there already, as it reads the manufacturer of each pictured product
// back from its row. The time is taken once, so the rows written here all carry the same one.
void seedDataTables(Database& db, const ServerConfig&)
{
    const std::string now = nowText();
    for (const DemoLink& l : DemoAccessories)
        db.prepare("INSERT INTO product_accessories(product_id, accessory_id, required, created, updated) "
                   "VALUES (?, ?, ?, ?, ?)")
            .bind(1, l.product)
            .bind(2, l.accessory)
            .bind(3, l.required)
            .bind(4, now)
            .bind(5, now)
            .run();

    // Takes the first three live vehicles, or fewer if there are fewer; with none, no notes are
    // written. The limit must not exceed the number of texts in notes, which the vehicle's
    // position indexes.
    std::vector<int> vehicles;
    auto q = db.prepare("SELECT id FROM vehicles WHERE deleted = 0 ORDER BY id LIMIT 3");
    while (q.step())
        vehicles.push_back(q.int32(0));
    const char* notes[] = {"Requires the amplified harness on models with the premium sound system.",
                           "Fits the upper dash opening; remove the factory pocket.", ""};
    // Products 12 and 16 get the same text for a vehicle, so three vehicles make six rows, the
    // last two with an empty note.
    for (size_t i = 0; i < vehicles.size(); ++i)
        for (int product : {12, 16})
            db.prepare("INSERT INTO product_vehicle_notes(vehicle_id, product_id, notes, created, updated) "
                       "VALUES (?, ?, ?, ?, ?)")
                .bind(1, vehicles[i])
                .bind(2, product)
                .bind(3, notes[i])
                .bind(4, now)
                .bind(5, now)
                .run();

    // No id is given, so the numbers in DemoFeatureValues fit only when the database counts these
    // rows from 1 in this order, as in a table that was empty.
    for (const char* name : DemoFeatures)
        db.prepare("INSERT INTO product_features(name) VALUES (?)").bind(1, name).run();
    for (const auto& [product, feature] : DemoFeatureValues)
        db.prepare("INSERT INTO product_feature_values(product_id, feature_id, value) VALUES (?, ?, 1)")
            .bind(1, product)
            .bind(2, feature)
            .run();

    // A picture takes three rows: the content in documents, its description in document_details,
    // and the link to the product with its place in the order.
    for (const DemoDocument& d : DemoDocuments) {
        const std::vector<uint8_t>& content = demoPicture();
        db.prepare("INSERT INTO documents(type, file_name, content, created) VALUES (?, ?, ?, ?)")
            .bind(1, ProductPictureType)
            .bind(2, remoting::newGuid())
            .bindBlob(3, content)
            .bind(4, now)
            .run();
        // Kept before the next inserts change the last id; both of them refer to the document by
        // it.
        const int64_t id = db.lastInsertId();
        // The picture belongs to the manufacturer of its product, so product 28's goes to
        // manufacturer 3. DemoDocuments may therefore name only products that have been seeded.
        auto owner = db.prepare("SELECT manufacturer_id FROM products WHERE id = ?");
        owner.bind(1, d.product);
        owner.step();
        auto details = db.prepare(
            "INSERT INTO document_details(document_id, manufacturer_id, name, file_name, publish, created_by, "
            "updated_by, updated, file_updated, file_checksum, product_image) VALUES (?, ?, ?, ?, 1, 'demo', 'demo', "
            "?, ?, ?, 1)");
        details.bind(1, id)
            .bind(2, owner.int32(0))
            .bind(3, d.name)
            .bind(4, d.fileName)
            .bind(5, now)
            .bind(6, now)
            .bind(7, checksumOf(content))
            .run();
        db.prepare("INSERT INTO product_documents(product_id, document_id, sort_order, created, updated) "
                   "VALUES (?, ?, ?, ?, ?)")
            .bind(1, d.product)
            .bind(2, id)
            .bind(3, d.order)
            .bind(4, now)
            .bind(5, now)
            .run();
    }
}

} // namespace

// Only registers the seeder. If it ran before the vehicles were loaded, the vehicle notes would be
// left out without an error.
void registerDemoTables(Server& server)
{
    server.addSeeder(seedDataTables);
}

} // namespace server
