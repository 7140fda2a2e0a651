// The data-table services: the rows of the editor's remote tables, asked for
// with table requests and changed with deltas (the table stream of
// docs/protocol.md), over the product server's own tables. Table and field
// names from a request only ever pick from the fixed lists below; every
// value is bound. The session is the message's client identifier.
#include "ProductChecks.h"
#include "Services.h"
#include "SqlValue.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include "DataTables_Intf.h"
#include "zrCommon_Intf.h"

#include "data/Errors.h"
#include "data/TableStream.h"

#include "remoting/BinaryStream.h"
#include "remoting/Errors.h"
#include "remoting/Message.h"

#include <cstdint>
#include <functional>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace server {

namespace {

using remoting::format;

// Reads and changes the editor's remote tables on behalf of two services. One list of table specs
// gives each table its columns, joins, access filter and change function: getData builds a SELECT
// from a spec, updateData runs each change of a delta through the spec's apply. Each change has a
// savepoint of its own, and the whole delta has another, which is rolled back when any row proves
// to have been changed by someone else. Applier carries new ids and removed links from one change
// to the next, which is why stepsOf fixes the order of the tables.
constexpr const char* ProductTablesService = "zrProductDAServices";
constexpr const char* DocumentTablesService = "zrDocumentDAServices";

// What one request may ask for: enough for any product's details.
constexpr size_t MaxTablesPerRequest = 16;
// Counts the conditions of one table request, while MaxWhereValues limits the values inside each
// of them.
constexpr size_t MaxWhereTerms = 32;
// Every value becomes a placeholder in the statement's text, so this bounds the length of the SQL
// as well as the number of values bound.
constexpr size_t MaxWhereValues = 5000;

// Every statement says IF NOT EXISTS, so the schema can be run on a database that already has the
// tables; for the same reason a column added here does not reach an existing table. The link
// tables have a two-column primary key, which allows one row per pair and serves searches by its
// first column; the extra indexes serve searches from the other end.
const char* DataTableSchema = R"sql(
-- A product's accessories: other products that go with it.
CREATE TABLE IF NOT EXISTS product_accessories (
  product_id INTEGER NOT NULL REFERENCES products(id),
  accessory_id INTEGER NOT NULL REFERENCES products(id),
  required INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL,
  updated TEXT NOT NULL,
  PRIMARY KEY (product_id, accessory_id)
);
CREATE INDEX IF NOT EXISTS product_accessories_by_accessory ON product_accessories(accessory_id);
CREATE TABLE IF NOT EXISTS product_vehicle_notes (
  vehicle_id INTEGER NOT NULL REFERENCES vehicles(id),
  product_id INTEGER NOT NULL REFERENCES products(id),
  notes TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL,
  updated TEXT NOT NULL,
  PRIMARY KEY (vehicle_id, product_id)
);
CREATE INDEX IF NOT EXISTS product_vehicle_notes_by_product ON product_vehicle_notes(product_id);
-- One list of feature names for the whole catalogue.
CREATE TABLE IF NOT EXISTS product_features (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL
);
-- Every new or renamed feature is checked against the names there are.
CREATE INDEX IF NOT EXISTS product_features_by_name ON product_features(name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS product_feature_values (
  product_id INTEGER NOT NULL REFERENCES products(id),
  feature_id INTEGER NOT NULL REFERENCES product_features(id),
  value INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (product_id, feature_id)
);
CREATE INDEX IF NOT EXISTS product_feature_values_by_feature ON product_feature_values(feature_id);
-- What a catalogue document has besides its file in `documents`; the
-- manufacturer is the one whose user stored it.
CREATE TABLE IF NOT EXISTS document_details (
  document_id INTEGER PRIMARY KEY REFERENCES documents(id),
  manufacturer_id INTEGER NOT NULL,
  category_id INTEGER,
  name TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  publish INTEGER NOT NULL DEFAULT 0,
  universal INTEGER NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL DEFAULT '',
  updated_by TEXT NOT NULL DEFAULT '',
  updated TEXT NOT NULL,
  file_updated TEXT NOT NULL,
  file_checksum INTEGER NOT NULL DEFAULT 0,
  vehicle_image INTEGER NOT NULL DEFAULT 0,
  product_image INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS product_documents (
  product_id INTEGER NOT NULL REFERENCES products(id),
  document_id INTEGER NOT NULL REFERENCES documents(id),
  sort_order INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL,
  updated TEXT NOT NULL,
  PRIMARY KEY (product_id, document_id)
);
CREATE INDEX IF NOT EXISTS product_documents_by_document ON product_documents(document_id);
)sql";

// ---------------------------------------------------------------------------
// Refusals of single changes

// A change the server does not apply; the message goes back with the row.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends the current change. Marked noreturn so that callers can go on as if the test had passed;
// applyChange catches the exception, undoes the change and puts the message into the row's result.
[[noreturn]] void refuse(const std::string& message)
{
    throw Refusal(message);
}

using Returned = std::vector<std::pair<std::string, data::Value>>;

// A change made to a row as it no longer is: another user changed or
// deleted it since it was read, or stored one under the same key. The
// answer carries the row as stored now (or its key fields null when there
// is none), so that the client can show it again; nothing of the update is
// stored, since the user's other changes may rest on what they saw.
class StaleRow : public Refusal {
public:
    // Takes the stored row by value and moves it in, so the exception owns what it reports after
    // the query that read it is gone.
    StaleRow(const std::string& message, Returned stored) : Refusal(message), stored(std::move(stored)) {}
    // Becomes the values of the row's result, in place of those an applied change would return.
    Returned stored;
};

// Declared ahead because the two types need each other: Change refers to a TableSpec, and
// TableSpec's apply takes a Change.
struct TableSpec;

// One change of a delta, its values read as this server's field types (a
// client's own idea of the types does not count).
class Change {
public:
    // Keeps references, no copies, so a Change must not outlive the spec, delta and field list it
    // was made from. applyChange makes one for each change and drops it at the end.
    Change(const TableSpec& spec, const data::DeltaTable& table, const data::DeltaChange& change,
           const data::FieldList& fields)
        : spec_(spec), table_(table), change_(change), fields_(fields)
    {
    }

    const TableSpec& spec() const { return spec_; }
    const data::FieldList& fields() const { return fields_; }
    // Whether the delta carries the field at all.
    bool carries(std::string_view field) const { return table_.fieldIndex(field) >= 0; }
    data::ChangeStatus status() const { return change_.status; }
    // Null both when the client sent a null and when the delta lacks the field; carries tells the
    // two apart.
    data::Value newValue(std::string_view field) const { return valueOf(change_.newValues, field); }
    data::Value oldValue(std::string_view field) const { return valueOf(change_.oldValues, field); }
    // The row's key: new for an insert, as fetched otherwise.
    int32_t key(std::string_view field) const
    {
        // An update is found by the old key, since the new values may hold a different one: a
        // product's feature can be exchanged for another.
        const data::Value v = status() == data::ChangeStatus::Insert ? newValue(field) : oldValue(field);
        if (v.isNull())
            refuse(format("%.*s must have a value", int(field.size()), field.data()));
        return v.toInt32();
    }

    // Lengths, required values and unchanged keys, for every table alike;
    // `changeableKey` names the one key field, if any, that the table's own
    // apply may change.
    void checkValues(const char* changeableKey) const
    {
        // A deletion writes no values, so there is nothing to check for it.
        const bool writes = status() != data::ChangeStatus::Delete;
        for (const data::FieldDef& f : fields_) {
            // Fields that are not logged or not streamed are no part of what a change writes, so
            // what the delta says about them does not matter.
            if (!f.logged() || !f.streamed() || !writes)
                continue;
            // A field the delta leaves out would be stored as empty.
            if (table_.fieldIndex(f.name) < 0)
                refuse(format("The delta of %s carries no field %s", table_.tableName.c_str(), f.name.c_str()));
            const data::Value v = newValue(f.name);
            if (v.isNull() && f.has(data::FieldFlag::Required))
                refuse(f.name + " must have a value");
            // Measured on the text as the client sent it, before it is converted for storage.
            if (f.type == data::FieldType::String && !v.isNull() && int64_t(v.toString().size()) > f.size)
                refuse(format("%s is longer than %d characters", f.name.c_str(), int(f.size)));
            // The apply functions find the row by its old key and do not write a new one, so a
            // changed key would otherwise be dropped without a word. The field named by
            // changeableKey is let through because its table's apply does write it.
            if (status() == data::ChangeStatus::Update && f.has(data::FieldFlag::Key) &&
                !(changeableKey && f.name == changeableKey) && !(oldValue(f.name) == v))
                refuse("The key field " + f.name + " cannot be changed; remove the row and add a new one");
        }
    }

private:
    data::Value valueOf(const std::vector<data::Value>& values, std::string_view field) const
    {
        // Two indexes are needed, as the client may send its fields in an order of its own: one
        // finds the type in the server's list, the other the value in the delta's. If either is
        // missing the result is null.
        const int ours = fields_.indexOf(field);
        const int sent = table_.fieldIndex(field);
        if (ours < 0 || sent < 0 || size_t(sent) >= values.size())
            return {};
        // Converts to the type in the server's own field list. A value that does not convert
        // throws, and applyChange turns that into a refusal of this one change.
        return values[size_t(sent)].as(data::valueKindOf(fields_[ours].type));
    }

    const TableSpec& spec_;
    const data::DeltaTable& table_;
    const data::DeltaChange& change_;
    const data::FieldList& fields_;
};

// The state of one UpdateData call.
struct Applier {
    // The database and session of the running call, shared by all changes of the delta.
    CallContext& ctx;
    // Keys stored for the provisional ones of this delta, per table.
    std::map<std::pair<std::string, int32_t>, int32_t> assigned;
    // Documents whose link to a product this delta removes.
    std::set<int32_t> unlinkedDocuments;
    // A change was refused as made to a row that is no longer as read.
    bool stale = false;

    bool seesAll() const { return ctx.session.seesAllManufacturers(); }
    int myManufacturer() const { return ctx.session.manufacturerId; }
    // Gives the stored id for a provisional one. An id without an entry comes back as it is, so a
    // provisional id that is still negative afterwards belongs to a row that was not stored.
    int32_t resolved(const char* table, int32_t id) const
    {
        const auto it = assigned.find({table, id});
        return it == assigned.end() ? id : it->second;
    }
    // Remembers which id a new row was stored under, for later rows of the same delta that refer
    // to it. If a feature sent as -3 is stored as 57, a value row naming -3 is written for 57.
    void assign(const char* table, const data::Value& provisional, int32_t stored)
    {
        // Negative ids are the provisional ones; an insert that sends no id or a positive one has
        // nothing to map.
        if (!provisional.isNull() && provisional.toInt32() < 0)
            assigned[{table, provisional.toInt32()}] = stored;
    }
};

// ---------------------------------------------------------------------------
// Rights

struct ProductRow {
    int manufacturerId = 0;
    bool deleted = false;
};

// Returns nothing for an unknown id, but a row with its flag set for a deleted product, so that
// each caller can decide what deletion means to it.
std::optional<ProductRow> findProductRow(Database& db, int32_t productId)
{
    auto q = db.prepare("SELECT manufacturer_id, deleted FROM products WHERE id = ?");
    q.bind(1, productId);
    if (!q.step())
        return std::nullopt;
    return ProductRow{q.int32(0), q.boolean(1)};
}

// A stored product whose details this session may change.
void requireOwnProduct(const Applier& a, int32_t productId, const char* details)
{
    const auto p = findProductRow(a.ctx.db, productId);
    // To the client a deleted product and an unknown one are the same.
    if (!p || p->deleted)
        refuse(format("The product %d does not exist", int(productId)));
    // Sessions that see all manufacturers skip the comparison; for the others the product has to
    // be their own.
    if (!a.seesAll() && p->manufacturerId != a.myManufacturer())
        refuse(format("The product %d belongs to another manufacturer; its %s cannot be changed", int(productId),
                      details));
}

// A link may still be removed once the product at its other end is
// deleted (an editor that listed the link before cannot do otherwise), as
// long as the product was this session's to change.
void requireOwnOrDeletedProduct(const Applier& a, int32_t productId, const char* details)
{
    // Unlike requireOwnProduct this looks neither at the deleted flag nor for a missing product:
    // the owner is compared only when a row is found.
    const auto p = findProductRow(a.ctx.db, productId);
    if (p && !a.seesAll() && p->manufacturerId != a.myManufacturer())
        refuse(format("The product %d belongs to another manufacturer; its %s cannot be changed", int(productId),
                      details));
}

// Everything starts out false, which is the answer for a document that does not exist.
struct DocumentAccess {
    bool exists = false;
    bool visible = false;    // may be read and linked to a product
    bool changeable = false; // may be changed and deleted
};

// Everyone's own documents, and those of their products that no other
// manufacturer's product shares.
DocumentAccess documentAccess(const Applier& a, int32_t documentId)
{
    // Works out the rights from the owner stored with the document and from the manufacturers of
    // the products linked to it.
    DocumentAccess access;
    auto owner = a.ctx.db.prepare("SELECT manufacturer_id FROM document_details WHERE document_id = ?");
    owner.bind(1, documentId);
    // The details row decides whether a document exists here: a file in documents without one is
    // treated as absent.
    if (!owner.step())
        return access;
    access.exists = true;
    if (a.seesAll()) {
        access.visible = access.changeable = true;
        return access;
    }
    const bool own = owner.int32(0) == a.myManufacturer();
    // Each comparison counts as 0 or 1, so the sums are the numbers of links to own and to other
    // manufacturers' products. With one own link and two others the document is visible but not
    // changeable, unless this manufacturer stored it.
    auto links = a.ctx.db.prepare(
        "SELECT SUM(p.manufacturer_id = ?2), SUM(p.manufacturer_id <> ?2) FROM product_documents x "
        "JOIN products p ON p.id = x.product_id WHERE x.document_id = ?1");
    links.bind(1, documentId).bind(2, a.myManufacturer());
    // An aggregate without GROUP BY gives one row even when there are no links, so the result
    // needs no test.
    links.step();
    const bool linkedOwn = links.integer(0) > 0;
    const bool linkedOther = links.integer(1) > 0;
    access.visible = own || linkedOwn;
    // The owner may change a document whoever uses it. Someone else may do so while all linked
    // products are theirs, because a change would otherwise show up on another manufacturer's
    // products.
    access.changeable = own || (linkedOwn && !linkedOther);
    return access;
}

// ---------------------------------------------------------------------------
// Tables

struct Fetch {
    // Joined with AND into the WHERE clause. The placeholders are filled by position, so values
    // must stay in the order in which the conditions were added.
    std::vector<std::string> conditions;
    std::vector<SqlValue> values;

    // Adds a condition together with its values, one for each question mark in it, which keeps the
    // two lists in step.
    void add(std::string condition, std::vector<SqlValue> bound = {})
    {
        conditions.push_back(std::move(condition));
        for (auto& v : bound)
            values.push_back(std::move(v));
    }
};

// Reads a parameter the table cannot do without. Null counts as missing, and the error fails the
// whole request, since without the parameter the query would not be limited to one product or
// manufacturer.
int32_t intParam(const data::RequestInfo& request, const char* name)
{
    for (const data::Param& p : request.params)
        if (data::sameName(p.name, name) && !p.value.isNull())
            return p.value.toInt32();
    throw remoting::RemoteError(format("The table %s needs the parameter %s", request.tableName.c_str(), name));
}

struct Column {
    const char* field;
    // An SQL expression, not necessarily a plain column; it is used for selecting, for where terms
    // and for finding a row by its key.
    const char* sql; // nullptr: exists on the client only
};

using Restrict = void (*)(CallContext&, const data::RequestInfo&, Fetch&);
using Apply = Returned (*)(Applier&, const Change&);

// All that the generic code knows about a table. Its texts go into SQL as they are, so nothing
// from a request may be put into them.
struct TableSpec {
    const char* name;
    const char* service;
    // A function, so that the field list comes from the table's definition and is not repeated
    // here; checkSpecs compares the columns with it.
    data::FieldList (*fields)();
    // The parameters a request may name; fetch refuses any other. Whether one is required is up to
    // restrict, through intParam.
    std::vector<const char*> params;
    // Starts with FROM and must not contain a WHERE, because fetch and storedRow add their own
    // after it.
    const char* from;
    std::vector<Column> columns; // one per field, in field order
    // Ends in a key column that settles ties, so that the rows come in the same order each time
    // and a row limit cuts at a defined place.
    const char* order;
    // Adds the conditions that keep a session to the rows it may see; fetch calls it before it
    // looks at the client's where terms.
    Restrict restrict;
    Apply apply; // nullptr: the table is read-only
    // Passed to checkValues as the one key field an update may alter.
    const char* changeableKey = nullptr;
};

// ---- Rows changed by others meanwhile

// A row's key, its fields with the (resolved) values that pick the row.
using Key = std::vector<std::pair<const char*, int32_t>>;

// The row stored under the key, every streamed field as GetData sends it;
// none when there is no such row.
std::optional<Returned> storedRow(Applier& a, const Change& c, const Key& key)
{
    // Selects the same columns as fetch and reads them the same way, so that the values can be
    // compared with what the client was sent. It applies no access filter: the callers check the
    // rights themselves.
    const TableSpec& spec = c.spec();
    const data::FieldList& fields = c.fields();
    std::string sql = "SELECT ";
    // For each selected column, the index of its field, as fields that are not streamed leave gaps
    // in the numbering.
    std::vector<int> sent;
    for (int i = 0; i < fields.size(); ++i) {
        if (!fields[i].streamed())
            continue;
        sql += (sent.empty() ? "" : ", ") + std::string(spec.columns[size_t(i)].sql);
        sent.push_back(i);
    }
    sql += std::string(" ") + spec.from;
    // Key fields are translated to their SQL expressions; for an accessory link this gives WHERE
    // pa.product_id = ? AND pa.accessory_id = ?. The second loop binds the values in the same
    // order.
    for (size_t k = 0; k < key.size(); ++k)
        sql += (k ? " AND " : " WHERE ") + std::string(spec.columns[size_t(fields.require(key[k].first))].sql) + " = ?";
    auto q = a.ctx.db.prepare(sql);
    for (size_t k = 0; k < key.size(); ++k)
        q.bind(int(k) + 1, key[k].second);
    if (!q.step())
        return std::nullopt;
    Returned row;
    for (size_t i = 0; i < sent.size(); ++i)
        row.emplace_back(fields[sent[i]].name, readValue(q, int(i), fields[sent[i]].type));
    return row;
}

// How an answer says that no row is stored under the key.
Returned noStoredRow(const Change& c)
{
    // Names each key field with a null value, whichever table the change belongs to.
    Returned row;
    for (const data::FieldDef& f : c.fields())
        if (f.has(data::FieldFlag::Key))
            row.emplace_back(f.name, data::Value());
    return row;
}

// Tells whether a value is what its type has when nothing was entered: an empty text, zero, false
// or an empty blob, besides null itself.
bool emptyValue(const data::Value& v)
{
    switch (v.kind()) {
    case data::ValueKind::Null: return true;
    case data::ValueKind::String:
    case data::ValueKind::Guid: return v.toString().empty();
    case data::ValueKind::Int32:
    case data::ValueKind::Int64: return v.toInt64() == 0;
    case data::ValueKind::Boolean: return !v.toBool();
    case data::ValueKind::DateTime:
    case data::ValueKind::Double: return v.toDouble() == 0;
    case data::ValueKind::Blob: return v.toBlob().empty();
    }
    return false;
}

// Whether a value the client read is the one stored. Where a column holds
// a null, the client may hold the type's empty value. Dates are stored to
// the second. Other values come back as the server sent them (a double bit
// for bit), so they compare exactly.
bool sameAsStored(data::FieldType type, const data::Value& read, const data::Value& stored)
{
    // A null read and a stored 0 or empty text are taken as equal, a null read and a stored 5 are
    // not. When neither side is null this rule does not apply, and the comparison below decides.
    if (read.isNull() || stored.isNull())
        return emptyValue(read) && emptyValue(stored);
    // Compared as text to the second: the client's date may carry a fraction that storage dropped,
    // and that must not look like someone else's change.
    if (type == data::FieldType::DateTime)
        return dateText(read.toDateTime()) == dateText(stored.toDateTime());
    return read == stored;
}

// A row refused as stale is named as the user knows it: products by part
// number, vehicles by year, make and model. Looked up only for a refusal.
using RecordName = std::function<std::string()>;

std::string productName(Database& db, int32_t productId)
{
    return "the product " + partNumberOf(db, productId);
}

// "the vehicle " and its year, make, model and trim.
std::string vehicleName(Database& db, int32_t vehicleId)
{
    return "the vehicle " + vehicleText(db, vehicleId);
}

// An update or deletion carries the row's values as the client read them:
// when the stored row is no longer that, or is gone, another user's change
// would be undone or lost. Every logged field is compared, not only those
// the change alters: an update writes them all. A field the change leaves
// null is taken as not read (clients that send the key and little else
// were always served). A deletion of a row already gone goes on: the row
// is gone either way.
void requireAsRead(Applier& a, const Change& c, const Key& key, const RecordName& record)
{
    // Reads the row inside the running transaction, so what is compared here is what the caller's
    // following statement will change.
    const std::optional<Returned> stored = storedRow(a, c, key);
    if (!stored) {
        // The caller's DELETE then finds no row, and the change is answered as applied.
        if (c.status() == data::ChangeStatus::Delete)
            return;
        throw StaleRow(record() + " has been deleted by another user since it was loaded", noStoredRow(c));
    }
    for (const auto& [name, value] : *stored) {
        const data::FieldDef& f = c.fields()[c.fields().indexOf(name)];
        // Fields that are not logged are left out, so a difference in them does not make the row
        // stale.
        if (!f.logged() || !c.carries(name))
            continue;
        const data::Value read = c.oldValue(name);
        // The first difference is enough, and the whole stored row goes back. If the client read
        // Required as false and it is now true, its update is refused and it receives the row with
        // true.
        if (!read.isNull() && !sameAsStored(f.type, read, value))
            throw StaleRow(record() + " has been changed by another user since it was loaded", *stored);
    }
}

// An insert under a key that another user has stored a row under.
void requireKeyFree(Applier& a, const Change& c, const Key& key, const RecordName& record)
{
    // Checked before the INSERT because the primary key would otherwise refuse the row with a
    // database error, and the client would learn nothing of the row that is there.
    if (std::optional<Returned> stored = storedRow(a, c, key))
        throw StaleRow(record() + " has been added by another user meanwhile", std::move(*stored));
}

// ---- ReportManufacturerProducts

void restrictReport(CallContext& ctx, const data::RequestInfo& request, Fetch& f)
{
    // The manufacturer comes from the request, so the session's right to it is checked before it
    // is used as a filter.
    const int32_t manufacturerId = intParam(request, "ManufacturerId");
    ctx.requireManufacturer(manufacturerId);
    f.add("p.manufacturer_id = ?", {int64_t(manufacturerId)});
    f.add("p.deleted = 0");
}

// ---- ProductAccessories and AccessoryProducts: one table of links seen
// from either end; the display data is the other end's.

void restrictAccessories(CallContext& ctx, const data::RequestInfo& request, Fetch& f)
{
    // The alias o is the product at the other end of the link, here the accessory. Its deletion or
    // its manufacturer decides whether the link is listed, not those of the product asked for.
    f.add("pa.product_id = ?", {int64_t(intParam(request, "ProductId"))});
    f.add("o.deleted = 0");
    if (!ctx.session.seesAllManufacturers())
        f.add("o.manufacturer_id = ?", {int64_t(ctx.session.manufacturerId)});
}

void restrictAccessoryProducts(CallContext& ctx, const data::RequestInfo& request, Fetch& f)
{
    // The mirror image of restrictAccessories: the accessory is given, and o is the product it
    // belongs to.
    f.add("pa.accessory_id = ?", {int64_t(intParam(request, "AccessoryId"))});
    f.add("o.deleted = 0");
    if (!ctx.session.seesAllManufacturers())
        f.add("o.manufacturer_id = ?", {int64_t(ctx.session.manufacturerId)});
}

// Serves both views of the link table. Both carry the two ids under the same names, so a change is
// handled alike from whichever end it was made.
Returned applyAccessoryLink(Applier& a, const Change& c)
{
    const int32_t productId = c.key("ProductId");
    const int32_t accessoryId = c.key("AccessoryId");
    // Picks one of two functions with the same signature: a deletion may go on when a product is
    // already deleted, an insert or update may not.
    const auto require = c.status() == data::ChangeStatus::Delete ? requireOwnOrDeletedProduct : requireOwnProduct;
    // Both ends are checked, so that nobody can attach another manufacturer's product as an
    // accessory or attach an accessory to it.
    require(a, productId, "accessory links");
    require(a, accessoryId, "accessory links");
    Database& db = a.ctx.db;
    const std::string now = nowText();
    const Key key = {{"ProductId", productId}, {"AccessoryId", accessoryId}};
    // Passed as a function so that its queries run only when a refusal has to name the record.
    const RecordName record = [&db, productId, accessoryId] {
        return "The accessory " + partNumberOf(db, accessoryId) + " of " + productName(db, productId);
    };
    switch (c.status()) {
    case data::ChangeStatus::Insert: {
        requireKeyFree(a, c, key, record);
        db.prepare("INSERT INTO product_accessories(product_id, accessory_id, required, created, updated) "
                   "VALUES (?, ?, ?, ?, ?)")
            .bind(1, productId)
            .bind(2, accessoryId)
            .bind(3, c.newValue("Required").toBool())
            .bind(4, now)
            .bind(5, now)
            .run();
        break;
    }
    case data::ChangeStatus::Update:
        // Precedes the UPDATE, which writes every changeable value and would cover up another
        // user's change.
        requireAsRead(a, c, key, record);
        db.prepare("UPDATE product_accessories SET required = ?, updated = ? WHERE product_id = ? AND accessory_id = ?")
            .bind(1, c.newValue("Required").toBool())
            .bind(2, now)
            .bind(3, productId)
            .bind(4, accessoryId)
            .run();
        // Must be asked directly after the UPDATE, as the count belongs to the last statement that
        // changed rows.
        if (db.changes() == 0)
            refuse(format("The product %d no longer has the accessory %d", int(productId), int(accessoryId)));
        break;
    case data::ChangeStatus::Delete:
        requireAsRead(a, c, key, record);
        db.prepare("DELETE FROM product_accessories WHERE product_id = ? AND accessory_id = ?")
            .bind(1, productId)
            .bind(2, accessoryId)
            .run();
        break;
    }
    // Nothing to send back: the keys are the client's own, and no value was altered in storing it.
    return {};
}

// ---- ProductVehicleNotes

void restrictVehicleNotes(CallContext& ctx, const data::RequestInfo& request, Fetch& f)
{
    // The product comes from the request; the manufacturer's condition is added to it, so asking
    // for another's product gives an empty table, not an error.
    f.add("n.product_id = ?", {int64_t(intParam(request, "ProductId"))});
    if (!ctx.session.seesAllManufacturers())
        f.add("p.manufacturer_id = ?", {int64_t(ctx.session.manufacturerId)});
}

Returned applyVehicleNote(Applier& a, const Change& c)
{
    const int32_t vehicleId = c.key("VehicleId");
    const int32_t productId = c.key("ProductId");
    // Applies to deletions as well, so the notes of a deleted product can no longer be changed or
    // removed here.
    requireOwnProduct(a, productId, "vehicle notes");
    Database& db = a.ctx.db;
    const std::string now = nowText();
    // Converted from the client's text form once, so that insert and update store the same thing.
    const std::string notes = fromWire(c.newValue("ApplicationNotes").toString());
    const Key key = {{"VehicleId", vehicleId}, {"ProductId", productId}};
    const RecordName record = [&db, productId, vehicleId] {
        return "The note of " + productName(db, productId) + " for " + vehicleName(db, vehicleId);
    };
    switch (c.status()) {
    case data::ChangeStatus::Insert: {
        // Looked up because the reference alone would accept a vehicle marked as deleted.
        auto vehicle = db.prepare("SELECT 1 FROM vehicles WHERE id = ? AND deleted = 0");
        vehicle.bind(1, vehicleId);
        if (!vehicle.step())
            refuse(format("The vehicle %d does not exist", int(vehicleId)));
        requireKeyFree(a, c, key, record);
        db.prepare("INSERT INTO product_vehicle_notes(vehicle_id, product_id, notes, created, updated) "
                   "VALUES (?, ?, ?, ?, ?)")
            .bind(1, vehicleId)
            .bind(2, productId)
            .bind(3, notes)
            .bind(4, now)
            .bind(5, now)
            .run();
        break;
    }
    case data::ChangeStatus::Update:
        // The note may have been rewritten by another user since it was read; without this check
        // the later save would replace it.
        requireAsRead(a, c, key, record);
        db.prepare("UPDATE product_vehicle_notes SET notes = ?, updated = ? WHERE vehicle_id = ? AND product_id = ?")
            .bind(1, notes)
            .bind(2, now)
            .bind(3, vehicleId)
            .bind(4, productId)
            .run();
        if (db.changes() == 0)
            refuse(format("The product %d has no note for the vehicle %d", int(productId), int(vehicleId)));
        break;
    case data::ChangeStatus::Delete:
        // A note that changed since it was read is not deleted either; one that is already gone
        // passes.
        requireAsRead(a, c, key, record);
        db.prepare("DELETE FROM product_vehicle_notes WHERE vehicle_id = ? AND product_id = ?")
            .bind(1, vehicleId)
            .bind(2, productId)
            .run();
        break;
    }
    // A note sent as null is stored empty; the row says so too, or its next
    // change would carry a null, which is not compared with what is stored.
    if (c.status() != data::ChangeStatus::Delete && c.newValue("ApplicationNotes").isNull())
        return {{"ApplicationNotes", data::Value(std::string())}};
    return {};
}

// ---- ProductFeatures

void noRestriction(CallContext&, const data::RequestInfo&, Fetch&) {}

// Refuses a blank name and one that another feature already has. The parameter except leaves out
// the feature being renamed, so that changing just the case of its name is possible; an insert
// passes 0.
void requireNewFeatureName(Database& db, const std::string& name, int32_t except)
{
    // Finds no character other than blanks, so "" and "  " are both refused.
    if (name.find_first_not_of(" \t\r\n") == std::string::npos)
        refuse("A feature needs a name");
    // The parameters are numbered because the condition for the name is built elsewhere and refers
    // to ?1 by number, which leaves ?2 for the id.
    auto q = db.prepare("SELECT 1 FROM product_features WHERE " + SameTextAnyCase("name", "?1", name) + " AND id <> ?2");
    q.bind(1, name).bind(2, except);
    if (q.step())
        refuse("The feature \"" + toWire(name) + "\" already exists");
}

// Renaming or removing a name others use changes their products too.
void requireFeatureChangeable(const Applier& a, int32_t featureId)
{
    // Sessions that see all manufacturers may rename or remove any feature.
    if (a.seesAll())
        return;
    // Looks for one product of another manufacturer that has the feature. Deleted products count
    // too, since the query does not ask for the flag.
    auto q = a.ctx.db.prepare("SELECT 1 FROM product_feature_values v JOIN products p ON p.id = v.product_id "
                              "WHERE v.feature_id = ? AND p.manufacturer_id <> ? LIMIT 1");
    q.bind(1, featureId).bind(2, a.myManufacturer());
    if (q.step())
        refuse(format("The feature %d is used by other manufacturers' products", int(featureId)));
}

// A feature by the name the client read it with.
std::string featureRecord(const Change& c)
{
    // Takes the name from the old values in the change itself, so the feature can still be named
    // when its row is gone.
    return "The feature \"" + c.oldValue("ProductFeature").toString() + "\"";
}

bool featureExists(Database& db, int32_t featureId)
{
    auto q = db.prepare("SELECT 1 FROM product_features WHERE id = ?");
    q.bind(1, featureId);
    return q.step();
}

// Features belong to no manufacturer, so the rights follow from who uses them. An insert has no
// such check, as a new name is not yet used by any product.
Returned applyFeature(Applier& a, const Change& c)
{
    Database& db = a.ctx.db;
    const std::string name = fromWire(c.newValue("ProductFeature").toString());
    switch (c.status()) {
    case data::ChangeStatus::Insert: {
        requireNewFeatureName(db, name, 0);
        // A removed feature's id is never given out again: an editor that
        // still lists the removed name would give its products this one.
        const auto id = int32_t(newUnusedId(db, FeatureIds));
        db.prepare("INSERT INTO product_features(id, name) VALUES (?, ?)").bind(1, id).bind(2, name).run();
        // Lets value rows of the same delta, which still carry the provisional id, find the stored
        // feature. The feature writes come before the values in stepsOf for this reason.
        a.assign(ProductFeaturesDefinition::LogicalName, c.newValue("ProductFeatureId"), id);
        // The client replaces its provisional id with the one stored.
        return {{"ProductFeatureId", data::Value(id)}};
    }
    case data::ChangeStatus::Update: {
        const int32_t id = c.key("ProductFeatureId");
        // Comes first, so that a feature that was removed or renamed meanwhile is reported as such
        // with its current row, before rights or the new name are looked at.
        requireAsRead(a, c, {{"ProductFeatureId", id}}, [&c] { return featureRecord(c); });
        requireFeatureChangeable(a, id);
        // Passes the feature's own id, as its present row would otherwise count as a duplicate.
        requireNewFeatureName(db, name, id);
        db.prepare("UPDATE product_features SET name = ? WHERE id = ?").bind(1, name).bind(2, id).run();
        return {};
    }
    case data::ChangeStatus::Delete: {
        const int32_t id = c.key("ProductFeatureId");
        // A feature already removed is no error: the user wanted it gone.
        if (!featureExists(db, id))
            return {};
        requireAsRead(a, c, {{"ProductFeatureId", id}}, [&c] { return featureRecord(c); });
        requireFeatureChangeable(a, id);
        // Has to run while the row still exists, as the ids in use are read before this one
        // disappears.
        keepUsedIds(db, FeatureIds);
        // The values refer to the feature, so they go before it. They are products of this
        // session's manufacturer alone, unless the session sees all.
        db.prepare("DELETE FROM product_feature_values WHERE feature_id = ?").bind(1, id).run();
        db.prepare("DELETE FROM product_features WHERE id = ?").bind(1, id).run();
        return {};
    }
    }
    return {};
}

// ---- ProductFeatureValues

void restrictFeatureValues(CallContext& ctx, const data::RequestInfo&, Fetch& f)
{
    // Takes no parameter: the request gets the values of all products that are not deleted,
    // narrowed to the session's own manufacturer and by any where terms.
    f.add("p.deleted = 0");
    if (!ctx.session.seesAllManufacturers())
        f.add("p.manufacturer_id = ?", {int64_t(ctx.session.manufacturerId)});
}

// A feature a product may be given: one that exists and the product does
// not have yet.
void requireFeatureToGive(Database& db, int32_t productId, int32_t featureId)
{
    // Asked for explicitly so that the user reads which feature is missing instead of a general
    // message that the change could not be stored.
    if (!featureExists(db, featureId))
        refuse(format("The feature %d does not exist", int(featureId)));
    // Guards the primary key when an update exchanges one feature for another; for an insert
    // requireKeyFree has already answered this case.
    auto q = db.prepare("SELECT 1 FROM product_feature_values WHERE product_id = ? AND feature_id = ?");
    q.bind(1, productId).bind(2, featureId);
    if (q.step())
        refuse(format("The product %d already has the feature %d", int(productId), int(featureId)));
}

Returned applyFeatureValue(Applier& a, const Change& c)
{
    const int32_t productId = c.key("ProductId");
    const int32_t sentFeature = c.key("ProductFeatureId");
    // A feature added in the same save is known to the client by its provisional id alone, so the
    // id is translated before it is used as a key.
    const int32_t featureId = a.resolved(ProductFeaturesDefinition::LogicalName, sentFeature);
    requireOwnProduct(a, productId, "features");
    Database& db = a.ctx.db;
    // Built with the translated id, since the stored rows know no other.
    const Key key = {{"ProductId", productId}, {"ProductFeatureId", featureId}};
    const RecordName record = [&db, productId, featureId] {
        // The feature may have been removed by now; then its number has to do in the message.
        auto q = db.prepare("SELECT name FROM product_features WHERE id = ?");
        q.bind(1, featureId);
        const std::string feature = q.step() ? "The feature \"" + q.text(0) + "\"" : format("The feature %d", int(featureId));
        return feature + " of " + productName(db, productId);
    };
    switch (c.status()) {
    case data::ChangeStatus::Insert: {
        // Comes before requireFeatureToGive, so that a pair stored by another user is answered as
        // stale, with the row, and not with a plain refusal.
        requireKeyFree(a, c, key, record);
        requireFeatureToGive(db, productId, featureId);
        db.prepare("INSERT INTO product_feature_values(product_id, feature_id, value) VALUES (?, ?, ?)")
            .bind(1, productId)
            .bind(2, featureId)
            .bind(3, c.newValue("value").toBool())
            .run();
        // Sent back only when the id was provisional, so that the client's row refers to the
        // stored feature from now on.
        if (featureId != sentFeature)
            return {{"ProductFeatureId", data::Value(featureId)}};
        return {};
    }
    case data::ChangeStatus::Update: {
        requireAsRead(a, c, key, record);
        // The product's grid lets a listed feature be changed for another.
        const data::Value sentNew = c.newValue("ProductFeatureId");
        // The old key was checked by key; the new one is read directly and needs its own test.
        if (sentNew.isNull())
            refuse("ProductFeatureId must have a value");
        const int32_t newFeature = a.resolved(ProductFeaturesDefinition::LogicalName, sentNew.toInt32());
        // Skipped when the feature stays the same, because the product has it already and the
        // check would refuse every plain change of the value.
        if (newFeature != featureId)
            requireFeatureToGive(db, productId, newFeature);
        // The old feature id finds the row and the new one is written into it: changing feature 4
        // to 9 keeps one row, now for 9.
        db.prepare("UPDATE product_feature_values SET feature_id = ?, value = ? WHERE product_id = ? AND feature_id = ?")
            .bind(1, newFeature)
            .bind(2, c.newValue("value").toBool())
            .bind(3, productId)
            .bind(4, featureId)
            .run();
        if (db.changes() == 0)
            refuse(format("The product %d no longer has the feature %d", int(productId), int(featureId)));
        // As with an insert, a provisional id in the new value is answered with the stored one.
        if (newFeature != sentNew.toInt32())
            return {{"ProductFeatureId", data::Value(newFeature)}};
        return {};
    }
    case data::ChangeStatus::Delete:
        requireAsRead(a, c, key, record);
        db.prepare("DELETE FROM product_feature_values WHERE product_id = ? AND feature_id = ?")
            .bind(1, productId)
            .bind(2, featureId)
            .run();
        return {};
    }
    return {};
}

// ---- ProductDocuments

void restrictProductDocuments(CallContext& ctx, const data::RequestInfo&, Fetch& f)
{
    // Filters by the product's manufacturer, not the document's, so a link is listed to whoever
    // owns the product.
    if (!ctx.session.seesAllManufacturers())
        f.add("p.manufacturer_id = ?", {int64_t(ctx.session.manufacturerId)});
}

Returned applyProductDocument(Applier& a, const Change& c)
{
    const int32_t productId = c.key("ProductId");
    const int32_t sentDocument = c.key("DocumentId");
    // A picture added in the same save arrives with a provisional document id; the document was
    // written in an earlier step and its stored id is known by now.
    const int32_t documentId = a.resolved(Documents2Definition::LogicalName, sentDocument);
    // Needed for a removal too: unlike accessory links, document links of a deleted product cannot
    // be changed here.
    requireOwnProduct(a, productId, "documents");
    Database& db = a.ctx.db;
    const std::string now = nowText();
    const Key key = {{"ProductId", productId}, {"DocumentId", documentId}};
    const RecordName record = [&db, productId, documentId] {
        return format("The document %d of ", int(documentId)) + productName(db, productId);
    };
    switch (c.status()) {
    case data::ChangeStatus::Insert: {
        // Still negative after the translation means that the document's own insert was refused or
        // not sent, so there is nothing to link to.
        if (documentId < 0)
            refuse(format("The document %d was not stored", int(documentId)));
        // Owning the product is not enough: the document must be one the session may see, or a
        // guessed number would open another manufacturer's file.
        const DocumentAccess access = documentAccess(a, documentId);
        if (!access.exists)
            refuse(format("The document %d does not exist", int(documentId)));
        if (!access.visible)
            refuse(format("The document %d belongs to another manufacturer", int(documentId)));
        // After the rights checks, so that the stored link is reported only to a session that may
        // see the document.
        requireKeyFree(a, c, key, record);
        db.prepare("INSERT INTO product_documents(product_id, document_id, sort_order, created, updated) "
                   "VALUES (?, ?, ?, ?, ?)")
            .bind(1, productId)
            .bind(2, documentId)
            .bind(3, c.newValue("Order").toInt32())
            .bind(4, now)
            .bind(5, now)
            .run();
        if (documentId != sentDocument)
            return {{"DocumentId", data::Value(documentId)}};
        return {};
    }
    case data::ChangeStatus::Update:
        // The sort order is the one value written, yet the whole row is compared, as for the other
        // tables.
        requireAsRead(a, c, key, record);
        db.prepare("UPDATE product_documents SET sort_order = ?, updated = ? WHERE product_id = ? AND document_id = ?")
            .bind(1, c.newValue("Order").toInt32())
            .bind(2, now)
            .bind(3, productId)
            .bind(4, documentId)
            .run();
        if (db.changes() == 0)
            refuse(format("The product %d no longer has the document %d", int(productId), int(documentId)));
        return {};
    case data::ChangeStatus::Delete:
        requireAsRead(a, c, key, record);
        db.prepare("DELETE FROM product_documents WHERE product_id = ? AND document_id = ?")
            .bind(1, productId)
            .bind(2, documentId)
            .run();
        // Read by applyDocument in the later deletion step, which treats a document whose link was
        // just removed more leniently. Recorded after the check, so a refused removal leaves no
        // trace here.
        a.unlinkedDocuments.insert(documentId);
        return {};
    }
    return {};
}

// ---- Documents2

void restrictDocuments(CallContext& ctx, const data::RequestInfo&, Fetch& f)
{
    // No condition at all for sessions that see every manufacturer.
    if (ctx.session.seesAllManufacturers())
        return;
    const auto me = int64_t(ctx.session.manufacturerId);
    // The same own-or-linked rule as the visible flag of documentAccess. EXISTS is used in place
    // of a join, so a document linked to three own products is still listed once; the id is bound
    // twice, for the owner and for the products.
    f.add("(dd.manufacturer_id = ? OR EXISTS (SELECT 1 FROM product_documents x JOIN products xp ON xp.id = "
          "x.product_id WHERE x.document_id = d.id AND xp.manufacturer_id = ?))",
          {me, me});
}

// The values the server keeps of a document, for the client to take over.
Returned refreshedDocument(Database& db, int32_t documentId)
{
    // Reads the row back after the write, so that the client gets the dates, checksum and user
    // names as stored. Both tables must have been written by then, because the join needs a row in
    // each.
    auto q = db.prepare("SELECT d.created, dd.updated, dd.file_updated, dd.file_checksum, dd.created_by, "
                        "dd.updated_by FROM documents d JOIN document_details dd ON dd.document_id = d.id "
                        "WHERE d.id = ?");
    q.bind(1, documentId);
    q.step();
    return {
        {"DocumentId", data::Value(documentId)},
        {"CreateDate", dateValue(q.text(0))},
        {"UpdateDate", dateValue(q.text(1))},
        {"FileUpdateDate", dateValue(q.text(2))},
        {"FileChecksum", data::Value(int64_t(q.integer(3)))},
        {"CreatedBy", data::Value(toWire(q.text(4)))},
        {"UpdatedBy", data::Value(toWire(q.text(5)))},
    };
}

SqlValue optionalInt(const data::Value& v)
{
    // Keeps a missing category as null; toInt32 alone would have to make a number of it.
    return v.isNull() ? SqlValue{} : SqlValue{int64_t(v.toInt32())};
}

// A document is stored in two tables, the file in documents and everything else in
// document_details, and each change keeps the two in step.
Returned applyDocument(Applier& a, const Change& c)
{
    Database& db = a.ctx.db;
    const std::string now = nowText();
    const std::string user = a.ctx.session.userName;
    switch (c.status()) {
    case data::ChangeStatus::Insert: {
        // Kept in a variable because it is used twice, as the stored content and for its checksum.
        const std::vector<uint8_t> content = c.newValue("FileData").toBlob();
        // The stored name is only a unique key; the client's file name is a detail.
        const auto id = int32_t(newUnusedId(db, DocumentIds));
        // Written ahead of the details row, which refers to it.
        db.prepare("INSERT INTO documents(id, type, file_name, content, created) VALUES (?, ?, ?, ?, ?)")
            .bind(1, id)
            .bind(2, c.newValue("DocumentTypeId").toInt32())
            .bind(3, remoting::newGuid())
            .bindBlob(4, content)
            .bind(5, now)
            .run();
        auto details = db.prepare(
            "INSERT INTO document_details(document_id, manufacturer_id, category_id, name, file_name, publish, "
            "universal, created_by, updated_by, updated, file_updated, file_checksum, vehicle_image, product_image) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Bound by position, so the 14 values must follow the column list above. The owner is the
        // session's manufacturer, the user is both creator and last editor, and the file's date
        // starts equal to the row's.
        bindAll(details, {int64_t(id), int64_t(a.myManufacturer()), optionalInt(c.newValue("CategoryId")),
                          fromWire(c.newValue("DocumentName").toString()), fromWire(c.newValue("FileName").toString()),
                          int64_t(c.newValue("Publish").toBool()), int64_t(c.newValue("Universal").toBool()), user,
                          user, now, now, checksumOf(content), int64_t(c.newValue("VehicleImage").toBool()),
                          int64_t(c.newValue("ProductImage").toBool())});
        details.run();
        // Makes the new document known to links in the same delta that still name it by its
        // provisional id.
        a.assign(Documents2Definition::LogicalName, c.newValue("DocumentId"), id);
        return refreshedDocument(db, id);
    }
    case data::ChangeStatus::Update: {
        const int32_t id = c.key("DocumentId");
        const DocumentAccess access = documentAccess(a, id);
        // A document that no longer exists passes here on purpose: requireAsRead then reports it
        // as deleted by another user, which a rights message would hide.
        if (access.exists && !access.changeable)
            refuse(format("The document %d belongs to another manufacturer", int(id)));
        requireAsRead(a, c, {{"DocumentId", id}}, [id] { return format("The document %d", int(id)); });
        const std::vector<uint8_t> content = c.newValue("FileData").toBlob();
        auto stored = db.prepare("SELECT content FROM documents WHERE id = ?");
        stored.bind(1, id);
        stored.step();
        // The file's date and checksum move only when the bytes differ, so renaming a document
        // does not make its file look new.
        if (stored.blob(0) != content) {
            db.prepare("UPDATE documents SET content = ? WHERE id = ?").bindBlob(1, content).bind(2, id).run();
            db.prepare("UPDATE document_details SET file_updated = ?, file_checksum = ? WHERE document_id = ?")
                .bind(1, now)
                .bind(2, checksumOf(content))
                .bind(3, id)
                .run();
        }
        // The type is stored with the file, not in the details, and so needs a statement of its
        // own.
        db.prepare("UPDATE documents SET type = ? WHERE id = ?")
            .bind(1, c.newValue("DocumentTypeId").toInt32())
            .bind(2, id)
            .run();
        // Neither the manufacturer nor the creator is among the columns: whoever edits a document,
        // it keeps its owner.
        auto details = db.prepare("UPDATE document_details SET category_id = ?, name = ?, file_name = ?, publish = ?, "
                                  "universal = ?, vehicle_image = ?, product_image = ?, updated_by = ?, updated = ? "
                                  "WHERE document_id = ?");
        // In the order of the SET list, with the document's id last for the WHERE clause.
        bindAll(details, {optionalInt(c.newValue("CategoryId")), fromWire(c.newValue("DocumentName").toString()),
                          fromWire(c.newValue("FileName").toString()), int64_t(c.newValue("Publish").toBool()),
                          int64_t(c.newValue("Universal").toBool()), int64_t(c.newValue("VehicleImage").toBool()),
                          int64_t(c.newValue("ProductImage").toBool()), user, now, int64_t(id)});
        details.run();
        return refreshedDocument(db, id);
    }
    case data::ChangeStatus::Delete: {
        const int32_t id = c.key("DocumentId");
        // Asked in the document step, after the links removed by this delta are gone, so those no
        // longer count as use by a product.
        const DocumentAccess access = documentAccess(a, id);
        if (!access.exists)
            return {};
        // A picture removed from a product takes its document along; when
        // other products still show the document, or it is another
        // manufacturer's, the link is what goes and the document stays.
        // Refused, the removal would fail again at every later save.
        const bool unlinked = a.unlinkedDocuments.count(id) > 0;
        // Two outcomes: a removal that follows from unlinking a picture is answered as done while
        // the document stays, any other is refused.
        if (!access.changeable) {
            if (unlinked)
                return {};
            refuse(format("The document %d belongs to another manufacturer", int(id)));
        }
        auto linked = db.prepare("SELECT product_id FROM product_documents WHERE document_id = ? LIMIT 1");
        linked.bind(1, id);
        // The first link found is enough. If this delta has removed a link, other products still
        // show the document and it is kept; if not, the user is told one product that uses it.
        if (linked.step()) {
            if (unlinked)
                return {};
            refuse(format("The document %d is still linked to the product %d", int(id), linked.int32(0)));
        }
        // Left until it is certain that the document would really go, so that a document that
        // stays is not reported as stale.
        requireAsRead(a, c, {{"DocumentId", id}}, [id] { return format("The document %d", int(id)); });
        // Before the DELETE, for the same reason as with features: the id must not be given to a
        // later document.
        keepUsedIds(db, DocumentIds);
        // The details refer to the document, so they are deleted first.
        db.prepare("DELETE FROM document_details WHERE document_id = ?").bind(1, id).run();
        db.prepare("DELETE FROM documents WHERE id = ?").bind(1, id).run();
        return {};
    }
    }
    return {};
}

// The fixed list from which table names are chosen. It is built once and lives on, so references
// and pointers to its entries stay valid, and two requests for one table lead to the same address.
const std::vector<TableSpec>& tableSpecs()
{
    // The columns follow the field definition one by one, and checkSpecs stops the start when they
    // do not. A null expression marks a field that exists on the client alone, such as
    // LocalFilePath.
    static const std::vector<TableSpec> specs = {
        {ReportManufacturerProductsDefinition::LogicalName,
         ProductTablesService,
         &ReportManufacturerProductsDefinition::Fields,
         {"ManufacturerId"},
         "FROM products p LEFT JOIN categories c ON c.id = p.category_id",
         {{"ProductId", "p.id"},
          {"PartNumber", "p.part_number"},
          {"Category", "COALESCE(c.name, '')"},
          {"Description", "p.description"},
          {"LargeDescription", "p.large_description"},
          {"Universal", "p.universal"},
          {"Image", "(p.image <> '')"},
          {"Instructions", "(p.instructions <> '')"},
          {"VehicleGuides", "p.vehicle_guides"},
          {"FitGuides", "p.fit_guides"},
          {"OrderForms", "p.order_forms"},
          {"CreateDate", "p.created"},
          {"UpdateDate", "p.updated"}},
         "p.part_number, p.id",
         restrictReport,
         nullptr},
        // The links of the one product (or accessory) drive both accessory
        // joins: left to itself the planner walked every product of the
        // manufacturer and looked for links of each, on every product shown.
        {ProductAccessoriesDefinition::LogicalName,
         ProductTablesService,
         &ProductAccessoriesDefinition::Fields,
         {"ProductId"},
         "FROM product_accessories pa CROSS JOIN products o ON o.id = pa.accessory_id "
         "CROSS JOIN manufacturers m ON m.id = o.manufacturer_id",
         {{"ProductId", "pa.product_id"},
          {"AccessoryId", "pa.accessory_id"},
          {"ManufacturerId", "o.manufacturer_id"},
          {"Manufacturer", "m.name"},
          {"PartNumber", "o.part_number"},
          {"Description", "o.description"},
          {"Required", "pa.required"},
          {"CreateDate", "pa.created"},
          {"UpdateDate", "pa.updated"}},
         "m.name, o.part_number, pa.accessory_id",
         restrictAccessories,
         applyAccessoryLink},
        {AccessoryProductsDefinition::LogicalName,
         ProductTablesService,
         &AccessoryProductsDefinition::Fields,
         {"AccessoryId"},
         "FROM product_accessories pa CROSS JOIN products o ON o.id = pa.product_id "
         "CROSS JOIN manufacturers m ON m.id = o.manufacturer_id",
         {{"ProductId", "pa.product_id"},
          {"AccessoryId", "pa.accessory_id"},
          {"ManufacturerId", "o.manufacturer_id"},
          {"Manufacturer", "m.name"},
          {"PartNumber", "o.part_number"},
          {"Description", "o.description"},
          {"Required", "pa.required"},
          {"CreateDate", "pa.created"},
          {"UpdateDate", "pa.updated"}},
         "m.name, o.part_number, pa.product_id",
         restrictAccessoryProducts,
         applyAccessoryLink},
        {ProductVehicleNotesDefinition::LogicalName,
         ProductTablesService,
         &ProductVehicleNotesDefinition::Fields,
         {"ProductId"},
         "FROM product_vehicle_notes n JOIN products p ON p.id = n.product_id JOIN vehicles v ON v.id = n.vehicle_id "
         "JOIN makes mk ON mk.id = v.make_id JOIN models md ON md.id = v.model_id "
         "JOIN body_types b ON b.id = v.body_type_id",
         {{"VehicleId", "n.vehicle_id"},
          {"ProductId", "n.product_id"},
          {"Make", "mk.name"},
          {"Model", "md.name"},
          {"Year", "v.year"},
          {"BodyType", "b.name"},
          {"TrimLevel", "v.trim"},
          {"RightHandDrive", "v.right_hand_drive"},
          {"ApplicationNotes", "n.notes"},
          {"CreateDate", "n.created"},
          {"UpdateDate", "n.updated"}},
         "mk.name, md.name, v.year DESC, n.vehicle_id",
         restrictVehicleNotes,
         applyVehicleNote},
        {ProductFeaturesDefinition::LogicalName,
         ProductTablesService,
         &ProductFeaturesDefinition::Fields,
         {},
         "FROM product_features f",
         {{"ProductFeatureId", "f.id"}, {"ProductFeature", "f.name"}},
         "f.id",
         noRestriction,
         applyFeature},
        {ProductFeatureValuesDefinition::LogicalName,
         ProductTablesService,
         &ProductFeatureValuesDefinition::Fields,
         {},
         "FROM product_feature_values fv JOIN product_features f ON f.id = fv.feature_id "
         "JOIN products p ON p.id = fv.product_id",
         {{"ProductId", "fv.product_id"},
          {"ProductFeatureId", "fv.feature_id"},
          {"ProductFeature", "f.name"},
          {"value", "fv.value"}},
         "fv.product_id, f.name, f.id",
         restrictFeatureValues,
         applyFeatureValue,
         "ProductFeatureId"},
        {ProductDocumentsDefinition::LogicalName,
         DocumentTablesService,
         &ProductDocumentsDefinition::Fields,
         {},
         "FROM product_documents pd JOIN products p ON p.id = pd.product_id",
         {{"ProductId", "pd.product_id"},
          {"DocumentId", "pd.document_id"},
          {"Order", "pd.sort_order"},
          {"CreateDate", "pd.created"},
          {"UpdateDate", "pd.updated"}},
         "pd.product_id, pd.sort_order, pd.document_id",
         restrictProductDocuments,
         applyProductDocument},
        {Documents2Definition::LogicalName,
         DocumentTablesService,
         &Documents2Definition::Fields,
         {},
         "FROM documents d JOIN document_details dd ON dd.document_id = d.id",
         {{"DocumentId", "d.id"},
          {"DocumentTypeId", "d.type"},
          {"CategoryId", "dd.category_id"},
          {"DocumentName", "dd.name"},
          {"FileName", "dd.file_name"},
          {"Publish", "dd.publish"},
          {"Universal", "dd.universal"},
          {"CreatedBy", "dd.created_by"},
          {"UpdatedBy", "dd.updated_by"},
          {"CreateDate", "d.created"},
          {"UpdateDate", "dd.updated"},
          {"FileUpdateDate", "dd.file_updated"},
          {"FileChecksum", "dd.file_checksum"},
          {"FileData", "d.content"},
          {"LocalFilePath", nullptr},
          {"LocalChecksum", nullptr},
          {"OriginalChecksum", nullptr},
          {"VehicleImage", "dd.vehicle_image"},
          {"ProductImage", "dd.product_image"}},
         "d.id",
         restrictDocuments,
         applyDocument},
    };
    return specs;
}

// Finds a table within one service, so a document table asked of the product service is unknown
// there. The service is compared as text, not by pointer.
const TableSpec& specFor(const char* service, const std::string& table)
{
    for (const TableSpec& s : tableSpecs())
        if (s.service == std::string_view(service) && data::sameName(s.name, table))
            return s;
    throw remoting::RemoteError(format("The table \"%s\" is not served by %s", table.c_str(), service));
}

// A program error, found at start: a list that does not follow its table.
void checkSpecs()
{
    // Checks the two assumptions that fetch, storedRow and addTerm make without testing: column i
    // belongs to field i, and a streamed field has an SQL expression.
    for (const TableSpec& s : tableSpecs()) {
        const data::FieldList fields = s.fields();
        // The counts are compared first, because the loop indexes the columns by the field's
        // number and runs only while ok holds.
        bool ok = int(s.columns.size()) == fields.size();
        for (int i = 0; ok && i < fields.size(); ++i)
            ok = fields[i].name == s.columns[size_t(i)].field &&
                 (s.columns[size_t(i)].sql != nullptr) == fields[i].streamed();
        if (!ok)
            throw std::logic_error(std::string("The columns of ") + s.name + " do not follow its fields");
    }
}

// ---------------------------------------------------------------------------
// GetData

void addTerm(const TableSpec& spec, const data::FieldList& fields, const data::WhereTerm& term, Fetch& f)
{
    // Turns one where term into a condition. The field name from the request serves only to find
    // the spec's own column, and the values are bound, so no text of the client reaches the SQL.
    const int p = fields.indexOf(term.field);
    // Refuses an unknown field, a field that exists on the client alone and a blob. The name is
    // cut to 64 characters so that a long one does not fill the message.
    if (p < 0 || !spec.columns[size_t(p)].sql || fields[p].type == data::FieldType::Blob)
        throw remoting::RemoteError(
            format("The table %s cannot be searched by \"%s\"", spec.name, term.field.substr(0, 64).c_str()));
    if (term.values.size() > MaxWhereValues)
        throw remoting::RemoteError(format("A where term of %s has more than %zu values", spec.name, MaxWhereValues));
    const std::string column = spec.columns[size_t(p)].sql;
    std::string in;
    bool null = false;
    std::vector<SqlValue> bound;
    for (const data::Value& v : term.values) {
        const data::Value typed = v.as(data::valueKindOf(fields[p].type));
        // SQL's IN never matches a null, so nulls are left out of the list and asked for with IS
        // NULL.
        if (typed.isNull()) {
            null = true;
            continue;
        }
        in += in.empty() ? "?" : ", ?";
        bound.push_back(sqlValueOf(fields[p].type, typed));
    }
    // A term without values matches nothing, hence the 0. The values 3, null and 7 for CategoryId
    // give "dd.category_id IN (?, ?) OR dd.category_id IS NULL", a lone null gives "0 OR
    // dd.category_id IS NULL".
    std::string condition = in.empty() ? "0" : column + " IN (" + in + ")";
    if (null)
        condition += " OR " + column + " IS NULL";
    // The parentheses keep the OR inside the term; without them it would get round the access
    // conditions joined with AND.
    f.add("(" + condition + ")", std::move(bound));
}

// Builds and runs the SELECT for one table: the spec's columns and joins, the session's
// conditions, the client's terms, then order and limit.
data::TablePacket fetch(CallContext& ctx, const TableSpec& spec, const data::RequestInfo& request)
{
    const data::FieldList fields = spec.fields();
    // An unknown parameter is an error and not ignored, since the client would otherwise take an
    // unfiltered answer for a filtered one.
    for (const data::Param& p : request.params) {
        bool known = false;
        for (const char* name : spec.params)
            known = known || data::sameName(p.name, name);
        if (!known)
            throw remoting::RemoteError(
                format("The table %s has no parameter \"%s\"", spec.name, p.name.substr(0, 64).c_str()));
    }
    if (request.where.size() > MaxWhereTerms)
        throw remoting::RemoteError(format("The request for %s has too many where terms", spec.name));

    Fetch f;
    // Runs ahead of the where terms; as all conditions are joined with AND, the client's terms can
    // narrow the session's view but not widen it.
    spec.restrict(ctx, request, f);
    for (const data::WhereTerm& term : request.where)
        addTerm(spec, fields, term, f);

    data::TablePacket packet;
    packet.tableName = spec.name;
    packet.schemaIncluded = request.includeSchema;
    // Maps the position in the SELECT to the index of the field, which is needed to read each
    // value by its type.
    std::vector<int> sent;
    std::string sql = "SELECT ";
    for (int i = 0; i < fields.size(); ++i) {
        if (!fields[i].streamed())
            continue;
        sql += (sent.empty() ? "" : ", ") + std::string(spec.columns[size_t(i)].sql);
        sent.push_back(i);
        // Without the schema the client gets just names and types, which it needs to read the
        // rows; the flags and sizes are left out.
        packet.fields.push_back(request.includeSchema ? fields[i]
                                                      : data::FieldDef{.name = fields[i].name, .type = fields[i].type});
    }
    sql += std::string(" ") + spec.from;
    // A table without conditions, as ProductFeatures is when no terms are sent, gets no WHERE at
    // all.
    for (size_t i = 0; i < f.conditions.size(); ++i)
        sql += (i ? " AND " : " WHERE ") + f.conditions[i];
    sql += std::string(" ORDER BY ") + spec.order + " LIMIT ?";
    // Added last, because the limit's placeholder is the last in the text.
    f.values.push_back(int64_t(request.maxRows));

    // With where terms the text holds a placeholder per value: used once.
    auto q = request.where.empty() ? ctx.db.prepare(sql) : ctx.db.prepareOnce(sql);
    bindAll(q, f.values);
    while (q.step()) {
        std::vector<data::Value> row;
        for (size_t c = 0; c < sent.size(); ++c)
            row.push_back(readValue(q, int(c), fields[sent[c]].type));
        packet.rows.push_back(std::move(row));
    }
    return packet;
}

// Answers one GetData call. The tables may be asked for by name alone or with full requests; when
// both are sent the requests count and the names must agree with them.
void getData(CallContext& ctx, const char* service)
{
    const auto* names = static_cast<const zrStringArray*>(ctx.call.param("TableNames").object.get());
    const remoting::BinaryStream* info = ctx.call.param("TableRequestInfo").binary.get();
    std::vector<data::RequestInfo> requests;
    // An empty stream is treated like a missing one, so the call falls back on the names, each
    // with a default request.
    if (info && !info->empty()) {
        requests = data::decodeRequests(info->bytes());
    } else if (names) {
        for (int i = 0; i < names->Count(); ++i) {
            data::RequestInfo request;
            request.tableName = names->GetItems(i);
            requests.push_back(std::move(request));
        }
    }
    // The order has to agree as well as the number. When the requests were made from the names
    // this holds by itself.
    if (names) {
        bool same = names->Count() == int(requests.size());
        for (int i = 0; same && i < names->Count(); ++i)
            same = data::sameName(names->GetItems(i), requests[size_t(i)].tableName);
        if (!same)
            throw remoting::RemoteError("The table names do not match the table requests");
    }
    if (requests.size() > MaxTablesPerRequest)
        throw remoting::RemoteError(format("A request may ask for at most %zu tables", MaxTablesPerRequest));
    std::vector<data::TablePacket> packets;
    for (size_t i = 0; i < requests.size(); ++i) {
        // Each request is compared with those before it, by the same name rule as the lookup, so
        // that the same table under a different spelling is caught too.
        for (size_t j = 0; j < i; ++j)
            if (data::sameName(requests[i].tableName, requests[j].tableName))
                throw remoting::RemoteError("The table " + requests[i].tableName + " is asked for twice");
        packets.push_back(fetch(ctx, specFor(service, requests[i].tableName), requests[i]));
    }
    // Encoded after all tables were read: an error in any of them fails the call, and no partial
    // answer is sent.
    ctx.call.result().binary = std::make_unique<remoting::BinaryStream>(data::encodeTables(packets));
}

// ---------------------------------------------------------------------------
// UpdateData

// Which changes of which table, in the order they are applied: parents
// before the rows that refer to them, removals of parents after. Removed
// features go first: a name removed and added again in one save must find
// its old row gone, and a value cannot be written for a removed feature.
struct Step {
    const char* table;
    // Writes are inserts and updates together. A table that is split needs one step of each kind,
    // so that every change is covered once.
    enum { All, Writes, Deletes } which;
};

// Every table of a service must appear here, or its changes would not be applied and updateData
// would find no answer for them.
const std::vector<Step>& stepsOf(const char* service)
{
    // Feature values come last: by then new features have their ids and removed ones are gone.
    static const std::vector<Step> products = {
        {ProductFeaturesDefinition::LogicalName, Step::Deletes},
        {ProductFeaturesDefinition::LogicalName, Step::Writes},
        {ReportManufacturerProductsDefinition::LogicalName, Step::All},
        {ProductAccessoriesDefinition::LogicalName, Step::All},
        {AccessoryProductsDefinition::LogicalName, Step::All},
        {ProductVehicleNotesDefinition::LogicalName, Step::All},
        {ProductFeatureValuesDefinition::LogicalName, Step::All},
    };
    // A new document is stored before the link to it; a document is deleted after its links, since
    // applyDocument refuses one that is still linked.
    static const std::vector<Step> documents = {
        {Documents2Definition::LogicalName, Step::Writes},
        {ProductDocumentsDefinition::LogicalName, Step::All},
        {Documents2Definition::LogicalName, Step::Deletes},
    };
    // The document steps serve any name other than the product service's; the registration below
    // passes just the two.
    return service == std::string_view(ProductTablesService) ? products : documents;
}

// Applies one change inside its own savepoint and turns whatever goes wrong with it into a result
// for its row. Exceptions of other kinds go on to the caller and fail the call.
data::RowResult applyChange(Applier& a, const TableSpec& spec, const data::DeltaTable& table,
                            const data::DeltaChange& change, const data::FieldList& fields)
{
    Database& db = a.ctx.db;
    // Starts as applied with no message; each failing path resets it.
    data::RowResult result{.recId = change.recId, .applied = true, .message = {}, .values = {}};
    // Each change stands alone: a refused one leaves nothing behind.
    db.execute("SAVEPOINT change");
    try {
        // Refused inside the try, so a change to a read-only table is answered per row like any
        // other refusal.
        if (!spec.apply)
            refuse(std::string("The table ") + spec.name + " cannot be changed");
        const Change c(spec, table, change, fields);
        // The general checks run before the table's apply, which can then rely on required values
        // and unchanged keys.
        c.checkValues(spec.changeableKey);
        result.values = spec.apply(a, c);
        db.execute("RELEASE change");
        return result;
    } catch (const StaleRow& e) {
        // StaleRow is caught ahead of its base class Refusal, which would otherwise take it and
        // lose the stored row.
        result.message = e.what();
        // Tells updateData to undo the whole delta once all changes have been tried.
        a.stale = true;
        // ROLLBACK TO undoes the work but leaves the savepoint in place; the RELEASE removes it,
        // so that the next change can open its own.
        db.execute("ROLLBACK TO change");
        db.execute("RELEASE change");
        result.applied = false;
        result.values = e.stored;
        return result;
    } catch (const Refusal& e) {
        result.message = e.what();
    } catch (const remoting::Exception& e) { // values that do not convert, among others
        result.message = e.what();
    } catch (const StorageError&) {
        // Not this change's fault: the whole update fails, and says why.
        throw;
    } catch (const DatabaseError& e) {
        // The database's own text goes to the log, while the client gets a general message that
        // shows nothing of the tables.
        std::cerr << "server: " << spec.name << ": " << e.what() << std::endl;
        result.message = "The change could not be stored";
    }
    // Shared by the three handlers above that set a message and fall through.
    db.execute("ROLLBACK TO change");
    db.execute("RELEASE change");
    result.applied = false;
    result.values.clear();
    return result;
}

// Applies one delta in three stages: everything that would make it invalid as a whole is checked
// before the first write, then the changes run in the order of stepsOf, and last the answers are
// put back into the delta's own order.
void updateData(CallContext& ctx, const char* service)
{
    // Comes before decoding, so a session without the right to edit causes no further work.
    ctx.requireEdit();
    const remoting::BinaryStream* sent = ctx.call.param("Delta").binary.get();
    const std::vector<data::DeltaTable> delta =
        sent && !sent->empty() ? data::decodeDelta(sent->bytes()) : std::vector<data::DeltaTable>{};

    // Every change is applied inside the call's write transaction: the cap
    // bounds how long one request can keep other writers waiting.
    size_t total = 0;
    for (const data::DeltaTable& table : delta)
        total += table.changes.size();
    // Counted over all tables together, so that splitting the changes among tables does not get
    // past the limit.
    if (total > ctx.config.maxChangesPerUpdate)
        throw remoting::RemoteError("The delta holds " + std::to_string(total) + " changes; this server accepts " +
                                    std::to_string(ctx.config.maxChangesPerUpdate) + " at a time");

    std::vector<const TableSpec*> specs;
    std::vector<data::FieldList> fields;
    // This list, specs and fields all run parallel to delta, with one entry per table. The answers
    // are kept by record id, because the steps may reach the rows in another order than they were
    // sent.
    std::vector<std::unordered_map<int32_t, data::RowResult>> answers(delta.size());
    for (size_t i = 0; i < delta.size(); ++i) {
        // An unknown table throws here, before anything has been written.
        specs.push_back(&specFor(service, delta[i].tableName));
        fields.push_back(specs.back()->fields());
        // Compares addresses in the fixed list, so two spellings of one table count as the same.
        for (size_t j = 0; j < i; ++j)
            if (specs[j] == specs[i])
                throw remoting::RemoteError("The table " + delta[i].tableName + " appears twice in the delta");
        std::unordered_set<int32_t> rows;
        rows.reserve(delta[i].changes.size());
        // The answers are keyed by recId: a second change of the same row would overwrite the
        // answer to the first.
        for (const data::DeltaChange& change : delta[i].changes)
            if (!rows.insert(change.recId).second)
                throw remoting::RemoteError("A row of " + delta[i].tableName + " is changed twice in the delta");
        answers[i].reserve(delta[i].changes.size());
    }

    // One Applier for all tables, since ids given in one step are looked up in a later one.
    Applier applier{ctx, {}, {}, false};
    ctx.db.execute("SAVEPOINT delta");
    // The steps are the outer loop and decide the order; how the client arranged its tables has no
    // effect on it.
    for (const Step& step : stepsOf(service)) {
        for (size_t i = 0; i < delta.size(); ++i) {
            if (!data::sameName(specs[i]->name, step.table))
                continue;
            for (const data::DeltaChange& change : delta[i].changes) {
                const bool isDelete = change.status == data::ChangeStatus::Delete;
                // For a split table each change is skipped in one step and taken in the other;
                // with All neither test applies.
                if ((step.which == Step::Writes && isDelete) || (step.which == Step::Deletes && !isDelete))
                    continue;
                answers[i][change.recId] = applyChange(applier, *specs[i], delta[i], change, fields[i]);
            }
        }
    }
    // A change to a row someone else changed meanwhile: the user decided
    // the others on what they saw, so none of them is stored. Every change
    // is still tried, so that all such rows come back at once.
    if (applier.stale) {
        // Also undoes the changes whose own savepoints were released, as those lie inside this
        // one.
        ctx.db.execute("ROLLBACK TO delta");
        // Changes refused for their own reasons keep their message and values; those that had been
        // applied are now answered as not stored, and ids given to them are taken back with the
        // rest of their values.
        for (auto& table : answers)
            for (auto& [recId, answer] : table)
                if (answer.applied)
                    answer = data::RowResult{.recId = recId,
                                             .applied = false,
                                             .message = "Not stored, as another change sent with it was made to a "
                                                        "row that another user changed meanwhile",
                                             .values = {}};
    }
    // Needed in both cases, since a rollback to the savepoint does not remove it.
    ctx.db.execute("RELEASE delta");

    data::UpdateResult result;
    for (size_t i = 0; i < delta.size(); ++i) {
        data::TableResult table{.tableName = delta[i].tableName, .rows = {}};
        // The result lists the rows as the client sent them. The lookup finds each one, because
        // every change falls into exactly one step of its table.
        for (const data::DeltaChange& change : delta[i].changes)
            table.rows.push_back(answers[i].at(change.recId));
        result.push_back(std::move(table));
    }
    ctx.call.result().binary = std::make_unique<remoting::BinaryStream>(data::encodeUpdateResult(result));
}

} // namespace

void registerDataTableService(Server& server)
{
    // Runs before anything is registered, so a spec that does not match its fields stops the
    // program at the start and not at the first request.
    checkSpecs();
    server.addSchema(DataTableSchema);
    // Both services get the same two handlers. Each handler keeps the service's name, which
    // selects its tables in specFor and its steps in stepsOf.
    for (const char* service : {ProductTablesService, DocumentTablesService}) {
        server.on(service, "GetData", [service](CallContext& ctx) { getData(ctx, service); }, SessionRule::ClientId);
        server.on(service, "UpdateData", [service](CallContext& ctx) { updateData(ctx, service); },
                  SessionRule::ClientId);
    }
}

} // namespace server
