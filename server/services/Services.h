#pragma once

#include "demo/DemoData.h"

namespace server {

class Server;

// Each service registers its handlers and its tables; the demo catalogue's
// seeders are registered between them, in the order they must run.
void registerUserService(Server& server);
void registerProductService(Server& server);
void registerDocumentService(Server& server);
void registerVehicleService(Server& server);
void registerUpdateService(Server& server);
void registerDataTableService(Server& server);

inline void registerServices(Server& server)
{
    registerDemoAccounts(server);
    registerUserService(server);
    registerProductService(server);
    registerDemoProducts(server);
    registerDocumentService(server);
    registerVehicleService(server);
    registerUpdateService(server);
    registerDataTableService(server);
    registerDemoTables(server);
}

} // namespace server
