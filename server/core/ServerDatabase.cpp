#include "Server.h"

#include "OpenedEnvelopes.h"
#include "RecordValues.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <new>

// The server's database: made with the demo catalogue at the first start,
// opened and checked at every start, and lent to the calls.
namespace server {

namespace {

// Whether the file holds a catalogue this server made: the mark is
// written with the demo catalogue, in the same transaction.
bool holdsCatalogue(Database& db)
{
    if (!db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'meta'").step())
        return false;
    return db.prepare("SELECT 1 FROM meta WHERE key = 'demo-loaded'").step();
}

bool onReadOnlyFileSystem(const std::string& path)
{
    struct statvfs info{};
    return statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// Whether committed changes wait in the log beside the database.
bool waitingChanges(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path + "-wal", ec);
    return !ec && size > 0;
}

// The folder holding a database, when this server's user may not write in
// it: SQLite's words for a failure that comes of it ("attempt to write a
// readonly database", "unable to open database file") name neither. Empty
// when the folder may be written, or when nothing may be written there at
// all (a read-only mount, which the server serves as it stands).
std::string unwritableFolder(const std::string& path)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    if (::access(folder.c_str(), W_OK | X_OK) == 0 || errno == EROFS)
        return {};
    return folder;
}

std::string cannotWriteIn(const std::string& folder, const std::string& path, const std::exception& e)
{
    return "the folder " + folder + " may not be written by this server's user, who keeps files beside the database " +
           path + " there (its lock, its log of changes and its file of opened envelopes): " + e.what();
}

// What a start says of a file that holds no catalogue.
DatabaseError noCatalogue(const std::string& path, bool empty)
{
    return DatabaseError("the database " + path + (empty ? " is an empty file" : " holds no catalogue") +
                         " this server did not make; it is left as it is. Remove it to start with the demo "
                         "catalogue.");
}

// Refuses a file that holds no catalogue before SQLite opens it to write:
// it would remove a log of changes beside an empty file, and copy one into
// a file of something else as it closed. Read as the file stands, which
// makes nothing beside it; where changes still wait in the log, the
// catalogue may be among them, and the start reads it with the log.
void refuseWithoutCatalogue(const std::string& path)
{
    std::error_code ec;
    const bool empty = std::filesystem::file_size(path, ec) == 0 && !ec;
    bool none = empty;
    if (!empty && !waitingChanges(path)) {
        try {
            Database asItStands(path, Database::Open::Immutable);
            none = !holdsCatalogue(asItStands);
        } catch (const std::exception&) {
            // Whatever it is, the start goes on to say.
        }
    }
    if (none)
        throw noCatalogue(path, empty);
}

// A database file with SQLite's files beside it, those that are there.
void removeDatabase(const std::string& path)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        ::unlink((path + suffix).c_str());
}

// Renames `from` to `to` unless something took that name meanwhile, and
// makes the new name outlast a power cut.
void putInPlace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system that cannot rename so links instead.
        if (errno != EINVAL || ::link(from.c_str(), to.c_str()) != 0)
            fileFailure("cannot put the new database in place at " + to, errno);
        ::unlink(from.c_str());
    }
    const std::string folder = std::filesystem::path(to).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

} // namespace

void Server::makeCatalogue(Database& db)
{
    Transaction tx(db);
    for (const std::string& sql : schema_)
        db.execute(sql.c_str());
    for (auto& seed : seeders_)
        seed(db, config_);
    db.prepare("INSERT INTO meta(key, value) VALUES ('demo-loaded', ?)").bind(1, nowText()).run();
    tx.commit();
}

void Server::createDatabase()
{
    // Made under another name and put in place whole: a first start that
    // fails or is killed halfway leaves nothing at the database's path, so
    // the next start makes it again instead of refusing a file with no
    // catalogue.
    const std::string& path = config_.databasePath;
    const std::string made = path + "-new";
    removeDatabase(made); // left by such a start; the lock makes it ours
    try {
        {
            Database db(made);
            makeCatalogue(db);
            // Everything into the file itself, which is renamed alone.
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        // A log of changes beside a missing database belongs to no file any
        // more (a server whose file was removed was then killed); SQLite
        // would read it over the new one.
        if (waitingChanges(path))
            std::cerr << "server: " << path << "-wal is left from a database file that is gone; removed" << std::endl;
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
        putInPlace(made, path);
    } catch (...) {
        removeDatabase(made);
        throw;
    }
    removeDatabase(made);
}

void Server::open()
{
    const std::string& path = config_.databasePath;
    std::unique_ptr<Database> db;
    bool held = true; // a catalogue was there before this start
    try {
        if (isDatabaseFile(path)) {
            lock_ = std::make_unique<DatabaseLock>(path);
            if (!fileAt(path)) {
                try {
                    createDatabase();
                } catch (const StorageError&) {
                    throw;
                } catch (const DatabaseError& e) {
                    if (const std::string folder = unwritableFolder(path); !folder.empty())
                        throw DatabaseError(cannotWriteIn(folder, path, e));
                    throw;
                }
                held = false;
            }
            held_ = lock_->holdDatabase();
            if (held)
                refuseWithoutCatalogue(path);
            // There SQLite cannot make the shared index its log of changes
            // needs; the file alone is the catalogue unless changes still
            // wait in that log, which SQLite then reads where it lies.
            openMode_ = onReadOnlyFileSystem(path) && !waitingChanges(path) ? Database::Open::Immutable
                                                                              : Database::Open::Existing;
            db = connect();
            // Until the file turns out to hold a catalogue, closing copies
            // nothing into it.
            db->keepLogAtClose(true);
        } else {
            db = std::make_unique<Database>(path);
            if (!holdsCatalogue(*db)) {
                makeCatalogue(*db);
                held = false;
            }
        }
        // Damage is otherwise found only by the call that meets it.
        const std::vector<std::string> damage = db->quickCheck();
        if (damage.empty()) {
            std::cerr << "server: quick check of " << db->path() << ": ok" << std::endl;
        } else {
            std::cerr << "server: quick check of " << db->path() << " found the database damaged; calls that meet "
                      << "the damage are refused:" << std::endl;
            for (const std::string& found : damage)
                for (size_t at = 0; at < found.size();) {
                    const size_t end = std::min(found.find('\n', at), found.size());
                    std::cerr << "server:   " << found.substr(at, end - at) << std::endl;
                    at = end + 1;
                }
        }
        // Seeded only into a file this server made: an empty file, or one
        // that holds something else, may be a catalogue that a copy or a
        // restore lost, and serving it would hide that.
        if (!holdsCatalogue(*db)) {
            std::error_code ec;
            throw noCatalogue(path, std::filesystem::file_size(path, ec) == 0 && !ec);
        }
        db->keepLogAtClose(false);
        if (db->fileReadOnly()) {
            // Served as it stands: a user learns why a change is refused
            // rather than finding no server at all.
            std::cerr << "server: the database " << db->path()
                      << " is read-only: every call that writes, a login among them, is refused" << std::endl;
        } else {
            db->execute("PRAGMA journal_mode = WAL");
            // Which may have written the file: what it is now is the server's.
            if (held_)
                held_->settle();
            // The tables a later version added, for a file an earlier one made.
            Transaction tx(*db);
            for (const std::string& sql : schema_)
                db->execute(sql.c_str());
            tx.commit();
        }
        // What was opened before a restart, clean or not, stays refused.
        // Beside a read-only catalogue the file may not be creatable; no
        // call can change anything there, so a replay gains nothing and it
        // is left out.
        if (const std::string kept = openedEnvelopesPath(config_.databasePath); guard_ && !kept.empty()) {
            try {
                guard_->keepIn(std::make_shared<OpenedEnvelopes>(kept, held));
            } catch (const std::exception& e) {
                if (!db->fileReadOnly())
                    throw;
                std::cerr << "server: the opened envelopes are not kept across restarts: " << e.what() << std::endl;
            }
        }
    } catch (const StorageError& e) {
        if (e.kind() == StorageError::Full)
            throw StorageError(e.kind(), "the disk holding the database " + path + " is full: " + e.what());
        if (const std::string folder = unwritableFolder(path); !folder.empty() && e.kind() == StorageError::ReadOnly)
            throw StorageError(e.kind(), cannotWriteIn(folder, path, e));
        throw;
    }
    std::lock_guard lock(poolMutex_);
    idle_.push_back(std::move(db));
    // Makes the stand-in hash now rather than in the first refused login.
    checkPassword({}, nullptr);
}

Server::Lease::Lease(Server& server) : server_(server), db_(server.takeConnection()) {}

std::unique_ptr<Database> Server::takeConnection()
{
    // A file another program changed reads as neither its nor the server's.
    if (held_)
        held_->checkBytes();
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Database> db = std::move(idle_.back());
            idle_.pop_back();
            return db;
        }
    }
    return connect();
}

std::unique_ptr<Database> Server::connect()
{
    // Also what a new connection finds must be the file the server keeps to.
    if (held_)
        held_->check();
    auto db = std::make_unique<Database>(config_.databasePath, openMode_);
    if (held_)
        db->holdTo(held_);
    return db;
}

Server::Lease::~Lease()
{
    server_.giveBack(std::move(db_));
}

void Server::giveBack(std::unique_ptr<Database> db)
{
    // As many connections stay open as calls ran at once, within reason.
    constexpr size_t MaxIdle = 64;
    std::lock_guard lock(poolMutex_);
    if (idle_.size() < MaxIdle) {
        try {
            idle_.push_back(std::move(db));
        } catch (const std::bad_alloc&) {
            // No room to keep it: closed, and opened again when needed.
        }
    }
}

int64_t Server::keptStatementBytes()
{
    std::lock_guard lock(poolMutex_);
    int64_t total = 0;
    for (const auto& db : idle_) {
        int current = 0, highest = 0;
        if (sqlite3_db_status(db->handle(), SQLITE_DBSTATUS_STMT_USED, &current, &highest, 0) == SQLITE_OK)
            total += current;
    }
    return total;
}

} // namespace server
