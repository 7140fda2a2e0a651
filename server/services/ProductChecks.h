#pragma once

#include "core/Server.h"

#include "remoting/Errors.h"

#include <optional>
#include <string>
#include <vector>

class zrIntegerArray;

namespace server {

// What the product service's operations check before they act, and small
// helpers for reading their parameters.

// Whether the text holds nothing but white space.
bool blank(const std::string& text);

template <class T>
T* objectParam(CallContext& ctx, const char* name)
{
    // The reader already checked that the record is of the declared class.
    return static_cast<T*>(ctx.call.param(name).object.get());
}

template <class T>
T* objectParamRequired(CallContext& ctx, const char* name)
{
    if (auto* object = objectParam<T>(ctx, name))
        return object;
    throw remoting::RemoteError(std::string("No ") + name + " was given");
}

std::vector<int> integers(const zrIntegerArray* array);

struct ProductOwner {
    int manufacturerId = 0;
    bool deleted = false;
};

std::optional<ProductOwner> findProduct(Database& db, int productId);

// The reasons of a zrConflict, as docs/protocol.md lists them: a change
// refused because what it was made to changed since the client read it.
namespace conflict {
inline constexpr const char* ProductChanged = "ProductChanged";
inline constexpr const char* ProductDeleted = "ProductDeleted";
inline constexpr const char* VehicleRemoved = "VehicleRemoved";
inline constexpr const char* SolutionsChanged = "SolutionsChanged";
} // namespace conflict

// A product's part number; its id while it has none.
std::string partNumberOf(Database& db, int productId);
// A vehicle's year, make, model and trim; its id when it is unknown.
std::string vehicleText(Database& db, int vehicleId);
// Raises the zrConflict of the product (and the vehicle, when not 0), with
// their names as the user knows them, and the message (UTF-8).
[[noreturn]] void throwConflict(Database& db, const char* reason, int productId, int vehicleId,
                                const std::string& message);
// A stored product the caller may see; faults otherwise.
void requireProduct(CallContext& ctx, int productId);
// Faults when the product was saved by someone else since `readUpdated`.
void requireUnchangedSince(Database& db, int productId, const std::string& readUpdated);
// SQL for the update date a write stores, taking now from parameter `now`.
std::string laterUpdated(int now);
void requireCategory(Database& db, int categoryId);
// The manufacturer a call names (0: the session's), once the caller's
// rights to it and its existence are checked.
int manufacturerFor(CallContext& ctx, int requested);

} // namespace server
