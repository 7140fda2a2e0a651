#include "Services.h"

#include "core/Server.h"

namespace server {

void registerProductService(Server&) {}

} // namespace server
