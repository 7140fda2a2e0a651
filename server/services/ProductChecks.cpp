#include "ProductChecks.h"

#include "core/RecordValues.h"

#include "zrCommon_Intf.h"

namespace server {

// ---------------------------------------------------------------------------
// Small helpers

bool blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::vector<int> integers(const zrIntegerArray* array)
{
    return array ? array->values() : std::vector<int>{};
}

// ---------------------------------------------------------------------------
// Rights

std::optional<ProductOwner> findProduct(Database& db, int productId)
{
    auto q = db.prepare("SELECT manufacturer_id, deleted FROM products WHERE id = ?");
    q.bind(1, productId);
    if (!q.step())
        return std::nullopt;
    return ProductOwner{q.int32(0), q.boolean(1)};
}

std::string partNumberOf(Database& db, int productId)
{
    auto q = db.prepare("SELECT part_number FROM products WHERE id = ?");
    q.bind(1, productId);
    const std::string part = q.step() ? q.text(0) : std::string();
    return part.empty() ? std::to_string(productId) : part;
}

std::string vehicleText(Database& db, int vehicleId)
{
    auto q = db.prepare("SELECT v.year, mk.name, md.name, v.trim FROM vehicles v JOIN makes mk ON mk.id = v.make_id "
                        "JOIN models md ON md.id = v.model_id WHERE v.id = ?");
    q.bind(1, vehicleId);
    if (!q.step())
        return std::to_string(vehicleId);
    std::string name = std::to_string(q.int32(0)) + " " + q.text(1) + " " + q.text(2);
    if (!q.text(3).empty())
        name += " " + q.text(3);
    return name;
}

void throwConflict(Database& db, const char* reason, int productId, int vehicleId, const std::string& message)
{
    // The names travel as wire text, as every string does.
    zrConflict conflict;
    conflict.setReason(reason);
    conflict.setProductId(productId);
    conflict.setPartNumber(toWire(partNumberOf(db, productId)));
    if (vehicleId != 0) {
        conflict.setVehicleId(vehicleId);
        conflict.setVehicle(toWire(vehicleText(db, vehicleId)));
    }
    conflict.setMessage(toWire(message));
    throw conflict;
}

// A stored product the caller may see; faults otherwise.
void requireProduct(CallContext& ctx, int productId)
{
    const auto owner = findProduct(ctx.db, productId);
    if (!owner)
        throw remoting::RemoteError("The product " + std::to_string(productId) + " does not exist");
    ctx.requireManufacturer(owner->manufacturerId);
    if (owner->deleted)
        throwConflict(ctx.db, conflict::ProductDeleted, productId, 0,
                      "The product " + partNumberOf(ctx.db, productId) + " has been deleted");
}

// A record read before someone else's save would put back what that save
// stored; the update date it was read with tells. A record without one is
// taken as it is. The user knows the product by its part number.
void requireUnchangedSince(Database& db, int productId, const std::string& readUpdated)
{
    if (readUpdated.empty())
        return;
    auto q = db.prepare("SELECT updated FROM products WHERE id = ?");
    q.bind(1, productId);
    if (q.step() && q.text(0) != readUpdated)
        throwConflict(db, conflict::ProductChanged, productId, 0,
                      "The product " + partNumberOf(db, productId) +
                          " has been changed by another save since it was loaded");
}

// What a write stores as the product's update date, taking now from
// parameter `now`: now, or a second past the stored date when that is not
// earlier (saves within one second), so that every write changes the date
// and a copy read before it is told apart.
std::string laterUpdated(int now)
{
    const std::string p = "?" + std::to_string(now);
    return "CASE WHEN " + p + " > updated THEN " + p +
           " ELSE coalesce(strftime('%Y-%m-%d %H:%M:%S', updated, '+1 second'), " + p + ") END";
}

void requireCategory(Database& db, int categoryId)
{
    auto q = db.prepare("SELECT 1 FROM categories WHERE id = ?");
    q.bind(1, categoryId);
    if (!q.step())
        throw remoting::RemoteError("The category " + std::to_string(categoryId) + " does not exist");
}

int manufacturerFor(CallContext& ctx, int requested)
{
    const int id = requested > 0 ? requested : ctx.session.manufacturerId;
    ctx.requireManufacturer(id);
    auto q = ctx.db.prepare("SELECT 1 FROM manufacturers WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        throw remoting::RemoteError("The manufacturer " + std::to_string(id) + " does not exist");
    return id;
}

} // namespace server
