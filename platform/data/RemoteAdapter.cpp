#include "RemoteAdapter.h"

#include "Exchange.h"
#include "TableStream.h"

#include "DataAbstract_Intf.h"

#include "remoting/BinaryStream.h"

namespace data {

namespace {

// The base service's proxy, naming the service in its requests.
std::unique_ptr<IDataAbstractService> serviceOn(remoting::Message& message, remoting::Channel& channel,
                                                const std::string& serviceName)
{
    return std::make_unique<TDataAbstractService_Proxy>(message, channel, serviceName);
}

} // namespace

RemoteAdapter::RemoteAdapter(std::string serviceName, remoting::Message* message, remoting::Channel* channel)
    : serviceName_(std::move(serviceName)), message_(message), channel_(channel)
{
}

void RemoteAdapter::prepare(Call call)
{
    const BeforeCall& hook = call == Call::GetData ? beforeGetDataCall : beforeUpdateDataCall;
    if (hook)
        hook(*this, call);
    if (!message_ || !channel_)
        throw DataError(remoting::format("The adapter of \"%s\" has no message or channel", serviceName_.c_str()));
}

void RemoteAdapter::fill(const std::vector<DataTable*>& tables)
{
    if (tables.empty())
        return;
    const std::vector<RequestInfo> requests = collectRequests(tables);
    zrStringArray names;
    for (const auto& r : requests)
        names.Add(r.tableName);
    const remoting::BinaryStream info(encodeRequests(requests));

    prepare(Call::GetData);
    std::unique_ptr<remoting::BinaryStream> reply = serviceOn(*message_, *channel_, serviceName_)->GetData(&names, &info);
    if (!reply)
        throw StreamError("Stream read error: the server sent no table data");
    loadPackets(tables, decodeTables(reply->bytes()));
}

bool RemoteAdapter::applyTables(const std::vector<DataTable*>& tables)
{
    if (withCascadedDetails(tables).empty())
        return false;
    const std::vector<DeltaTable> delta = collectDelta(tables);
    if (delta.empty())
        return true;
    const remoting::BinaryStream sent(encodeDelta(delta));

    prepare(Call::UpdateData);
    std::unique_ptr<remoting::BinaryStream> reply = serviceOn(*message_, *channel_, serviceName_)->UpdateData(&sent);
    if (!reply)
        throw StreamError("Stream read error: the server sent no update result");
    const UpdateResult result = decodeUpdateResult(reply->bytes());
    try {
        mergeResult(tables, delta, result);
    } catch (UpdatesFailedError& e) {
        if (failureBehavior == FailureBehavior::Both)
            e.setMessage(e.message() + "\n" + RetryHint);
        throw;
    }
    return true;
}

} // namespace data
