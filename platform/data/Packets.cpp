/*
 * Looks a field up by a linear scan, returning the first match.
 */
#include "Packets.h"

namespace data {

int DeltaTable::fieldIndex(std::string_view name) const
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (sameName(fields[i].name, name))
            return int(i);
    return -1;
}

} // namespace data
