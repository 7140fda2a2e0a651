#include "OpenedEnvelopes.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace server {

std::string openedEnvelopesPath(const std::string& databasePath)
{
    if (databasePath.empty() || databasePath == ":memory:" || databasePath.rfind("file:", 0) == 0)
        return {};
    return databasePath + "-envelopes";
}

std::string openedEnvelopesCountPath(const std::string& envelopesPath)
{
    return envelopesPath + "-count";
}

namespace {

// The count file: the number of writes in 20 decimal digits and a newline,
// always the same length, so that it is overwritten in place, which a full
// disk does not stop on most file systems.
constexpr size_t CountDigits = 20;

std::optional<uint64_t> readCount(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char text[CountDigits + 2] = {};
    in.read(text, sizeof text);
    if (in.gcount() != std::streamsize(CountDigits + 1) || text[CountDigits] != '\n')
        return std::nullopt;
    uint64_t count = 0;
    const auto [end, error] = std::from_chars(text, text + CountDigits, count);
    if (error != std::errc() || end != text + CountDigits)
        return std::nullopt;
    return count;
}

// What the caller of a request whose envelope could not be kept is told.
std::string refusal(const std::exception& e)
{
    const std::string notRun = "could not record the request's envelope, so the request was not run.";
    if (const auto* storage = dynamic_cast<const StorageError*>(&e)) {
        switch (storage->kind()) {
        case StorageError::Full:
            return "The server's disk is full: it " + notRun + " Ask the server's administrator to free space.";
        case StorageError::ReadOnly:
            return "The server's file of opened envelopes cannot be written: it " + notRun +
                   " Ask the server's administrator to make it writable.";
        case StorageError::Damaged:
            return "The server's file of opened envelopes is damaged: it " + notRun +
                   " Ask the server's administrator to start the server again.";
        case StorageError::Moved:
            return "The server's file of opened envelopes was removed or replaced: it " + notRun +
                   " Ask the server's administrator to look at the server's log.";
        }
    }
    return "The server " + notRun + " Ask the server's administrator to look at the server's log.";
}

} // namespace

OpenedEnvelopes::OpenedEnvelopes(const std::string& path, bool expected) : path_(path)
{
    try {
        open(expected);
    } catch (...) {
        if (countFd_ >= 0)
            ::close(countFd_);
        throw;
    }
}

OpenedEnvelopes::~OpenedEnvelopes()
{
    if (checkpointer_.joinable()) {
        {
            std::lock_guard lock(checkpointMutex_);
            stopping_ = true;
        }
        checkpointDue_.notify_one();
        checkpointer_.join();
    }
    db_.reset();
    if (countFd_ >= 0)
        ::close(countFd_);
}

void OpenedEnvelopes::open(bool expected)
{
    namespace fs = std::filesystem;
    const std::string countPath = openedEnvelopesCountPath(path_);
    std::error_code ec;
    const bool existed = fs::exists(path_, ec);
    const bool counted = fs::exists(countPath, ec);
    const std::optional<uint64_t> noted = readCount(countPath);
    uint64_t held = 0;
    std::string lost; // why the file may not hold every envelope admitted before; empty when it does
    try {
        db_ = std::make_unique<Database>(path_);
        if (!existed) {
            if (expected || counted)
                lost = "is missing";
        } else {
            const auto damage = db_->quickCheck(1);
            if (!damage.empty())
                throw StorageError(StorageError::Damaged, damage.front());
            const auto has = [&](const char* sql) { return db_->prepare(sql).step(); };
            const bool table = has("SELECT 1 FROM sqlite_schema WHERE name = 'opened_envelopes'");
            const bool numbered = has("SELECT 1 FROM pragma_table_info('opened_envelopes') WHERE name = 'write'");
            // Each row carries the number of the write that added it: the
            // newest write's rows are there as long as nothing was lost
            // (a lost -wal file loses the latest writes whole).
            if (numbered) {
                auto q = db_->prepare("SELECT max(write) FROM opened_envelopes");
                if (q.step() && !q.isNull(0))
                    held = uint64_t(q.integer(0));
            }
            if (!table)
                lost = "is empty";
            else if (!numbered)
                lost = "keeps no count of its writes (it was made by an earlier version)";
            else if (!noted)
                lost = counted ? "has a damaged count file " + countPath : "has lost its count file " + countPath;
            else if (held < *noted)
                lost = "holds fewer writes than its count file says (a write failed, or its -wal file was lost "
                       "or damaged)";
        }
    } catch (const StorageError& e) {
        if (e.kind() != StorageError::Damaged)
            throw;
        // It holds nothing the window still needs that the refusal below
        // does not cover; a fresh file takes its place.
        lost = std::string("is damaged (") + e.what() + ")";
        db_.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(path_ + suffix, ec);
        db_ = std::make_unique<Database>(path_);
        held = 0;
    }
    if (db_->fileReadOnly())
        throw StorageError(StorageError::ReadOnly, "the file of opened envelopes " + path_ + " cannot be written");
    // Kept through a crash of the process, not through a power cut: see the header.
    db_->execute("PRAGMA synchronous = NORMAL");
    // One tree, in time-stamp order: a write mostly adds to its last page,
    // and old rows leave from its start. A replay is found by its time
    // stamp and nonce, which it carries unchanged.
    db_->execute("CREATE TABLE IF NOT EXISTS opened_envelopes (stamp INTEGER NOT NULL, nonce BLOB NOT NULL, "
                 "sender TEXT NOT NULL, write INTEGER, PRIMARY KEY (stamp, nonce)) WITHOUT ROWID");
    if (!db_->prepare("SELECT 1 FROM pragma_table_info('opened_envelopes') WHERE name = 'write'").step())
        db_->execute("ALTER TABLE opened_envelopes ADD COLUMN write INTEGER");
    writes_ = std::max(held, noted.value_or(0));

    // A full disk is told apart from a file that may not be written.
    const auto failed = [&](const char* what) {
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT || error == EFBIG)
            fileFailure(std::string(what) + countPath, error);
        throw StorageError(StorageError::ReadOnly, what + countPath + ": " + std::strerror(error));
    };
    countFd_ = ::open(countPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (countFd_ < 0)
        failed("cannot open the count file ");
    char text[CountDigits + 2];
    std::snprintf(text, sizeof text, "%020llu\n", static_cast<unsigned long long>(writes_));
    if (::pwrite(countFd_, text, CountDigits + 1, 0) != ssize_t(CountDigits + 1))
        failed("cannot write the count file ");

    complete_ = lost.empty();
    if (!complete_)
        std::cerr << "server: the file of opened envelopes " << path_ << " " << lost
                  << "; envelopes stamped before this start are refused" << std::endl;

    try {
        checkpointer_ = std::thread([this] { checkpoints(); });
        // In place of SQLite's own checkpoints after a commit.
        sqlite3_wal_hook(db_->handle(), &OpenedEnvelopes::afterCommit, this);
    } catch (const std::system_error&) {
        // No thread to be had: SQLite's own checkpoints go on.
    }
}

int OpenedEnvelopes::afterCommit(void* self, sqlite3* db, const char*, int frames)
{
    // Writes that come faster than the thread copies keep the log from
    // starting over, as each copy ends behind the last write: past this,
    // the writer waits for the thread's copy and copies the rest itself,
    // as before, so that its next write starts the log over.
    constexpr int MostFrames = 8 * Database::CheckpointFrames;
    auto* envelopes = static_cast<OpenedEnvelopes*>(self);
    if (frames >= MostFrames) {
        std::lock_guard copy(envelopes->copying_);
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (frames >= Database::CheckpointFrames) {
        {
            std::lock_guard lock(envelopes->checkpointMutex_);
            envelopes->due_ = true;
        }
        envelopes->checkpointDue_.notify_one();
    }
    return SQLITE_OK;
}

void OpenedEnvelopes::checkpoints()
{
    std::unique_ptr<Database> own;
    std::unique_lock lock(checkpointMutex_);
    for (;;) {
        checkpointDue_.wait(lock, [this] { return due_ || stopping_; });
        if (stopping_)
            return;
        due_ = false;
        lock.unlock();
        // A passive copy takes what is committed and waits for no writer;
        // one that failed (a full disk) leaves the log to grow until the
        // next is due, as SQLite's own would.
        try {
            if (!own) {
                own = std::make_unique<Database>(path_, Database::Open::Existing);
                own->execute("PRAGMA synchronous = NORMAL");
            }
            std::lock_guard copy(copying_);
            sqlite3_wal_checkpoint_v2(own->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } catch (const std::exception&) {
            own.reset();
        }
        lock.lock();
    }
}

void OpenedEnvelopes::note(uint64_t writes) noexcept
{
    char text[CountDigits + 2];
    std::snprintf(text, sizeof text, "%020llu\n", static_cast<unsigned long long>(writes));
    if (::pwrite(countFd_, text, CountDigits + 1, 0) == ssize_t(CountDigits + 1))
        return;
    // Only the check of the next start is weaker for it.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCountReport_ >= std::chrono::minutes(1)) {
        lastCountReport_ = now;
        std::cerr << "server: cannot write the count file " << openedEnvelopesCountPath(path_) << ": "
                  << std::strerror(errno) << std::endl;
    }
}

std::vector<bool> OpenedEnvelopes::keep(std::span<const remoting::ReplayGuard::Opened> added, int64_t before)
{
    std::lock_guard lock(mutex_);
    std::vector<bool> known(added.size());
    bool any = false;
    try {
        Transaction tx(*db_);
        {
            auto insert = db_->prepare(
                "INSERT OR IGNORE INTO opened_envelopes(stamp, nonce, sender, write) VALUES (?, ?, ?, ?)");
            for (size_t i = 0; i < added.size(); ++i) {
                const auto& opened = added[i];
                insert.bind(1, opened.stamp)
                    .bindBlob(2, std::vector<uint8_t>(opened.nonce.begin(), opened.nonce.end()))
                    .bind(3, opened.sender)
                    .bind(4, int64_t(writes_ + 1))
                    .run();
                known[i] = db_->changes() == 0;
                any = any || !known[i];
                insert.reset();
            }
        }
        // Only replays: nothing to write, and no write whose number no row
        // would carry.
        if (!any)
            return known;
        // Old rows leave once a second, not with every write.
        if (before >= swept_ + 1000) {
            db_->prepare("DELETE FROM opened_envelopes WHERE stamp < ?").bind(1, before).run();
            swept_ = before;
        }
        tx.commit();
        ++writes_;
    } catch (const std::exception& e) {
        // The next start learns from the count that a write is missing,
        // and refuses what these requests' senders might send again.
        behind_ = true;
        note(writes_ + 1);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport_ >= std::chrono::minutes(1)) {
            lastReport_ = now;
            std::cerr << "server: cannot keep the envelopes opened, their requests are refused: " << e.what()
                      << std::endl;
        }
        throw std::runtime_error(refusal(e));
    }
    note(writes_ + (behind_ ? 1 : 0));
    return known;
}

} // namespace server
