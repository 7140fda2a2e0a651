/*
 * Carries rows and changes between a batch of tables and the packets, deltas and results an
 * adapter exchanges with its server. On the way in, loadPackets pairs each table with one packet
 * by name before it touches any rows. On the way out, collectDelta and mergeResult both expand the
 * list through withCascadedDetails, so the details that sent changes can be found again when the
 * answer arrives.
 */
#include "Exchange.h"

#include <algorithm>

namespace data {

using remoting::format;

namespace {

void addWithDetails(DataTable* table, std::vector<DataTable*>& out)
{
    // Keeps a table that is both listed and reached as a detail from entering twice, and ends the
    // recursion should links form a circle.
    if (std::find(out.begin(), out.end(), table) != out.end())
        return;
    out.push_back(table);
    for (auto* d : table->details())
        if (d->active() && d->linkOptions().cascadeApply)
            addWithDetails(d, out);
}

DataTable* findTable(const std::vector<DataTable*>& tables, std::string_view name)
{
    for (auto* t : tables)
        if (sameName(t->logicalName(), name))
            return t;
    return nullptr;
}

} // namespace

std::vector<DataTable*> withCascadedDetails(const std::vector<DataTable*>& tables)
{
    std::vector<DataTable*> out;
    for (auto* t : tables)
        if (t && t->active())
            addWithDetails(t, out);
    return out;
}

std::vector<RequestInfo> collectRequests(const std::vector<DataTable*>& tables)
{
    std::vector<RequestInfo> requests;
    for (const auto* t : tables)
        requests.push_back(t->requestInfo());
    return requests;
}

void loadPackets(const std::vector<DataTable*>& tables, const std::vector<TablePacket>& packets)
{
    std::vector<const TablePacket*> packetOf(tables.size(), nullptr);
    for (const auto& p : packets) {
        bool found = false;
        for (size_t i = 0; i < tables.size(); ++i) {
            if (!sameName(tables[i]->logicalName(), p.tableName))
                continue;
            // The search stops at the first table of the name, so a second packet for it ends up
            // here.
            if (packetOf[i])
                throw DataError(format("Table \"%s\" arrived twice", p.tableName.c_str()));
            packetOf[i] = &p;
            found = true;
            break;
        }
        if (!found)
            throw DataError(format("Unexpected table \"%s\" in the data", p.tableName.c_str()));
    }
    // With tables A and B and a packet for A alone, packetOf[1] is still null, and the load stops
    // before any row is replaced.
    for (size_t i = 0; i < tables.size(); ++i)
        if (!packetOf[i])
            throw DataError(format("No data arrived for table \"%s\"", tables[i]->logicalName().c_str()));

    // All rows first, so that details of the batch see their master's rows.
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i]->loadRows(*packetOf[i]);
    for (auto* t : tables)
        t->afterFill(&tables, false);
}

std::vector<DeltaTable> collectDelta(const std::vector<DataTable*>& tables)
{
    const auto all = withCascadedDetails(tables);
    // mergeResult finds a table by name alone, so with two of one name both answers would go to
    // the first.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            if (sameName(all[i]->logicalName(), all[j]->logicalName()))
                throw DataError(format("Two tables named \"%s\" in one apply", all[i]->logicalName().c_str()));
    // Posting must come before the deltas are read, or a row in edit would be missing from them. A
    // beforePost handler that raises ends the collection here.
    for (auto* t : all)
        if (t->state() == TableState::Edit || t->state() == TableState::Insert)
            t->post();
    std::vector<DeltaTable> delta;
    for (const auto* t : all)
        if (t->hasPendingChanges())
            delta.push_back(t->delta());
    return delta;
}

void mergeResult(const std::vector<DataTable*>& tables, const std::vector<DeltaTable>& sent,
                 const UpdateResult& result)
{
    const auto all = withCascadedDetails(tables);
    std::vector<RefusedChange> refused;
    for (const auto& d : sent) {
        DataTable* table = findTable(all, d.tableName);
        if (!table)
            continue;
        // Stays null when the result has no entry for this table, which makes the table count its
        // sent changes as unanswered.
        const TableResult* answer = nullptr;
        for (const auto& r : result) {
            if (sameName(r.tableName, d.tableName)) {
                answer = &r;
                break;
            }
        }
        table->mergeResult(d, answer, refused);
    }
    if (!refused.empty())
        throw UpdatesFailedError(std::move(refused));
}

} // namespace data
