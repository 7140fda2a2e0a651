/*
 * Saves a product in order: record, callback, details, then wires if given. The stage reached is
 * tracked so that a failure can name it; earlier stages are not undone here.
 */
#include "ProductSaver.h"

#include "ProductStore.h"

#include "zrProducts_Intf.h"

#include "data/Errors.h"

#include <stdexcept>

std::optional<TProductSaver::Failure> TProductSaver::Save(const Request& request,
                                                         const std::function<void()>& recordStored)
{
    zrProduct13& record = *request.Record;
    // Outside the try: an exception from here reaches the caller, and recordStored is not called.
    store_.StoreRecord(record, request.Picture, request.Instructions);
    Stage running = Stage::Record;
    try {
        if (recordStored)
            recordStored();
        running = Stage::Details;
        store_.StoreDetails(record.ProductID());
        running = Stage::Wires;
        if (request.Wires)
            store_.StoreWires(record.ProductID(), *request.Wires);
    } catch (const data::UpdatesFailedError& error) {
        Failure failure;
        failure.Failed = running;
        failure.Message = error.what();
        // One reloaded and one other refusal set both flags and give two messages.
        for (const data::RefusedChange& refused : error.refused()) {
            failure.Refused.push_back(refused.message);
            (refused.reloaded ? failure.Reloaded : failure.Pending) = true;
        }
        return failure;
    } catch (const std::exception& error) {
        Failure failure;
        failure.Failed = running;
        failure.Message = error.what();
        return failure;
    }
    return std::nullopt;
}
