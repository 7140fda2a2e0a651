#pragma once

#include "util/WireText.h"
#include "session/RemoteContext.h"

#include <QString>

#include <optional>
#include <string>

namespace trees {

// The context a load calls through; raises std::logic_error when the tree
// was never given one, rather than failing somewhere inside the call.
session::RemoteContext& requireSessionManager(session::RemoteContext* manager, const char* what);

// A wait bracket when there is a context to show it on.
class OptionalWait {
public:
    explicit OptionalWait(session::RemoteContext* context)
    {
        if (context)
            bracket_.emplace(*context);
    }

private:
    std::optional<session::WaitBracket> bracket_;
};

} // namespace trees
