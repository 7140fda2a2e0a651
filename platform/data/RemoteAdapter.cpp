/*
 * Exchanges table data and changes with a remote data service, as encoded binary streams passed
 * through a proxy made anew for each call. A fill collects requests, sends them and loads the
 * decoded packets; an apply collects the pending changes, sends them and merges the answer into
 * the same tables. Both run prepare just before the proxy is made, since its hook may replace the
 * message and the channel. An apply in parts repeats send and merge for each part and gathers the
 * refusals to raise at the end.
 */
#include "RemoteAdapter.h"

#include "Exchange.h"
#include "TableStream.h"

#include "DataAbstract_Intf.h"

#include "remoting/BinaryStream.h"

#include <algorithm>
#include <map>

namespace data {

namespace {

// The base service's proxy, naming the service in its requests.
std::unique_ptr<IDataAbstractService> serviceOn(remoting::Message& message, remoting::Channel& channel,
                                                const std::string& serviceName)
{
    return std::make_unique<TDataAbstractService_Proxy>(message, channel, serviceName);
}

} // namespace

// Either pointer may be null here; prepare tests them before each request, so they can be set
// later or by the hook.
RemoteAdapter::RemoteAdapter(std::string serviceName, remoting::Message* message, remoting::Channel* channel)
    : serviceName_(std::move(serviceName)), message_(message), channel_(channel)
{
}

void RemoteAdapter::prepare(Call call)
{
    const BeforeCall& hook = call == Call::GetData ? beforeGetDataCall : beforeUpdateDataCall;
    if (hook)
        hook(*this, call);
    // Tested after the hook, because the hook may be what sets them.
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

UpdateResult RemoteAdapter::send(const std::vector<DeltaTable>& delta)
{
    const remoting::BinaryStream sent(encodeDelta(delta));
    prepare(Call::UpdateData);
    std::unique_ptr<remoting::BinaryStream> reply = serviceOn(*message_, *channel_, serviceName_)->UpdateData(&sent);
    if (!reply)
        throw StreamError("Stream read error: the server sent no update result");
    return decodeUpdateResult(reply->bytes());
}

bool RemoteAdapter::applyTables(const std::vector<DataTable*>& tables)
{
    if (withCascadedDetails(tables).empty())
        return false;
    const std::vector<DeltaTable> delta = collectDelta(tables);
    if (delta.empty())
        return true;
    mergeResult(tables, delta, send(delta));
    return true;
}

namespace {

// The delta cut into parts of about partBytes each, every group of
// changes whole in one part, the changes of each table in their order.
std::vector<std::vector<DeltaTable>> splitDelta(const std::vector<DeltaTable>& delta, size_t partBytes,
                                                const std::string& groupField)
{
    // Groups are numbered as their first change is met, across all tables, since groupOfKey is
    // shared: a master row and a detail with the same key text get one group.
    std::vector<size_t> groupBytes;
    std::vector<std::vector<size_t>> groupOfChange(delta.size());
    std::map<std::string, size_t> groupOfKey;
    for (size_t t = 0; t < delta.size(); ++t) {
        const DeltaTable& table = delta[t];
        const int field = table.fieldIndex(groupField);
        for (const DeltaChange& change : table.changes) {
            size_t group = groupBytes.size();
            if (field >= 0) {
                // A delete has only nulls among its new values, so its key comes from the old
                // ones.
                const Value& key = change.status == ChangeStatus::Delete ? change.oldValues[size_t(field)]
                                                                         : change.newValues[size_t(field)];
                // A null key, like a missing group field, leaves the change in a group of its own.
                if (!key.isNull())
                    group = groupOfKey.try_emplace(key.toString(), groupBytes.size()).first->second;
            }
            if (group == groupBytes.size())
                groupBytes.push_back(0);
            // Each change is measured as a whole delta of its own, header and field definitions
            // included, so the sum exceeds what the group adds to a shared part.
            groupBytes[group] += encodeDelta({DeltaTable{table.tableName, table.fields, {change}}}).size();
            groupOfChange[t].push_back(group);
        }
    }
    std::vector<size_t> partOfGroup;
    size_t parts = 0, bytes = 0;
    for (const size_t size : groupBytes) {
        // A group that would overflow the part opens the next one, and a group larger than
        // partBytes gets a part to itself. With partBytes 100, groups of 60, 30 and 50 go to parts
        // 0, 0 and 1, as 90 + 50 is over 100.
        if (parts == 0 || (bytes > 0 && bytes + size > partBytes)) {
            ++parts;
            bytes = 0;
        }
        bytes += size;
        partOfGroup.push_back(parts - 1);
    }
    std::vector<std::vector<DeltaTable>> out(parts);
    for (size_t t = 0; t < delta.size(); ++t) {
        for (size_t c = 0; c < delta[t].changes.size(); ++c) {
            std::vector<DeltaTable>& part = out[partOfGroup[groupOfChange[t][c]]];
            if (part.empty() || part.back().tableName != delta[t].tableName)
                part.push_back(DeltaTable{delta[t].tableName, delta[t].fields, {}});
            part.back().changes.push_back(delta[t].changes[c]);
        }
    }
    return out;
}

} // namespace

bool RemoteAdapter::applyTablesInParts(const std::vector<DataTable*>& tables, size_t partBytes,
                                       const std::string& groupField)
{
    if (withCascadedDetails(tables).empty())
        return false;
    const std::vector<DeltaTable> delta = collectDelta(tables);
    if (delta.empty())
        return true;
    std::vector<RefusedChange> refused;
    for (const std::vector<DeltaTable>& part : splitDelta(delta, partBytes, groupField)) {
        const UpdateResult result = send(part);
        // Refusals in one part do not stop the next; other exceptions leave the loop at once.
        try {
            mergeResult(tables, part, result);
        } catch (const UpdatesFailedError& e) {
            refused.insert(refused.end(), e.refused().begin(), e.refused().end());
        }
    }
    if (!refused.empty())
        throw UpdatesFailedError(std::move(refused));
    return true;
}

} // namespace data
