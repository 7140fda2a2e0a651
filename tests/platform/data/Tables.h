#pragma once

// Small tables shaped like the editor's, and an adapter that plays the
// server in memory. Every exchange goes through the encoder and decoder, so
// the tests also prove that what a table produces survives the stream.

#include "data/DataTable.h"
#include "data/Exchange.h"
#include "data/TableStream.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fixture {

using data::FieldDef;
using data::FieldType;
namespace Flag = data::FieldFlag;

// Links between two products: a logged key pair and flag, display text
// the server supplies (not logged).
inline void defineLinks(data::DataTable& t)
{
    t.setLogicalName("ProductAccessories");
    t.addField({.name = "ProductId", .type = FieldType::Integer, .flags = Flag::Key | Flag::Required});
    t.addField({.name = "AccessoryId", .type = FieldType::Integer, .flags = Flag::Key | Flag::Required});
    t.addField({.name = "PartNumber", .type = FieldType::String, .size = 50, .flags = Flag::NotLogged});
    t.addField({.name = "Required", .type = FieldType::Boolean, .flags = Flag::Required, .defaultValue = "False"});
}

// Documents with a server-assigned key, server-refreshed columns and a
// column that exists only on the client.
inline void defineDocuments(data::DataTable& t)
{
    t.setLogicalName("Documents2");
    t.addField({.name = "DocumentId", .type = FieldType::AutoInc, .flags = Flag::Key});
    t.addField({.name = "DocumentName", .type = FieldType::String, .size = 150});
    t.addField({.name = "Publish", .type = FieldType::Boolean, .flags = Flag::Required, .defaultValue = "False"});
    t.addField({.name = "UpdatedBy", .type = FieldType::String, .size = 50, .flags = Flag::NotLogged | Flag::ReadOnly});
    t.addField({.name = "UpdateDate", .type = FieldType::DateTime, .flags = Flag::ReadOnly | Flag::ServerRefresh});
    t.addField({.name = "LocalFilePath",
                .type = FieldType::String,
                .size = 500,
                .flags = Flag::NotLogged | Flag::ClientCalculated});
}

// Which documents belong to a product, in order.
inline void defineProductDocuments(data::DataTable& t)
{
    t.setLogicalName("ProductDocuments");
    t.addField({.name = "ProductId", .type = FieldType::Integer, .flags = Flag::Key});
    t.addField({.name = "DocumentId", .type = FieldType::Integer, .flags = Flag::Key});
    t.addField({.name = "Order", .type = FieldType::Integer});
}

inline data::TablePacket packetOf(data::DataTable& definition, std::vector<std::vector<data::Value>> rows)
{
    data::TablePacket p = definition.toPacket();
    p.rows = std::move(rows);
    return p;
}

// Serves fills from stored packets, filtered by the requests' where terms,
// and answers applies with `answer`.
class FakeServer : public data::Adapter {
public:
    std::map<std::string, data::TablePacket> tables;
    std::function<data::UpdateResult(const std::vector<data::DeltaTable>&)> answer;
    std::vector<std::vector<data::RequestInfo>> requests;
    std::vector<std::vector<data::DeltaTable>> deltas;

    void fill(const std::vector<data::DataTable*>& list) override
    {
        const auto asked = data::decodeRequests(data::encodeRequests(data::collectRequests(list)));
        requests.push_back(asked);
        std::vector<data::TablePacket> reply;
        for (const auto& q : asked)
            reply.push_back(select(q));
        data::loadPackets(list, data::decodeTables(data::encodeTables(reply)));
    }

    void apply(const std::vector<data::DataTable*>& list) override
    {
        const auto delta = data::collectDelta(list);
        if (delta.empty())
            return;
        const auto sent = data::decodeDelta(data::encodeDelta(delta));
        deltas.push_back(sent);
        const auto result = data::decodeUpdateResult(data::encodeUpdateResult(answer(sent)));
        data::mergeResult(list, delta, result);
    }

private:
    data::TablePacket select(const data::RequestInfo& q) const
    {
        data::TablePacket p = tables.at(q.tableName);
        std::erase_if(p.rows, [&](const std::vector<data::Value>& row) {
            for (const auto& term : q.where) {
                size_t f = 0;
                while (!data::sameName(p.fields[f].name, term.field))
                    ++f;
                bool any = false;
                for (const auto& v : term.values)
                    any = any || v.as(data::valueKindOf(p.fields[f].type)) == row[f];
                if (!any)
                    return true;
            }
            return false;
        });
        return p;
    }
};

// Applied, with these values to merge back.
inline data::RowResult applied(int recId, std::vector<std::pair<std::string, data::Value>> values = {})
{
    return {.recId = recId, .applied = true, .message = {}, .values = std::move(values)};
}

inline data::RowResult refused(int recId, std::string message)
{
    return {.recId = recId, .applied = false, .message = std::move(message), .values = {}};
}

} // namespace fixture
