// The product service's imports: products added or updated by part number,
// each row changing the fields it names.
#include "ProductChecks.h"
#include "ProductService.h"

#include "core/RecordValues.h"

#include "zrProducts_Intf.h"

#include <algorithm>

namespace server {

namespace {

// The stored product of a part number, or 0. Exact match: "00123" and
// "123" are different parts.
int productIdOfPart(Database& db, int manufacturerId, const std::string& partNumber)
{
    auto existing = db.prepare(
        "SELECT id FROM products WHERE manufacturer_id = ? AND part_number = ? AND deleted = 0 ORDER BY id LIMIT 1");
    existing.bind(1, manufacturerId).bind(2, partNumber);
    const int id = existing.step() ? existing.int32(0) : 0;
    existing.reset();
    return id;
}

// What an import row may change on a product that already exists: the
// details an import carries. Texts and prices left empty in the sheet keep
// the stored value; categories, files and the detail lists stay.
void updateFromImport(Database& db, int productId, const zrProduct13& p)
{
    db.prepare("UPDATE products SET "
               "description = CASE WHEN ?1 = '' THEN description ELSE ?1 END, "
               "large_description = CASE WHEN ?2 = '' THEN large_description ELSE ?2 END, "
               "application_notes = CASE WHEN ?3 = '' THEN application_notes ELSE ?3 END, "
               "link = CASE WHEN ?4 = '' THEN link ELSE ?4 END, "
               "upc = CASE WHEN ?5 = '' THEN upc ELSE ?5 END, "
               "msrp_price = CASE WHEN ?6 = 0 THEN msrp_price ELSE ?6 END, "
               "map_price = CASE WHEN ?7 = 0 THEN map_price ELSE ?7 END, "
               "store_price = CASE WHEN ?8 = 0 THEN store_price ELSE ?8 END, "
               "online_price = CASE WHEN ?9 = 0 THEN online_price ELSE ?9 END, "
               "special_price = CASE WHEN ?10 = 0 THEN special_price ELSE ?10 END, "
               "universal = ?11, vehicle_guides = ?12, fit_guides = ?13, order_forms = ?14, updated = " +
               laterUpdated(15) + " WHERE id = ?16")
        .bind(1, fromWire(p.Description()))
        .bind(2, fromWire(p.LargeDescription()))
        .bind(3, fromWire(p.ApplicationNotes()))
        .bind(4, fromWire(p.Link()))
        .bind(5, fromWire(p.UPC()))
        .bind(6, p.MSRPPrice().raw)
        .bind(7, p.MAPPrice().raw)
        .bind(8, p.StorePrice().raw)
        .bind(9, p.OnlinePrice().raw)
        .bind(10, p.SpecialPrice().raw)
        .bind(11, p.Universal())
        .bind(12, p.VehicleGuides())
        .bind(13, p.FitGuides())
        .bind(14, p.OrderForms())
        .bind(15, nowText())
        .bind(16, productId)
        .run();
}

void addUpdateProductsByPart(CallContext& ctx)
{
    ctx.requireEdit();
    auto& param = ctx.call.param("Products");
    const auto* rows = static_cast<const zrProduct13Array*>(param.object.get());
    auto answer = std::make_unique<zrProduct13Array>();
    int row = 0;
    for (int i = 0; rows && i < rows->Count(); ++i) {
        const zrProduct13* p = rows->GetItems(i);
        ++row;
        if (!p)
            continue;
        const int manufacturerId = manufacturerFor(ctx, p->ManufacturerID());
        const std::string partNumber = fromWire(p->PartNumber());
        if (blank(partNumber))
            throw remoting::RemoteError("Product " + std::to_string(row) + " of the list has no part number");
        int id = productIdOfPart(ctx.db, manufacturerId, partNumber);
        if (id > 0) {
            updateFromImport(ctx.db, id, *p);
        } else {
            id = insertProduct(ctx.db, manufacturerId, *p, nowText());
        }
        answer->Add(loadProduct13(ctx.db, id));
    }
    param.object = std::move(answer);
}

// The details an import row may set, by wire name, with their column.
// Names outside this list are refused, so no text of the request reaches
// the statement.
struct ImportField {
    const char* name;
    const char* column;
    void (*bind)(Statement& s, int index, const zrProduct13& p);
    void (*copy)(zrProduct13& to, const zrProduct13& from);
};

#define IMPORT_TEXT(Name, column)                                                                                     \
    ImportField{#Name, column, [](Statement& s, int i, const zrProduct13& p) { s.bind(i, fromWire(p.Name())); },    \
                [](zrProduct13& to, const zrProduct13& from) { to.set##Name(from.Name()); }}
#define IMPORT_VALUE(Name, column)                                                                                    \
    ImportField{#Name, column, [](Statement& s, int i, const zrProduct13& p) { s.bind(i, p.Name()); },              \
                [](zrProduct13& to, const zrProduct13& from) { to.set##Name(from.Name()); }}
#define IMPORT_PRICE(Name, column)                                                                                    \
    ImportField{#Name, column, [](Statement& s, int i, const zrProduct13& p) { s.bind(i, p.Name().raw); },          \
                [](zrProduct13& to, const zrProduct13& from) { to.set##Name(from.Name()); }}

const ImportField ImportFields[] = {
    IMPORT_TEXT(Description, "description"),
    IMPORT_TEXT(LargeDescription, "large_description"),
    IMPORT_TEXT(ApplicationNotes, "application_notes"),
    IMPORT_TEXT(Link, "link"),
    IMPORT_TEXT(UPC, "upc"),
    IMPORT_VALUE(Universal, "universal"),
    IMPORT_VALUE(VehicleGuides, "vehicle_guides"),
    IMPORT_VALUE(FitGuides, "fit_guides"),
    IMPORT_VALUE(OrderForms, "order_forms"),
    IMPORT_PRICE(MSRPPrice, "msrp_price"),
    IMPORT_PRICE(MAPPrice, "map_price"),
    IMPORT_PRICE(StorePrice, "store_price"),
    IMPORT_PRICE(OnlinePrice, "online_price"),
    IMPORT_PRICE(SpecialPrice, "special_price"),
};

#undef IMPORT_TEXT
#undef IMPORT_VALUE
#undef IMPORT_PRICE

// What an element of an import sets, and whether it may add a product.
struct ImportFieldList {
    std::vector<const ImportField*> fields;
    bool updateOnly = false;
};

// "PartNumber,Description,MSRPPrice" -> the import fields named (the part
// number is always read, so naming it is allowed and changes nothing).
// "UpdateOnly" is no field: the element changes a product that exists and
// never adds one (the editor sends it for a row whose description it
// cannot carry, as a new product would be left without one).
ImportFieldList importFields(const std::string& list, int row)
{
    ImportFieldList named;
    std::vector<const ImportField*>& fields = named.fields;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string name = list.substr(start, end - start);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        start = end + 1;
        if (name.empty() || name == "PartNumber")
            continue;
        if (name == "UpdateOnly") {
            named.updateOnly = true;
            continue;
        }
        const ImportField* found = nullptr;
        for (const ImportField& field : ImportFields)
            if (name == field.name)
                found = &field;
        if (!found)
            throw remoting::RemoteError("Product " + std::to_string(row) + " of the list names the field \"" + name +
                                        "\", which an import cannot set");
        if (std::find(fields.begin(), fields.end(), found) == fields.end())
            fields.push_back(found);
    }
    return named;
}

// The product an import row of that part number changes, or 0. Letter case
// aside, as the editor stores part numbers in capitals while earlier imports
// may have stored them as typed; an exact match comes first.
//
// Each row looks once, so each look must use the part-number index: left to
// itself the planner walks the manufacturer's share of the list index, and
// a sheet of n new products then takes n times the catalogue. NOCASE folds
// ASCII letters; a part number with other letters is compared through
// wire_upper among those that begin with its ASCII part, letter case aside.
int productIdOfImportedPart(Database& db, int manufacturerId, const std::string& partNumber)
{
    const size_t ascii = size_t(std::find_if(partNumber.begin(), partNumber.end(),
                                             [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
                                partNumber.begin());
    const bool allAscii = ascii == partNumber.size();
    auto existing = db.prepare(
        std::string("SELECT id FROM products WHERE +manufacturer_id = ?1 AND deleted = 0 AND ") +
        (allAscii ? "part_number = ?2 COLLATE NOCASE"
                  : "part_number >= ?3 COLLATE NOCASE AND part_number < ?4 COLLATE NOCASE AND "
                    "wire_upper(part_number) = wire_upper(?2)") +
        " ORDER BY part_number <> ?2, id LIMIT 1");
    existing.bind(1, manufacturerId).bind(2, partNumber);
    if (!allAscii) {
        const std::string prefix = partNumber.substr(0, ascii);
        existing.bind(3, prefix).bind(4, prefix + "\xF5"); // above every lead byte of UTF-8
    }
    const int id = existing.step() ? existing.int32(0) : 0;
    existing.reset();
    return id;
}

// Adds or updates by part number (letter case aside), changing only the
// fields each row names: an existing product keeps every other stored value
// (and its categories), a new one takes a new product's defaults for them
// and is active. Added is the number of products added.
void addUpdateProductsByPartFields(CallContext& ctx)
{
    ctx.requireEdit();
    const auto* lists = objectParam<zrStringArray>(ctx, "Fields");
    auto& param = ctx.call.param("Products");
    const auto* rows = static_cast<const zrProduct13Array*>(param.object.get());
    const int count = rows ? rows->Count() : 0;
    if ((lists ? lists->Count() : 0) != count)
        throw remoting::RemoteError("The list names the fields of " + std::to_string(lists ? lists->Count() : 0) +
                                    " products but holds " + std::to_string(count));
    auto answer = std::make_unique<zrProduct13Array>();
    int added = 0;
    for (int i = 0; i < count; ++i) {
        const int row = i + 1;
        const zrProduct13* p = rows->GetItems(i);
        if (!p)
            throw remoting::RemoteError("Product " + std::to_string(row) + " of the list is missing");
        const ImportFieldList named = importFields(lists->GetItems(i), row);
        const std::vector<const ImportField*>& fields = named.fields;
        const int manufacturerId = manufacturerFor(ctx, p->ManufacturerID());
        const std::string partNumber = fromWire(p->PartNumber());
        if (blank(partNumber))
            throw remoting::RemoteError("Product " + std::to_string(row) + " of the list has no part number");
        int id = productIdOfImportedPart(ctx.db, manufacturerId, partNumber);
        if (id == 0 && named.updateOnly)
            continue; // nothing to change, and nothing to add
        if (id > 0) {
            std::string sql = "UPDATE products SET ";
            for (const ImportField* field : fields)
                sql += std::string(field->column) + " = ?, ";
            sql += "updated = " + laterUpdated(int(fields.size()) + 1) + " WHERE id = ?" +
                   std::to_string(fields.size() + 2);
            auto update = ctx.db.prepareOnce(sql); // the fields in the order the request names them
            int index = 1;
            for (const ImportField* field : fields)
                field->bind(update, index++, *p);
            update.bind(index, nowText()).bind(index + 1, id).run();
        } else {
            zrProduct13 fresh;
            fresh.setPartNumber(p->PartNumber());
            fresh.setCategoryID(p->CategoryID());
            fresh.setActive(true);
            for (const ImportField* field : fields)
                field->copy(fresh, *p);
            id = insertProduct(ctx.db, manufacturerId, fresh, nowText());
            ++added;
        }
        answer->Add(loadProduct13(ctx.db, id));
    }
    param.object = std::move(answer);
    ctx.call.param("Added").integer = added;
}

} // namespace

void registerProductImport(Server& server)
{
    server.on("zrProductServices", "AddUpdateProductsByPart4", addUpdateProductsByPart);
    server.on("zrProductServices", "AddUpdateProductsByPart5", addUpdateProductsByPartFields);
}

} // namespace server
