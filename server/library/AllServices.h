#pragma once

#include "demo/DemoData.h"
#include "services/Services.h"

namespace server {

// Every service with the demo catalogue's seeders registered between them,
// in the order they must run.
inline void registerServices(Server& server)
{
    registerDemoAccounts(server);
    registerUserService(server);
    registerProductService(server);
    registerDemoProducts(server);
    registerDocumentService(server);
    registerVehicleService(server);
    registerDemoVehicles(server);
    registerUpdateService(server);
    registerDataTableService(server);
    registerDemoTables(server);
}

} // namespace server
