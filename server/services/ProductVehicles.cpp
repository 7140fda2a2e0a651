// The product service's vehicle associations: which vehicles a product
// fits, with the Integration Solutions it brings there, and the catalogue
// of vehicles of a list of products.
#include "ProductChecks.h"
#include "ProductService.h"

#include "core/RecordValues.h"

#include "zrProducts_Intf.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace server {

namespace {

// The attribute group of a vehicle association without an Integration Solution.
constexpr int NoSolutionGroup = -1;

// Throws unless the vehicle is stored and not marked deleted. Of the handlers here, adding groups
// asks for it, while clearing and removing do not, so the associations of a deleted vehicle can
// still be taken away.
void requireVehicle(Database& db, int vehicleId)
{
    auto q = db.prepare("SELECT 1 FROM vehicles WHERE id = ? AND deleted = 0");
    q.bind(1, vehicleId);
    if (!q.step())
        throw remoting::RemoteError("The vehicle " + std::to_string(vehicleId) + " does not exist");
}

// ---------------------------------------------------------------------------
// Vehicle associations

bool associated(Database& db, int vehicleId, int productId)
{
    // Matches a row of either form, a solution group or the -1 marker, so a pair without solutions
    // still counts as associated.
    auto q = db.prepare("SELECT 1 FROM vehicle_products WHERE vehicle_id = ? AND product_id = ? LIMIT 1");
    q.bind(1, vehicleId).bind(2, productId);
    return q.step();
}

// An association carries either its solution groups or, without any, the
// single group -1.
void associate(Database& db, int vehicleId, int productId, int groupId)
{
    // The marker goes in only where the pair has no row at all. A pair holding groups 4 and 9 that
    // is given -1 keeps 4 and 9; inserting unconditionally would put the marker beside real
    // groups.
    if (groupId == NoSolutionGroup) {
        if (!associated(db, vehicleId, productId))
            db.prepare("INSERT INTO vehicle_products(vehicle_id, product_id, attribute_group_id) VALUES (?, ?, -1)")
                .bind(1, vehicleId)
                .bind(2, productId)
                .run();
        return;
    }
    // OR IGNORE makes SQLite skip a row that would break a uniqueness constraint instead of
    // failing the whole call.
    db.prepare("INSERT OR IGNORE INTO vehicle_products(vehicle_id, product_id, attribute_group_id) VALUES (?, ?, ?)")
        .bind(1, vehicleId)
        .bind(2, productId)
        .bind(3, groupId)
        .run();
    // A real group displaces the marker. A pair holding just -1 that is given group 7 ends with 7
    // alone; given 9 after that, it deletes nothing here and holds 7 and 9.
    db.prepare("DELETE FROM vehicle_products WHERE vehicle_id = ? AND product_id = ? AND attribute_group_id = -1")
        .bind(1, vehicleId)
        .bind(2, productId)
        .run();
}

// ---------------------------------------------------------------------------
// Handlers: vehicles

constexpr const char* VehicleColumns =
    "SELECT v.id, v.year, v.trim, v.publish, v.deleted, v.created, v.updated, mk.id, mk.name, md.id, md.name, "
    "bt.id, bt.name, v.right_hand_drive FROM vehicles v JOIN makes mk ON mk.id = v.make_id "
    "JOIN models md ON md.id = v.model_id JOIN body_types bt ON bt.id = v.body_type_id ";

// Newest year first within a model; the id at the end gives vehicles alike in everything else a
// fixed order.
constexpr const char* ProductVehicleOrder = " ORDER BY mk.name, md.name, v.year DESC, bt.name, v.trim, v.id";

// Looks up the product's manufacturer and checks the caller against it before reading any vehicle.
// VehicleList is set on either path, so an unknown product answers an empty list, not an error.
void getProductVehicles(CallContext& ctx)
{
    const int productId = ctx.call.param("ProductId").integer;
    auto list = std::make_unique<zrVehicleArray>();
    // A product not stored yet has no vehicles.
    if (const auto owner = findProduct(ctx.db, productId)) {
        ctx.requireManufacturer(owner->manufacturerId);
        // A pair has one row per solution group, so joining vehicle_products would list a vehicle
        // with three groups three times. The IN subquery yields it once.
        auto q = ctx.db.prepare(std::string(VehicleColumns) +
                                "WHERE v.deleted = 0 AND v.id IN (SELECT vehicle_id FROM vehicle_products "
                                "WHERE product_id = ?)" +
                                ProductVehicleOrder);
        q.bind(1, productId);
        while (q.step()) {
            auto* v = list->AddNew();
            // The indexes follow the select list of VehicleColumns, from 0 for the vehicle id to
            // 13 for right_hand_drive. A column inserted in the middle shifts them here and in
            // getProductCatalog.
            v->setVehicleID(q.int32(0));
            v->setYear(q.int32(1));
            v->setTrim(toWire(q.text(2)));
            v->setPublish(q.boolean(3));
            v->setDeleted(q.boolean(4));
            v->setCreateDate(q.text(5));
            v->setUpdateDate(q.text(6));
            v->Make()->setMakeID(q.int32(7));
            v->Make()->setMake(toWire(q.text(8)));
            // Needs no query: the row being read is itself a vehicle of this make and model.
            v->Make()->setHasVehicles(true);
            v->Model()->setModelID(q.int32(9));
            v->Model()->setModel(toWire(q.text(10)));
            v->Model()->setHasVehicles(true);
            v->BodyType()->setBodyTypeID(q.int32(11));
            v->BodyType()->setBodyType(toWire(q.text(12)));
        }
    }
    ctx.call.param("VehicleList").object = std::move(list);
}

// Leaves out the -1 marker, so an empty list can mean an association without solutions, no
// association, or an unknown product. The caller cannot tell these apart from the answer.
void getVehicleProductGroups(CallContext& ctx)
{
    const int productId = ctx.call.param("ProductId").integer;
    auto list = std::make_unique<zrIntegerArray>();
    if (const auto owner = findProduct(ctx.db, productId)) {
        ctx.requireManufacturer(owner->manufacturerId);
        auto q = ctx.db.prepare("SELECT attribute_group_id FROM vehicle_products WHERE vehicle_id = ? AND "
                                "product_id = ? AND attribute_group_id <> -1 ORDER BY attribute_group_id");
        q.bind(1, ctx.call.param("VehicleId").integer).bind(2, productId);
        while (q.step())
            list->Add(q.int32(0));
    }
    ctx.call.param("GroupList").object = std::move(list);
}

// Adds to what the pairs already hold and takes no solution away. It is an operation of its own
// and also the last step of both replace handlers, which clear first. Without a Products list it
// does nothing.
void addVehicleProductGroups(CallContext& ctx)
{
    ctx.requireEdit();
    const auto* rows = objectParam<zrVehicleProductGroup2Array>(ctx, "Products");
    if (!rows)
        return;
    for (const zrVehicleProductGroup2* row : *rows) {
        if (!row)
            continue;
        requireProduct(ctx, row->ProductID());
        requireVehicle(ctx.db, row->VehicleId());
        const int group = row->AttributeGroupID();
        // Group 12 and the marker -1 pass; 0 and -2 are refused, since associate would store
        // either of them as if it were a real solution group.
        if (group != NoSolutionGroup && group <= 0)
            throw remoting::RemoteError("The attribute group " + std::to_string(group) + " is not a solution");
        associate(ctx.db, row->VehicleId(), row->ProductID(), group);
    }
}

// The pairs stay associated, without solutions.
void clearVehicleProductGroups(CallContext& ctx)
{
    // Checked here although the replace handlers have done so already, because this handler is
    // also registered as an operation by itself.
    ctx.requireEdit();
    const auto* pairs = objectParam<zrVehicleProductArray>(ctx, "VehicleProductList");
    if (!pairs)
        return;
    for (const zrVehicleProduct* pair : *pairs) {
        if (!pair)
            continue;
        requireProduct(ctx, pair->ProductId());
        // A pair without solutions (or not associated) has nothing to clear;
        // a pair listed again has none left.
        auto solutions = ctx.db.prepare("SELECT 1 FROM vehicle_products WHERE vehicle_id = ? AND product_id = ? AND "
                                        "attribute_group_id <> -1 LIMIT 1");
        solutions.bind(1, pair->VehicleId()).bind(2, pair->ProductId());
        if (!solutions.step())
            continue;
        // The SELECT stopped on its first row and is still open. Resetting ends that read before
        // the rows it stands on are deleted.
        solutions.reset();
        // Every row has to go first, because associate inserts the marker only for a pair with
        // none left. Groups 3 and 8 thus become the single row -1, and the pair remains
        // associated.
        ctx.db.prepare("DELETE FROM vehicle_products WHERE vehicle_id = ? AND product_id = ?")
            .bind(1, pair->VehicleId())
            .bind(2, pair->ProductId())
            .run();
        associate(ctx.db, pair->VehicleId(), pair->ProductId(), NoSolutionGroup);
    }
}

// The pairs the editor replaces the solutions of must still be associated:
// one that another editor removed from the product meanwhile would
// otherwise come back with them.
void requireAssociated(CallContext& ctx, const zrVehicleProductArray* pairs)
{
    if (!pairs)
        return;
    for (const zrVehicleProduct* pair : *pairs) {
        if (!pair)
            continue;
        requireProduct(ctx, pair->ProductId());
        // A pair with just the marker passes, as having no solutions is still an association. Both
        // replace handlers run this before their first write.
        if (!associated(ctx.db, pair->VehicleId(), pair->ProductId()))
            throwConflict(ctx.db, conflict::VehicleRemoved, pair->ProductId(), pair->VehicleId(),
                          "The vehicle " + vehicleText(ctx.db, pair->VehicleId()) +
                              " is no longer associated with the product " + partNumberOf(ctx.db, pair->ProductId()));
    }
}

// Both in one transaction (each call is one): a failed add leaves the
// pairs' solutions as they were, never cleared.
void replaceVehicleProductGroups(CallContext& ctx)
{
    // The order matters: adding before clearing would wipe the new groups. A pair with groups 3
    // and 8 and a Products row for 5 goes to -1 and then to 5. A pair with no row in Products ends
    // at -1.
    ctx.requireEdit();
    requireAssociated(ctx, objectParam<zrVehicleProductArray>(ctx, "VehicleProductList"));
    clearVehicleProductGroups(ctx);
    addVehicleProductGroups(ctx);
}

// The same, but a pair whose stored solutions are no longer those the
// client loaded (another editor applied others meanwhile) refuses the
// call, in the transaction that would replace them. Loaded names, per
// pair it checks, each loaded group, or -1 alone for none.
void replaceVehicleProductGroups2(CallContext& ctx)
{
    ctx.requireEdit();
    const auto* pairs = objectParam<zrVehicleProductArray>(ctx, "VehicleProductList");
    // Has to come before the comparison. A pair removed meanwhile has no stored groups, which
    // would equal a loaded state of none, and the add would then bring the association back.
    requireAssociated(ctx, pairs);
    std::map<std::pair<int, int>, std::set<int>> loaded; // (vehicle, product): groups
    if (const auto* rows = objectParam<zrVehicleProductGroup2Array>(ctx, "Loaded"))
        for (const zrVehicleProductGroup2* row : *rows)
            if (row) {
                // The lookup creates the pair's set even for a -1 row, which then stays empty.
                // That keeps "loaded without solutions" apart from "not named in Loaded".
                std::set<int>& groups = loaded[{row->VehicleId(), row->ProductID()}];
                if (row->AttributeGroupID() != NoSolutionGroup)
                    groups.insert(row->AttributeGroupID());
            }
    // Runs through all pairs before anything is written, so the comparison sees the stored groups
    // and not those this call puts in.
    for (int i = 0; pairs && i < pairs->Count(); ++i) {
        const zrVehicleProduct* pair = pairs->GetItems(i);
        if (!pair)
            continue;
        const auto expected = loaded.find({pair->VehicleId(), pair->ProductId()});
        // A pair that Loaded does not name is replaced without a comparison.
        if (expected == loaded.end())
            continue;
        std::set<int> stored;
        auto q = ctx.db.prepare("SELECT attribute_group_id FROM vehicle_products WHERE vehicle_id = ? AND "
                                "product_id = ? AND attribute_group_id <> -1");
        q.bind(1, pair->VehicleId()).bind(2, pair->ProductId());
        while (q.step())
            stored.insert(q.int32(0));
        // Comparing sets makes order and repeats irrelevant. Loaded 8, 3 matches stored 3, 8;
        // loaded 3, 8 against stored 3, 8, 9 is a conflict, and so is loaded -1 against stored 3.
        if (stored != expected->second)
            throwConflict(ctx.db, conflict::SolutionsChanged, pair->ProductId(), pair->VehicleId(),
                          "The Integration Solutions of the product " + partNumberOf(ctx.db, pair->ProductId()) +
                              " for the vehicle " + vehicleText(ctx.db, pair->VehicleId()) +
                              " have been changed since they were loaded");
    }
    clearVehicleProductGroups(ctx);
    addVehicleProductGroups(ctx);
}

void removeVehicleProducts(CallContext& ctx)
{
    ctx.requireEdit();
    const auto* pairs = objectParam<zrVehicleProductArray>(ctx, "VehicleProductList");
    if (!pairs)
        return;
    for (const zrVehicleProduct* pair : *pairs) {
        if (!pair)
            continue;
        requireProduct(ctx, pair->ProductId());
        // Deletes the marker along with the groups, so the association itself ends, unlike
        // clearing. A pair that is not associated matches no row and passes silently.
        ctx.db.prepare("DELETE FROM vehicle_products WHERE vehicle_id = ? AND product_id = ?")
            .bind(1, pair->VehicleId())
            .bind(2, pair->ProductId())
            .run();
    }
}

// Each listed product gets the vehicles and solutions of the given one, in
// addition to its own.
void addVehicleProductsByProduct(CallContext& ctx)
{
    ctx.requireEdit();
    const int sourceId = ctx.call.param("ProductId").integer;
    requireProduct(ctx, sourceId);
    // Read completely into memory first, since the loop below inserts into and deletes from the
    // same table.
    std::vector<std::pair<int, int>> source; // vehicle, group
    auto q = ctx.db.prepare("SELECT vehicle_id, attribute_group_id FROM vehicle_products WHERE product_id = ? "
                            "ORDER BY vehicle_id, attribute_group_id");
    q.bind(1, sourceId);
    while (q.step())
        source.emplace_back(q.int32(0), q.int32(1));
    const auto* targets = objectParam<zrProduct5Array>(ctx, "Products");
    if (!targets)
        return;
    // A product listed again gets nothing more: each listing would only
    // repeat the work, for as long as the write lock is held.
    std::set<int> given;
    for (const zrProduct5* target : *targets) {
        // The null test must stay first, as the others dereference the target. The source is
        // skipped because it already holds these rows.
        if (!target || target->ProductID() == sourceId || !given.insert(target->ProductID()).second)
            continue;
        requireProduct(ctx, target->ProductID());
        // Marker rows are copied too. Where the source has -1 for a vehicle and the target has
        // group 3, the target keeps 3; where the source has 7, the target ends with 3 and 7.
        for (const auto& [vehicle, group] : source)
            associate(ctx.db, vehicle, target->ProductID(), group);
    }
}

// Turns products with their vehicles into vehicles with their products: the first loop collects
// entries by vehicle id, then they are sorted and converted for the answer.
void getProductCatalog(CallContext& ctx)
{
    struct Entry {
        std::string make, model, bodyType, trim;
        int year = 0;
        bool rightHandDrive = false;
        std::vector<std::pair<int, std::string>> products; // id, part number (wire text)
    };
    std::map<int, Entry> byVehicle;
    // Each stored product once, in the order sent. Only those are
    // remembered: a long list of other ids costs a look-up each and no
    // memory of its own.
    std::set<int> listed;
    const auto* ids = objectParam<zrIntegerArray>(ctx, "ProductIds");
    for (int i = 0; ids && i < ids->Count(); ++i) {
        const int id = ids->GetItems(i);
        auto product = ctx.db.prepare("SELECT manufacturer_id, part_number FROM products WHERE id = ? AND deleted = 0");
        product.bind(1, id);
        if (!product.step() || !listed.insert(id).second)
            continue;
        ctx.requireManufacturer(product.int32(0));
        const std::string partNumber = toWire(product.text(1));
        auto q = ctx.db.prepare(std::string(VehicleColumns) +
                                "WHERE v.deleted = 0 AND v.id IN (SELECT vehicle_id FROM vehicle_products "
                                "WHERE product_id = ?)");
        q.bind(1, id);
        while (q.step()) {
            Entry& e = byVehicle[q.int32(0)];
            // An empty product list marks an entry just created, so the vehicle's details are
            // filled once. Products follow in the order their ids were sent.
            if (e.products.empty()) {
                e.year = q.int32(1);
                // Kept as stored and converted with toWire only on output, so the sort compares
                // the stored text. The part number is in wire form already.
                e.trim = q.text(2);
                e.make = q.text(8);
                e.model = q.text(10);
                e.bodyType = q.text(12);
                e.rightHandDrive = q.boolean(13);
            }
            e.products.emplace_back(id, partNumber);
        }
    }

    std::vector<const Entry*> entries;
    // The pointers stay valid because byVehicle is not changed from here on.
    for (const auto& [vehicleId, e] : byVehicle)
        entries.push_back(&e);
    // The years are swapped between the sides to sort descending, so 2020 comes before 2018. Ties
    // keep the map's order, which is by vehicle id.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) {
        return std::tie(a->make, a->model, b->year, a->bodyType, a->trim) <
               std::tie(b->make, b->model, a->year, b->bodyType, b->trim);
    });
    auto catalog = std::make_unique<zrCatalogVehicleProductsArray>();
    for (const Entry* e : entries) {
        auto item = std::make_unique<zrCatalogVehicleProducts>();
        auto* v = item->Vehicle();
        v->setMake(toWire(e->make));
        v->setModel(toWire(e->model));
        v->setYear(std::to_string(e->year));
        v->setBodyType(toWire(e->bodyType));
        v->setTrimLevel(toWire(e->trim));
        v->setSteeringSide(e->rightHandDrive ? "Right" : "Left");
        for (const auto& [id, partNumber] : e->products) {
            auto p = std::make_unique<zrCatalogProduct>();
            p->setProductId(id);
            p->setPartNumber(partNumber);
            item->Products()->Add(std::move(p));
        }
        catalog->Add(std::move(item));
    }
    ctx.call.param("Catalog").object = std::move(catalog);
}

} // namespace

void registerProductVehicles(Server& server)
{
    // The names are what clients call, and a trailing 2 does not always mean a second function:
    // AddVehicleProductGroups2 runs addVehicleProductGroups, but the two
    // ReplaceVehicleProductGroups operations have different handlers.
    const std::pair<const char*, Handler> handlers[] = {
        {"AddVehicleProductGroups2", addVehicleProductGroups},
        {"AddVehicleProductsByProduct2", addVehicleProductsByProduct},
        {"ClearVehicleProductGroups2", clearVehicleProductGroups},
        {"GetProductCatalog", getProductCatalog},
        {"GetProductVehicles", getProductVehicles},
        {"GetVehicleProductGroups", getVehicleProductGroups},
        {"RemoveVehicleProducts2", removeVehicleProducts},
        {"ReplaceVehicleProductGroups", replaceVehicleProductGroups},
        {"ReplaceVehicleProductGroups2", replaceVehicleProductGroups2},
    };
    for (const auto& [operation, handler] : handlers)
        server.on("zrProductServices", operation, handler);
}

} // namespace server
