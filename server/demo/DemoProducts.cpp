// The demo catalogue's products: their categories, size types, sizes,
// specifications, attribute values and wires, with a picture and a PDF.
#include "DemoData.h"

#include "core/RecordValues.h"
#include "core/Server.h"
#include "services/ProductFiles.h"

#include "remoting/Currency.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace server {

namespace {

// A one-page PDF naming the part; the cross-reference offsets are counted
// as the file is built, so readers accept it as it is.
std::vector<uint8_t> demoPdf(const std::string& title)
{
    std::string text;
    for (char c : title) {
        if (c == '(' || c == ')' || c == '\\')
            text += '\\';
        text += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    }
    // Td places the text 72 points from the left edge and, on a page 792 points high, 72 below the
    // top. The /Length of object 4 is this string's size, its final line break included, so the
    // text must be complete before the objects are built.
    const std::string stream = "BT /F1 18 Tf 72 720 Td (Installation instructions: " + text + ") Tj ET\n";
    // The position in the array fixes the object number: element 0 is written as "1 0 obj". The
    // references inside (2 0 R, 3 0 R and so on) and the trailer's /Root 1 0 R count on this
    // order, so a further object belongs at the end.
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < std::size(objects); ++i) {
        // Taken before the object is appended, so it is the byte where "1 0 obj" and its like
        // begin; the first offset is 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // Taken before the table is appended, since startxref at the end must give the byte where the
    // word xref begins.
    const size_t xref = pdf.size();
    // The count is one more than the number of objects, 6 for the five here, because entry 0 heads
    // the list of free objects. The trailer's /Size repeats the same count.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[24];
        // A table entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // n, a space and a line break. Object 1 at byte 9 gives "0000000009 00000 n ". The buffer
        // of 24 has room for that and the closing null.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return std::vector<uint8_t>(pdf.begin(), pdf.end());
}

// parent is the id of another row, or 0 at the top level. Parents stand before their children, and
// the order of the rows becomes the sort order.
struct DemoCategory {
    int id;
    int parent;
    const char* name;
};

// Three levels deep; 23 "Cameras" and 25 "Marine" stay empty.
constexpr DemoCategory DemoCategories[] = {
    {1, 0, "Audio"},           {2, 1, "Speakers"},          {3, 2, "Coaxial"},
    {4, 2, "Component"},       {5, 2, "Subwoofers"},        {6, 1, "Amplifiers"},
    {7, 6, "Mono"},            {8, 6, "Multi-Channel"},     {9, 1, "Head Units"},
    {10, 9, "Single DIN"},     {11, 9, "Double DIN"},       {12, 0, "Installation"},
    {13, 12, "Dash Kits"},     {14, 13, "Single DIN Kits"}, {15, 13, "Double DIN Kits"},
    {16, 12, "Wiring"},        {17, 16, "Radio Harnesses"}, {18, 16, "Amplifier Harnesses"},
    {19, 12, "Antenna Adapters"}, {20, 0, "Security"},      {21, 20, "Alarms"},
    {22, 20, "Remote Starters"}, {23, 20, "Cameras"},       {25, 0, "Marine"},
};

// The values are a vector because the types differ in how many they have, which is also why the
// table below is const and not constexpr.
struct DemoSizeType {
    const char* name;
    std::vector<const char*> values;
};

// The order of the types and of the values within a type is stored, counted from 1: 6.5" is
// position 4 of Speaker Size. DemoSizes repeats these names and values as text, so a changed
// spelling here must be changed there too.
const DemoSizeType DemoSizeTypes[] = {
    {"Speaker Size", {"3.5\"", "4\"", "5.25\"", "6.5\"", "6x8\"", "6x9\"", "8\"", "10\"", "12\""}},
    {"Mounting Depth", {"1.5\"", "2\"", "2.5\"", "3\"", "3.5\"", "4\""}},
    {"Tweeter Size", {"0.75\"", "1\"", "1.1\""}},
    {"Radio Opening", {"Single DIN", "1.5 DIN", "Double DIN"}},
};

// The id is written out, not left to the database, because the other tables here and those in
// DemoTables.cpp refer to products by it. manufacturer is an id from the demo accounts, and
// category is the product's main category. The years are text, empty for a product without a
// range.
struct DemoProduct {
    int id;
    int manufacturer;
    int category;
    const char* partNumber;
    const char* description;
    const char* largeDescription;
    bool universal;
    double msrp; // the other prices derive from it
    const char* startYear;
    const char* endYear;
    bool image;
    bool pdf;
    int createdDaysAgo;
    int updatedDaysAgo;
    // Defaults to true, so that a row names it only to be inactive, as product 24 does.
    bool active = true;
};

// Some rows are there for their awkward values. Part number AB/12 belongs to both manufacturer 2
// and manufacturer 3, so a part number alone does not pick out a product, and "00123" and "123"
// differ only if part numbers stay text. Prices such as 279.1234 use all four decimal places, and
// some texts hold quotes, accents or signs outside ASCII.
const DemoProduct DemoProducts[] = {
    // Northwind Audio
    {1, 2, 3, "00123", "6.5\" coaxial speakers, pair", "Two-way 6.5\" coaxial speakers rated -40 °C to 85 °C.", false,
     129.995, "1998", "2024", true, true, 240, 12},
    {2, 2, 4, "AB/12", "6.5\" component speaker set", "Northwind® component set with 1\" silk-dome tweeters.", false,
     249.9950, "2001", "2024", true, true, 230, 230},
    {3, 2, 3, "NW-525C", "5.25\" coaxial speakers, pair", "Fits most front doors; grilles included.", false, 89.9900,
     "1995", "2023", true, true, 220, 220},
    {4, 2, 3, "NW-69C", "6x9\" three-way speakers", "Rear deck replacement speakers.", false, 149.9500, "1990",
     "2022", true, true, 210, 30},
    {5, 2, 3, "NW-4C", "4\" coaxial speakers, pair", "Dash speakers for older vehicles.", false, 59.9500, "1985",
     "2015", true, false, 200, 200},
    {6, 2, 4, "NW-CS525", "5.25\" component set", "Separate woofers, tweeters and passive crossovers.", false,
     199.0000, "2000", "2024", true, true, 190, 190},
    {7, 2, 5, "NW-SUB10", "10\" subwoofer, dual 4 ohm", "Sealed or ported boxes from 0.8 cubic feet.", true, 179.9950,
     "", "", true, true, 180, 180},
    {8, 2, 5, "NW-SUB12", "12\" subwoofer, dual 2 ohm", "", true, 219.9950, "", "", true, false, 170, 170},
    {9, 2, 7, "NW-A1000D", "Mono amplifier, 1000 W", "Class D; runs cool at 45 °C ambient.", true, 399.9900, "", "",
     true, true, 160, 5},
    {10, 2, 8, "NW-A4X75", "4-channel amplifier, 4 x 75 W", "", true, 299.9900, "", "", true, true, 150, 150},
    {11, 2, 8, "NW-A5X100", "5-channel amplifier", "Drives a full system from one chassis.", true, 549.0000, "", "",
     true, true, 140, 140},
    {12, 2, 10, "NW-HU100", "Single DIN receiver", "AM/FM, USB and auxiliary input.", false, 119.9900, "", "", true,
     true, 130, 130},
    {13, 2, 11, "NW-HU700BT", "Double DIN receiver, Bluetooth®", "7\" touch screen, hands-free calling.", false,
     499.9900, "", "", true, true, 120, 2},
    {14, 2, 14, "NW-DK1001", "Single DIN dash kit", "Matte black; includes pocket.", false, 24.9900, "2002", "2011",
     true, true, 110, 110},
    {15, 2, 15, "NW-DK2002", "Double DIN dash kit", "", false, 34.9900, "2007", "2018", true, true, 100, 100},
    {16, 2, 17, "NW-WH5501", "Radio wiring harness", "Keeps the factory plug intact.", false, 14.9900, "1999", "2016",
     true, true, 90, 90},
    {17, 2, 17, "NW-WH5502", "Radio wiring harness, amplified", "For systems with a factory amplifier.", false,
     39.9900, "2005", "2020", true, true, 80, 80},
    {18, 2, 18, "NW-AH7001", "Amplifier integration harness", "", false, 49.9900, "2010", "2024", true, true, 70, 70},
    {19, 2, 19, "NW-AA40", "Antenna adapter", "", false, 9.9900, "1988", "2024", true, false, 60, 60},
    {20, 2, 16, "NW-AK8", "8 gauge amplifier wiring kit", "Universal kit for amplifiers up to 600 W.", true, 44.9950,
     "", "", true, true, 50, 50},
    {21, 2, 4, "NW-TW1", "1\" dome tweeters, pair", "", false, 69.9900, "", "", true, false, 40, 40},
    {22, 2, 24, "NW-MISC1", "Speaker spacer rings", "", true, 12.5000, "", "", false, false, 30, 30},
    {23, 2, 24, "NW-FOAM", "Speaker foam baffles", "", true, 9.2500, "", "", false, false, 6, 6},
    {24, 2, 5, "NW-SUB8", "8\" shallow subwoofer", "Discontinued.", true, 129.0000, "", "", true, false, 300, 300,
     false},
    {25, 2, 10, "NW-HU200", "Single DIN receiver, CD", "", false, 99.9900, "", "", false, true, 400, 400},
    {26, 2, 11, "NW-HU900", "Double DIN navigation receiver", "Maps of Côte d'Ivoire included.", false, 899.9900,
     "", "", true, true, 3, 3},
    // Kestrel Electronics
    {27, 3, 21, "AB/12", "Two-way alarm", "LCD remote with a range of 1 mile.", false, 189.0000, "2000", "2024", true,
     true, 150, 150},
    {28, 3, 22, "KE-RS300", "Remote starter", "", false, 249.0000, "2004", "2024", true, true, 140, 140},
    {29, 3, 21, "KE-AL200", "One-way alarm", "", false, 99.0000, "", "", true, false, 130, 130},
    {30, 3, 17, "KE-WH100", "Remote start harness", "", false, 59.0000, "2008", "2019", true, true, 120, 120},
    {31, 3, 24, "123", "Shock sensor", "", true, 29.0000, "", "", false, false, 110, 110},
    {32, 3, 22, "KE-RS500", "Remote starter, 2-way", "", false, 349.0000, "2010", "2024", false, false, 10, 10},
    // Côte Signal®
    {33, 5, 8, "CS-100", "Signal processor", "Made in Côte d'Ivoire; 31-band equaliser.", true, 279.1234, "", "",
     true, true, 90, 90},
    {34, 5, 6, "CS-200", "Line output converter", "", true, 39.5000, "", "", true, true, 80, 80},
    {35, 5, 4, "CS-T25", "Tweeters, 25 mm", "Titanium domes, 2.5 kHz crossover.", false, 119.0000, "", "", true, false,
     70, 70},
    {36, 5, 16, "CS-LOC2", "Line output converter, 2-channel", "", true, 29.9900, "", "", false, false, 60, 60},
    {37, 5, 24, "CS-300®", "Bass knob", "Remote level control ®.", true, 19.9900, "", "", true, false, 50, 50},
};

// Further categories a product is listed in.
constexpr std::pair<int, int> DemoExtraCategories[] = {{14, 10}, {20, 18}, {21, 3}, {34, 16}};

// type and size are stored as text, spelled as in DemoSizeTypes, not as ids. A row marked deleted
// is inserted like the others, with its flag set: product 5 has a live 4" size and a deleted 3.5"
// one.
struct DemoSize {
    int product;
    const char* type;
    const char* size;
    double depth;
    bool deleted;
};

const DemoSize DemoSizes[] = {
    {1, "Speaker Size", "6.5\"", 2.5, false},     {1, "Mounting Depth", "2.5\"", 0, false},
    {2, "Speaker Size", "6.5\"", 2.75, false},    {2, "Tweeter Size", "1\"", 0, false},
    {3, "Speaker Size", "5.25\"", 2.0, false},    {4, "Speaker Size", "6x9\"", 3.25, false},
    {5, "Speaker Size", "4\"", 1.75, false},      {5, "Speaker Size", "3.5\"", 1.5, true},
    {6, "Speaker Size", "5.25\"", 2.1, false},    {6, "Tweeter Size", "0.75\"", 0, false},
    {7, "Speaker Size", "10\"", 5.5, false},      {8, "Speaker Size", "12\"", 6.25, false},
    {12, "Radio Opening", "Single DIN", 6.0, false}, {13, "Radio Opening", "Double DIN", 6.5, false},
    {14, "Radio Opening", "Single DIN", 0, false}, {15, "Radio Opening", "Double DIN", 0, false},
    {21, "Tweeter Size", "1\"", 0, false},        {24, "Speaker Size", "8\"", 3.0, false},
    {26, "Radio Opening", "Double DIN", 6.75, false}, {35, "Tweeter Size", "1\"", 0, false},
};

// The order of a product's rows here is the order of its specifications; rows of other products in
// between make no difference.
const std::pair<int, const char*> DemoSpecs[] = {
    {1, "Frequency response: 55 Hz - 22 kHz"}, {1, "Sensitivity: 91 dB"},  {1, "Power: 60 W RMS, 180 W peak"},
    {2, "Frequency response: 50 Hz - 24 kHz"}, {2, "Power: 80 W RMS"},     {4, "Power: 100 W RMS"},
    {7, "Impedance: dual 4 ohm"},              {7, "Power: 300 W RMS"},    {9, "Power: 1000 W RMS at 1 ohm"},
    {9, "Operating range: -20 °C to 60 °C"},   {10, "Power: 4 x 75 W RMS"}, {13, "Screen: 7\" capacitive"},
    {13, "Bluetooth® 5.0"},                    {27, "Range: 1 mile"},      {33, "Bands: 31"},
};

// A row either gives a value or sets any and leaves the value empty, as product 16 does for
// attribute 504.
struct DemoAttributeValue {
    int product;
    int attribute;
    const char* value;
    bool any;
};

// Attribute ids 501 factory amplifier, 502 speaker impedance, 503 steering
// wheel controls, 504 factory radio.
const DemoAttributeValue DemoAttributeValues[] = {
    {1, 502, "4 ohm", false}, {2, 502, "4 ohm", false}, {16, 501, "No", false}, {16, 504, "", true},
    {17, 501, "Yes", false},  {17, 503, "Retained", false}, {18, 501, "Yes", false}, {30, 503, "", true},
};

// order runs on through all of a product's wires and does not start again in each group: product
// 16 goes from 5 to 25 across four groups. The steps of 5 leave room to put a wire between two
// others.
struct DemoWire {
    int product;
    const char* description;
    int group; // of attribute category 100
    int order;
};

// Attribute category 100 holds the vehicle wire groups: 200 power, 201
// ground, 202 speakers, 203 control.
const DemoWire DemoWires[] = {
    {16, "Yellow - 12V Constant", 200, 5},        {16, "Red - 12V Accessory", 200, 10},
    {16, "Black - Ground", 201, 15},              {16, "White - Left Front +", 202, 20},
    {16, "Blue/White - Amplifier Turn-On", 203, 25},
    {17, "Yellow - 12V Constant", 200, 5},        {17, "Black - Ground", 201, 10},
    {17, "Blue/White - Amplifier Turn-On", 203, 15}, {17, "Orange - Illumination", 203, 20},
    {18, "Red - Battery +", 200, 5},              {18, "Black - Chassis Ground", 201, 10},
    {18, "Green - Left Rear +", 202, 15},
    {30, "Pink - Ignition", 200, 5},              {30, "Black - Ground", 201, 10},
    {30, "Violet - Starter", 203, 15},
};

int64_t demoPrice(double value)
{
    return remoting::Currency::fromDouble(value).raw;
}

// Fills the catalogue's tables in one pass. The rows carry fixed ids, so it suits a database that
// does not hold them yet. The size types get their ids from the database; categories and products
// bring their own, which the later loops use to attach sizes, specifications, attribute values and
// wires.
void seedCatalogue(Database& db, const ServerConfig&)
{
    // Counts over the whole table, not within a parent: Audio gets 1, Speakers 2, and Marine, the
    // last of 24 rows, gets 24 although its id is 25. Siblings still sort in the order they are
    // listed.
    int order = 0;
    for (const auto& c : DemoCategories)
        db.prepare("INSERT INTO categories(id, parent_id, name, sort_order) VALUES (?, ?, ?, ?)")
            .bind(1, c.id)
            .bind(2, c.parent)
            .bind(3, c.name)
            .bind(4, ++order)
            .run();

    order = 0;
    for (const auto& t : DemoSizeTypes) {
        db.prepare("INSERT INTO size_types(name, sort_order) VALUES (?, ?)").bind(1, t.name).bind(2, ++order).run();
        // Read before the values are inserted, because those inserts would change what the last id
        // is.
        const int64_t typeId = db.lastInsertId();
        int position = 0;
        for (const char* value : t.values)
            db.prepare("INSERT INTO size_type_values(size_type_id, position, value) VALUES (?, ?, ?)")
                .bind(1, typeId)
                .bind(2, ++position)
                .bind(3, value)
                .run();
    }

    // A product's row goes in first without file names; its main category and its files follow,
    // and an update then enters the names.
    for (const auto& p : DemoProducts) {
        // The other prices are shares of this integer, multiplied before dividing so that little
        // is lost to rounding down. For product 22, 125000 gives 112500 for map_price, 118750 for
        // store_price, 106251 for online_price with its extra 1, and 100000 for special_price.
        const int64_t msrp = demoPrice(p.msrp);
        // vehicle_guides and fit_guides are the literal 1s in the list, so from order_forms on a
        // bind number is two less than the column's place: order_forms is column 15 but parameter
        // 13. order_forms is off for ids that divide by 3. The upc is a 0 and ten digits built
        // from the id, which keeps it different for each product: product 1 gets 07180000037.
        db.prepare("INSERT INTO products(id, manufacturer_id, category_id, part_number, description, "
                   "large_description, application_notes, link, upc, start_year, end_year, universal, vehicle_guides, "
                   "fit_guides, order_forms, active, msrp_price, map_price, store_price, online_price, special_price, "
                   "created, updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, p.id)
            .bind(2, p.manufacturer)
            .bind(3, p.category)
            .bind(4, p.partNumber)
            .bind(5, p.description)
            .bind(6, p.largeDescription)
            .bind(7, p.universal ? "" : "Check the vehicle's factory system before ordering.")
            .bind(8, "https://example.com/products/" + std::to_string(p.id))
            .bind(9, "0" + std::to_string(7180000000LL + p.id * 37))
            .bind(10, p.startYear)
            .bind(11, p.endYear)
            .bind(12, p.universal)
            .bind(13, p.id % 3 != 0)
            .bind(14, p.active)
            .bind(15, msrp)
            .bind(16, msrp * 9 / 10)
            .bind(17, msrp * 95 / 100)
            .bind(18, msrp * 85 / 100 + 1) // odd ten-thousandths survive too
            .bind(19, msrp * 8 / 10)
            .bind(20, daysAgoText(p.createdDaysAgo))
            .bind(21, daysAgoText(p.updatedDaysAgo))
            .run();
        // The main category is entered here as well as in the product's own row, so this table
        // holds all of a product's categories once DemoExtraCategories has been added. Those extra
        // pairs therefore leave the main category out.
        db.prepare("INSERT INTO product_categories(product_id, category_id) VALUES (?, ?)")
            .bind(1, p.id)
            .bind(2, p.category)
            .run();
        // Both names stay empty for a product without the file. A name that is made is used twice,
        // to store the document and in the product's row, and the two must agree for the row to
        // lead to its file.
        std::string image, instructions;
        if (p.image) {
            image = storedFileName(p.id, ProductImage);
            storeDocument(db, ProductImage, image, demoPicture());
        }
        if (p.pdf) {
            instructions = storedFileName(p.id, ProductDocument);
            storeDocument(db, ProductDocument, instructions, demoPdf(p.partNumber));
        }
        // Runs for products without files too, and then sets the columns to the empty strings.
        db.prepare("UPDATE products SET image = ?, instructions = ? WHERE id = ?")
            .bind(1, image)
            .bind(2, instructions)
            .bind(3, p.id)
            .run();
    }
    for (const auto& [product, category] : DemoExtraCategories)
        db.prepare("INSERT INTO product_categories(product_id, category_id) VALUES (?, ?)")
            .bind(1, product)
            .bind(2, category)
            .run();
    for (const auto& s : DemoSizes)
        db.prepare("INSERT INTO product_sizes(product_id, size_type, size, depth, deleted) VALUES (?, ?, ?, ?, ?)")
            .bind(1, s.product)
            .bind(2, s.type)
            .bind(3, s.size)
            .bind(4, s.depth)
            .bind(5, s.deleted)
            .run();
    // A product's count starts at 0 when it is first looked up and is raised before use, so
    // product 1's three specifications get 1, 2 and 3 and product 2 begins again at 1.
    std::map<int, int> specOrder;
    for (const auto& [product, spec] : DemoSpecs)
        db.prepare("INSERT INTO product_specs(product_id, spec, sort_order) VALUES (?, ?, ?)")
            .bind(1, product)
            .bind(2, spec)
            .bind(3, ++specOrder[product])
            .run();
    for (const auto& v : DemoAttributeValues)
        db.prepare("INSERT INTO product_attribute_values(product_id, attribute_id, value, any_value) VALUES (?, ?, ?, ?)")
            .bind(1, v.product)
            .bind(2, v.attribute)
            .bind(3, v.value)
            .bind(4, v.any)
            .run();
    // The attribute category is fixed at 100 in the statement, so DemoWire carries only the group;
    // a wire of another category would need a field of its own.
    for (const auto& w : DemoWires)
        db.prepare("INSERT INTO product_wires(product_id, description, attribute_category_id, attribute_group_id, "
                   "sort_order) VALUES (?, ?, 100, ?, ?)")
            .bind(1, w.product)
            .bind(2, w.description)
            .bind(3, w.group)
            .bind(4, w.order)
            .run();
}

} // namespace

// Inserts nothing itself: seedCatalogue runs when the server calls its seeders. Register it after
// the demo accounts, whose manufacturers the products name, and before registerDemoTables, whose
// seeder looks products up.
void registerDemoProducts(Server& server)
{
    server.addSeeder(seedCatalogue);
}

} // namespace server
