// The product service: the operations the editor calls, over the database.
#include "Services.h"

#include "core/Server.h"

#include "zrProducts_Intf.h"

namespace server {

namespace {

std::unique_ptr<zrProductManufacturer> loadManufacturer(Database& db, int id)
{
    auto q = db.prepare("SELECT id, name, website, address1, address2, city, region, country, postal_code, phone, "
                        "fax, email, deleted FROM manufacturers WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        return nullptr;
    auto m = std::make_unique<zrProductManufacturer>();
    m->setManufacturerID(q.int32(0));
    m->setManufacturer(toWire(q.text(1)));
    m->setWebsite(toWire(q.text(2)));
    m->setAddress1(toWire(q.text(3)));
    m->setAddress2(toWire(q.text(4)));
    m->setCity(toWire(q.text(5)));
    m->setRegion(toWire(q.text(6)));
    m->setCountry(toWire(q.text(7)));
    m->setPostalCode(toWire(q.text(8)));
    m->setPhone(toWire(q.text(9)));
    m->setFax(toWire(q.text(10)));
    m->setEmail(toWire(q.text(11)));
    m->setDeleted(q.boolean(12));
    return m;
}

void getSessionManufacturer(CallContext& ctx)
{
    ctx.call.param("Manufacturer").object = loadManufacturer(ctx.db, ctx.session.manufacturerId);
}

} // namespace

void registerProductService(Server& server)
{
    server.on("zrProductServices", "GetSessionManufacturer", getSessionManufacturer);
}

} // namespace server
