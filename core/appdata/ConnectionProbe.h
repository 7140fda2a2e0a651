#pragma once

#include <cstdint>
#include <string>

namespace appdata {

// One attempt to open a TCP connection, sending nothing; behind an
// interface so that tests need no network.
class ConnectionProbe {
public:
    virtual ~ConnectionProbe() = default;
    // True when a connection to host:port opened within timeoutMs.
    virtual bool CanConnect(const std::string& host, uint16_t port, int timeoutMs) = 0;
};

// A plain TCP connect, closed at once. The time-out bounds the connecting;
// looking the name up is left to the system resolver.
class TcpConnectionProbe : public ConnectionProbe {
public:
    bool CanConnect(const std::string& host, uint16_t port, int timeoutMs) override;
};

} // namespace appdata
