#pragma once

#include "Database.h"

#include "remoting/Envelope.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace server {

// Where the replay guard keeps every envelope it admitted within its
// window: a database file of its own beside the catalogue's, so that
// writing them never waits for a long catalogue write. A process that is
// killed loses nothing written; a power cut may lose the last moments (the
// file is not synced on every write, which would cost each request a disk
// flush).
//
// Each row carries the number of the write that added it, and a count file
// beside the database holds the number of the latest write. The database's
// log of changes (its -wal file) holds the latest writes until they are
// copied into the file; losing it loses them without a trace in the file,
// so a start compares the two.
class OpenedEnvelopes : public remoting::ReplayGuard::Store {
public:
    // `expected`: the catalogue was there before this start, and so should
    // this file be. A file missing, emptied, damaged or holding fewer
    // writes than its count is named in the log and started afresh, and
    // complete() is false. Raises when the file cannot be opened or written.
    OpenedEnvelopes(const std::string& path, bool expected);
    ~OpenedEnvelopes() override;

    bool complete() const override { return complete_; }
    std::vector<bool> keep(std::span<const remoting::ReplayGuard::Opened> added, int64_t before) override;

    const std::string& path() const { return path_; }

private:
    void open(bool expected);
    void note(uint64_t writes) noexcept;
    static int afterCommit(void* self, sqlite3* db, const char* name, int frames);
    void checkpoints();

    const std::string path_;
    std::mutex mutex_;
    std::unique_ptr<Database> db_;
    int countFd_ = -1;
    uint64_t writes_ = 0;  // the number of the latest write the database holds
    bool behind_ = false;  // a write failed: the count says one more, for the next start to see
    bool complete_ = true;
    int64_t swept_ = 0; // the last `before` the old rows were removed for
    std::chrono::steady_clock::time_point lastReport_{};
    std::chrono::steady_clock::time_point lastCountReport_{};

    // The log is copied into the file on a thread of its own, on a
    // connection of its own: a copy syncs both files, and on the thread
    // that committed, every request whose envelope was in that write
    // waited for it (over ten milliseconds, every few seconds under load).
    std::mutex checkpointMutex_;
    std::condition_variable checkpointDue_;
    bool due_ = false;      // under checkpointMutex_
    bool stopping_ = false; // under checkpointMutex_
    std::mutex copying_;    // held by whoever copies the log, the thread or a writer
    std::thread checkpointer_;
};

// The file OpenedEnvelopes uses beside a catalogue database ("" for none:
// a catalogue in memory), and the count file beside that.
std::string openedEnvelopesPath(const std::string& databasePath);
std::string openedEnvelopesCountPath(const std::string& envelopesPath);

} // namespace server
