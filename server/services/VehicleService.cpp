// The vehicle service: the vehicle tree, vehicle lists and the attribute structure.
#include "Services.h"

#include "core/Server.h"

namespace server {

namespace {

void seedStructureDate(Database& db, const ServerConfig&)
{
    db.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES ('attribute-structure-date', ?)")
        .bind(1, nowText())
        .run();
}

} // namespace

void registerVehicleService(Server& server)
{
    server.addSeeder(seedStructureDate);
}

} // namespace server
