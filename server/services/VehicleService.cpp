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
#include <iostream>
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
    auto q = ctx.db.prepare("SELECT m.id, m.name, EXISTS (SELECT 1 FROM vehicles v WHERE v.make_id = m.id AND "
                            "v.deleted = 0) FROM makes m ORDER BY m.name COLLATE NOCASE, m.id");
    while (q.step()) {
        auto* make = makes->AddNew();
        make->setMakeID(q.int32(0));
        make->setMake(toWire(q.text(1)));
        make->setHasVehicles(q.boolean(2));
    }
    ctx.call.param("Makes").object = std::move(makes);
}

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
    auto q = ctx.db.prepare("SELECT DISTINCT b.id, b.name FROM vehicles v JOIN body_types b ON b.id = v.body_type_id "
                            "WHERE v.make_id = ? AND v.model_id = ? AND v.year = ? AND v.deleted = 0 "
                            "ORDER BY b.name COLLATE NOCASE, b.id");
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
    q.bind(1, ctx.call.param("MakeId").integer)
        .bind(2, ctx.call.param("ModelId").integer)
        .bind(3, ctx.call.param("Year").integer)
        .bind(4, ctx.call.param("BodyTypeId").integer);
    while (q.step())
        trims->Add(toWire(q.text(0)));
    ctx.call.param("Trims").object = std::move(trims);
}

void getVehicleId(CallContext& ctx)
{
    // With the same five values on both steering sides, the left-hand drive one wins. The trim is
    // compared without regard to case: clients send it as their vehicle tree shows it, upper-cased.
    const std::string trim = fromWire(ctx.call.param("Trim").text);
    auto q = ctx.db.prepare("SELECT id FROM vehicles WHERE make_id = ?1 AND model_id = ?2 AND year = ?3 AND "
                            "body_type_id = ?4 AND " + SameTextAnyCase("trim", "?5", trim) + " AND deleted = 0 "
                            "ORDER BY right_hand_drive, id LIMIT 1");
    q.bind(1, ctx.call.param("MakeID").integer)
        .bind(2, ctx.call.param("ModelID").integer)
        .bind(3, ctx.call.param("Year").integer)
        .bind(4, ctx.call.param("BodyTypeID").integer)
        .bind(5, trim);
    const bool found = q.step();
    ctx.call.param("VehicleID").integer = found ? q.int32(0) : -1;
    ctx.call.result().boolean = found;
}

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

void fillVehicle(zrVehicle& v, const Statement& q)
{
    v.setVehicleID(q.int32(0));
    v.setPublish(q.boolean(1));
    v.Make()->setMakeID(q.int32(2));
    v.Make()->setMake(toWire(q.text(3)));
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
    const std::string since = timeText(std::time(nullptr) - std::time_t(days * 86400));
    auto vehicles = std::make_unique<zrVehicleArray>();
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
    if (ids.empty())
        return out;
    auto q = db.prepare(std::string(VehicleSelect) + "WHERE v.deleted = 0" + VehicleOrder);
    while (q.step()) {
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
    std::set<int64_t> found;
    while (q.step())
        if (!matched || matched->count(q.integer(0)))
            found.insert(q.integer(0));
    matched = std::move(found);
}

// Each criterion costs a query: far more than a product has would only
// keep a worker busy.
constexpr int MaxCriteria = 256;

template <class Array>
void requireFewCriteria(const Array* criteria, const char* what)
{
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
    requireFewCriteria(sizes, "sizes");
    if (sizes)
        for (const zrProductSize* size : *sizes) {
            if (!size || size->Deleted())
                continue;
            if (matched && matched->empty())
                break; // nothing can match any more
            q.reset();
            q.bind(1, fromWire(size->SizeType()))
                .bind(2, fromWire(size->Size()))
                .bind(3, size->Depth() == 0.0)
                .bind(4, size->Depth());
            intersect(matched, q);
        }
    ctx.call.param("Vehicles").object = vehicles2(ctx.db, matched.value_or(std::set<int64_t>{}));
}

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
            q.bind(1, value->AttributeId()).bind(2, value->AnyValue()).bind(3, fromWire(value->AttributeValue()));
            intersect(matched, q);
        }
    ctx.call.param("Vehicles").object = vehicles2(ctx.db, matched.value_or(std::set<int64_t>{}));
}

// ---- The attribute structure ----

struct StructureParts {
    bool groups = false;
    bool attributes = false;
};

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
    if (depth > MaxDepth)
        return list;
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
    auto items = db.prepare("SELECT id, item FROM attribute_pick_items WHERE attribute_type_id = ? "
                            "ORDER BY sort_order, id");
    while (q.step()) {
        auto* type = types->AddNew();
        type->setAttributeTypeID(q.int32(0));
        type->setAttributeType(toWire(q.text(1)));
        type->setCaption(toWire(q.text(2)));
        type->setDefaultValue(toWire(q.text(3)));
        items.reset();
        items.bind(1, type->AttributeTypeID());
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

void getMultipleStructures(CallContext& ctx)
{
    const auto* request = static_cast<const zrStructureRequest*>(ctx.call.param("Request").object.get());
    auto result = std::make_unique<zrStructureResult>();
    if (request && request->AttributeCategories()) {
        const StructureParts parts{request->AttributeGroups(), request->Attributes()};
        result->setAttributeCategories(loadCategories(ctx.db, 0, parts, 0));
    }
    if (request && request->AttributeTypes())
        result->setAttributeTypes(loadAttributeTypes(ctx.db));
    // Document and product categories belong to other services; their
    // fields stay empty here.
    ctx.call.param("Structures").object = std::move(result);
}

// ---- Demo catalogue ----

struct DemoMake {
    int id;
    const char* name;
};

constexpr DemoMake Makes[] = {
    {1, "Ford"},   {2, "Toyota"},  {3, "Honda"}, {4, "Chevrolet"}, {5, "Volkswagen"}, {6, "BMW"},     {7, "Audi"},
    {8, "Nissan"}, {9, "Hyundai"}, {10, "Jeep"}, {11, "Mazda"},    {12, "Citroën"},
    {13, "Tesla"}, // no vehicles yet
};

struct DemoModel {
    int id;
    int makeId;
    const char* name;
};

constexpr DemoModel Models[] = {
    {101, 1, "F-150"},          {102, 1, "Mustang"},       {103, 1, "Focus"},          {104, 1, "Explorer"},
    {105, 1, "Bronco"}, // no vehicles yet
    {201, 2, "Camry"},          {202, 2, "Corolla"},       {203, 2, "Tacoma"},         {204, 2, "RAV4"},
    {301, 3, "Civic"},          {302, 3, "Accord"},        {303, 3, "CR-V"},           {401, 4, "Silverado 1500"},
    {402, 4, "Malibu"},         {403, 4, "Camaro"},        {501, 5, "Golf"},           {502, 5, "Jetta"},
    {503, 5, "Passat"},         {601, 6, "3 Series"},      {602, 6, "X5"},             {701, 7, "A4"},
    {702, 7, "Q5"},             {801, 8, "Altima"},        {802, 8, "Frontier"},       {803, 8, "Rogue"},
    {901, 9, "Elantra"},        {902, 9, "Sonata"},        {903, 9, "Tucson"},         {1001, 10, "Wrangler"},
    {1002, 10, "Grand Cherokee"}, {1101, 11, "Mazda3"},    {1102, 11, "MX-5 Miata"},   {1103, 11, "CX-5"},
    {1201, 12, "C4"},           {1202, 12, "Berlingo"},    {1301, 13, "Model 3"},
};

enum BodyType { Sedan = 1, Coupe, Hatchback, Suv, Pickup, Convertible, Wagon, Minivan };

constexpr std::pair<int, const char*> BodyTypes[] = {
    {Sedan, "Sedan"},   {Coupe, "Coupe"},   {Hatchback, "Hatchback"}, {Suv, "SUV"},
    {Pickup, "Pickup"}, {Convertible, "Convertible"}, {Wagon, "Wagon"},       {Minivan, "Minivan"},
};

// One generation of a model: a vehicle for every year, body type and trim.
struct DemoLine {
    int modelId;
    int firstYear;
    int lastYear;
    std::vector<int> bodyTypes;
    std::vector<const char*> trims;
};

const std::vector<DemoLine>& demoLines()
{
    static const std::vector<DemoLine> lines = {
        {101, 2009, 2014, {Pickup}, {"", "XL", "XLT"}},
        {101, 2015, 2020, {Pickup}, {"XL", "XLT", "Lariat"}},
        {102, 2005, 2009, {Coupe, Convertible}, {"", "GT"}},
        {102, 2015, 2018, {Coupe, Convertible}, {"EcoBoost", "GT"}},
        {103, 2012, 2015, {Sedan, Hatchback}, {"S", "SE", "Titanium"}},
        {104, 2011, 2019, {Suv}, {"", "XLT", "Limited"}},
        {201, 2007, 2011, {Sedan}, {"LE", "SE", "XLE"}},
        {201, 2018, 2025, {Sedan}, {"LE", "XSE"}},
        {202, 2009, 2013, {Sedan}, {"", "S"}},
        {202, 2019, 2024, {Sedan, Hatchback}, {"SE"}},
        {203, 2005, 2015, {Pickup}, {"", "PreRunner", "TRD Sport"}},
        {204, 2013, 2025, {Suv}, {"LE", "XLE"}},
        {301, 2016, 2021, {Sedan, Hatchback}, {"LX", "Sport"}},
        {302, 2008, 2012, {Sedan, Coupe}, {"LX", "EX-L"}},
        {303, 2017, 2022, {Suv}, {"LX", "EX", "Touring"}},
        {401, 2007, 2013, {Pickup}, {"", "LT", "LTZ"}},
        {402, 2016, 2023, {Sedan}, {"LS", "LT"}},
        {403, 2010, 2015, {Coupe, Convertible}, {"LT", "SS"}},
        {501, 2010, 2014, {Hatchback}, {"", "TDI"}},
        {501, 2015, 2021, {Hatchback, Wagon}, {"S", "SE"}},
        {502, 2011, 2018, {Sedan}, {"S", "SE", "GLI"}},
        {503, 2012, 2019, {Sedan}, {"S", "SE"}},
        {601, 2012, 2018, {Sedan, Wagon}, {"328i", "340i"}},
        {602, 2007, 2013, {Suv}, {"xDrive35i", "xDrive50i"}},
        {701, 2009, 2016, {Sedan, Wagon}, {"Premium", "Prestige"}},
        {702, 2018, 2025, {Suv}, {"Premium", "Premium Plus"}},
        {801, 2013, 2018, {Sedan}, {"S", "SV", "SL"}},
        {802, 2005, 2012, {Pickup}, {"S", "SV", "PRO-4X"}},
        {803, 2014, 2020, {Suv}, {"S", "SV", "SL"}},
        {901, 2011, 2016, {Sedan}, {"GLS", "Limited"}},
        {901, 2021, 2025, {Sedan}, {"SE", "N Line"}},
        {902, 2015, 2019, {Sedan}, {"SE", "Sport"}},
        {903, 2016, 2021, {Suv}, {"SE", "SEL"}},
        {1001, 2007, 2017, {Suv}, {"Sport", "Sahara", "Rubicon"}},
        {1001, 2018, 2025, {Suv}, {"Sport", "Rubicon"}},
        {1002, 2011, 2021, {Suv}, {"Laredo", "Limited"}},
        {1101, 2014, 2018, {Sedan, Hatchback}, {"i Sport", "s Touring"}},
        {1102, 2006, 2015, {Convertible}, {"", "Grand Touring"}},
        {1102, 2016, 2025, {Convertible}, {"Sport", "Club"}},
        {1103, 2013, 2025, {Suv}, {"Sport", "Touring", "Grand Touring"}},
        {1201, 2011, 2017, {Hatchback}, {"VTR+", "Exclusive"}},
        {1202, 2010, 2015, {Minivan}, {"", "Multispace"}},
    };
    return lines;
}

// When a demo vehicle entered the catalogue: the newest model year within
// the last day, the one before within the last week, older ones months and
// years back, so that the new-vehicles report has something to show.
std::time_t createdAt(std::time_t now, int year, int serial)
{
    constexpr std::time_t Hour = 3600, Day = 24 * Hour;
    if (year >= 2025)
        return now - (1 + serial % 20) * Hour;
    if (year == 2024)
        return now - (2 + serial % 4) * Day;
    return now - (30 + (2024 - year) * 120 + serial % 60) * Day;
}

int64_t insertVehicle(Database& db, int makeId, int modelId, int year, int bodyType, const std::string& trim,
                      bool rightHandDrive, const std::string& created)
{
    db.prepare("INSERT INTO vehicles(make_id, model_id, year, body_type_id, trim, right_hand_drive, default_trim, "
               "created, updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, makeId)
        .bind(2, modelId)
        .bind(3, year)
        .bind(4, bodyType)
        .bind(5, trim)
        .bind(6, rightHandDrive)
        .bind(7, trim.empty())
        .bind(8, created)
        .bind(9, created)
        .run();
    return db.lastInsertId();
}

void seedVehicles(Database& db, std::time_t now)
{
    for (const auto& m : Makes)
        db.prepare("INSERT INTO makes(id, name) VALUES (?, ?)").bind(1, m.id).bind(2, m.name).run();
    for (const auto& m : Models)
        db.prepare("INSERT INTO models(id, make_id, name) VALUES (?, ?, ?)")
            .bind(1, m.id)
            .bind(2, m.makeId)
            .bind(3, m.name)
            .run();
    for (const auto& [id, name] : BodyTypes)
        db.prepare("INSERT INTO body_types(id, name) VALUES (?, ?)").bind(1, id).bind(2, name).run();

    int serial = 0;
    for (const DemoLine& line : demoLines()) {
        const int makeId = line.modelId / 100;
        for (int year = line.firstYear; year <= line.lastYear; ++year)
            for (int bodyType : line.bodyTypes)
                for (const char* trim : line.trims)
                    insertVehicle(db, makeId, line.modelId, year, bodyType, trim, false,
                                  timeText(createdAt(now, year, serial++)));
    }
    // A UK-market van, the one right-hand drive vehicle of the demo.
    insertVehicle(db, 12, 1202, 2016, Minivan, "Multispace XTR", true, timeText(createdAt(now, 2016, serial++)));
}

struct DemoCategory {
    int id;
    int parentId; // 0: top level
    const char* name;
    int order;
};

constexpr DemoCategory Categories[] = {
    {100, 0, "Wiring", 1},         {110, 100, "Door Wiring", 1},       {120, 0, "Dimensions", 2},
    {121, 120, "Dash", 1},         {122, 120, "Speaker Locations", 2}, {140, 0, "Factory Equipment", 3},
    {300, 0, "Integration Solutions", 4},
};

struct DemoGroup {
    int id;
    int categoryId;
    int parentGroupId; // 0: directly in the category
    const char* name;
    int order;
};

// The product wires of the demo point at 200 to 203.
constexpr DemoGroup Groups[] = {
    {200, 100, 0, "Power", 1},
    {201, 100, 0, "Ground", 2},
    {202, 100, 0, "Speakers", 3},
    {203, 100, 0, "Control", 4},
    {204, 100, 203, "Data Bus", 1},
    {205, 100, 202, "Rear Speakers", 1},
    {210, 110, 0, "Driver Door", 1},
    {211, 110, 0, "Passenger Door", 2},
    {220, 121, 0, "Radio Opening", 1},
    {221, 122, 0, "Front Doors", 1},
    {222, 122, 0, "Rear Deck", 2},
    {240, 140, 0, "Audio System", 1},
    {3026, 300, 0, "Mechanical", 1},
    {3027, 300, 0, "Radio", 2},
    {3028, 300, 0, "Front Speakers", 3},
    {3029, 300, 0, "Rear Speakers", 4},
    {3030, 300, 0, "Subwoofer(s)", 5},
    {3031, 300, 0, "Amplifier", 6},
    {3032, 300, 0, "Security", 7},
    {3033, 300, 0, "Remote Start", 8},
    {3034, 300, 0, "Integration", 9},
    {3035, 300, 0, "Doorlocks", 10},
    {3036, 300, 0, "Lighting", 11},
};

// Types 1 and 9 are the wire types: the editor's wire picker looks for them.
enum AttributeTypeId {
    WireColor = 1, Text, YesNo, Number, Location, SpeakerSize, RadioSize, Polarity, WirePair, Impedance, Retention
};

struct DemoType {
    int id;
    const char* name;
    const char* caption;
    const char* defaultValue;
    std::vector<const char*> pickItems;
};

const std::vector<DemoType>& demoTypes()
{
    static const std::vector<DemoType> types = {
        {WireColor, "Wire", "Wire Color", "",
         {"Black", "White", "Red", "Green", "Yellow", "Blue", "Orange", "Brown", "Purple", "Gray", "Pink", "Tan",
          "Light Blue", "Dark Green", "White/Black", "Red/White", "Yellow/Black"}},
        {Text, "Text", "Text", "", {}},
        {YesNo, "YesNo", "Yes / No", "No", {"Yes", "No"}},
        {Number, "Number", "Number", "0", {}},
        {Location, "Location", "Location", "",
         {"Behind Radio", "Driver Kick Panel", "Passenger Kick Panel", "Steering Column", "Under Dash",
          "Body Control Module", "Fuse Box"}},
        {SpeakerSize, "SpeakerSize", "Speaker Size", "",
         {"3.5\"", "4\"", "5.25\"", "6.5\"", "6x8\"", "6x9\"", "8\"", "10\""}},
        {RadioSize, "RadioSize", "Radio Size", "Double DIN", {"Single DIN", "1.5 DIN", "Double DIN", "Non-standard"}},
        {Polarity, "Polarity", "Polarity", "Positive (+)", {"Positive (+)", "Negative (-)"}},
        {WirePair, "WirePair", "Twisted Wire Pair", "",
         {"Green/White & White", "Brown & Brown/Red", "Orange/Brown & Orange/Green", "Yellow/Black & Yellow/Red"}},
        {Impedance, "Impedance", "Impedance", "4 ohm", {"2 ohm", "4 ohm", "8 ohm"}},
        {Retention, "Retention", "Retained", "Retained", {"Retained", "Not retained"}},
    };
    return types;
}

struct DemoAttribute {
    int id;
    int categoryId; // one of these two is 0
    int groupId;
    int typeId;
    const char* caption;
    const char* description;
    const char* defaultValue;
    int order;
};

constexpr DemoAttribute Attributes[] = {
    {2001, 0, 200, WireColor, "Constant 12V", "Battery power, live with the ignition off", "", 1},
    {2002, 0, 200, WireColor, "Accessory 12V", "Live with the key in accessory or run", "", 2},
    {2003, 0, 200, Location, "Power Wire Location", "", "Behind Radio", 3},
    {2011, 0, 201, WireColor, "Ground", "", "Black", 1},
    {2012, 0, 201, Location, "Ground Location", "", "", 2},
    {2021, 0, 202, WireColor, "Left Front +", "", "", 1},
    {2022, 0, 202, WireColor, "Left Front -", "", "", 2},
    {2023, 0, 202, WireColor, "Right Front +", "", "", 3},
    {2024, 0, 202, WireColor, "Right Front -", "", "", 4},
    {2051, 0, 205, WireColor, "Left Rear +", "", "", 1},
    {2052, 0, 205, WireColor, "Right Rear +", "", "", 2},
    {2031, 0, 203, WireColor, "Amplifier Turn-On", "12V while the radio is on", "", 1},
    {2032, 0, 203, WireColor, "Illumination", "Dash lights", "", 2},
    {2033, 0, 203, Polarity, "Illumination Polarity", "", "Positive (+)", 3},
    {2041, 0, 204, WirePair, "CAN Bus", "High-speed data bus", "", 1},
    {2042, 0, 204, WirePair, "Steering Wheel Control Pair", "", "", 2},
    {2043, 0, 204, Location, "Data Bus Location", "", "Body Control Module", 3},
    {2101, 0, 210, WireColor, "Lock", "", "", 1},
    {2102, 0, 210, WireColor, "Unlock", "", "", 2},
    {2111, 0, 211, WireColor, "Lock", "", "", 1},
    {2112, 0, 211, WireColor, "Unlock", "", "", 2},
    {1201, 120, 0, Text, "Measurement Notes", "How the openings were measured", "", 1},
    {2201, 0, 220, RadioSize, "Radio Size", "", "Double DIN", 1},
    {2202, 0, 220, Number, "Radio Mounting Depth (in)", "", "0", 2},
    {2211, 0, 221, SpeakerSize, "Front Door Speaker Size", "", "6.5\"", 1},
    {2212, 0, 221, Number, "Front Door Speaker Depth (in)", "", "0", 2},
    {2221, 0, 222, SpeakerSize, "Rear Deck Speaker Size", "", "6x9\"", 1},
    // The demo products' attribute values refer to 501 to 504.
    {501, 0, 240, YesNo, "Factory Amplifier", "", "No", 1},
    {502, 0, 240, Impedance, "Speaker Impedance", "", "4 ohm", 2},
    {503, 0, 240, Retention, "Steering Wheel Controls", "", "Retained", 3},
    {504, 0, 240, Text, "Factory Radio", "Make and model of the radio fitted at the factory", "", 4},
    {30261, 0, 3026, YesNo, "Dash Kit Required", "", "No", 1},
    {30271, 0, 3027, YesNo, "Retains Steering Wheel Controls", "", "Yes", 1},
    {30281, 0, 3028, Text, "Front Speaker Adapter", "", "", 1},
    {30291, 0, 3029, Text, "Rear Speaker Adapter", "", "", 1},
    {30301, 0, 3030, YesNo, "Retains Factory Subwoofer", "", "Yes", 1},
    {30311, 0, 3031, YesNo, "Factory Amplifier Bypass", "", "No", 1},
    {30321, 0, 3032, YesNo, "Retains Factory Alarm", "", "Yes", 1},
    {30331, 0, 3033, YesNo, "Transponder Bypass Required", "", "No", 1},
    {30341, 0, 3034, Text, "Integration Module", "", "", 1},
    {30351, 0, 3035, Text, "Door Lock Type", "", "", 1},
    {30361, 0, 3036, YesNo, "Retains Automatic Headlights", "", "Yes", 1},
};

void bindOptional(Statement& s, int index, int id)
{
    if (id)
        s.bind(index, id);
    else
        s.bindNull(index);
}

void seedAttributeStructure(Database& db)
{
    for (const auto& c : Categories) {
        auto s = db.prepare("INSERT INTO attribute_categories(id, parent_id, name, sort_order) VALUES (?, ?, ?, ?)");
        s.bind(1, c.id);
        bindOptional(s, 2, c.parentId);
        s.bind(3, c.name).bind(4, c.order).run();
    }
    for (const auto& g : Groups) {
        auto s = db.prepare(
            "INSERT INTO attribute_groups(id, category_id, parent_group_id, name, sort_order) VALUES (?, ?, ?, ?, ?)");
        s.bind(1, g.id).bind(2, g.categoryId);
        bindOptional(s, 3, g.parentGroupId);
        s.bind(4, g.name).bind(5, g.order).run();
    }
    for (const DemoType& t : demoTypes()) {
        db.prepare("INSERT INTO attribute_types(id, name, caption, default_value) VALUES (?, ?, ?, ?)")
            .bind(1, t.id)
            .bind(2, t.name)
            .bind(3, t.caption)
            .bind(4, t.defaultValue)
            .run();
        int n = 0;
        for (const char* item : t.pickItems) {
            ++n;
            db.prepare("INSERT INTO attribute_pick_items(id, attribute_type_id, item, sort_order) VALUES (?, ?, ?, ?)")
                .bind(1, t.id * 100 + n)
                .bind(2, t.id)
                .bind(3, item)
                .bind(4, n)
                .run();
        }
    }
    for (const auto& a : Attributes) {
        auto s = db.prepare("INSERT INTO attributes(id, category_id, group_id, attribute_type_id, caption, "
                            "description, default_value, sort_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, a.id);
        bindOptional(s, 2, a.categoryId);
        bindOptional(s, 3, a.groupId);
        s.bind(4, a.typeId).bind(5, a.caption).bind(6, a.description).bind(7, a.defaultValue).bind(8, a.order).run();
    }
}

// Which demo products fit which vehicles: every vehicle of the model in the
// years, with the Integration Solutions it brings (none: group -1).
struct DemoFit {
    int manufacturerId;
    const char* partNumber;
    int modelId;
    int firstYear;
    int lastYear;
    std::vector<int> groups;
};

const std::vector<DemoFit>& demoFits()
{
    static const std::vector<DemoFit> fits = {
        {2, "00123", 301, 2016, 2021, {3028}},
        {2, "00123", 201, 2018, 2025, {3028}},
        {2, "AB/12", 101, 2015, 2020, {3028}},
        {2, "NW-525C", 501, 2010, 2014, {3028, 3029}},
        {2, "NW-69C", 401, 2007, 2013, {3029}},
        {2, "NW-69C", 201, 2007, 2011, {3029}},
        {2, "NW-4C", 1001, 2007, 2017, {}},
        {2, "NW-HU100", 203, 2005, 2015, {3027}},
        {2, "NW-HU700BT", 101, 2015, 2020, {3027, 3034}},
        {2, "NW-HU700BT", 1103, 2013, 2018, {3027}},
        {2, "NW-DK1001", 203, 2005, 2011, {3026}},
        {2, "NW-DK2002", 1103, 2013, 2018, {3026}},
        {2, "NW-DK2002", 401, 2007, 2013, {3026}},
        {2, "NW-WH5501", 203, 2005, 2015, {3027}},
        {2, "NW-WH5501", 1001, 2007, 2016, {}},
        {2, "NW-WH5502", 201, 2018, 2025, {3027, 3031}},
        {2, "NW-WH5502", 601, 2012, 2018, {3031}},
        {2, "NW-AH7001", 401, 2010, 2013, {3030, 3031}},
        {2, "NW-AA40", 502, 2011, 2018, {}},
        {3, "AB/12", 301, 2016, 2021, {3032, 3035}},
        {3, "KE-RS300", 101, 2009, 2014, {3033, 3035, 3036}},
        {3, "KE-RS300", 803, 2014, 2020, {3033}},
        {3, "KE-AL200", 801, 2013, 2018, {3032}},
        {3, "KE-WH100", 101, 2009, 2014, {3033, 3034}},
        {5, "CS-T25", 701, 2009, 2016, {}},
        {5, "CS-200", 1202, 2016, 2016, {3031}},
        {2, "NW-525C", 1202, 2016, 2016, {3028}},
    };
    return fits;
}

void seedFits(Database& db)
{
    for (const DemoFit& fit : demoFits()) {
        auto product = db.prepare("SELECT id FROM products WHERE manufacturer_id = ? AND part_number = ? AND "
                                  "deleted = 0");
        product.bind(1, fit.manufacturerId).bind(2, fit.partNumber);
        if (!product.step()) {
            std::cerr << "server: no demo product " << fit.partNumber << " of manufacturer " << fit.manufacturerId
                      << "; its vehicles are left out" << std::endl;
            continue;
        }
        const int64_t productId = product.integer(0);
        const std::vector<int> groups = fit.groups.empty() ? std::vector<int>{-1} : fit.groups;
        for (int group : groups)
            db.prepare("INSERT OR IGNORE INTO vehicle_products(vehicle_id, product_id, attribute_group_id) "
                       "SELECT id, ?, ? FROM vehicles WHERE model_id = ? AND year BETWEEN ? AND ? AND deleted = 0")
                .bind(1, productId)
                .bind(2, group)
                .bind(3, fit.modelId)
                .bind(4, fit.firstYear)
                .bind(5, fit.lastYear)
                .run();
    }
}

void seedVehicleService(Database& db, const ServerConfig&)
{
    seedVehicles(db, std::time(nullptr));
    seedAttributeStructure(db);
    seedFits(db);
    db.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES ('attribute-structure-date', ?)")
        .bind(1, nowText())
        .run();
}

} // namespace

void registerVehicleService(Server& server)
{
    server.addSchema(Schema);
    server.addSeeder(seedVehicleService);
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
