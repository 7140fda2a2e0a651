#pragma once

#include <string>

namespace server {

// The sender a client's address counts as: what its connections, its share
// of the memory for request bodies, its envelopes in the replay guard and
// its failed logins are counted against. An IPv4 address is itself, also
// when seen through an IPv6 socket; an IPv6 address stands for its /64
// network, the block one host is handed and may pick addresses from at
// will (one host's share, as providers hand them out). "" is an in-process
// caller, and text that is no address is its own sender.
std::string senderOf(const std::string& address);

} // namespace server
