#include "Services.h"

#include "core/Server.h"

namespace server {

void registerUpdateService(Server&) {}

} // namespace server
