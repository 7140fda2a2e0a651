#pragma once

namespace server {

class Server;

// Each service registers its handlers and its tables.
void registerUserService(Server& server);
void registerProductService(Server& server);
void registerDocumentService(Server& server);
void registerVehicleService(Server& server);
void registerUpdateService(Server& server);
void registerDataTableService(Server& server);

} // namespace server
