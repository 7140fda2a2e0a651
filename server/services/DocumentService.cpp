#include "Services.h"

#include "core/Server.h"

namespace server {

void registerDocumentService(Server&) {}

} // namespace server
