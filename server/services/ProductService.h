#pragma once

#include <memory>
#include <string>

class zrProduct13;

namespace server {

class Database;
class Server;

// What the product service's files share: ProductService.cpp reads and
// writes the products; the imports and the vehicle associations beside it
// use that, and register their operations with the service's.

// A product with everything the editor edits, as stored.
std::unique_ptr<zrProduct13> loadProduct13(Database& db, int productId);
// Stores a new product of that manufacturer with its details; answers its id.
int insertProduct(Database& db, int manufacturerId, const zrProduct13& p, const std::string& created);

void registerProductImport(Server& server);
void registerProductVehicles(Server& server);

} // namespace server
