#pragma once

#include <cstdint>
#include <vector>

namespace server {

class Server;

// The companies, manufacturers and users of the demo catalogue.
void registerDemoAccounts(Server& server);

// A small real JPEG (an 8 x 8 colour gradient) for the demo's pictures.
const std::vector<uint8_t>& demoPicture();

} // namespace server
