#pragma once

#include "Database.h"

#include "remoting/Envelope.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace server {

// The sender a request's envelope counts against: the client's IPv4
// address, or the /64 network of an IPv6 address (one host's share, as
// providers hand them out); "" for an in-process caller.
std::string envelopeSender(const std::string& peer);

// Where the replay guard keeps the envelopes it opened: a database file of
// its own beside the catalogue's, so that writing them never waits for a
// long catalogue write. A process that is killed loses nothing written;
// a power cut may lose the last moments (the file is not synced on every
// write, which would cost each request a disk flush).
class OpenedEnvelopes : public remoting::ReplayGuard::Store {
public:
    explicit OpenedEnvelopes(const std::string& path);

    std::vector<remoting::ReplayGuard::Opened> load(int64_t since) override;
    void keep(std::span<const remoting::ReplayGuard::Opened> added,
              std::span<const remoting::ReplayGuard::Opened> dropped, int64_t before) noexcept override;

private:
    std::mutex mutex_;
    Database db_;
    int64_t swept_ = 0; // the last `before` the old rows were removed for
    std::chrono::steady_clock::time_point lastReport_{};
};

// The file OpenedEnvelopes uses beside a catalogue database ("" for none:
// a catalogue in memory).
std::string openedEnvelopesPath(const std::string& databasePath);

} // namespace server
