/*
 * Composes the message of UpdatesFailedError from its refused changes, up to a fixed number of
 * them.
 */
#include "Errors.h"

namespace data {

namespace {

std::string refusedMessage(const std::vector<RefusedChange>& refused)
{
    std::string text = UpdatesFailedError::Heading;
    size_t listed = 0;
    for (const auto& r : refused) {
        if (listed == UpdatesFailedError::ListedInMessage)
            break;
        text += "\n" + r.tableName;
        if (!r.keys.empty())
            text += " [" + r.keys + "]";
        text += ": " + r.message;
        ++listed;
    }
    // With 13 changes refused and 10 listed, the text ends in "(and 3 more)".
    if (refused.size() > listed)
        text += remoting::format("\n(and %zu more)", refused.size() - listed);
    return text;
}

} // namespace

// The base class is initialised before refused_, so the message is built before the vector is
// moved away.
UpdatesFailedError::UpdatesFailedError(std::vector<RefusedChange> refused)
    : DataError(refusedMessage(refused)), refused_(std::move(refused))
{
}

} // namespace data
