/*
 * Keeps the factory in a function-local static, so simultaneous first calls construct it once, and
 * hands it a maker that builds a fresh message per call.
 */
#include "appdata/ProcessTransport.h"

#include "session/TransportFactory.h"

#include "remoting/SoapMessage.h"

#include <memory>

namespace appdata {

session::TransportFactory& ProcessTransportFactory()
{
    static session::TransportFactory factory([]() -> std::unique_ptr<remoting::Message> {
        auto message = std::make_unique<remoting::SoapMessage>();
        message->setSendUntyped(true);
        return message;
    });
    return factory;
}

} // namespace appdata
