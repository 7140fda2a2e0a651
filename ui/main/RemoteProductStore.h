#pragma once

#include "ProductStore.h"

class TApplicationData;

// The product store of the application server, through the data module.
class TRemoteProductStore : public IProductStore {
public:
    explicit TRemoteProductStore(TApplicationData& data) : data_(data) {}

    void StoreRecord(zrProduct13& record, const remoting::BinaryStream* picture,
                     const remoting::BinaryStream* instructions) override;
    void StoreDetails(int productId) override;
    void StoreWires(int productId, const zrProductWireArray& wires) override;

private:
    TApplicationData& data_;
};
