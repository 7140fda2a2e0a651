#pragma once

namespace session {
class TransportFactory;
}

namespace appdata {

// The one channel-and-message factory of the process, made on first use
// and kept until the program ends: its SOAP message sends untyped values,
// its envelope is AES with the installation's envelope password.
session::TransportFactory& ProcessTransportFactory();

} // namespace appdata
