#pragma once

#include "Database.h"

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace remoting {
class Workers;
}

namespace server {

class Server;

// Connections and threads that read beside a call's own connection, so
// that a long list read in parts side by side takes a fraction of the time
// where the server has processors to spare. Each connection reads in a
// transaction that sees the database in the state the call's transaction
// sees: the parts together are one state of the catalogue, as a list read
// on one connection is.
class ReadHelpers {
public:
    // A connection of the server's pool reading beside the call's, in a
    // read transaction; it goes back to the pool with it.
    class Reader {
    public:
        Reader(Server& server, std::unique_ptr<Database> db);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        Database& db() { return *db_; }

    private:
        friend class ReadHelpers;
        Server& server_;
        std::unique_ptr<Database> db_;
        std::optional<Transaction> read_;
    };

    // Up to `most` threads beside the calling one (none: nothing is read
    // beside it).
    ReadHelpers(Server& server, size_t most);
    ~ReadHelpers();
    ReadHelpers(const ReadHelpers&) = delete;
    ReadHelpers& operator=(const ReadHelpers&) = delete;

    // How many may read beside the calling thread: one fewer than the
    // processors the server may use, at most three.
    static size_t forProcessors(size_t processors);
    size_t most() const { return most_; }

    // Up to `count` readers that see the state `own` sees. `own` must be
    // in a transaction that has read nothing yet; it has read once this
    // returns, so its state is fixed. None when the state cannot be shared
    // at once: while another connection writes (a list does not wait for
    // a save), for a database in memory or one that may not be written,
    // or when `own` has read already. With `worth`, none either when it
    // answers false: it is asked first, on a connection of the pool outside
    // any transaction, so that a short list costs no lock and no readers.
    std::vector<std::unique_ptr<Reader>> join(Database& own, size_t count,
                                              const std::function<bool(Database&)>& worth = {});

    // Runs `job` on a thread of the helpers, at the calling thread's
    // priority: the helpers of a long call that gave way give way too.
    // Raises std::system_error when no thread can be had.
    std::future<void> run(std::function<void()> job);

private:
    Server& server_;
    const size_t most_;
    std::unique_ptr<remoting::Workers> threads_;
};

} // namespace server
