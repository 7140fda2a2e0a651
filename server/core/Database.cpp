#include "Database.h"

#include "LongCalls.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace server {

namespace {

// The capital of a letter Windows-1252 holds, within Windows-1252; any other
// character is its own. SQLite's NOCASE folds ASCII letters only.
char32_t wireCapital(char32_t c)
{
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 0x20;
    switch (c) {
    case 0xFF: return 0x178; // y with diaeresis
    case 0x153: return 0x152; // oe
    case 0x161: return 0x160; // s with caron
    case 0x17E: return 0x17D; // z with caron
    default: return c;
    }
}

void wireUpper(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* text = sqlite3_value_text(arguments[0]);
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    std::string upper(reinterpret_cast<const char*>(text), size_t(sqlite3_value_bytes(arguments[0])));
    for (size_t i = 0; i < upper.size(); ++i) {
        const auto lead = static_cast<unsigned char>(upper[i]);
        if (lead < 0x80) {
            upper[i] = char(wireCapital(lead));
        } else if ((lead & 0xE0) == 0xC0 && i + 1 < upper.size() &&
                   (static_cast<unsigned char>(upper[i + 1]) & 0xC0) == 0x80) {
            // Every letter above ASCII that changes takes two bytes, before and after.
            const char32_t c = char32_t(lead & 0x1F) << 6 | (static_cast<unsigned char>(upper[i + 1]) & 0x3F);
            const char32_t capital = wireCapital(c);
            upper[i] = char(0xC0 | capital >> 6);
            upper[i + 1] = char(0x80 | (capital & 0x3F));
            ++i;
        }
    }
    sqlite3_result_text(context, upper.data(), int(upper.size()), SQLITE_TRANSIENT);
}

// The kind of storage failure a system error stands for, if any.
std::optional<StorageError::Kind> storageKindOf(int systemError)
{
    // SQLite calls only ENOSPC a full disk; a quota or a file size limit
    // stops a write the same way, and a file system mounted read-only
    // fails the write itself.
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return StorageError::Full;
    case EROFS:
    case EACCES:
    case EPERM: return StorageError::ReadOnly;
    default: return std::nullopt;
    }
}

// Whether a failure is one of the file itself, and which.
std::optional<StorageError::Kind> storageKind(int code, int systemError)
{
    switch (code & 0xFF) {
    case SQLITE_FULL: return StorageError::Full;
    case SQLITE_READONLY: return StorageError::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return StorageError::Damaged;
    case SQLITE_IOERR: return storageKindOf(systemError);
    default: break;
    }
    return std::nullopt;
}

// The path as an SQLite URI, every byte but the plainest escaped.
std::string uriOf(const std::string& path)
{
    static const char digits[] = "0123456789ABCDEF";
    // An absolute path goes after an empty authority: "//host" must not read as one.
    std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || (c != 0 && std::strchr("/._-~", c))) {
            uri += c;
        } else {
            uri += '%';
            uri += digits[byte >> 4];
            uri += digits[byte & 15];
        }
    }
    return uri;
}

// The system's error behind a failed read or write. SQLite keeps it with
// the file that failed, the log of changes (WAL) or the database itself;
// what sqlite3_system_errno holds is often overwritten by then.
int systemError(sqlite3* db)
{
    int error = 0;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log && log->pMethods)
        log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &error);
    if (error == 0)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &error);
    return error != 0 ? error : sqlite3_system_errno(db);
}

// Whether the file system holding the file has almost no room left. SQLite
// does not keep the system's error of every file it writes (not that of
// its shared index, which a first connection makes at full size): a write
// that failed without a reason, where there is no room, failed for want of
// it.
bool almostFull(const std::string& path)
{
    constexpr uint64_t Room = uint64_t(1) << 20;
    struct statvfs info{};
    if (statvfs(path.c_str(), &info) != 0) {
        const std::string folder = path.substr(0, path.find_last_of('/') + 1);
        if (statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0)
            return false;
    }
    return uint64_t(info.f_bavail) * info.f_frsize < Room;
}

} // namespace

std::optional<FileId> fileAt(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

bool isDatabaseFile(const std::string& path)
{
    return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

StorageError fileMoved(const std::string& path)
{
    return StorageError(StorageError::Moved,
                        "the database file " + path + " was removed or replaced while the server ran");
}

// What the server last saw of the file's own bytes: its size, the time of
// its last change and its header. A program that writes the file changes
// the time, whatever bytes it writes.
struct HeldFile::Bytes {
    off_t size = 0;
    timespec changed{};
    unsigned char header[100] = {};
    bool read = false; // false when the file could not be looked at

    static Bytes of(int fd) noexcept
    {
        Bytes b;
        struct stat info{};
        if (fstat(fd, &info) != 0)
            return b;
        b.size = info.st_size;
        b.changed = info.st_mtim;
        const ssize_t n = ::pread(fd, b.header, sizeof b.header, 0);
        b.read = n >= 0;
        return b;
    }
    bool operator==(const Bytes& o) const
    {
        return size == o.size && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec &&
               std::memcmp(header, o.header, sizeof header) == 0;
    }
};

HeldFile::HeldFile(std::string path, FileId file, int fd)
    : path_(std::move(path)), file_(file), fd_(fd), left_(std::make_unique<Bytes>(Bytes::of(fd)))
{
}

HeldFile::~HeldFile() = default;

HeldFile::State HeldFile::see(bool pathToo) noexcept
{
    if (changed_.load())
        return State::Changed;
    const Bytes now = Bytes::of(fd_);
    // A file that cannot be looked at is not taken for changed.
    if (now.read && left_->read && !(now == *left_)) {
        if (!changed_.exchange(true))
            setAside();
        return State::Changed;
    }
    if (pathToo && fileAt(path_) != file_)
        return State::Moved;
    return State::Held;
}

HeldFile::State HeldFile::look() noexcept
{
    std::shared_lock lock(mutex_);
    return see(true);
}

void HeldFile::check()
{
    if (const State state = look(); state != State::Held)
        throw failure(state);
}

void HeldFile::checkBytes()
{
    if (changed_.load())
        throw failure(State::Changed);
    // While the server's own checkpoint writes the file (some milliseconds,
    // with its syncs), the bytes are the server's and a look would only
    // wait: every call did, light ones too. The next call looks, and the
    // checkpoint looked as it began.
    std::shared_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && see(false) == State::Changed)
        throw failure(State::Changed);
}

StorageError HeldFile::failure(State state) const
{
    if (state == State::Changed)
        return StorageError(StorageError::Moved,
                            "the database file " + path_ + " was changed by another program while the server ran");
    return fileMoved(path_);
}

bool HeldFile::checkpoint(sqlite3* db, int mode) noexcept
{
    std::unique_lock lock(mutex_);
    if (see(true) != State::Held)
        return false;
    sqlite3_wal_checkpoint_v2(db, "main", mode, nullptr, nullptr);
    *left_ = Bytes::of(fd_);
    return true;
}

void HeldFile::settle()
{
    std::unique_lock lock(mutex_);
    if (!changed_.load())
        *left_ = Bytes::of(fd_);
}

void HeldFile::setAside() noexcept
{
    // The log holds the server's last writes, which fit only the file as
    // it was: read over the other program's file, at the next start or by
    // any other program, it would damage it. The server's own connections
    // keep it open; they write no more.
    try {
        const std::string log = path_ + "-wal";
        std::string aside = log + "-aside";
        bool moved = false;
        for (int n = 2; n < 100; ++n) {
            if (renameat2(AT_FDCWD, log.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
                moved = true;
                break;
            }
            if (errno != EEXIST)
                break;
            aside = log + "-aside-" + std::to_string(n);
        }
        std::cerr << "server: the database file " << path_
                  << " was changed by another program while the server ran (a copy or a restore over it): "
                  << "every call is refused from now on; "
                  << (moved ? "the server's log of changes, which fits only the file as it was, is kept as " + aside
                            : std::string("the server's log of changes could not be set aside: ") +
                                  std::strerror(errno) + ", move " + log + " away before the next start")
                  << ". Restart the server to serve the file as it is now." << std::endl;
    } catch (...) {
    }
}

[[noreturn]] void fileFailure(const std::string& what, int systemError)
{
    const std::string message = what + ": " + std::strerror(systemError);
    if (const auto kind = storageKindOf(systemError))
        throw StorageError(*kind, message);
    throw DatabaseError(message);
}

std::string SameTextAnyCase(std::string_view column, std::string_view parameter, std::string_view value)
{
    const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (ascii)
        return std::string(column) + " = " + std::string(parameter) + " COLLATE NOCASE";
    return "wire_upper(" + std::string(column) + ") = wire_upper(" + std::string(parameter) + ")";
}

Statement::Statement(Database& db, std::string_view sql, bool keep) : db_(&db), sql_(sql), keep_(keep)
{
    if (const auto idle = keep ? db.prepared_.find(sql_) : db.prepared_.end(); idle != db.prepared_.end()) {
        stmt_ = idle->second.stmt;
        db.prepared_.erase(idle);
    } else if (sqlite3_prepare_v3(db.handle(), sql.data(), int(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                                  &stmt_, nullptr) != SQLITE_OK) {
        db.fail("prepare");
    }
    if (db.readOnly() && !sqlite3_stmt_readonly(stmt_)) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw DatabaseError("database: a reading call may not write: " + sql_.substr(0, 60));
    }
}

Statement::~Statement()
{
    if (!stmt_)
        return;
    // Kept for the next use of the same SQL, within reason.
    constexpr size_t MaxKept = 128;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    auto& kept = db_->prepared_;
    bool keptNow = false;
    try {
        keptNow = keep_ && kept.try_emplace(std::move(sql_), Database::Idle{stmt_, ++db_->uses_}).second;
    } catch (const std::bad_alloc&) {
        // No memory to keep it: prepared again at its next use.
    }
    if (!keptNow) {
        sqlite3_finalize(stmt_);
        return;
    }
    if (kept.size() > MaxKept) {
        const auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        sqlite3_finalize(oldest->second.stmt);
        kept.erase(oldest);
    }
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), sql_(std::move(other.sql_)), keep_(other.keep_)
{
    other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        db_->fail("bind");
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK)
        db_->fail("bind");
    return *this;
}

Statement& Statement::bind(int index, std::string_view text)
{
    if (sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        db_->fail("bind");
    return *this;
}

Statement& Statement::bindBlob(int index, const std::vector<uint8_t>& blob)
{
    if (sqlite3_bind_blob(stmt_, index, blob.data(), int(blob.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        db_->fail("bind");
    return *this;
}

Statement& Statement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        db_->fail("bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db_->fail("step");
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::string_view Statement::textView(int column) const
{
    // The bytes are asked for after the text: the text's form is then settled.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

std::vector<uint8_t> Statement::blob(int column) const
{
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, column)) : std::vector<uint8_t>();
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

void configureSqlite()
{
    // SQLite counts its memory under one process-wide lock by default, which
    // every connection then waits for. Possible only before SQLite starts.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

Database::Database(const std::string& path, Open open) : path_(path)
{
    configureSqlite();

    // Made here, before SQLite makes it with the process's umask; the
    // journal files SQLite adds later take the database's own mode.
    if (open == Open::Create && isDatabaseFile(path)) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    std::string name = path;
    if (open == Open::Create) {
        flags |= SQLITE_OPEN_CREATE;
    } else if (open == Open::Immutable) {
        // Nothing can change the file there, so SQLite may read it without
        // its locks and shared index, which it could not make.
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
        name = uriOf(path) + "?mode=ro&immutable=1";
    }
    if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError("cannot open database " + path + ": " + message);
    }
    try {
        sqlite3_busy_timeout(db_, BusyTimeoutMs);
        // A long call's statements let the short calls' threads in as they go.
        sqlite3_progress_handler(
            db_, 1000,
            [](void*) {
                if (givingWay())
                    letWaitingRun();
                return 0;
            },
            nullptr);
        sqlite3_create_function(db_, "wire_upper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                wireUpper, nullptr, nullptr);
        execute("PRAGMA foreign_keys = ON");
        // An existing file is read before anything is written to it: one
        // that turns out to be no catalogue is left as it was.
        if (open == Open::Create)
            execute("PRAGMA journal_mode = WAL");
        // A call answered as done must outlast a power cut: in WAL mode only
        // FULL syncs the log at every commit, whatever the build's default.
        execute("PRAGMA synchronous = FULL");
    } catch (...) {
        // A file that is no database fails here, not at the open.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Database::~Database()
{
    for (const auto& [sql, idle] : prepared_)
        sqlite3_finalize(idle.stmt);
    sqlite3_close(db_);
}

void Database::execute(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        raise(std::string("database: ") + message);
    }
}

int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const
{
    return sqlite3_changes(db_);
}

void Database::fail(const char* what) const
{
    raise(std::string("database ") + what + ": " + sqlite3_errmsg(db_));
}

void Database::holdTo(std::shared_ptr<HeldFile> file)
{
    file->check();
    held_ = std::move(file);
    sqlite3_commit_hook(db_, beforeCommit, this);
    // In place of SQLite's own checkpoints after a commit, at the same size.
    sqlite3_wal_hook(db_, afterCommit, this);
}

void Database::keepLogAtClose(bool keep)
{
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, nullptr);
}

int Database::beforeCommit(void* self)
{
    // Non-zero turns the commit into a rollback.
    auto* db = static_cast<Database*>(self);
    db->moved_ = db->held_->look() != HeldFile::State::Held;
    return db->moved_ ? 1 : 0;
}

int Database::afterCommit(void* self, sqlite3* handle, const char*, int frames)
{
    if (frames >= CheckpointFrames)
        static_cast<Database*>(self)->held_->checkpoint(handle, SQLITE_CHECKPOINT_PASSIVE);
    return SQLITE_OK;
}

void Database::raise(const std::string& what) const
{
    if (std::exchange(moved_, false))
        throw held_->failure(held_->look());
    // The operator's log line names the file: the server may keep several.
    const std::string named = what + " (" + path_ + ")";
    const int code = sqlite3_extended_errcode(db_);
    if (const auto kind = storageKind(code, systemError(db_)))
        throw StorageError(*kind, named);
    if ((code & 0xFF) == SQLITE_IOERR && almostFull(path_))
        throw StorageError(StorageError::Full, named);
    throw DatabaseError(named);
}

bool Database::fileReadOnly() const
{
    return sqlite3_db_readonly(db_, "main") == 1;
}

std::vector<std::string> Database::quickCheck(int limit)
{
    std::vector<std::string> found;
    auto check = prepareOnce("PRAGMA quick_check(" + std::to_string(std::max(limit, 1)) + ")");
    try {
        while (check.step()) {
            std::string line = check.text(0);
            if (line != "ok")
                found.push_back(std::move(line));
        }
    } catch (const StorageError& e) {
        // The check ends on the damage it lists, or on damage it cannot read past.
        if (e.kind() != StorageError::Damaged)
            throw;
        if (found.empty())
            found.push_back(e.what());
    }
    return found;
}

Transaction::Transaction(Database& db, Mode mode) : db_(db)
{
    db_.execute(mode == Read ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE");
    db_.readOnly_ = mode == Read;
}

Transaction::~Transaction()
{
    db_.readOnly_ = false;
    if (!done_) {
        try {
            db_.execute("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    db_.readOnly_ = false;
    db_.execute("COMMIT");
    done_ = true;
}

} // namespace server
