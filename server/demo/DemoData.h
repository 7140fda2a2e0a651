#pragma once

#include <cstdint>
#include <vector>

namespace server {

class Server;

// The demo catalogue, loaded into a new database by seeders that run in the
// order they were registered, after every service's tables exist.

// Its companies, manufacturers and users.
void registerDemoAccounts(Server& server);
// Its products with their categories, sizes, files and wires.
void registerDemoProducts(Server& server);
// Its accessories, vehicle notes, features and product pictures, which refer
// to the products and to the vehicles the vehicle service loads.
void registerDemoTables(Server& server);

// A small real JPEG (an 8 x 8 colour gradient) for the demo's pictures.
const std::vector<uint8_t>& demoPicture();

} // namespace server
