#pragma once

#include "demo/DemoData.h"

namespace server {

class Server;

// Each service registers its handlers, its tables and its share of the
// demo catalogue.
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
    registerDocumentService(server);
    registerVehicleService(server);
    registerUpdateService(server);
    registerDataTableService(server);
}

} // namespace server
