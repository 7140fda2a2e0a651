#pragma once

#include "DataTable.h"
#include "Packets.h"

#include <vector>

// What an adapter does around its server calls, for a list of tables:
//
//   fill:  requests = collectRequests(tables)  -> server -> packets
//          loadPackets(tables, packets)
//   apply: delta = collectDelta(tables)        -> server -> result
//          mergeResult(tables, delta, result)   (may raise UpdatesFailedError)

namespace data {

// The open tables of the list, each followed by the open details its
// changes cascade to (recursively); every table once, masters first.
std::vector<DataTable*> withCascadedDetails(const std::vector<DataTable*>& tables);

// One request per table, in list order. A detail's request carries a term
// on each linked field holding the values its master's rows have.
std::vector<RequestInfo> collectRequests(const std::vector<DataTable*>& tables);

// Loads each table from the packet of its logical name (letter case
// ignored), then lets details follow: details in the list follow their
// master's current row, other open details with auto-fetch are fetched
// again, closed ones with cascading open/close are opened. DataError when a
// packet names no table of the list, or a table gets no packet or two.
void loadPackets(const std::vector<DataTable*>& tables, const std::vector<TablePacket>& packets);

// Posts rows still being edited, then returns the delta of every table of
// withCascadedDetails(tables) that has pending changes. DataError when two
// of them share a logical name.
std::vector<DeltaTable> collectDelta(const std::vector<DataTable*>& tables);

// Merges the server's answer to `sent`: applied changes take the server's
// values and leave the change log; auto-increment values the server
// assigned also replace the provisional ones in linked master or detail
// rows. Refused changes, and changes the result does not answer, stay
// pending; when there are any, raises UpdatesFailedError after merging the
// rest.
void mergeResult(const std::vector<DataTable*>& tables, const std::vector<DeltaTable>& sent,
                 const UpdateResult& result);

} // namespace data
