/*
 * Turns the manager pointer into a reference, or raises std::logic_error with `what` in its
 * message.
 */
#include "trees/LoadSupport.h"

#include <stdexcept>

namespace trees {

session::RemoteContext& requireSessionManager(session::RemoteContext* manager, const char* what)
{
    if (!manager)
        throw std::logic_error(std::string("The ") + what + " has no session manager to load through.");
    return *manager;
}

} // namespace trees
