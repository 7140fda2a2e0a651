// The demo catalogue's vehicles, the attribute structure, and which demo
// products fit which vehicles.
#include "DemoData.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include <ctime>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace server {

namespace {

// Fills the demo database with makes, models, body types, vehicles, the attribute structure and
// the links between products and vehicles. The tables refer to each other by the fixed ids written
// in them, so an id changed in one has to be changed wherever another names it. seedDemoVehicles
// writes vehicles first, then the attribute structure, then the fits, because seedFits picks its
// vehicles out of the database by model and year. The products must have been seeded before that:
// seedFits finds them by manufacturer and part number and leaves out a fit whose product is not
// there.
struct DemoMake {
    // Also the leading part of the make's model ids, which seedVehicles relies on when it derives
    // the make from a model.
    int id;
    const char* name;
};

constexpr DemoMake Makes[] = {
    {1, "Ford"},   {2, "Toyota"},  {3, "Honda"}, {4, "Chevrolet"}, {5, "Volkswagen"}, {6, "BMW"},     {7, "Audi"},
    {8, "Nissan"}, {9, "Hyundai"}, {10, "Jeep"}, {11, "Mazda"},    {12, "Citroën"},
    {13, "Tesla"}, // no vehicles yet
};

// A model's id is its make's id times 100 plus a running number, so 1103 is the third model of
// make 11. A new model has to keep to this, because seedVehicles gets the make by dividing and
// does not look at makeId.
struct DemoModel {
    int id;
    // Written to the models table as it stands; it has to agree with id / 100, or the model and
    // its vehicles would name different makes.
    int makeId;
    const char* name;
};

// A model listed here but absent from demoLines is stored without any vehicle, as 105 and 1301
// are.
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

// The values are the ids of the body_types rows and run from 1 for Sedan to 8 for Minivan. The
// enum is unscoped so that its names can stand directly in the int lists of DemoLine and be bound
// as numbers.
enum BodyType { Sedan = 1, Coupe, Hatchback, Suv, Pickup, Convertible, Wagon, Minivan };

// Each enumerator needs its row here: vehicles store the number alone, and the name shown for it
// comes from this table.
constexpr std::pair<int, const char*> BodyTypes[] = {
    {Sedan, "Sedan"},   {Coupe, "Coupe"},   {Hatchback, "Hatchback"}, {Suv, "SUV"},
    {Pickup, "Pickup"}, {Convertible, "Convertible"}, {Wagon, "Wagon"},       {Minivan, "Minivan"},
};

// One generation of a model: a vehicle for every year, body type and trim.
struct DemoLine {
    int modelId;
    // Both years are included in the range: 2009 to 2014 gives six model years.
    int firstYear;
    int lastYear;
    // Combined freely with the trims, so a line is for body types that share all of its trims;
    // otherwise it has to be split.
    std::vector<int> bodyTypes;
    // An empty string is the plain trim, which insertVehicle marks as the vehicle's default trim.
    std::vector<const char*> trims;
};

// The lines hold vectors, so they cannot be a constexpr table like the makes; they are built on
// the first call and the same list is handed out from then on.
const std::vector<DemoLine>& demoLines()
{
    // Each line multiplies out: the first one has 6 years, 1 body type and 3 trims and so gives 18
    // vehicles, the Mustangs of 2005 to 2009 give 5 x 2 x 2 = 20. Two lines of one model must not
    // overlap in years, body type and trim, or the same vehicle is inserted twice.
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
    // In seconds, the unit in which the subtractions below count std::time_t.
    constexpr std::time_t Hour = 3600, Day = 24 * Hour;
    // From 1 to 20 hours back, so even the oldest stays within the day: serial 25 leaves 5 and
    // gives 6 hours.
    if (year >= 2025)
        return now - (1 + serial % 20) * Hour;
    // From 2 to 5 days back, which keeps clear of the newest year's hours and still inside the
    // week: serial 7 leaves 3 and gives 5 days.
    if (year == 2024)
        return now - (2 + serial % 4) * Day;
    // Each year further back adds 120 days and the serial at most 59, so the years do not mix:
    // 2023 falls 150 to 209 days back, 2022 falls 270 to 329.
    return now - (30 + (2024 - year) * 120 + serial % 60) * Day;
}

// Writes one vehicle and returns its id. The creation time is passed in as text and serves as the
// update time too, so a seeded vehicle looks untouched since it was entered.
int64_t insertVehicle(Database& db, int makeId, int modelId, int year, int bodyType, const std::string& trim,
                      bool rightHandDrive, const std::string& created)
{
    // No id is named, so the database assigns one; default_trim is not a parameter but follows
    // from the trim being empty.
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
    // Has to be read before another insert on the same connection replaces it.
    return db.lastInsertId();
}

// Writes the makes, models and body types before the vehicles, since each vehicle row refers to
// all three by id.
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

    // Counts the vehicles across all lines, not within one, so that neighbouring rows get
    // different creation times from createdAt.
    int serial = 0;
    for (const DemoLine& line : demoLines()) {
        // Integer division drops the running number: 1103 / 100 is 11, 101 / 100 is 1.
        const int makeId = line.modelId / 100;
        // Year is the outermost loop, so the serials of one model year follow each other: the
        // first line gives 0, 1 and 2 to the three trims of 2009 and 3, 4 and 5 to those of 2010.
        for (int year = line.firstYear; year <= line.lastYear; ++year)
            for (int bodyType : line.bodyTypes)
                for (const char* trim : line.trims)
                    insertVehicle(db, makeId, line.modelId, year, bodyType, trim, false,
                                  timeText(createdAt(now, year, serial++)));
    }
    // A UK-market van, the one right-hand drive vehicle of the demo.
    insertVehicle(db, 12, 1202, 2016, Minivan, "Multispace XTR", true, timeText(createdAt(now, 2016, serial++)));
}

struct DemoAttributeCategory {
    int id;
    // Stored as null when 0, through bindOptional.
    int parentId; // 0: top level
    const char* name;
    // Position among the categories with the same parent; it starts again at 1 below each of them.
    int order;
};

// A parent stands before its children, because the rows are inserted in this order and a child
// names its parent's id.
constexpr DemoAttributeCategory AttributeCategories[] = {
    {100, 0, "Wiring", 1},         {110, 100, "Door Wiring", 1},       {120, 0, "Dimensions", 2},
    {121, 120, "Dash", 1},         {122, 120, "Speaker Locations", 2}, {140, 0, "Factory Equipment", 3},
    {300, 0, "Integration Solutions", 4},
};

// A group sits in a category and may also sit inside another group. A nested group repeats its
// parent's category: 204 lies in group 203, and both name category 100. Parents are listed first,
// as the rows are inserted in list order.
struct DemoGroup {
    int id;
    int categoryId;
    int parentGroupId; // 0: directly in the category
    const char* name;
    // Position among the groups with the same parent, or directly in the same category: 204 and
    // 205 are both 1, each being the first within its own parent.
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
    // The numbers are stored as ids and follow from the position: WirePair is 9 and Retention 11.
    // A new type belongs at the end, since one put in between would move WirePair off 9 and change
    // the pick item ids, which are built from the type's number.
    WireColor = 1, Text, YesNo, Number, Location, SpeakerSize, RadioSize, Polarity, WirePair, Impedance, Retention
};

struct DemoType {
    int id;
    const char* name;
    const char* caption;
    // For a type with pick items this is either empty or the exact text of one of them.
    const char* defaultValue;
    // An empty list means the type has no choices to offer, and no pick item rows are written for
    // it.
    std::vector<const char*> pickItems;
};

// Built once on the first call, as in demoLines, because the pick items are vectors.
const std::vector<DemoType>& demoTypes()
{
    // The order of the pick items matters: it gives both their sort order and their ids. An item
    // added at the end leaves the existing ids alone, one put in the middle shifts all that
    // follow.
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

// One attribute, hung either on a group or directly on a category, with a type that says which
// values it takes.
struct DemoAttribute {
    int id;
    // The 0 becomes null in the database, so a row ends up with exactly one of the two references.
    int categoryId; // one of these two is 0
    int groupId;
    // One of AttributeTypeId; the matching attribute_types row is written before the attributes.
    int typeId;
    const char* caption;
    const char* description;
    // The attribute's own default, which may differ from its type's: 30271 starts as "Yes"
    // although the YesNo type defaults to "No".
    const char* defaultValue;
    int order;
};

// Attribute 1201 is the one row that hangs on a category; the rest name a group. Order restarts at
// 1 within each group, so the rows need not be listed in the order of their ids.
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

// Binds an optional reference. The tables above write "no parent" as 0, and storing that 0 would
// make the row point at a parent that does not exist, so null is bound instead.
void bindOptional(Statement& s, int index, int id)
{
    if (id)
        s.bind(index, id);
    else
        s.bindNull(index);
}

// Writes the structure from the top down: categories, groups, types with their pick items, and
// last the attributes, which refer to all but the pick items.
void seedAttributeStructure(Database& db)
{
    for (const auto& c : AttributeCategories) {
        // Kept in a variable, unlike the plain inserts, because bindOptional has to bind one of
        // the values between the others.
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
        // Counts from 1 within each type and serves as both sort order and the last part of the
        // id.
        int n = 0;
        for (const char* item : t.pickItems) {
            ++n;
            // The id is the type's id times 100 plus the count: the 17 wire colours take 101 to
            // 117, Yes and No are 301 and 302. The ranges stay apart as long as a type has at most
            // 100 items.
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
    // Needed along with the part number to find the product: "AB/12" is listed for manufacturers 2
    // and 3, with different vehicles.
    int manufacturerId;
    const char* partNumber;
    int modelId;
    // Both ends count, and the range may be narrower than the model's line: the one for 2005 to
    // 2011 covers only part of the Tacomas seeded up to 2015.
    int firstYear;
    int lastYear;
    // Each group gives every fitting vehicle a row of its own, so one product can appear under
    // several solutions for the same vehicle.
    std::vector<int> groups;
};

const std::vector<DemoFit>& demoFits()
{
    // The fits for model 1202 in 2016 reach just the right-hand drive van, because that model's
    // line ends with 2015. A fit's rows are vehicles times groups: the Silverados of 2010 to 2013
    // are 4 x 3 = 12 vehicles, and two groups make 24 rows.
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

// Turns each fit into rows of vehicle_products, with the product's id looked up and the vehicles
// chosen by the database.
void seedFits(Database& db)
{
    for (const DemoFit& fit : demoFits()) {
        // Product ids are not fixed in this table, so they are looked up; a product marked as
        // deleted is not found either.
        auto product = db.prepare("SELECT id FROM products WHERE manufacturer_id = ? AND part_number = ? AND "
                                  "deleted = 0");
        product.bind(1, fit.manufacturerId).bind(2, fit.partNumber);
        // A missing product costs only its own fits: it is reported and the seeding goes on with
        // the next.
        if (!product.step()) {
            std::cerr << "server: no demo product " << fit.partNumber << " of manufacturer " << fit.manufacturerId
                      << "; its vehicles are left out" << std::endl;
            continue;
        }
        const int64_t productId = product.integer(0);
        // With no groups the loop below would insert nothing and the product would fit no vehicle,
        // so a single -1 takes their place.
        const std::vector<int> groups = fit.groups.empty() ? std::vector<int>{-1} : fit.groups;
        // One statement per group links all vehicles of the model in the year range at once. A row
        // the table already holds under its unique key is passed over, so fits that overlap do no
        // harm.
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

// The seeder handed to the server; it needs no settings, the parameter is there for the signature.
void seedDemoVehicles(Database& db, const ServerConfig&)
{
    // The clock is read once, so that the ages of all vehicles are counted from the same moment.
    seedVehicles(db, std::time(nullptr));
    seedAttributeStructure(db);
    // Has to follow seedVehicles: the insert selects from the vehicles table and would find
    // nothing before it.
    seedFits(db);
    // Replaces an earlier date under the same key, so that meta holds one entry for the structure
    // just written.
    db.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES ('attribute-structure-date', ?)")
        .bind(1, nowText())
        .run();
}

} // namespace

void registerDemoVehicles(Server& server)
{
    // Registration only stores the seeder; the place of this call among the other registrations
    // decides when it runs.
    server.addSeeder(seedDemoVehicles);
}

} // namespace server
