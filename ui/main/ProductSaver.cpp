#include "ProductSaver.h"

#include "ProductStore.h"

#include "zrProducts_Intf.h"

#include <stdexcept>

std::optional<TProductSaver::Failure> TProductSaver::Save(const Request& request,
                                                         const std::function<void()>& recordStored)
{
    zrProduct13& record = *request.Record;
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
    } catch (const std::exception& error) {
        return Failure{running, error.what()};
    }
    return std::nullopt;
}
