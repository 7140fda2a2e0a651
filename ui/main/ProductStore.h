#pragma once

class zrProduct13;
class zrProductWireArray;

namespace remoting {
class BinaryStream;
}

// Where a product is saved, one call per part; each raises when the server
// refuses. The saver runs them; tests stand in for the server here.
class IProductStore {
public:
    virtual ~IProductStore() = default;
    // Adds the record (ProductID -1, which then takes the new id) or
    // updates it, with its picture and instructions (either may be null).
    virtual void StoreRecord(zrProduct13& record, const remoting::BinaryStream* picture,
                             const remoting::BinaryStream* instructions) = 0;
    // The pending rows of the product's detail tables.
    virtual void StoreDetails(int productId) = 0;
    // The product's wires, all of them.
    virtual void StoreWires(int productId, const zrProductWireArray& wires) = 0;
};
