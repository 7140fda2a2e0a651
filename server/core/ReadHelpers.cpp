#include "ReadHelpers.h"

#include "LongCalls.h"
#include "Server.h"

#include "remoting/Workers.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

namespace server {

namespace {

// Reads a page of the file: in WAL mode the transaction's state is fixed
// by its first read.
bool beginReading(Database& db)
{
    auto first = db.prepare("SELECT 1 FROM sqlite_schema LIMIT 1");
    first.step();
    first.reset();
    return sqlite3_txn_state(db.handle(), "main") == SQLITE_TXN_READ;
}

} // namespace

ReadHelpers::Reader::Reader(Server& server, std::unique_ptr<Database> db) : server_(server), db_(std::move(db)) {}

ReadHelpers::Reader::~Reader()
{
    read_.reset();
    server_.giveBack(std::move(db_));
}

ReadHelpers::ReadHelpers(Server& server, size_t most) : server_(server), most_(most)
{
    // Kept between calls: a thread's heap is warm for the next list.
    if (most_ > 0)
        threads_ = std::make_unique<remoting::Workers>(most_, std::chrono::seconds(60));
}

ReadHelpers::~ReadHelpers() = default;

size_t ReadHelpers::forProcessors(size_t processors)
{
    return std::min<size_t>(std::max<size_t>(processors, 1) - 1, 3);
}

std::vector<std::unique_ptr<ReadHelpers::Reader>> ReadHelpers::join(Database& own, size_t count,
                                                                    const std::function<bool(Database&)>& worth)
{
    std::vector<std::unique_ptr<Reader>> readers;
    count = std::min(count, most_);
    // Other connections to a database in memory see databases of their own.
    if (count == 0 || !server_.held_ || sqlite3_get_autocommit(own.handle()) ||
        sqlite3_txn_state(own.handle(), "main") != SQLITE_TXN_NONE)
        return readers;
    // One more connection holds the write lock while the others begin to
    // read: no change can be committed meanwhile, so that all of them see
    // the state the last commit left. It takes the lock only if it is free
    // at once, and holds it for as long as the first reads take.
    std::unique_ptr<Database> locker = server_.takeConnection();
    try {
        if (worth && !worth(*locker)) {
            server_.giveBack(std::move(locker));
            return readers;
        }
    } catch (...) {
        server_.giveBack(std::move(locker));
        throw;
    }
    sqlite3* lock = locker->handle();
    sqlite3_busy_timeout(lock, 0);
    const bool locked = sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(lock, Database::BusyTimeoutMs);
    const auto unlock = [&] {
        if (!sqlite3_get_autocommit(lock))
            sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
        server_.giveBack(std::move(locker));
    };
    if (!locked) {
        unlock();
        return readers;
    }
    try {
        if (!beginReading(own)) {
            unlock();
            return readers;
        }
    } catch (...) {
        unlock();
        throw;
    }
    // A connection that cannot be had leaves the list to fewer readers.
    try {
        while (readers.size() < count) {
            auto reader = std::make_unique<Reader>(server_, server_.takeConnection());
            reader->read_.emplace(reader->db(), Transaction::Read);
            if (!beginReading(reader->db()))
                break;
            readers.push_back(std::move(reader));
        }
    } catch (const std::exception&) {
    }
    unlock();
    return readers;
}

std::future<void> ReadHelpers::run(std::function<void()> job)
{
    if (!threads_)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    const bool gaveWay = givingWay();
    return threads_->run([job = std::move(job), gaveWay] {
        struct Priority {
            explicit Priority(bool lower)
            {
                if (lower)
                    giveWay();
            }
            // A thread that may not take its priority back ends after its job.
            ~Priority()
            {
                if (!atOwnPriority())
                    remoting::Workers::endAfterThisJob();
            }
        } priority(gaveWay);
        job();
    });
}

} // namespace server
