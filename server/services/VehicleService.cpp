// The vehicle service: the vehicle tree, vehicle lists, vehicles matched
// through product sizes and attribute values, and the attribute structure.
#include "Services.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include "zrCommon_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Errors.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace server {

namespace {

// The attribute structure: a tree of categories; each category holds groups
// (which nest) and attributes; a group holds attributes. Attributes are
// typed, and a type may offer a pick list.
const char* Schema = R"sql(
CREATE TABLE IF NOT EXISTS attribute_categories (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES attribute_categories(id),
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS attribute_groups (
  id INTEGER PRIMARY KEY,
  category_id INTEGER NOT NULL REFERENCES attribute_categories(id),
  parent_group_id INTEGER REFERENCES attribute_groups(id),
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS attribute_types (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  caption TEXT NOT NULL DEFAULT '',
  default_value TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS attribute_pick_items (
  id INTEGER PRIMARY KEY,
  attribute_type_id INTEGER NOT NULL REFERENCES attribute_types(id),
  item TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
-- An attribute sits either directly in a category or in a group.
CREATE TABLE IF NOT EXISTS attributes (
  id INTEGER PRIMARY KEY,
  category_id INTEGER REFERENCES attribute_categories(id),
  group_id INTEGER REFERENCES attribute_groups(id),
  attribute_type_id INTEGER NOT NULL REFERENCES attribute_types(id),
  caption TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  default_value TEXT NOT NULL DEFAULT '',
  sort_order INTEGER NOT NULL DEFAULT 0,
  CHECK ((category_id IS NULL) <> (group_id IS NULL))
);
CREATE INDEX IF NOT EXISTS vehicles_by_tree ON vehicles(make_id, model_id, year, body_type_id);
CREATE INDEX IF NOT EXISTS vehicles_by_created ON vehicles(created);
)sql";

// A corrupt parent chain must not recurse forever.
constexpr int MaxDepth = 32;


// ---- The vehicle tree ----

void getVehicleMakes(CallContext& ctx)
{
    auto makes = std::make_unique<zrVehicleMakeArray>();
    // Each make is listed, with or without vehicles; the EXISTS only sets the flag. A make whose
    // vehicles are all marked deleted comes back with the flag false. The id breaks ties between
    // names that differ only in case, so the order is stable.
    auto q = ctx.db.prepare("SELECT m.id, m.name, EXISTS (SELECT 1 FROM vehicles v WHERE v.make_id = m.id AND "
                            "v.deleted = 0) FROM makes m ORDER BY m.name COLLATE NOCASE, m.id");
    while (q.step()) {
        auto* make = makes->AddNew();
        make->setMakeID(q.int32(0));
        // Names are stored in UTF-8 and sent in the wire's character set, so stored text goes
        // through toWire on its way into a reply.
        make->setMake(toWire(q.text(1)));
        make->setHasVehicles(q.boolean(2));
    }
    ctx.call.param("Makes").object = std::move(makes);
}

// Answers with the models of one make, flagged in the same way as the makes. A make id that
// matches nothing gives an empty array, not an error.
void getVehicleModels(CallContext& ctx)
{
    auto models = std::make_unique<zrVehicleModelArray>();
    auto q = ctx.db.prepare("SELECT m.id, m.name, EXISTS (SELECT 1 FROM vehicles v WHERE v.model_id = m.id AND "
                            "v.deleted = 0) FROM models m WHERE m.make_id = ? ORDER BY m.name COLLATE NOCASE, m.id");
    q.bind(1, ctx.call.param("MakeId").integer);
    while (q.step()) {
        auto* model = models->AddNew();
        model->setModelID(q.int32(0));
        model->setModel(toWire(q.text(1)));
        model->setHasVehicles(q.boolean(2));
    }
    ctx.call.param("Models").object = std::move(models);
}

// Years come from the vehicles themselves, not from a table of their own, so a year leaves the
// tree as soon as its last vehicle is marked deleted.
void getVehicleYears(CallContext& ctx)
{
    auto years = std::make_unique<zrIntegerArray>();
    auto q = ctx.db.prepare("SELECT DISTINCT year FROM vehicles WHERE make_id = ? AND model_id = ? AND deleted = 0 "
                            "ORDER BY year");
    q.bind(1, ctx.call.param("MakeId").integer).bind(2, ctx.call.param("ModelId").integer);
    while (q.step())
        years->Add(q.int32(0));
    ctx.call.param("Years").object = std::move(years);
}

void getVehicleBodyTypes(CallContext& ctx)
{
    auto bodyTypes = std::make_unique<zrVehicleBodyTypeArray>();
    // The inner join leaves out a vehicle whose body type has no row in body_types. DISTINCT folds
    // the many vehicles of one body type, such as its different trims, into one entry.
    auto q = ctx.db.prepare("SELECT DISTINCT b.id, b.name FROM vehicles v JOIN body_types b ON b.id = v.body_type_id "
                            "WHERE v.make_id = ? AND v.model_id = ? AND v.year = ? AND v.deleted = 0 "
                            "ORDER BY b.name COLLATE NOCASE, b.id");
    // The placeholders are unnumbered, so these numbers follow the order of the question marks in
    // the SQL text: make, model, year.
    q.bind(1, ctx.call.param("MakeId").integer)
        .bind(2, ctx.call.param("ModelId").integer)
        .bind(3, ctx.call.param("Year").integer);
    while (q.step()) {
        auto* bodyType = bodyTypes->AddNew();
        bodyType->setBodyTypeID(q.int32(0));
        bodyType->setBodyType(toWire(q.text(1)));
    }
    ctx.call.param("BodyTypes").object = std::move(bodyTypes);
}

void getVehicleTrims(CallContext& ctx)
{
    auto trims = std::make_unique<zrStringArray>();
    // The empty trim (the base vehicle) sorts first.
    auto q = ctx.db.prepare("SELECT DISTINCT trim FROM vehicles WHERE make_id = ? AND model_id = ? AND year = ? AND "
                            "body_type_id = ? AND deleted = 0 ORDER BY trim <> '', trim COLLATE NOCASE, trim");
    // In the query above, trim <> '' is 0 for the empty trim and 1 for the others, and is sorted
    // on first. Trims "Sport", "" and "LX" thus come out as "", "LX", "Sport".
    q.bind(1, ctx.call.param("MakeId").integer)
        .bind(2, ctx.call.param("ModelId").integer)
        .bind(3, ctx.call.param("Year").integer)
        .bind(4, ctx.call.param("BodyTypeId").integer);
    while (q.step())
        trims->Add(toWire(q.text(0)));
    ctx.call.param("Trims").object = std::move(trims);
}

// Turns the five choices made in the vehicle tree into one vehicle id. The outcome is reported
// twice: as the boolean result and as an id of -1 when nothing fits.
void getVehicleId(CallContext& ctx)
{
    // With the same five values on both steering sides, the left-hand drive one wins. The trim is
    // compared without regard to case: clients send it as their vehicle tree shows it, upper-cased.
    const std::string trim = fromWire(ctx.call.param("Trim").text);
    // The parameters are numbered because the trim's placeholder is handed to SameTextAnyCase as
    // text and becomes part of the condition it builds. The "?5" given there and the bind(5, ...)
    // below must stay the same number.
    auto q = ctx.db.prepare("SELECT id FROM vehicles WHERE make_id = ?1 AND model_id = ?2 AND year = ?3 AND "
                            "body_type_id = ?4 AND " + SameTextAnyCase("trim", "?5", trim) + " AND deleted = 0 "
                            "ORDER BY right_hand_drive, id LIMIT 1");
    q.bind(1, ctx.call.param("MakeID").integer)
        .bind(2, ctx.call.param("ModelID").integer)
        .bind(3, ctx.call.param("Year").integer)
        .bind(4, ctx.call.param("BodyTypeID").integer)
        .bind(5, trim);
    const bool found = q.step();
    // A column may be read only while the statement stands on a row, so the id is taken only when
    // the step found one.
    ctx.call.param("VehicleID").integer = found ? q.int32(0) : -1;
    ctx.call.result().boolean = found;
}

// Lists the vehicles of one make in flat form, across its models, years, body types and trims, so
// that a client needs no call per tree level.
void getVehicleBrowse(CallContext& ctx)
{
    const int makeId = ctx.call.param("MakeID").integer;
    auto list = std::make_unique<zrVehicleBrowseArray>();
    auto q = ctx.db.prepare("SELECT v.id, m.name, v.year, b.name, v.trim FROM vehicles v "
                            "JOIN models m ON m.id = v.model_id JOIN body_types b ON b.id = v.body_type_id "
                            "WHERE v.make_id = ? AND v.deleted = 0 ORDER BY m.name COLLATE NOCASE, v.year, "
                            "b.name COLLATE NOCASE, v.trim <> '', v.trim COLLATE NOCASE, v.right_hand_drive, v.id");
    q.bind(1, makeId);
    while (q.step()) {
        auto* row = list->AddNew();
        row->setVehicleID(q.int32(0));
        row->setModel(toWire(q.text(1)));
        row->setYear(q.int32(2));
        row->setBodyType(toWire(q.text(3)));
        row->setTrim(toWire(q.text(4)));
    }
    // The result tells whether the make exists, not whether it has vehicles. A known make without
    // vehicles gives true and an empty list; an unknown make gives false, and the empty list is
    // still set.
    auto make = ctx.db.prepare("SELECT 1 FROM makes WHERE id = ?");
    make.bind(1, makeId);
    ctx.call.result().boolean = make.step();
    ctx.call.param("VehicleList").object = std::move(list);
}

// ---- Vehicle lists ----

// Columns of VehicleSelect, in order.
const char* const VehicleSelect =
    "SELECT v.id, v.publish, v.make_id, mk.name, v.model_id, md.name, v.year, v.body_type_id, b.name, v.trim, "
    "v.deleted, v.created, v.updated, v.right_hand_drive FROM vehicles v JOIN makes mk ON mk.id = v.make_id "
    "JOIN models md ON md.id = v.model_id JOIN body_types b ON b.id = v.body_type_id ";
const char* const VehicleOrder =
    " ORDER BY mk.name COLLATE NOCASE, md.name COLLATE NOCASE, v.year, b.name COLLATE NOCASE, v.trim <> '', "
    "v.trim COLLATE NOCASE, v.right_hand_drive, v.id";

// Reads the columns by their position in VehicleSelect, so a column added or moved there must be
// followed here and in vehicles2. Column 13, the steering side, is not read here; vehicles2 sets
// it on its own record type.
void fillVehicle(zrVehicle& v, const Statement& q)
{
    v.setVehicleID(q.int32(0));
    v.setPublish(q.boolean(1));
    v.Make()->setMakeID(q.int32(2));
    v.Make()->setMake(toWire(q.text(3)));
    // No query is needed for this flag or the model's: the row is itself a vehicle of that make
    // and model, and both callers select only vehicles that are not deleted.
    v.Make()->setHasVehicles(true);
    v.Model()->setModelID(q.int32(4));
    v.Model()->setModel(toWire(q.text(5)));
    v.Model()->setHasVehicles(true);
    v.setYear(q.int32(6));
    v.BodyType()->setBodyTypeID(q.int32(7));
    v.BodyType()->setBodyType(toWire(q.text(8)));
    v.setTrim(toWire(q.text(9)));
    v.setDeleted(q.boolean(10));
    v.setCreateDate(q.text(11));
    v.setUpdateDate(q.text(12));
}

void getCreatedVehicles(CallContext& ctx)
{
    // Spans below one day mean one day; the cap keeps the arithmetic sane.
    const int64_t days = std::clamp<int64_t>(ctx.call.param("DaySpan").integer, 1, 100000);
    // The product is worked out in 64 bits: the cap of 100000 days is 8,640,000,000 seconds, more
    // than 32 bits hold. A DaySpan of 7 goes back 604,800 seconds, and one of 0 or -3 goes back
    // 86,400.
    const std::string since = timeText(std::time(nullptr) - std::time_t(days * 86400));
    auto vehicles = std::make_unique<zrVehicleArray>();
    // The limit is compared with the created column as text. That gives the order in time only
    // while timeText writes the same layout as the stored dates, with the largest unit first.
    auto q = ctx.db.prepare(std::string(VehicleSelect) + "WHERE v.deleted = 0 AND v.created >= ?" + VehicleOrder);
    q.bind(1, since);
    while (q.step())
        fillVehicle(*vehicles->AddNew(), q);
    ctx.call.param("Vehicles").object = std::move(vehicles);
}

// The vehicles of the ids, as the reply of the two matching queries.
std::unique_ptr<zrVehicle2Array> vehicles2(Database& db, const std::set<int64_t>& ids)
{
    auto out = std::make_unique<zrVehicle2Array>();
    // With no ids the scan below could only throw every row away, so it is skipped. The caller
    // still gets an array, never a null pointer.
    if (ids.empty())
        return out;
    // Reads every vehicle that is not deleted and picks the wanted ones in code. This keeps the
    // usual list order and needs no SQL with a varying number of parameters, but the cost follows
    // the size of the vehicles table, not the number of ids.
    auto q = db.prepare(std::string(VehicleSelect) + "WHERE v.deleted = 0" + VehicleOrder);
    while (q.step()) {
        // The matching queries check that a product is not deleted but do not look at the vehicle.
        // A deleted vehicle can therefore be among the ids; it drops out here because the query
        // above never returns it.
        if (!ids.count(q.integer(0)))
            continue;
        auto v = std::make_unique<zrVehicle2>();
        fillVehicle(*v, q);
        v->setRightHandDrive(q.boolean(13));
        out->Add(std::move(v));
    }
    return out;
}

// A vehicle matches when every criterion is met by some product associated
// with it; each criterion's vehicles are intersected with the ones before.
void intersect(std::optional<std::set<int64_t>>& matched, Statement& q)
{
    // An unset matched means that no criterion has been applied yet, so each row is taken. A set
    // that is empty means that nothing matches, and it stays empty. For example, {1, 2, 3}
    // followed by rows 2, 3 and 5 leaves {2, 3}.
    std::set<int64_t> found;
    while (q.step())
        if (!matched || matched->count(q.integer(0)))
            found.insert(q.integer(0));
    // Replaced only after the loop, because the loop still looks up the earlier matches in it.
    matched = std::move(found);
}

// Each criterion costs a query: far more than a product has would only
// keep a worker busy.
constexpr int MaxCriteria = 256;

// Throws when a request gives too many criteria to be run one query at a time. The word passed as
// what ends the message, so it should be a plural such as "sizes".
template <class Array>
void requireFewCriteria(const Array* criteria, const char* what)
{
    // Null and deleted entries are not counted, just as the search loops skip them, so only
    // criteria that would cost a query use up the limit. 256 of them pass and 257 throw. A null
    // array counts as 0.
    int count = 0;
    if (criteria)
        for (const auto* c : *criteria)
            count += c && !c->Deleted();
    if (count > MaxCriteria)
        throw remoting::RemoteError("A vehicle search may give at most " + std::to_string(MaxCriteria) + " " + what);
}

void getVehiclesByProductSizes(CallContext& ctx)
{
    const auto* sizes = static_cast<const zrProductSizeArray*>(ctx.call.param("ProductSizes").object.get());
    std::optional<std::set<int64_t>> matched;
    // A depth of 0 stands for a blank depth, which matches any.
    auto q = ctx.db.prepare("SELECT DISTINCT vp.vehicle_id FROM product_sizes s "
                            "JOIN products p ON p.id = s.product_id AND p.deleted = 0 "
                            "JOIN vehicle_products vp ON vp.product_id = s.product_id "
                            "WHERE s.deleted = 0 AND s.size_type = ? AND s.size = ? AND "
                            "(? OR abs(s.depth - ?) < 0.000001)");
    // Checked before the first criterion runs, so a request over the limit fails without any
    // search work.
    requireFewCriteria(sizes, "sizes");
    if (sizes)
        for (const zrProductSize* size : *sizes) {
            if (!size || size->Deleted())
                continue;
            // Once the set is empty, a further intersection cannot add to it, so the remaining
            // queries are saved. The test for a value comes first because before the first
            // criterion there is no set to look at.
            if (matched && matched->empty())
                break; // nothing can match any more
            // One prepared statement serves all the criteria, so it has to be reset before new
            // values are bound and it is run again.
            q.reset();
            // The third value switches the depth test off when it is true. Otherwise depths match
            // within 0.000001, which absorbs floating point rounding: 7.5 matches a stored
            // 7.5000004 but not 7.50001.
            q.bind(1, fromWire(size->SizeType()))
                .bind(2, fromWire(size->Size()))
                .bind(3, size->Depth() == 0.0)
                .bind(4, size->Depth());
            // The sets hold vehicles, not products, so one product of a vehicle may meet the first
            // size and another product the second.
            intersect(matched, q);
        }
    // Without a usable criterion matched is still unset and becomes the empty set, so a blank
    // search returns no vehicles rather than all of them.
    ctx.call.param("Vehicles").object = vehicles2(ctx.db, matched.value_or(std::set<int64_t>{}));
}

// Works like getVehiclesByProductSizes, with an attribute and its value as the criterion: one
// query each, intersected, then loaded through vehicles2.
void getVehiclesByProductAttributeValues(CallContext& ctx)
{
    const auto* values =
        static_cast<const zrProductAttributeValueArray*>(ctx.call.param("AttributeValues").object.get());
    std::optional<std::set<int64_t>> matched;
    // A product that accepts any value of the attribute matches every value.
    auto q = ctx.db.prepare("SELECT DISTINCT vp.vehicle_id FROM product_attribute_values a "
                            "JOIN products p ON p.id = a.product_id AND p.deleted = 0 "
                            "JOIN vehicle_products vp ON vp.product_id = a.product_id "
                            "WHERE a.attribute_id = ? AND (? OR a.any_value <> 0 OR a.value = ?)");
    requireFewCriteria(values, "attribute values");
    if (values)
        for (const zrProductAttributeValue* value : *values) {
            if (!value || value->Deleted())
                continue;
            if (matched && matched->empty())
                break; // nothing can match any more
            q.reset();
            // When the request asks for any value, the second parameter is true and the value is
            // not compared. The attribute id must still match, so this finds vehicles with a
            // product that has some row for the attribute.
            q.bind(1, value->AttributeId()).bind(2, value->AnyValue()).bind(3, fromWire(value->AttributeValue()));
            intersect(matched, q);
        }
    ctx.call.param("Vehicles").object = vehicles2(ctx.db, matched.value_or(std::set<int64_t>{}));
}

// ---- The attribute structure ----

struct StructureParts {
    // Without groups, loadGroups is never called, so the attributes that sit in groups are left
    // out too, even when attributes are asked for.
    bool groups = false;
    bool attributes = false;
};

// Loads the attributes of one owner, a category or a group. A column name cannot be bound as a
// parameter, so ownerColumn is pasted into the SQL; it must be a literal from this code, as both
// callers pass, and never text from a request.
std::unique_ptr<zrAttributeArray> loadAttributes(Database& db, const char* ownerColumn, int ownerId)
{
    auto list = std::make_unique<zrAttributeArray>();
    auto q = db.prepare(std::string("SELECT id, attribute_type_id, caption, description, default_value, sort_order "
                                    "FROM attributes WHERE ") +
                        ownerColumn + " = ? ORDER BY sort_order, caption COLLATE NOCASE, id");
    q.bind(1, ownerId);
    while (q.step()) {
        auto a = std::make_unique<zrAttribute>();
        a->setAttributeID(q.int32(0));
        a->setAttributeTypeID(q.int32(1));
        a->setCaption(toWire(q.text(2)));
        a->setDescription(toWire(q.text(3)));
        a->setDefaultValue(toWire(q.text(4)));
        a->setOrder(q.int32(5));
        list->Add(std::move(a));
    }
    return list;
}

// Groups of a category (parentGroup 0: its top groups) or sub-groups of a group.
std::unique_ptr<zrAttributeGroupArray> loadGroups(Database& db, int categoryId, int parentGroup,
                                                  const StructureParts& parts, int depth)
{
    auto list = std::make_unique<zrAttributeGroupArray>();
    // Past the limit the branch ends in an empty list instead of an error. The depth is carried
    // over from the categories, so groups start one below the category that holds them and both
    // share one limit.
    if (depth > MaxDepth)
        return list;
    // Top groups have a NULL parent, which "= ?" never matches, so they need a query of their own.
    // As 0 stands for "no parent", it cannot serve as the id of a real group.
    auto q = parentGroup ? db.prepare("SELECT id, name, sort_order FROM attribute_groups WHERE parent_group_id = ? "
                                      "ORDER BY sort_order, name COLLATE NOCASE, id")
                         : db.prepare("SELECT id, name, sort_order FROM attribute_groups WHERE category_id = ? AND "
                                      "parent_group_id IS NULL ORDER BY sort_order, name COLLATE NOCASE, id");
    q.bind(1, parentGroup ? parentGroup : categoryId);
    while (q.step()) {
        auto g = std::make_unique<zrAttributeGroup>();
        g->setGroupID(q.int32(0));
        g->setGroup(toWire(q.text(1)));
        g->setOrder(q.int32(2));
        // Sub-groups are found by their parent alone; categoryId is passed on but not used in
        // their query. Each level prepares its own statement, so this one keeps its place while
        // the deeper levels run.
        g->setGroups(loadGroups(db, categoryId, g->GroupID(), parts, depth + 1));
        if (parts.attributes)
            g->setAttributes(loadAttributes(db, "group_id", g->GroupID()));
        // The flags tell what this reply carries, so a reader can trust them.
        g->setHasGroups(g->Groups()->Count() > 0);
        g->setHasAttributes(g->Attributes()->Count() > 0);
        list->Add(std::move(g));
    }
    return list;
}

// Builds the category tree depth first. The call from getMultipleStructures starts at parent 0,
// meaning the categories without a parent, and depth 0. Depths 0 to 32 are read, so a reply holds
// at most 33 levels of categories.
std::unique_ptr<zrAttributeCategoryArray> loadCategories(Database& db, int parentId, const StructureParts& parts,
                                                         int depth)
{
    auto list = std::make_unique<zrAttributeCategoryArray>();
    if (depth > MaxDepth)
        return list;
    auto q = parentId ? db.prepare("SELECT id, name, sort_order FROM attribute_categories WHERE parent_id = ? "
                                   "ORDER BY sort_order, name COLLATE NOCASE, id")
                      : db.prepare("SELECT id, name, sort_order FROM attribute_categories WHERE parent_id IS NULL "
                                   "ORDER BY sort_order, name COLLATE NOCASE, id");
    // The query for the top categories has no placeholder, so there is nothing to bind for it.
    if (parentId)
        q.bind(1, parentId);
    while (q.step()) {
        auto c = std::make_unique<zrAttributeCategory>();
        c->setCategoryID(q.int32(0));
        c->setCategory(toWire(q.text(1)));
        c->setOrder(q.int32(2));
        c->setCategories(loadCategories(db, c->CategoryID(), parts, depth + 1));
        if (parts.groups)
            c->setGroups(loadGroups(db, c->CategoryID(), 0, parts, depth + 1));
        if (parts.attributes)
            c->setAttributes(loadAttributes(db, "category_id", c->CategoryID()));
        c->setHasCategories(c->Categories()->Count() > 0);
        // This and the next flag are also worked out when the part was not asked for. They then
        // come from a list that was never filled, and false means "not in this reply", not "none
        // in the database".
        c->setHasGroups(c->Groups()->Count() > 0);
        c->setHasAttributes(c->Attributes()->Count() > 0);
        list->Add(std::move(c));
    }
    return list;
}

std::unique_ptr<zrAttributeTypeArray> loadAttributeTypes(Database& db)
{
    auto types = std::make_unique<zrAttributeTypeArray>();
    auto q = db.prepare("SELECT id, name, caption, default_value FROM attribute_types ORDER BY id");
    // Prepared once and run again for each type, beside the outer query that is still stepping
    // through the types.
    auto items = db.prepare("SELECT id, item FROM attribute_pick_items WHERE attribute_type_id = ? "
                            "ORDER BY sort_order, id");
    while (q.step()) {
        auto* type = types->AddNew();
        type->setAttributeTypeID(q.int32(0));
        type->setAttributeType(toWire(q.text(1)));
        type->setCaption(toWire(q.text(2)));
        type->setDefaultValue(toWire(q.text(3)));
        // The previous type's run has to be reset before the next type's id is bound.
        items.reset();
        items.bind(1, type->AttributeTypeID());
        // Points to the list inside the type, which the types array already holds, so the items
        // are added in place. A type without pick items keeps an empty list.
        auto* pickItems = type->PickItems();
        while (items.step()) {
            auto item = std::make_unique<zrAttributePickItem>();
            item->setPickItemID(items.int32(0));
            item->setPickItem(toWire(items.text(1)));
            pickItems->Add(std::move(item));
        }
    }
    return types;
}

// Fills only the parts the request names. Without a request the reply is still set, as an empty
// result.
void getMultipleStructures(CallContext& ctx)
{
    const auto* request = static_cast<const zrStructureRequest*>(ctx.call.param("Request").object.get());
    auto result = std::make_unique<zrStructureResult>();
    if (request && request->AttributeCategories()) {
        // The values are assigned by position, in the order StructureParts declares its fields.
        // Both are booleans, so swapping the fields there would still compile and quietly exchange
        // groups and attributes. The two flags have an effect only when categories are asked for.
        const StructureParts parts{request->AttributeGroups(), request->Attributes()};
        result->setAttributeCategories(loadCategories(ctx.db, 0, parts, 0));
    }
    if (request && request->AttributeTypes())
        result->setAttributeTypes(loadAttributeTypes(ctx.db));
    // Document and product categories belong to other services; their
    // fields stay empty here.
    ctx.call.param("Structures").object = std::move(result);
}

} // namespace

void registerVehicleService(Server& server)
{
    // The script also puts indexes on the vehicles table, which it does not create itself, so that
    // table has to exist by the time the script runs.
    server.addSchema(Schema);
    // The quoted names, with their number endings, are what a call is matched by, so they stay
    // fixed even when a function here is renamed. No session rule is given, unlike for the logins
    // in the user service, so the defaults of on() apply.
    server.on("zrVehicleServices", "GetVehicleMakes2", getVehicleMakes);
    server.on("zrVehicleServices", "GetVehicleModels2", getVehicleModels);
    server.on("zrVehicleServices", "GetVehicleYears2", getVehicleYears);
    server.on("zrVehicleServices", "GetVehicleBodyTypes2", getVehicleBodyTypes);
    server.on("zrVehicleServices", "GetVehicleTrims3", getVehicleTrims);
    server.on("zrVehicleServices", "GetVehicleID", getVehicleId);
    server.on("zrVehicleServices", "GetVehicleBrowse", getVehicleBrowse);
    server.on("zrVehicleServices", "GetCreatedVehicles", getCreatedVehicles);
    server.on("zrVehicleServices", "GetVehiclesByProductSizes", getVehiclesByProductSizes);
    server.on("zrVehicleServices", "GetVehiclesByProductAttributeValues", getVehiclesByProductAttributeValues);
    server.on("zrVehicleServices", "GetMultipleStructures", getMultipleStructures);
}

} // namespace server
