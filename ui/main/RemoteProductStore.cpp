/*
 * Carries out the steps of a product save on the application server. The record and the detail
 * rows go through the data module, while the wires are sent from here, in one service call made
 * with the session and channel of the module's remote context.
 */
#include "RemoteProductStore.h"

#include "appdata/ApplicationData.h"
#include "session/RemoteContext.h"

#include "zrProducts_Intf.h"

#include <memory>

void TRemoteProductStore::StoreRecord(zrProduct13& record, const remoting::BinaryStream* picture,
                                      const remoting::BinaryStream* instructions)
{
    data_.StoreProductRecord(record, picture, instructions);
}

void TRemoteProductStore::StoreDetails(int productId)
{
    data_.SaveProductDetails(productId);
}

void TRemoteProductStore::StoreWires(int productId, const zrProductWireArray& wires)
{
    session::RemoteContext& context = data_.GetRemoteContext();
    session::WaitBracket wait(context);
    const std::unique_ptr<IzrProductServices> service = CozrProductServices::Create(context.message(), context.channel());
    service->SetProductWires(context.sessionId(), productId, &wires);
}
