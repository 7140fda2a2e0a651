#include "Services.h"

#include "core/Server.h"

namespace server {

void registerVehicleService(Server&) {}

} // namespace server
