#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;

namespace server {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of the database file itself rather than of one statement: the
// disk holding it is full, it cannot be written, it is damaged, or the file
// the server opened is no longer the one its path names. Each has a message
// of its own, for the operator and for the user who called.
class StorageError : public DatabaseError {
public:
    enum Kind { Full, ReadOnly, Damaged, Moved };
    StorageError(Kind kind, const std::string& what) : DatabaseError(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Which file a path names, whatever the path: its device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file the path names now (following symbolic links); none when it
// names none.
std::optional<FileId> fileAt(const std::string& path);

// Sets SQLite up the way every connection of this process expects it; only
// the first call does anything. Called before anything else of SQLite's
// runs, which a connection opened does on its own.
void configureSqlite();

// Whether the path names a file at all, rather than a database in memory
// or an SQLite URI.
bool isDatabaseFile(const std::string& path);

// What a server meets whose database file is no longer the one at its path.
StorageError fileMoved(const std::string& path);

// The database file a server keeps to while it runs: the one its path
// named when the server took it, its bytes as the server last left them.
// In WAL mode SQLite writes the file itself only when it copies its log of
// changes (the -wal file) into it, at a checkpoint; the server's
// connections run theirs through checkpoint(), and the file is looked at
// again after each. Any other change of the file is another program's (a
// copy over it, a restore), after which the log no longer fits the file:
// the server writes to it no more, sets the log aside so that SQLite never
// reads it over the other program's file, and serves no call from it.
class HeldFile {
public:
    enum class State {
        Held,
        Moved,   // the path names another file or none
        Changed, // another program changed the file, for good
    };
    // `fd`: the file, open for as long as this lives.
    HeldFile(std::string path, FileId file, int fd);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Raises StorageError::Moved unless the file is Held.
    void check();
    // Raises it when the file was Changed: a call that only reads may
    // still read a file moved away, which is whole, but not one whose
    // pages are partly another program's. Does not wait for a checkpoint
    // under way.
    void checkBytes();
    // Where the file stands now; the first look that finds it Changed
    // sets the log aside and says so in the log.
    State look() noexcept;
    // What check() raises for that state.
    StorageError failure(State state) const;
    // Copies the log of changes of `db` into the file, in SQLite's `mode`,
    // while the file is Held; false when it is not.
    bool checkpoint(sqlite3* db, int mode) noexcept;
    // Takes the file as it is now as the server left it (after the server's
    // start wrote to it outside a checkpoint).
    void settle();
    const std::string& path() const { return path_; }

private:
    struct Bytes;
    State see(bool pathToo) noexcept; // with mutex_ held
    void setAside() noexcept;

    const std::string path_;
    const FileId file_;
    const int fd_;
    std::shared_mutex mutex_; // shared by looks, whole by the server's writes
    std::unique_ptr<Bytes> left_;
    std::atomic<bool> changed_{false};
};

// Throws for a system call on a database's file that failed with the
// error (errno): a StorageError when the error is one of those, else a
// DatabaseError.
[[noreturn]] void fileFailure(const std::string& what, int systemError);

class Database;

// A prepared statement. Values are only ever bound, never spliced into SQL.
class Statement {
public:
    // A kept statement goes back to its connection for the next use of
    // the same SQL; one that is not kept is finalized after its use.
    Statement(Database& db, std::string_view sql, bool keep = true);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;

    // Binds by position (1-based) and returns *this, for chaining.
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, int64_t(value)); }
    Statement& bind(int index, bool value) { return bind(index, int64_t(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bindBlob(int index, const std::vector<uint8_t>& blob);
    Statement& bindNull(int index);

    // Steps once: true while a row is available.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    int64_t integer(int column) const;
    int int32(int column) const { return int(integer(column)); }
    bool boolean(int column) const { return integer(column) != 0; }
    double real(int column) const;
    std::string text(int column) const;
    // The text without a copy, valid until the next step or reset.
    std::string_view textView(int column) const;
    std::vector<uint8_t> blob(int column) const;
    bool isNull(int column) const;

private:
    Database* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
    bool keep_ = true;
};

// One connection to an SQLite database file, in WAL mode so that readers
// never wait for the writer. Statements are kept prepared once used, and
// handed out again for the same SQL; the connection is used by one thread at
// a time.
class Database {
public:
    // How long a statement waits for a lock another connection holds.
    static constexpr int BusyTimeoutMs = 5000;
    // Log pages after a commit from which the log is copied into the file
    // (SQLite's own default).
    static constexpr int CheckpointFrames = 1000;

    enum class Open {
        // A file that does not exist yet is created readable by its owner
        // only: it holds password hashes and live session ids.
        Create,
        // The file must exist: a connection added while the server runs
        // never makes an empty one in place of a file that was removed.
        // Its journal mode is left as it is (WAL is kept in the file).
        Existing,
        // On a read-only file system, where SQLite cannot make the shared
        // index its log of changes needs: read as it stands, no writing.
        Immutable,
    };
    explicit Database(const std::string& path, Open open = Open::Create);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Statement prepare(std::string_view sql) { return Statement(*this, sql); }
    // For SQL whose text depends on a request (a list of values of any
    // length): used once, it would only fill the kept statements and memory.
    Statement prepareOnce(std::string_view sql) { return Statement(*this, sql, false); }
    // Runs fixed SQL without parameters (schema set-up only).
    void execute(const char* sql);
    int64_t lastInsertId() const;
    int changes() const;

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }
    [[noreturn]] void fail(const char* what) const;

    // True when the file could be opened for reading only.
    bool fileReadOnly() const;
    // The problems SQLite's quick check finds, at most `limit` of them;
    // empty when it finds none.
    std::vector<std::string> quickCheck(int limit = 10);

    // Inside a read transaction every statement that would write is
    // refused: such a transaction cannot safely become a writing one.
    bool readOnly() const { return readOnly_; }

    // From now on every commit first checks that the file is still Held
    // (see HeldFile), and fails (StorageError::Moved) when it is not: a
    // write to a file removed or replaced under the server would be
    // acknowledged and then never read again, and one to a file another
    // program changed would damage it. Checkpoints go through the file.
    // Fails at once when the file is not Held.
    void holdTo(std::shared_ptr<HeldFile> file);
    // Whether closing the connection, as the last one, leaves the log of
    // changes as it is rather than copying it into the file (for a file
    // another program changed, or one that is not yet known to be the
    // server's).
    void keepLogAtClose(bool keep);

private:
    friend class Transaction;
    friend class Statement;
    [[noreturn]] void raise(const std::string& what) const;
    static int beforeCommit(void* self);
    static int afterCommit(void* self, sqlite3* db, const char* name, int frames);

    sqlite3* db_ = nullptr;
    std::string path_;
    bool readOnly_ = false;
    std::shared_ptr<HeldFile> held_;
    // Set by a commit the check refused, until its failure is raised.
    mutable bool moved_ = false;
    // Idle statements by SQL, each with when it was last given back: when
    // the connection keeps as many as it may, the longest idle one makes
    // room, so that the statements in use stay prepared however many
    // others a long-running connection has seen.
    struct Idle {
        sqlite3_stmt* stmt;
        uint64_t lastUse;
    };
    std::unordered_map<std::string, Idle> prepared_;
    uint64_t uses_ = 0;
};

// The SQL condition that the column holds the value bound to the parameter,
// letter case aside. NOCASE, which an index can serve, folds ASCII letters
// only; a value with other letters ("é") is compared through wire_upper, a
// function every connection has, which folds the letters Windows-1252 holds.
std::string SameTextAnyCase(std::string_view column, std::string_view parameter, std::string_view value);

// Commits when committed explicitly, rolls back otherwise. A Write
// transaction takes the database's write lock at once (and waits for it);
// Read transactions run side by side with each other and with the writer.
class Transaction {
public:
    enum Mode { Read, Write };
    explicit Transaction(Database& db, Mode mode = Write);
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

} // namespace server
