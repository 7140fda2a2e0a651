#include "trees/LoadSupport.h"

#include "remoting/Charset.h"

#include <stdexcept>

namespace trees {

QString fromWire(const std::string& text)
{
    return QString::fromStdString(remoting::cp1252ToUtf8(text));
}

session::RemoteContext& requireSessionManager(session::RemoteContext* manager, const char* what)
{
    if (!manager)
        throw std::logic_error(std::string("The ") + what + " has no session manager to load through.");
    return *manager;
}

} // namespace trees
