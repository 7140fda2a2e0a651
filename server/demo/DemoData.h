#pragma once

namespace server {

class Server;

// The companies, manufacturers and users of the demo catalogue.
void registerDemoAccounts(Server& server);

} // namespace server
