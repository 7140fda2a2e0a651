// The product service: the operations the editor calls, over the database.
#include "ProductChecks.h"
#include "ProductFiles.h"
#include "ProductLists.h"
#include "ProductService.h"
#include "Services.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include "zrProducts_Intf.h"

#include "remoting/EncodedArray.h"
#include "remoting/Errors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

namespace server {

namespace {

// Products that lose every category land here.
constexpr int UncategorizedCategoryId = 24;

// Holds the tables and indexes the product operations read and write. Each statement can run again
// over an existing database, and changing a CREATE TABLE here does not alter a table that already
// exists. CREATE INDEX IF NOT EXISTS likewise keeps an old index of the same name, which is why an
// index with new columns takes a new name and the old one is dropped. The last index is on
// vehicle_products, so that table must exist before this text runs. The id 24 inserted here must
// stay equal to UncategorizedCategoryId.
const char* ProductSchema = R"sql(
-- The product category tree; top-level categories have parent 0.
CREATE TABLE IF NOT EXISTS categories (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO categories(id, parent_id, name, sort_order) VALUES (24, 0, 'Uncategorized', 1000);
CREATE TABLE IF NOT EXISTS products (
  id INTEGER PRIMARY KEY,
  manufacturer_id INTEGER NOT NULL REFERENCES manufacturers(id),
  category_id INTEGER NOT NULL REFERENCES categories(id),
  part_number TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  large_description TEXT NOT NULL DEFAULT '',
  application_notes TEXT NOT NULL DEFAULT '',
  link TEXT NOT NULL DEFAULT '',
  upc TEXT NOT NULL DEFAULT '',
  start_year TEXT NOT NULL DEFAULT '',
  end_year TEXT NOT NULL DEFAULT '',
  custom_category TEXT NOT NULL DEFAULT '',
  image TEXT NOT NULL DEFAULT '',
  instructions TEXT NOT NULL DEFAULT '',
  universal INTEGER NOT NULL DEFAULT 0,
  vehicle_guides INTEGER NOT NULL DEFAULT 0,
  fit_guides INTEGER NOT NULL DEFAULT 0,
  order_forms INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  dynamic_details INTEGER NOT NULL DEFAULT 0,
  on_landing INTEGER NOT NULL DEFAULT 0,
  -- Prices in ten-thousandths, exactly as the wire's Currency carries them.
  msrp_price INTEGER NOT NULL DEFAULT 0,
  map_price INTEGER NOT NULL DEFAULT 0,
  store_price INTEGER NOT NULL DEFAULT 0,
  online_price INTEGER NOT NULL DEFAULT 0,
  special_price INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL,
  updated TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0
);
-- A manufacturer's list in its order; the list's child rows find their
-- products in the index alone, without reading the products' rows.
DROP INDEX IF EXISTS products_by_manufacturer;
CREATE INDEX IF NOT EXISTS products_listed ON products(manufacturer_id, part_number, id, deleted, category_id);
-- The part-number search ignores letter case; the index serves ASCII text.
DROP INDEX IF EXISTS products_by_part_number;
CREATE INDEX IF NOT EXISTS products_by_part_number_nocase ON products(part_number COLLATE NOCASE);
-- Every category a product is listed in, its primary one included.
CREATE TABLE IF NOT EXISTS product_categories (
  product_id INTEGER NOT NULL REFERENCES products(id),
  category_id INTEGER NOT NULL REFERENCES categories(id),
  PRIMARY KEY (product_id, category_id)
);
CREATE INDEX IF NOT EXISTS product_categories_by_category ON product_categories(category_id);
CREATE TABLE IF NOT EXISTS size_types (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS size_type_values (
  size_type_id INTEGER NOT NULL REFERENCES size_types(id),
  position INTEGER NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (size_type_id, position)
);
-- Removed sizes stay, marked deleted; rows keep the order they were sent in.
CREATE TABLE IF NOT EXISTS product_sizes (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id),
  size_type TEXT NOT NULL,
  size TEXT NOT NULL,
  depth REAL NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0
);
-- A product's sizes in their order; a list reads them from the index alone.
DROP INDEX IF EXISTS product_sizes_by_product;
CREATE INDEX IF NOT EXISTS product_sizes_listed ON product_sizes(product_id, id, size_type, size, depth, deleted);
-- The vehicle search by sizes starts from the size, not from every fit.
CREATE INDEX IF NOT EXISTS product_sizes_by_size ON product_sizes(size_type, size);
CREATE TABLE IF NOT EXISTS product_specs (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id),
  spec TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0
);
-- A product's specifications in their order: a list reads them from the
-- index alone, without sorting each product's anew.
DROP INDEX IF EXISTS product_specs_by_product;
DROP INDEX IF EXISTS product_specs_in_order;
CREATE INDEX IF NOT EXISTS product_specs_listed ON product_specs(product_id, sort_order, id, spec);
CREATE TABLE IF NOT EXISTS product_attribute_values (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id),
  attribute_id INTEGER NOT NULL,
  value TEXT NOT NULL DEFAULT '',
  any_value INTEGER NOT NULL DEFAULT 0
);
-- A product's values in their order; a list reads them from the index alone.
DROP INDEX IF EXISTS product_attribute_values_by_product;
CREATE INDEX IF NOT EXISTS product_attribute_values_listed
  ON product_attribute_values(product_id, id, attribute_id, value, any_value);
CREATE INDEX IF NOT EXISTS product_attribute_values_by_attribute ON product_attribute_values(attribute_id);
CREATE TABLE IF NOT EXISTS product_wires (
  id INTEGER PRIMARY KEY,
  product_id INTEGER NOT NULL REFERENCES products(id),
  description TEXT NOT NULL DEFAULT '',
  attribute_category_id INTEGER NOT NULL DEFAULT 0,
  attribute_group_id INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS product_wires_by_product ON product_wires(product_id);
CREATE INDEX IF NOT EXISTS vehicle_products_by_product ON vehicle_products(product_id);
)sql";

// ---------------------------------------------------------------------------
// Rights

bool maySee(const CallContext& ctx, int manufacturerId)
{
    // Answers instead of faulting, so that getProduct can reply with an empty product when the
    // caller has no right to the one asked for.
    return ctx.session.seesAllManufacturers() || manufacturerId == ctx.session.manufacturerId;
}

// ---------------------------------------------------------------------------
// Reading products

// Column order of ProductColumns.
enum ProductColumn {
    // Each value is a column's position in the SELECT: cId is 0, cPartNumber is 4 and cUpc is 28.
    // A new column has to go into the same place here and in the column text, or the fields after
    // it are read from the wrong columns. The prices stand in another order here (online before
    // store) than in bindTexts.
    cId, cCategory, cManufacturer, cManufacturerName, cPartNumber, cDescription, cCreated, cUpdated, cLink,
    cImage, cInstructions, cUniversal, cNotes, cVehicleGuides, cFitGuides, cLargeDescription, cStartYear,
    cEndYear, cActive, cDynamic, cMsrp, cMap, cOnline, cStore, cSpecial, cOrderForms, cOnLanding,
    cCustomCategory, cUpc
};

// A macro, so that its text joins the literals around it at compile time and both column lists
// below stay alike from the part number on. The space at the end separates it from FROM.
#define PRODUCT_COLUMNS_AFTER_NAME                                                                              \
    "p.part_number, p.description, p.created, p.updated, "                                                      \
    "p.link, p.image, p.instructions, p.universal, p.application_notes, p.vehicle_guides, p.fit_guides, "       \
    "p.large_description, p.start_year, p.end_year, p.active, p.dynamic_details, p.msrp_price, p.map_price, "   \
    "p.online_price, p.store_price, p.special_price, p.order_forms, p.on_landing, p.custom_category, p.upc "

// The inner join leaves out a product whose manufacturer has no row. A query appends its WHERE
// straight after this text, which therefore ends in a space.
constexpr const char* ProductColumns = "SELECT p.id, p.category_id, p.manufacturer_id, m.name, " PRODUCT_COLUMNS_AFTER_NAME
                                       "FROM products p JOIN manufacturers m ON m.id = p.manufacturer_id ";
// The same columns for a list of one manufacturer's products, whose name is
// read once for the whole list rather than looked up for every product.
constexpr const char* OneManufacturerColumns =
    "SELECT p.id, p.category_id, p.manufacturer_id, '', " PRODUCT_COLUMNS_AFTER_NAME "FROM products p ";
#undef PRODUCT_COLUMNS_AFTER_NAME

// The id settles the order among equal part numbers, so no two products share a place. The batches
// of readProductList depend on that: they continue from a pair of part number and id.
constexpr const char* ListOrder = " ORDER BY p.part_number, p.id";

// Fills the fields that the product records here have in common, from a row laid out as
// ProductColumn says. It reads the current row and does not step, so the caller must have stepped
// to one.
void readProduct5(const Statement& q, zrProduct5& p)
{
    p.setProductID(q.int32(cId));
    p.setCategoryID(q.int32(cCategory));
    p.setManufacturerID(q.int32(cManufacturer));
    p.setManufacturer(toWire(q.textView(cManufacturerName)));
    p.setPartNumber(toWire(q.textView(cPartNumber)));
    p.setDescription(toWire(q.textView(cDescription)));
    p.setCreateDate(q.text(cCreated));
    // Handed over as it is stored, because the editor sends it back and setProduct has
    // requireUnchangedSince compare it with the stored date.
    p.setUpdatedate(q.text(cUpdated));
    p.setLink(toWire(q.textView(cLink)));
    p.setImage(toWire(q.textView(cImage)));
    p.setInstructions(toWire(q.textView(cInstructions)));
    p.setUniversal(q.boolean(cUniversal));
    p.setApplicationNotes(toWire(q.textView(cNotes)));
    p.setVehicleGuides(q.boolean(cVehicleGuides));
    p.setFitGuides(q.boolean(cFitGuides));
}

// Binds a product query's parameters; the same parameters serve the child
// tables' queries, which select their products with the same condition.
using Binder = std::function<void(Statement&)>;

// The products of a list in its order, for the child rows to find their
// product: they come in the same order, so the search only moves forward.
// The ids are kept beside the products, so that the search reads no product.
template <class P>
class ListedProducts {
public:
    // Keeps a plain pointer and owns nothing: the product must stay alive at the same address
    // until its child rows are read. Moving the unique_ptr that holds it does not move the
    // product.
    void add(P& p) { list_.emplace_back(p.ProductID(), &p); }
    bool empty() const { return list_.empty(); }
    size_t size() const { return list_.size(); }
    // Goes back to the front of the list for the next child table, whose rows begin with the first
    // product again. A map already built is kept and goes on serving.
    void restart() { at_ = 0; }
    void clear()
    {
        list_.clear();
        byId_.clear();
        at_ = 0;
    }
    // Searches from the product found last, as several rows may belong to it. With the ids 7, 3, 9
    // and rows for 7, 7, 9, the position stays at 0 and then moves to 2. A row for 3 after that is
    // not found ahead, so the map is built and answers from then on. An id that is not in the list
    // gives null.
    P* find(int id)
    {
        if (byId_.empty()) {
            size_t i = at_;
            while (i < list_.size() && list_[i].first != id)
                ++i;
            // The position moves only on a hit. A product without child rows is simply stepped
            // over.
            if (i < list_.size()) {
                at_ = i;
                return list_[i].second;
            }
            // Out of order after all: look every row up from now on.
            for (const auto& [productId, p] : list_)
                byId_.emplace(productId, p);
        }
        const auto it = byId_.find(id);
        return it == byId_.end() ? nullptr : it->second;
    }

private:
    // The ids and products in the order they were added, which should be the order of the child
    // queries.
    std::vector<std::pair<int, P*>> list_;
    size_t at_ = 0;
    // Stays empty until a forward search fails; being filled is what switches find to look-ups.
    std::unordered_map<int, P*> byId_;
};

// One child table's rows for every product that `where` selects, in the
// list's `order` (empty: any), each product's rows in `childOrder`: one
// statement for the whole list, not one per product.
template <class P>
Statement childRows(Database& db, const char* columns, const char* table, const char* childOrder,
                    std::string_view where, std::string_view order, const Binder& bind, ListedProducts<P>& products)
{
    // The products drive the join, so their rows come in the list's order
    // without sorting them all again.
    auto q = db.prepare(std::string("SELECT x.product_id, ") + columns + " FROM products p CROSS JOIN " + table +
                        " x ON x.product_id = p.id " + std::string(where) +
                        (order.empty() ? std::string(" ORDER BY ") : std::string(order) + ", ") + childOrder);
    // The child query repeats the product query's condition, so its parameters carry the same
    // numbers and the same binder fits both.
    bind(q);
    // The child table read before left the position near the end of the list. Without going back,
    // the first row of this one would miss and turn every later search into a map look-up.
    products.restart();
    return q;
}

// Stands apart from readChildren9 because getUnmatchedManufacturerProducts wants the sizes without
// the other child rows. Sizes marked deleted are read too and carry their mark.
template <class P>
void readSizes(Database& db, std::string_view where, std::string_view order, const Binder& bind,
               ListedProducts<P>& products)
{
    // With ListOrder the statement ends in "ORDER BY p.part_number, p.id, x.id"; with an empty
    // order it ends in "ORDER BY x.id".
    auto q = childRows(db, "x.size_type, x.size, x.depth, x.deleted", "product_sizes", "x.id", where, order, bind,
                       products);
    while (q.step()) {
        // childRows puts the product id in column 0, so the columns named in the call start at 1.
        P* p = products.find(q.int32(0));
        if (!p)
            continue;
        auto* s = p->Sizes()->AddNew();
        s->setSizeType(toWire(q.textView(1)));
        s->setSize(toWire(q.textView(2)));
        s->setDepth(q.real(3));
        s->setDeleted(q.boolean(4));
    }
}

// Runs four queries one after the other, each walking the same list of products from its start.
// The products must already be in the list, and the condition, order and binder must select the
// same ones.
template <class P>
void readChildren9(Database& db, std::string_view where, std::string_view order, const Binder& bind,
                   ListedProducts<P>& products)
{
    readSizes(db, where, order, bind, products);
    auto categories =
        childRows(db, "x.category_id", "product_categories", "x.category_id", where, order, bind, products);
    while (categories.step())
        if (P* p = products.find(categories.int32(0)))
            p->CategoryIds()->Add(categories.int32(1));
    // The sort order is set by the user and may repeat, so the id decides between lines with the
    // same number.
    auto specs = childRows(db, "x.id, x.spec, x.sort_order", "product_specs", "x.sort_order, x.id", where, order,
                           bind, products);
    while (specs.step()) {
        P* p = products.find(specs.int32(0));
        if (!p)
            continue;
        auto* s = p->Specs()->AddNew();
        s->setProductSpecId(specs.int32(1));
        s->setProductSpec(toWire(specs.textView(2)));
        s->setOrder(specs.int32(3));
    }
    auto values = childRows(db, "x.attribute_id, x.value, x.any_value", "product_attribute_values", "x.id", where,
                            order, bind, products);
    while (values.step()) {
        P* p = products.find(values.int32(0));
        if (!p)
            continue;
        auto* v = p->AttributeValues()->AddNew();
        v->setAttributeId(values.int32(1));
        v->setAttributeValue(toWire(values.textView(2)));
        v->setAnyValue(values.boolean(3));
    }
}

// The product's own columns; its child rows come separately.
void readProduct9(const Statement& q, zrProduct9& p)
{
    // The fields of the smaller record come from the same row, so one query serves both record
    // types.
    readProduct5(q, p);
    // Called for its effect on the record, as are the other accessors whose result is dropped
    // here: a product with no child rows then still carries the list, empty.
    p.Sizes();
    p.CategoryIds();
    p.DeletedCategoryIds(); // sent empty: removals are applied, not kept
    p.setDynamicProductDetails(q.boolean(cDynamic));
    p.Specs();
    p.setLargeDescription(toWire(q.textView(cLargeDescription)));
    p.setStartYear(toWire(q.textView(cStartYear)));
    p.setEndYear(toWire(q.textView(cEndYear)));
    p.setActive(q.boolean(cActive));

    // Prices stay whole numbers of ten-thousandths from the database to the record: 19.99 is
    // stored as 199900. Going through a floating-point value could change the last digit.
    p.setMSRPPrice(remoting::Currency::fromRaw(q.integer(cMsrp)));
    p.setMAPPrice(remoting::Currency::fromRaw(q.integer(cMap)));
    p.setOnlinePrice(remoting::Currency::fromRaw(q.integer(cOnline)));
    p.setStorePrice(remoting::Currency::fromRaw(q.integer(cStore)));
    p.setSpecialPrice(remoting::Currency::fromRaw(q.integer(cSpecial)));
    p.setOrderForms(q.boolean(cOrderForms));
    p.AttributeValues();
}

// readProducts and readProductList call readProductRow for their record type P, and the overload
// decides which further columns are read.
void readProductRow(const Statement& q, zrProduct10& p)
{
    readProduct9(q, p);
    p.setOnLanding(q.boolean(cOnLanding));
}

// Reads what the overload above reads and adds the custom category and the UPC. The list of
// features is touched but gets no rows from any query here.
void readProductRow(const Statement& q, zrProduct13& p)
{
    readProduct9(q, p);
    p.setOnLanding(q.boolean(cOnLanding));
    p.setCustomCategory(toWire(q.textView(cCustomCategory)));
    p.ProductFeatures();
    p.setUPC(toWire(q.textView(cUpc)));
}

// The products `where` selects (over products p, parameters bound by
// `bind`), in `order`, each handed to `add` with its child rows: five
// statements for the whole list, however long it is.
template <class P, class Add>
void readProducts(Database& db, std::string_view where, std::string_view order, const Binder& bind, Add add)
{
    // The texts are joined as they are, so `order` must bring its own leading space, as ListOrder
    // does.
    auto q = db.prepare(std::string(ProductColumns) + std::string(where) + std::string(order));
    bind(q);
    ListedProducts<P> products;
    while (q.step()) {
        auto p = std::make_unique<P>();
        readProductRow(q, *p);
        // Listed before it is handed over, since the unique_ptr is empty afterwards. The list
        // points at the product itself, which stays where it is.
        products.add(*p);
        // The product has no child rows yet at this point. `add` must keep it alive until
        // readProducts returns, as the rows are filled in below through the listed pointer.
        add(std::move(p));
    }
    if (!products.empty())
        readChildren9(db, where, order, bind, products);
}

// A list in list order, read a batch of products at a time, each batch's
// child rows right after it: what is read and built stays in the
// processor's caches however long the list is. Each batch continues after
// the previous batch's last product (part number, id); the child queries
// take the products up to the batch's last one. One statement per table
// per batch, the same prepared statements for every batch. The batches see
// one state of the database inside the call's transaction. `where` uses
// parameters below 21.
constexpr const char* AfterPrevious = " AND (p.part_number, p.id) > (?21, ?22)";
// Bounds the child queries by the batch's last product. A LIMIT could not do that, as it would
// count child rows and not products.
constexpr const char* UpToLast = " AND (p.part_number, p.id) <= (?23, ?24)";
// Ends a part of the list, in the product query alone; the child queries stop at the batch's last
// product, which never lies beyond this end. Pairs compare by part number first and then by id:
// ('A1', 9) comes before ('B0', 2).
constexpr const char* UpToEnd = " AND (p.part_number, p.id) <= (?26, ?27)";

// Where a product stands in list order.
struct ListKey {
    // The part number as it is stored, not in the wire's text, since SQL compares it with the
    // column.
    std::string part;
    // Tells products with the same part number apart.
    int64_t id = 0;
};

// `where` selects products of one manufacturer only, whose name (in the
// wire's text) every product gets. Each product goes to `add` once its
// batch's child rows are read. With `after`, the list starts after that
// product; with `upTo`, it ends with that one.
template <class P, class Add>
void readProductList(Database& db, std::string_view where, const Binder& bind, const std::string& manufacturer,
                     size_t batch, const ListKey* after, const ListKey* upTo, Add add)
{
    // With a batch of 0 the LIMIT would return no row, and the list would end empty at once.
    batch = std::max<size_t>(batch, 1);
    const std::string end = upTo ? UpToEnd : "";
    // The first batch has a lower bound only when the list starts after a given product; the later
    // ones continue after the batch before them and have it in any case.
    const std::string firstWhere = std::string(where) + (after ? AfterPrevious : "");
    const std::string nextWhere = std::string(where) + AfterPrevious;
    // Parameter 25 is the size of the batch. The parameters from 21 up belong to this function, so
    // those of `where` have to stay below them.
    const std::string firstRows = std::string(OneManufacturerColumns) + firstWhere + end + ListOrder + " LIMIT ?25";
    const std::string nextRows = std::string(OneManufacturerColumns) + nextWhere + end + ListOrder + " LIMIT ?25";
    const std::string firstChildren = firstWhere + UpToLast;
    const std::string nextChildren = nextWhere + UpToLast;

    ListedProducts<P> products;
    std::vector<std::unique_ptr<P>> made;
    // The key of the last product read so far, which moves on with each row. It starts at the
    // product the list begins after.
    std::string lastPart = after ? after->part : std::string();
    int64_t lastId = after ? after->id : 0;
    for (bool first = true;; first = false) {
        auto q = db.prepare(first ? firstRows : nextRows);
        bind(q);
        // True when the statement carries the lower bound, which is so for each batch but a first
        // one without `after`. The child queries of the batch go by the same flag.
        const bool continues = !first || after;
        if (continues)
            q.bind(21, lastPart).bind(22, lastId);
        q.bind(25, int64_t(batch));
        if (upTo)
            q.bind(26, upTo->part).bind(27, upTo->id);
        // The row loop overwrites the last key, while the child queries still need the bound this
        // batch started from, so it is copied first.
        const std::string previousPart = lastPart;
        const int64_t previousId = lastId;
        // The pointers of the batch before may lead to products that `add` has already freed, so
        // they go before new ones are listed.
        products.clear();
        while (q.step()) {
            auto p = std::make_unique<P>();
            readProductRow(q, *p);
            // Replaces the empty text that OneManufacturerColumns selects in place of the name.
            p->setManufacturer(manufacturer);
            // Copied out of the row, because the view does not outlive the next step of the query.
            lastPart.assign(q.textView(cPartNumber));
            lastId = q.integer(cId);
            products.add(*p);
            made.push_back(std::move(p));
        }
        if (products.empty())
            return;
        // The child queries get the parameters of `where` and both ends of the batch. The binder
        // refers to this round's variables and must not be kept beyond it.
        const Binder bindBatch = [&](Statement& c) {
            bind(c);
            if (continues)
                c.bind(21, previousPart).bind(22, previousId);
            c.bind(23, lastPart).bind(24, lastId);
        };
        readChildren9(db, first ? firstChildren : nextChildren, ListOrder, bindBatch, products);
        // Handed over only now, with the child rows filled in, so `add` may encode a product and
        // drop it straight away.
        for (auto& p : made)
            add(std::move(p));
        made.clear();
        // A batch that is not full was the last. With batches of 500, a list of 1200 takes rounds
        // of 500, 500 and 200; a list of 1000 takes a third round that finds nothing and returns
        // above. Only the count is used here, as the listed products may be gone.
        if (products.size() < batch)
            return;
    }
}

} // namespace

// Answers null when no product has the id. A product marked deleted is loaded as well, and the
// caller's rights are not looked at, so that is left to the callers.
std::unique_ptr<zrProduct13> loadProduct13(Database& db, int productId)
{
    std::unique_ptr<zrProduct13> found;
    readProducts<zrProduct13>(
        db, "WHERE p.id = ?1", "", [&](Statement& q) { q.bind(1, productId); },
        [&](std::unique_ptr<zrProduct13> p) { found = std::move(p); });
    return found;
}

namespace {

// Runs a product query whose parameters the caller bound and lists the rows.
std::unique_ptr<zrProduct5Array> listProduct5(Statement& q)
{
    // Each row becomes one record without child rows. The query must select ProductColumns, and no
    // row gives an empty list, not null.
    auto list = std::make_unique<zrProduct5Array>();
    while (q.step())
        readProduct5(q, *list->AddNew());
    return list;
}

// ---------------------------------------------------------------------------
// Writing products

struct SizeKey {
    // What makes two sizes the same for writeSizes: type, size and depth, compared exactly. The
    // deleted mark is left out, so that a size sent both ways counts as one.
    std::string type, size;
    double depth;
    bool operator<(const SizeKey& o) const { return std::tie(type, size, depth) < std::tie(o.type, o.size, o.depth); }
};

// The editor sends the whole list: the sizes it had, marked deleted, then the
// current ones. An empty list means the caller did not touch the sizes.
void writeSizes(Database& db, int productId, const zrProductSizeArray* sizes)
{
    // Deleting the last size still sends it, marked deleted, so an empty list never stands for
    // "remove them all".
    if (!sizes || sizes->Count() == 0)
        return;
    // Three passes share `seen`, and the first to name a size decides its state: current sizes
    // sent, then stored ones, then sizes sent as deleted. Say A is sent deleted and again current
    // and B deleted, while A and C are stored. Then A is written as current, and C and B as
    // deleted.
    std::vector<SizeKey> active, removed;
    std::set<SizeKey> seen;
    for (const zrProductSize* s : *sizes) {
        if (!s || s->Deleted())
            continue;
        SizeKey key{fromWire(s->SizeType()), fromWire(s->Size()), s->Depth()};
        if (seen.insert(key).second)
            active.push_back(key);
    }
    // Must run before the rows are deleted below. A stored size that the caller no longer sends as
    // current is kept as a removed one, so none vanishes from the table.
    auto stored = db.prepare("SELECT size_type, size, depth FROM product_sizes WHERE product_id = ? ORDER BY id");
    stored.bind(1, productId);
    while (stored.step()) {
        SizeKey key{stored.text(0), stored.text(1), stored.real(2)};
        if (seen.insert(key).second)
            removed.push_back(key);
    }
    for (const zrProductSize* s : *sizes) {
        if (!s || !s->Deleted())
            continue;
        SizeKey key{fromWire(s->SizeType()), fromWire(s->Size()), s->Depth()};
        if (seen.insert(key).second)
            removed.push_back(key);
    }
    // The rows are written anew, the current sizes first. Their new ids rise in that order, and
    // readSizes sorts by id.
    db.prepare("DELETE FROM product_sizes WHERE product_id = ?").bind(1, productId).run();
    auto insert = db.prepare("INSERT INTO product_sizes(product_id, size_type, size, depth, deleted) VALUES (?, ?, ?, ?, ?)");
    auto add = [&](const SizeKey& k, bool deleted) {
        // The statement is used for one size after another and has to be reset before it takes new
        // values.
        insert.reset();
        insert.bind(1, productId).bind(2, k.type).bind(3, k.size).bind(4, k.depth).bind(5, deleted).run();
    };
    for (const auto& k : active)
        add(k, false);
    for (const auto& k : removed)
        add(k, true);
}

// Lines with an id are the stored ones: changed, or removed when marked
// deleted; lines without one are new. Lines not sent stay as they are.
void writeSpecs(Database& db, int productId, const zrProductSpecArray* specs)
{
    // Null and an empty list both leave the stored lines as they are, since each change here needs
    // a line that names it.
    if (!specs)
        return;
    for (const zrProductSpec* s : *specs) {
        if (!s)
            continue;
        if (s->Deleted()) {
            // A line deleted before it was ever stored has no id and needs no work. The product's
            // id is part of the condition, so that the id of another product's line removes
            // nothing.
            if (s->ProductSpecId() > 0)
                db.prepare("DELETE FROM product_specs WHERE id = ? AND product_id = ?")
                    .bind(1, s->ProductSpecId())
                    .bind(2, productId)
                    .run();
            continue;
        }
        if (s->ProductSpecId() > 0) {
            db.prepare("UPDATE product_specs SET spec = ?, sort_order = ? WHERE id = ? AND product_id = ?")
                .bind(1, fromWire(s->ProductSpec()))
                .bind(2, s->Order())
                .bind(3, s->ProductSpecId())
                .bind(4, productId)
                .run();
            // SQLite counts a matched row as changed even when its values stay the same, so 0
            // means the product has no line with that id. The line is then added below as a new
            // one and gets a new id.
            if (db.changes() > 0)
                continue;
        }
        db.prepare("INSERT INTO product_specs(product_id, spec, sort_order) VALUES (?, ?, ?)")
            .bind(1, productId)
            .bind(2, fromWire(s->ProductSpec()))
            .bind(3, s->Order())
            .run();
    }
}

// Sent like the sizes: an empty list leaves the values alone, otherwise the
// entries not marked deleted are the product's values.
void writeAttributeValues(Database& db, int productId, const zrProductAttributeValueArray* values)
{
    // Sending entries that are all marked deleted is how a caller empties the values; an empty
    // list changes nothing.
    if (!values || values->Count() == 0)
        return;
    // Unlike removed sizes, removed values leave no row behind. What is stored afterwards are the
    // entries sent unmarked, in the order they were sent, as the reading query sorts by id.
    db.prepare("DELETE FROM product_attribute_values WHERE product_id = ?").bind(1, productId).run();
    std::set<std::tuple<int, std::string, bool>> seen;
    for (const zrProductAttributeValue* v : *values) {
        if (!v || v->Deleted())
            continue;
        std::string value = fromWire(v->AttributeValue());
        // An entry sent twice with the same attribute, value and any-value flag is stored once;
        // the same attribute with two different values gives two rows.
        if (!seen.insert({v->AttributeId(), value, v->AnyValue()}).second)
            continue;
        db.prepare("INSERT INTO product_attribute_values(product_id, attribute_id, value, any_value) VALUES (?, ?, ?, ?)")
            .bind(1, productId)
            .bind(2, v->AttributeId())
            .bind(3, value)
            .bind(4, v->AnyValue())
            .run();
    }
}

// Adds the categories, takes the removed ones away and keeps the primary
// category among the product's categories.
void writeCategories(Database& db, int productId, int primary, const std::vector<int>& added, std::vector<int> gone)
{
    // The lists may be as long as a request: the removed ids are kept
    // sorted, each category is stored once, and only the categories the
    // product has are taken away.
    std::sort(gone.begin(), gone.end());
    // The binary search needs the sorted list from above. A category that is both added and
    // removed counts as removed, since each choice below asks this first.
    const auto isGone = [&](int id) { return std::binary_search(gone.begin(), gone.end(), id); };
    std::set<int> stored;
    // Ids of 0 or less mean no category and are passed over. An id goes through requireCategory
    // before its row is written, and a repeated one costs neither a check nor a statement.
    const auto store = [&](int id) {
        if (id <= 0 || isGone(id) || stored.count(id))
            return;
        requireCategory(db, id);
        db.prepare("INSERT OR IGNORE INTO product_categories(product_id, category_id) VALUES (?, ?)")
            .bind(1, productId)
            .bind(2, id)
            .run();
        stored.insert(id);
    };
    // Stored first, ahead of the others, so that for a new product it has the earliest row.
    store(primary);
    for (int id : added)
        store(id);
    std::vector<int> held;
    auto has = db.prepare("SELECT category_id FROM product_categories WHERE product_id = ?");
    has.bind(1, productId);
    while (has.step())
        held.push_back(has.int32(0));
    // The ids were collected and the query is closed before rows are deleted, as the deletes
    // change the table it was reading.
    has.reset();
    for (int id : held)
        if (isGone(id))
            db.prepare("DELETE FROM product_categories WHERE product_id = ? AND category_id = ?")
                .bind(1, productId)
                .bind(2, id)
                .run();

    // The primary category must be one the product keeps. With primary 5, added 7 and 9, and
    // removed 5 and 7, the choice falls on 9.
    if (primary <= 0 || isGone(primary)) {
        primary = 0;
        for (int id : added)
            if (id > 0 && !isGone(id)) {
                primary = id;
                break;
            }
    }
    // Nothing that was sent can be the primary category, so the product's earliest remaining one
    // becomes it, or the uncategorized one when none is left. In that last case the insert below
    // gives the product its row, even if 24 was among the removed ids.
    if (primary <= 0) {
        auto first = db.prepare("SELECT category_id FROM product_categories WHERE product_id = ? ORDER BY rowid LIMIT 1");
        first.bind(1, productId);
        primary = first.step() ? first.int32(0) : UncategorizedCategoryId;
        db.prepare("INSERT OR IGNORE INTO product_categories(product_id, category_id) VALUES (?, ?)")
            .bind(1, productId)
            .bind(2, primary)
            .run();
    }
    // Written last, when the choice is settled, so that the product's own column names a category
    // that product_categories also lists for it.
    db.prepare("UPDATE products SET category_id = ? WHERE id = ?").bind(1, primary).bind(2, productId).run();
}

// The match is exact, so part numbers that differ in letter case may stand side by side. Deleted
// products do not count, which frees their part numbers for use again.
void requireUniquePartNumber(Database& db, int manufacturerId, const std::string& partNumber, int productId)
{
    if (blank(partNumber))
        throw remoting::RemoteError("A product needs a part number");
    auto q = db.prepare("SELECT id FROM products WHERE manufacturer_id = ? AND part_number = ? AND deleted = 0 AND id <> ?");
    // The product being saved is left out of the search, or saving it unchanged would find itself.
    // A new product passes 0, which leaves out none.
    q.bind(1, manufacturerId).bind(2, partNumber).bind(3, productId);
    if (q.step())
        throw remoting::RemoteError("The manufacturer already has a product with the part number " + toWire(partNumber));
}

// Binds twenty values in a row from `first` on, flags and prices as well as texts: parameters 4 to
// 23 in insertProduct and 2 to 21 in updateProduct. Both statements must name their columns in
// exactly this order. The file names are not among them, as storeFiles writes those.
void bindTexts(Statement& s, int first, const zrProduct13& p)
{
    s.bind(first, fromWire(p.Description()))
        .bind(first + 1, fromWire(p.LargeDescription()))
        .bind(first + 2, fromWire(p.ApplicationNotes()))
        .bind(first + 3, fromWire(p.Link()))
        .bind(first + 4, fromWire(p.UPC()))
        .bind(first + 5, fromWire(p.StartYear()))
        .bind(first + 6, fromWire(p.EndYear()))
        .bind(first + 7, fromWire(p.CustomCategory()))
        .bind(first + 8, p.Universal())
        .bind(first + 9, p.VehicleGuides())
        .bind(first + 10, p.FitGuides())
        .bind(first + 11, p.OrderForms())
        .bind(first + 12, p.Active())
        .bind(first + 13, p.DynamicProductDetails())
        .bind(first + 14, p.OnLanding())
        .bind(first + 15, p.MSRPPrice().raw)
        .bind(first + 16, p.MAPPrice().raw)
        .bind(first + 17, p.StorePrice().raw)
        .bind(first + 18, p.OnlinePrice().raw)
        .bind(first + 19, p.SpecialPrice().raw);
}

} // namespace

// Adds a product with its categories, sizes, specifications and attribute values and answers its
// new id. It serves addProduct and the imports alike. The caller has to settle the manufacturer
// and the caller's rights before, as neither is checked here.
int insertProduct(Database& db, int manufacturerId, const zrProduct13& p, const std::string& created)
{
    const std::string partNumber = fromWire(p.PartNumber());
    requireUniquePartNumber(db, manufacturerId, partNumber, 0);
    auto insert = db.prepare(
        "INSERT INTO products(manufacturer_id, category_id, part_number, description, large_description, "
        "application_notes, link, upc, start_year, end_year, custom_category, universal, vehicle_guides, fit_guides, "
        "order_forms, active, dynamic_details, on_landing, msrp_price, map_price, store_price, online_price, "
        "special_price, created, updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)");
    // The category column may not be null, so the row starts as uncategorized until
    // writeCategories has chosen the primary category.
    insert.bind(1, manufacturerId).bind(2, UncategorizedCategoryId).bind(3, partNumber);
    bindTexts(insert, 4, p);
    // A new product has the same creation and update date.
    insert.bind(24, created).bind(25, created).run();
    // Read before the child rows are written, because each of their inserts would replace the last
    // inserted id.
    const int id = int(db.lastInsertId());
    writeCategories(db, id, p.CategoryID(), integers(p.CategoryIds()), integers(p.DeletedCategoryIds()));
    writeSizes(db, id, p.Sizes());
    writeSpecs(db, id, p.Specs());
    writeAttributeValues(db, id, p.AttributeValues());
    return id;
}

namespace {

// Overwrites the product's own columns with the record's values, empty ones included, and then
// brings the child tables in line. The manufacturer, the creation date and the file names keep
// their stored values.
void updateProduct(Database& db, int productId, int manufacturerId, const zrProduct13& p)
{
    const std::string partNumber = fromWire(p.PartNumber());
    requireUniquePartNumber(db, manufacturerId, partNumber, productId);
    // SQLite numbers the plain question marks 1 to 21 in the order they stand, so the update date
    // can name 22 and the id 23. A column added to the list shifts those two and the numbers bound
    // below.
    auto update = db.prepare(
        "UPDATE products SET part_number = ?, description = ?, large_description = ?, application_notes = ?, "
        "link = ?, upc = ?, start_year = ?, end_year = ?, custom_category = ?, universal = ?, vehicle_guides = ?, "
        "fit_guides = ?, order_forms = ?, active = ?, dynamic_details = ?, on_landing = ?, msrp_price = ?, "
        "map_price = ?, store_price = ?, online_price = ?, special_price = ?, updated = " + laterUpdated(22) +
        " WHERE id = ?23");
    update.bind(1, partNumber);
    bindTexts(update, 2, p);
    update.bind(22, nowText()).bind(23, productId).run();

    // A record without a category keeps the primary one it has. With a stored category 5 and 0
    // sent, 5 is passed on, and it still gives way if it is among the removed ones.
    auto stored = db.prepare("SELECT category_id FROM products WHERE id = ?");
    stored.bind(1, productId);
    stored.step();
    const int primary = p.CategoryID() > 0 ? p.CategoryID() : stored.int32(0);
    writeCategories(db, productId, primary, integers(p.CategoryIds()), integers(p.DeletedCategoryIds()));
    writeSizes(db, productId, p.Sizes());
    writeSpecs(db, productId, p.Specs());
    writeAttributeValues(db, productId, p.AttributeValues());
}

// The product's row stays and is marked deleted; the queries that list products leave such rows
// out.
void deleteProduct(CallContext& ctx, int productId)
{
    const auto owner = findProduct(ctx.db, productId);
    if (!owner)
        return; // nothing to delete
    // Comes before the look at the deleted mark, so the right to the manufacturer is needed even
    // when the product is already deleted.
    ctx.requireManufacturer(owner->manufacturerId);
    // Deleting a product a second time changes nothing and leaves its update date alone.
    if (owner->deleted)
        return;
    ctx.db.prepare("UPDATE products SET deleted = 1, updated = " + laterUpdated(1) + " WHERE id = ?2")
        .bind(1, nowText())
        .bind(2, productId)
        .run();
    // A deleted product fits no vehicle any more.
    ctx.db.prepare("DELETE FROM vehicle_products WHERE product_id = ?").bind(1, productId).run();
}

// ---------------------------------------------------------------------------
// Handlers: products

void addProduct(CallContext& ctx)
{
    // The product is inserted first because storeFiles builds the file names from the new id and
    // writes them into the product's row.
    ctx.requireEdit();
    const auto* p = objectParamRequired<zrProduct13>(ctx, "Product");
    const int manufacturerId = manufacturerFor(ctx, p->ManufacturerID());
    const int id = insertProduct(ctx.db, manufacturerId, *p, nowText());
    storeFiles(ctx.db, id, ctx.call.param("Image").binary.get(), ctx.call.param("Instructions").binary.get());
    ctx.call.param("ProductId").integer = id;
}

void setProduct(CallContext& ctx)
{
    // The checks run from the product's existence through its update date to the write itself. The
    // date has to be compared before updateProduct, which stores a new one.
    ctx.requireEdit();
    const auto* p = objectParamRequired<zrProduct13>(ctx, "Product");
    requireProduct(ctx, p->ProductID());
    requireUnchangedSince(ctx.db, p->ProductID(), p->Updatedate());
    // The result is used without a test because requireProduct has already faulted for a product
    // that is not stored. The manufacturer comes from the stored product, so the one named in the
    // record cannot move it to another.
    const int manufacturerId = findProduct(ctx.db, p->ProductID())->manufacturerId;
    updateProduct(ctx.db, p->ProductID(), manufacturerId, *p);
    storeFiles(ctx.db, p->ProductID(), ctx.call.param("Image").binary.get(),
               ctx.call.param("Instructions").binary.get());
}

void deleteOneProduct(CallContext& ctx)
{
    // An unknown id passes silently, as deleteProduct returns when it finds nothing to delete.
    ctx.requireEdit();
    deleteProduct(ctx, ctx.call.param("ProductId").integer);
}

void deleteProducts(CallContext& ctx)
{
    ctx.requireEdit();
    // The rights are checked for each product in turn, so a list may hold products of several
    // manufacturers if the caller may change them all.
    for (int id : integers(objectParam<zrIntegerArray>(ctx, "ProductIDs")))
        deleteProduct(ctx, id);
    // Also true when some of the ids were unknown or already deleted.
    ctx.call.result().boolean = true;
}

void getProduct(CallContext& ctx)
{
    const int productId = ctx.call.param("ProductId").integer;
    std::unique_ptr<zrProduct10> product;
    readProducts<zrProduct10>(
        ctx.db, "WHERE p.id = ?1 AND p.deleted = 0", "", [&](Statement& q) { q.bind(1, productId); },
        [&](std::unique_ptr<zrProduct10> p) { product = std::move(p); });
    // A product that is missing, deleted or not the caller's gives the same empty record, so the
    // reply does not tell these cases apart.
    if (!product || !maySee(ctx, product->ManufacturerID()))
        product = std::make_unique<zrProduct10>(); // ProductID 0: none
    ctx.call.param("Product").object = std::move(product);
}

// Parameter 1 is the manufacturer and 2 the category; with -1 as the category the condition holds
// for every product of the manufacturer that is not deleted. EXISTS keeps a product to one row
// even when it is listed in the category and also has it as its primary one, where a join could
// repeat it.
constexpr const char* InCategory =
    "WHERE p.manufacturer_id = ?1 AND p.deleted = 0 AND (?2 < 0 OR p.category_id = ?2 OR EXISTS "
    "(SELECT 1 FROM product_categories c WHERE c.product_id = p.id AND c.category_id = ?2))";

} // namespace

namespace {

// The manufacturer's name in the wire's text; none when it is not stored.
std::optional<std::string> manufacturerName(Database& db, int manufacturerId)
{
    auto name = db.prepare("SELECT name FROM manufacturers WHERE id = ?");
    name.bind(1, manufacturerId);
    if (!name.step())
        return std::nullopt;
    // The text is converted into a string of its own before the reset ends the row it is read
    // from.
    std::string wire = toWire(name.textView(0));
    name.reset();
    return wire;
}

// Fits the parameters of InCategory. The ids are captured by value, so the binder can be kept and
// used after this function has returned.
Binder inCategory(int manufacturerId, int categoryId)
{
    return [manufacturerId, categoryId](Statement& q) { q.bind(1, manufacturerId).bind(2, categoryId); };
}

// The list of a manufacturer of many products, read in parts side by side
// on `db` and the readers beside it, all in the same state of the database:
// each part a run of whole batches, the parts taken by whichever thread
// is free, and put together in list order. False, having read nothing of
// the list, when it is too short to share.
bool encodeSideBySide(Database& db, ReadHelpers& helpers, std::vector<std::unique_ptr<ReadHelpers::Reader>>& readers,
                      int manufacturerId, int categoryId, const std::string& manufacturer, size_t batch,
                      remoting::EncodedArray& list, std::chrono::nanoseconds* helperTime)
{
    const Binder bind = inCategory(manufacturerId, categoryId);
    // The last product of each batch, from the index alone: where the
    // parts begin and end.
    std::vector<ListKey> ends;
    {
        auto keys = db.prepare(std::string("SELECT p.part_number, p.id FROM products p ") + InCategory + ListOrder);
        bind(keys);
        size_t n = 0;
        ListKey last;
        while (keys.step()) {
            last.part.assign(keys.textView(0));
            last.id = keys.integer(1);
            // With batches of 500 and 1200 products, the keys of products 500 and 1000 are kept
            // here, and that of product 1200 is added after the loop for the short last batch.
            if (++n % batch == 0)
                ends.push_back(last);
        }
        if (n % batch != 0)
            ends.push_back(std::move(last));
    }
    // A part for each thread and some more, so that a thread held up (a
    // busy machine) leaves its share to the others.
    const size_t threads = readers.size() + 1;
    // Asks for two batches per thread: with one reader besides this thread, at least four.
    // Returning here leaves `list` untouched, so the caller can read it all on one connection.
    if (ends.size() < 2 * threads)
        return false;
    // Never more parts than batches, so each part holds at least one. Ten batches and two threads
    // give eight parts: part 0 takes batch 0, and part 3 takes batches 3 and 4.
    const size_t parts = std::min(ends.size(), 4 * threads);
    // One place per part, made before the threads start. Each thread writes only the places of the
    // parts it took, so the vector needs no lock.
    std::vector<std::unique_ptr<remoting::EncodedArray>> made(parts);
    std::atomic<size_t> next{0};
    // Stops the other threads from taking further parts once one has failed, as the list cannot be
    // completed any more.
    std::atomic<bool> failed{false};
    // Run by this thread and by the helpers, each on its own connection. Counting `next` up
    // atomically gives a part to one thread alone.
    const auto read = [&](Database& on) {
        for (size_t part; !failed && (part = next++) < parts;) {
            // Batches [begin, end) of the list.
            const size_t begin = part * ends.size() / parts, end = (part + 1) * ends.size() / parts;
            // Encoded into a list of the thread's own and put in its place only when the part is
            // complete.
            auto encoded = std::make_unique<remoting::EncodedArray>(zrProduct13Array::classInfo_);
            readProductList<zrProduct13>(on, InCategory, bind, manufacturer, batch,
                                         begin ? &ends[begin - 1] : nullptr, &ends[end - 1],
                                         [&](std::unique_ptr<zrProduct13> p) { encoded->add(*p); });
            made[part] = std::move(encoded);
        }
    };
    std::atomic<int64_t> helped{0};
    // The jobs refer to variables of this function, so each one must be waited for before it
    // returns, also after an error.
    std::vector<std::future<void>> running;
    for (auto& reader : readers) {
        try {
            // The connection is captured as a pointer by value, since the loop's reference moves
            // on; the reader itself stays in `readers` while the job runs.
            running.push_back(helpers.run([&read, &helped, &failed, db = &reader->db()] {
                const auto start = LongCalls::threadTime();
                try {
                    read(*db);
                } catch (...) {
                    // Set before the exception goes on into the future, where this thread meets it
                    // only when it collects the job.
                    failed = true;
                    helped += (LongCalls::threadTime() - start).count();
                    throw;
                }
                helped += (LongCalls::threadTime() - start).count();
            }));
        } catch (const std::system_error&) {
            // No thread to be had: the parts left are read here.
            break;
        }
    }
    std::exception_ptr error;
    try {
        // This thread takes parts like the others. An exception is held back here, because leaving
        // now would destroy variables the helpers still use.
        read(db);
    } catch (...) {
        failed = true;
        error = std::current_exception();
    }
    // Waits for each job, even when an error is already known. The first error found is the one
    // raised in the end.
    for (auto& job : running) {
        try {
            job.get();
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    // Covers the helpers alone, not this thread's share, and is added even when the reading
    // failed.
    if (helperTime)
        *helperTime += std::chrono::nanoseconds(helped.load());
    if (error)
        std::rethrow_exception(error);
    // Joined by part number, so the list is in order no matter which thread finished first.
    for (auto& part : made)
        list.append(*part);
    return true;
}

} // namespace

std::unique_ptr<zrProduct13Array> readManufacturerProducts(Database& db, int manufacturerId, int categoryId,
                                                            size_t batch)
{
    // A manufacturer that is not stored gives an empty list, not null. The caller's rights have to
    // be checked before.
    auto list = std::make_unique<zrProduct13Array>();
    // Products of a manufacturer that is not stored are not listed.
    if (const auto manufacturer = manufacturerName(db, manufacturerId))
        readProductList<zrProduct13>(db, InCategory, inCategory(manufacturerId, categoryId), *manufacturer, batch,
                                     nullptr, nullptr,
                                     [&](std::unique_ptr<zrProduct13> p) { list->Add(std::move(p)); });
    return list;
}

std::unique_ptr<remoting::EncodedArray> encodeManufacturerProducts(Database& db, int manufacturerId,
                                                                   int categoryId, size_t batch, ReadHelpers* helpers,
                                                                   std::chrono::nanoseconds* helperTime)
{
    // Given back empty when the manufacturer is not stored.
    auto list = std::make_unique<remoting::EncodedArray>(zrProduct13Array::classInfo_);
    // readProductList guards against 0 itself, but encodeSideBySide divides by the batch before it
    // gets there.
    batch = std::max<size_t>(batch, 1);
    // Before anything is read: the readers share the state of the first read.
    std::vector<std::unique_ptr<ReadHelpers::Reader>> readers;
    // Only a list that can be shared (more than three batches, as
    // encodeSideBySide needs with one reader beside) takes readers.
    const auto longEnough = [&](Database& on) {
        // The inner LIMIT ends the count early, so a very long list is not counted through. With
        // batches of 500 it stops at 1501 rows: more than 1500 products make at least four
        // batches.
        auto q = on.prepare(std::string("SELECT count(*) FROM (SELECT 1 FROM products p ") + InCategory +
                            " LIMIT ?3)");
        inCategory(manufacturerId, categoryId)(q);
        q.bind(3, int64_t(3 * batch + 1));
        const bool shared = q.step() && size_t(q.integer(0)) > 3 * batch;
        q.reset();
        return shared;
    };
    // Without helpers, `readers` stays empty and the list is read on this connection alone.
    if (helpers)
        readers = helpers->join(db, helpers->most(), longEnough);
    // Has to stay below the join, because it is a read on `db`.
    const auto manufacturer = manufacturerName(db, manufacturerId);
    if (!manufacturer)
        return list;
    if (!readers.empty() && encodeSideBySide(db, *helpers, readers, manufacturerId, categoryId, *manufacturer, batch,
                                             *list, helperTime))
        return list;
    // The readers are not needed for the plain way and are given up before the long read starts.
    readers.clear();
    // Each record is encoded and then freed when the lambda returns, so no more than a batch of
    // records exists at a time.
    readProductList<zrProduct13>(db, InCategory, inCategory(manufacturerId, categoryId), *manufacturer, batch, nullptr,
                                 nullptr, [&](std::unique_ptr<zrProduct13> p) { list->add(*p); });
    return list;
}

namespace {

void getManufacturerProducts8(CallContext& ctx)
{
    const int manufacturerId = ctx.call.param("ManufacturerId").integer;
    // The functions that read the list check no rights, so this has to come before either of them.
    ctx.requireManufacturer(manufacturerId);
    const int categoryId = ctx.call.param("CategoryId").integer;
    // A binary reply carries the list as it was encoded, batch by batch;
    // the products are never all held as records at once.
    if (ctx.format == MessageFormat::Binary)
        ctx.call.param("Products").object =
            encodeManufacturerProducts(ctx.db, manufacturerId, categoryId, ProductListBatch, ctx.helpers,
                                       &ctx.helperTime);
    else
        ctx.call.param("Products").object = readManufacturerProducts(ctx.db, manufacturerId, categoryId);
}

// Selects the same products as getManufacturerProducts8 by the same condition, but answers the
// smaller record, without child rows.
void getManufacturerProducts3(CallContext& ctx)
{
    const int manufacturerId = ctx.call.param("ManufacturerId").integer;
    ctx.requireManufacturer(manufacturerId);
    auto q = ctx.db.prepare(std::string(ProductColumns) + InCategory + ListOrder);
    q.bind(1, manufacturerId).bind(2, ctx.call.param("CategoryId").integer);
    ctx.call.param("Products").object = listProduct5(q);
}

void getManufacturerProductsByCategories(CallContext& ctx)
{
    const int manufacturerId = ctx.call.param("ManufacturerId").integer;
    ctx.requireManufacturer(manufacturerId);
    // Only the categories that hold some of the manufacturer's products are
    // asked for: a long list of other ids costs a look-up each, and neither
    // a query nor memory of its own.
    std::set<int> used;
    // Collects both the primary categories and the further ones, as InCategory matches either.
    auto holding = ctx.db.prepare(
        "SELECT category_id FROM products WHERE manufacturer_id = ?1 AND deleted = 0 UNION SELECT c.category_id "
        "FROM product_categories c JOIN products p ON p.id = c.product_id WHERE p.manufacturer_id = ?1 AND "
        "p.deleted = 0");
    holding.bind(1, manufacturerId);
    while (holding.step())
        used.insert(holding.int32(0));
    // A set, so that an id sent twice is asked for once. Negative ids are left out, since to
    // InCategory they would mean every category.
    std::set<int> categories;
    if (const auto* ids = objectParam<zrIntegerArray>(ctx, "CategoryIds"))
        for (int i = 0; i < ids->Count(); ++i)
            if (const int id = ids->GetItems(i); id >= 0 && used.count(id))
                categories.insert(id);
    // A product listed in several of the categories comes once.
    std::vector<std::unique_ptr<zrProduct5>> found;
    std::set<int> seen;
    for (int category : categories) {
        auto q = ctx.db.prepare(std::string(ProductColumns) + InCategory + ListOrder);
        q.bind(1, manufacturerId).bind(2, category);
        while (q.step()) {
            // A product met in an earlier category is skipped before a record is built for it.
            if (!seen.insert(q.int32(cId)).second)
                continue;
            auto p = std::make_unique<zrProduct5>();
            readProduct5(q, *p);
            found.push_back(std::move(p));
        }
    }
    // Each query is sorted, but they follow one another category by category, so the whole answer
    // is put in order of part number and then id.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a->PartNumber() != b->PartNumber())
            return a->PartNumber() < b->PartNumber();
        return a->ProductID() < b->ProductID();
    });
    auto list = std::make_unique<zrProduct5Array>();
    for (auto& p : found)
        list->Add(std::move(p));
    ctx.call.param("Products").object = std::move(list);
}

void getAllManufacturerProducts(CallContext& ctx)
{
    const int manufacturerId = ctx.call.param("ManufacturerId").integer;
    ctx.requireManufacturer(manufacturerId);
    // Lists the products of all categories at once; deleted ones stay out.
    auto q = ctx.db.prepare(std::string(ProductColumns) + "WHERE p.manufacturer_id = ? AND p.deleted = 0" + ListOrder);
    q.bind(1, manufacturerId);
    ctx.call.param("Products").object = listProduct5(q);
}

// Answers the date text that stored dates are compared with. A span of 0 or less is refused, so
// the cutoff lies at least one day back.
std::string daySpanCutoff(CallContext& ctx)
{
    const int days = ctx.call.param("DaySpan").integer;
    if (days < 1)
        throw remoting::RemoteError("The day span must be 1 or more");
    return daysAgoText(days);
}

void getCreatedManufacturerProducts(CallContext& ctx)
{
    const int manufacturerId = ctx.call.param("ManufacturerId").integer;
    ctx.requireManufacturer(manufacturerId);
    // The comparison is one of texts and takes in products created exactly at the cutoff.
    auto q = ctx.db.prepare(std::string(ProductColumns) +
                            "WHERE p.manufacturer_id = ? AND p.deleted = 0 AND p.created >= ?" + ListOrder);
    q.bind(1, manufacturerId).bind(2, daySpanCutoff(ctx));
    ctx.call.param("Products").object = listProduct5(q);
}

void getUpdatedManufacturerProducts(CallContext& ctx)
{
    const int manufacturerId = ctx.call.param("ManufacturerId").integer;
    ctx.requireManufacturer(manufacturerId);
    // Saving and importing move the update date, and a new product starts with its creation date
    // there, so new products are found here too.
    auto q = ctx.db.prepare(std::string(ProductColumns) +
                            "WHERE p.manufacturer_id = ? AND p.deleted = 0 AND p.updated >= ?" + ListOrder);
    q.bind(1, manufacturerId).bind(2, daySpanCutoff(ctx));
    ctx.call.param("Products").object = listProduct5(q);
}

// Unmatched: a product that needs vehicles (not universal) and has none.
void getUnmatchedManufacturerProducts(CallContext& ctx)
{
    const int manufacturerId = ctx.call.param("ManufacturerId").integer;
    ctx.requireManufacturer(manufacturerId);
    // Used for the products and again for their sizes, which is why its parameter is numbered and
    // bound through a binder.
    constexpr std::string_view where = "WHERE p.manufacturer_id = ?1 AND p.deleted = 0 AND p.universal = 0 AND NOT "
                                       "EXISTS (SELECT 1 FROM vehicle_products vp WHERE vp.product_id = p.id)";
    const Binder bind = [&](Statement& q) { q.bind(1, manufacturerId); };
    auto q = ctx.db.prepare(std::string(ProductColumns) + std::string(where) + ListOrder);
    bind(q);
    auto list = std::make_unique<zrProduct6Array>();
    ListedProducts<zrProduct6> products;
    while (q.step()) {
        auto p = std::make_unique<zrProduct6>();
        readProduct5(q, *p);
        p->Sizes();
        products.add(*p);
        list->Add(std::move(p));
    }
    // Reads the sizes in the same order as the products, as ListedProducts expects. The records
    // already belong to the answer and are filled in there.
    if (!products.empty())
        readSizes(ctx.db, where, ListOrder, bind, products);
    ctx.call.param("Products").object = std::move(list);
}

// Every manufacturer's matches: the editor picks its own manufacturer's.
// Letter case aside, since the editor's search box upper-cases what is
// typed and imported part numbers may be in lower case; a manufacturer's
// exact match comes before its others.
void getProductsByPartNumber(CallContext& ctx)
{
    const std::string typed = fromWire(ctx.call.param("PartNumber").text);
    // The comparison with the typed text gives 0 for an exact match and 1 otherwise, so 0 sorts
    // first. When ab-1 is typed, a manufacturer's ab-1 comes before its AB-1.
    auto q = ctx.db.prepare(std::string(ProductColumns) + "WHERE " + SameTextAnyCase("p.part_number", "?1", typed) +
                            " AND p.deleted = 0 ORDER BY p.manufacturer_id, p.part_number <> ?1, p.id");
    q.bind(1, typed);
    ctx.call.param("Products").object = listProduct5(q);
}

// ---------------------------------------------------------------------------
// Handlers: categories, size types, wires, manufacturers

struct CategoryNode {
    int id;
    int parent;
    std::string name;
};

// Adds the categories below `parent` to `out`, and with `deep` calls itself for those that have
// children. `byParent` holds the whole tree, so no further query is needed at any level.
void addCategories(const std::multimap<int, CategoryNode>& byParent, int parent, bool deep,
                   zrProductCategoryArray& out, int depth)
{
    auto [from, to] = byParent.equal_range(parent);
    for (auto it = from; it != to; ++it) {
        auto c = std::make_unique<zrProductCategory>();
        c->setCategoryID(it->second.id);
        c->setParentCategoryID(it->second.parent);
        c->setCategory(toWire(it->second.name));
        // Set whether or not the children are sent, so a caller that asked for one level can see
        // which categories open further.
        c->setHasCategories(byParent.count(it->second.id) > 0);
        // The depth bound only guards against a cycle in stored data.
        if (deep && c->HasCategories() && depth < 64)
            addCategories(byParent, it->second.id, deep, *c->Categories(), depth + 1);
        out.Add(std::move(c));
    }
}

void getProductCategories(CallContext& ctx)
{
    const int parent = ctx.call.param("ParentCategoryID").integer;
    // Parent 0 is the root and has no row of its own, so it is not looked up. For another id that
    // is not stored the call answers false and leaves the category list unset.
    if (parent != 0) {
        auto exists = ctx.db.prepare("SELECT 1 FROM categories WHERE id = ?");
        exists.bind(1, parent);
        if (!exists.step()) {
            ctx.call.result().boolean = false;
            return;
        }
    }
    std::multimap<int, CategoryNode> byParent; // keeps the query's order per parent
    // Reads the whole table even for a single level, because telling whether a category has
    // children takes the level below as well.
    auto q = ctx.db.prepare("SELECT id, parent_id, name FROM categories ORDER BY sort_order, name, id");
    while (q.step())
        byParent.emplace(q.int32(1), CategoryNode{q.int32(0), q.int32(1), q.text(2)});
    auto list = std::make_unique<zrProductCategoryArray>();
    addCategories(byParent, parent, ctx.call.param("SubCategories").boolean, *list, 0);
    ctx.call.param("CategoryList").object = std::move(list);
    ctx.call.result().boolean = true;
}

void getSizeTypes(CallContext& ctx)
{
    auto list = std::make_unique<zrSizeTypeArray>();
    auto types = ctx.db.prepare("SELECT id, name FROM size_types ORDER BY sort_order, name");
    while (types.step()) {
        auto t = std::make_unique<zrSizeType>();
        t->setSizeType(toWire(types.text(1)));
        // One query for each size type, its values in the order of their position; a type without
        // values is listed with none.
        auto values = ctx.db.prepare("SELECT value FROM size_type_values WHERE size_type_id = ? ORDER BY position");
        values.bind(1, types.int32(0));
        auto* out = t->Values();
        while (values.step())
            out->Add(toWire(values.text(0)));
        list->Add(std::move(t));
    }
    ctx.call.param("SizeTypes").object = std::move(list);
}

void getProductWires(CallContext& ctx)
{
    const int productId = ctx.call.param("ProductId").integer;
    auto list = std::make_unique<zrProductWireArray>();
    // A product not stored yet (-1 while the editor enters it) has no wires.
    if (const auto owner = findProduct(ctx.db, productId)) {
        // Wires are shown to those with rights to the product's manufacturer; an unknown product
        // skips this and gives an empty list.
        ctx.requireManufacturer(owner->manufacturerId);
        auto q = ctx.db.prepare("SELECT id, description, attribute_category_id, attribute_group_id, sort_order "
                                "FROM product_wires WHERE product_id = ? ORDER BY sort_order, id");
        q.bind(1, productId);
        while (q.step()) {
            auto* w = list->AddNew();
            w->setProductWireId(q.int32(0));
            w->setDescription(toWire(q.text(1)));
            w->setAttributeCategoryId(q.int32(2));
            w->setAttributeGroupId(q.int32(3));
            w->setOrder(q.int32(4));
        }
    }
    ctx.call.param("ProductWires").object = std::move(list);
}

void writeWires(Database& db, int productId, const zrProductWireArray* wires)
{
    // Deletes before looking at the list, so null or an empty list removes the product's wires,
    // unlike the sizes, where it changes nothing. The wires sent are stored as new rows, and the
    // ids they carry are not used.
    db.prepare("DELETE FROM product_wires WHERE product_id = ?").bind(1, productId).run();
    if (!wires)
        return;
    for (const zrProductWire* w : *wires) {
        if (!w)
            continue;
        db.prepare("INSERT INTO product_wires(product_id, description, attribute_category_id, attribute_group_id, "
                   "sort_order) VALUES (?, ?, ?, ?, ?)")
            .bind(1, productId)
            .bind(2, fromWire(w->Description()))
            .bind(3, w->AttributeCategoryId())
            .bind(4, w->AttributeGroupId())
            .bind(5, w->Order())
            .run();
    }
}

void setProductWires(CallContext& ctx)
{
    ctx.requireEdit();
    const int productId = ctx.call.param("ProductId").integer;
    // Must come before writeWires, which deletes by product id without any check of its own.
    requireProduct(ctx, productId);
    writeWires(ctx.db, productId, objectParam<zrProductWireArray>(ctx, "ProductWires"));
}

// readManufacturer reads these by position, so a new column belongs at the end. The last one,
// fit_guide at 13, is read by getAllProductManufacturers itself.
constexpr const char* ManufacturerColumns =
    "SELECT id, name, website, address1, address2, city, region, country, postal_code, phone, fax, email, deleted, "
    "fit_guide FROM manufacturers ";

void readManufacturer(const Statement& q, zrProductManufacturer& m)
{
    m.setManufacturerID(q.int32(0));
    m.setManufacturer(toWire(q.text(1)));
    m.setWebsite(toWire(q.text(2)));
    m.setAddress1(toWire(q.text(3)));
    m.setAddress2(toWire(q.text(4)));
    m.setCity(toWire(q.text(5)));
    m.setRegion(toWire(q.text(6)));
    m.setCountry(toWire(q.text(7)));
    m.setPostalCode(toWire(q.text(8)));
    m.setPhone(toWire(q.text(9)));
    m.setFax(toWire(q.text(10)));
    m.setEmail(toWire(q.text(11)));
    m.setDeleted(q.boolean(12));
}

// Answers null when the manufacturer is not stored; one marked deleted is loaded with its mark.
std::unique_ptr<zrProductManufacturer> loadManufacturer(Database& db, int id)
{
    auto q = db.prepare(std::string(ManufacturerColumns) + "WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        return nullptr;
    auto m = std::make_unique<zrProductManufacturer>();
    readManufacturer(q, *m);
    return m;
}

void getSessionManufacturer(CallContext& ctx)
{
    // Takes the id from the session and not from the call, so no check of rights is needed.
    ctx.call.param("Manufacturer").object = loadManufacturer(ctx.db, ctx.session.manufacturerId);
}

// The session's own manufacturer; company 1, which may switch to another
// manufacturer, may store that one's.
void setManufacturer(CallContext& ctx)
{
    ctx.requireEdit();
    const auto* m = objectParamRequired<zrProductManufacturer>(ctx, "Manufacturer");
    // An id of 0 stands for the session's manufacturer. Rights and existence are settled here, so
    // the update below can rely on its row being there.
    const int id = manufacturerFor(ctx, m->ManufacturerID());
    // Writes each of these columns, so a field sent empty clears the stored one. The deleted mark
    // and the fit guide flag are not among them and stay as they are.
    ctx.db
        .prepare("UPDATE manufacturers SET name = ?, website = ?, address1 = ?, address2 = ?, city = ?, region = ?, "
                 "country = ?, postal_code = ?, phone = ?, fax = ?, email = ? WHERE id = ?")
        .bind(1, fromWire(m->Manufacturer()))
        .bind(2, fromWire(m->Website()))
        .bind(3, fromWire(m->Address1()))
        .bind(4, fromWire(m->Address2()))
        .bind(5, fromWire(m->City()))
        .bind(6, fromWire(m->Region()))
        .bind(7, fromWire(m->Country()))
        .bind(8, fromWire(m->PostalCode()))
        .bind(9, fromWire(m->Phone()))
        .bind(10, fromWire(m->Fax()))
        .bind(11, fromWire(m->Email()))
        .bind(12, id)
        .run();
}

// Company 1 sees every manufacturer; anyone else only their own.
void getAllProductManufacturers(CallContext& ctx)
{
    // Parameter 1 is a flag: when it is true the condition holds for each row, otherwise only the
    // row with the session's manufacturer matches.
    auto q = ctx.db.prepare(std::string(ManufacturerColumns) + "WHERE ?1 OR id = ?2 ORDER BY name COLLATE NOCASE, id");
    q.bind(1, ctx.session.seesAllManufacturers()).bind(2, ctx.session.manufacturerId);
    auto list = std::make_unique<zrProductManufacturer2Array>();
    while (q.step()) {
        auto m = std::make_unique<zrProductManufacturer2>();
        readManufacturer(q, *m);
        m->setFitGuide(q.boolean(13));
        list->Add(std::move(m));
    }
    ctx.call.param("Manufacturers").object = std::move(list);
}

} // namespace

// Hands the server the tables and the handlers. The imports and the vehicle operations are
// registered from here as well, so one call sets up the whole service.
void registerProductService(Server& server)
{
    server.addSchema(ProductSchema);

    // The names are those the calls carry on the wire, their version numbers included, so renaming
    // a handler must leave them as they are.
    const std::pair<const char*, Handler> handlers[] = {
        {"AddProduct8", addProduct},
        {"DeleteProduct", deleteOneProduct},
        {"DeleteProducts", deleteProducts},
        {"GetAllManufacturerProducts2", getAllManufacturerProducts},
        {"GetAllProductManufacturers2", getAllProductManufacturers},
        {"GetCreatedManufacturerProducts2", getCreatedManufacturerProducts},
        {"GetManufacturerProducts3", getManufacturerProducts3},
        {"GetManufacturerProducts8", getManufacturerProducts8},
        {"GetManufacturerProductsByCategories2", getManufacturerProductsByCategories},
        {"GetProduct2", getProduct},
        {"GetProductCategories", getProductCategories},
        {"GetProductsByPartNumber2", getProductsByPartNumber},
        {"GetProductWires", getProductWires},
        {"GetSessionManufacturer", getSessionManufacturer},
        {"GetSizeTypes", getSizeTypes},
        {"GetUnmatchedManufacturerProducts", getUnmatchedManufacturerProducts},
        {"GetUpdatedManufacturerProducts2", getUpdatedManufacturerProducts},
        {"SetManufacturer", setManufacturer},
        {"SetProduct8", setProduct},
        {"SetProductWires", setProductWires},
    };
    for (const auto& [operation, handler] : handlers)
        server.on("zrProductServices", operation, handler);
    registerProductImport(server);
    registerProductVehicles(server);
}

} // namespace server
