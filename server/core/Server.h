#pragma once

#include "Config.h"
#include "Database.h"
#include "DatabaseLock.h"
#include "LoginThrottle.h"
#include "LongCalls.h"

#include "remoting/Envelope.h"
#include "remoting/ServerCall.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace server {

// The logged-in user a call runs for.
struct Session {
    std::string id;
    int userId = 0;
    std::string userName;
    int companyId = 0;
    int manufacturerId = 0;
    bool canEdit = false;

    // Company 1 is the catalogue's owner: its users see every manufacturer.
    bool seesAllManufacturers() const { return companyId == 1; }
};

enum class MessageFormat { Binary, Soap };

// What a handler gets: the database (inside the call's transaction, unless
// the handler runs its own), the settings, the call's values, for calls
// that need one the session, and the client's address ("" in-process).
struct CallContext {
    Database& db;
    const ServerConfig& config;
    remoting::ServerCall& call;
    Session session;
    std::string peer = {};
    LoginThrottle* logins = nullptr;
    // How the reply goes out: a binary one may carry long lists encoded.
    MessageFormat format = MessageFormat::Binary;

    // Raises zrInsufficientPrivileges unless the user may edit.
    void requireEdit() const;
    // Raises zrInsufficientPrivileges unless the user may see the
    // manufacturer's data.
    void requireManufacturer(int manufacturerId) const;
};

using Handler = std::function<void(CallContext&)>;

// Required: the first parameter is the session id. ClientId: the message's
// client identifier is (the data-table services' operations take none).
enum class SessionRule { Required, None, ClientId };

// How a handler's work is wrapped. Auto: operations named Get... (and
// CheckFor...) only read and run side by side; every other one writes, one
// at a time. Own: no transaction; the handler opens what it needs, so that
// slow work outside the database (password checks) holds no lock.
enum class Access { Auto, Read, Write, Own };

struct Reply {
    std::vector<uint8_t> data;
    bool fault = false;
    // A reply left for its sender to finalize, which may stream it (see
    // Message::finalizeStreamed); `data` is then empty.
    std::shared_ptr<remoting::Message> unsent = nullptr;
};

// Hooks for tests, switched on only by the server's command line.
struct TestHooks {
    struct Call {
        std::string interfaceName;
        std::string operation;
        std::string sessionId;
        bool fault = false;
        bool gaveWay = false; // ran below the server's priority
    };
    std::atomic<int> delayMs{0};
    // The most memory reading one request held (what its limits count)
    // since /_test/reading was last asked.
    std::atomic<size_t> mostRead{0};
    std::mutex mutex;
    std::string failOperation; // "Interface.Operation" or "Operation", several apart by commas
    std::string failMessage;   // the message of the failures injected; empty: "Failure injected for ..."
    std::string unanswered;    // operations answered as unknown to the server, listed as failOperation
    std::string longCalls;     // when set, the only operations whose calls give way as long ones, listed as failOperation
    std::vector<Call> calls;
    // The login throttle's clock, which stands still once a test has moved
    // it, and password checks held until let go.
    struct Logins {
        using Clock = std::chrono::steady_clock;
        std::mutex mutex;
        std::condition_variable released;
        std::optional<Clock::time_point> clock;
        bool held = false;
        Clock::time_point now();
        void moveClock(std::chrono::milliseconds by);
        void hold(bool on);
        void waitWhileHeld();
    } logins;
};

// Memory for the requests being read and answered. A body of a megabyte or
// more (once inflated) takes a share as large as itself and waits while the
// bodies already in work leave no room for it; the room is what one body at
// the size limit needs. Decoding costs several times a body's size, so
// large requests that arrive together are read one after another instead
// of all at once. Smaller bodies pass freely.
class BodyBudget {
public:
    static constexpr size_t SmallBody = size_t(1) << 20;

    explicit BodyBudget(size_t room) : room_(room) {}

    // Held until the request is answered; gives its bytes back when dropped.
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept { *this = std::move(other); }
        Share& operator=(Share&& other) noexcept;
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        friend class BodyBudget;
        BodyBudget* budget_ = nullptr;
        size_t bytes_ = 0;
    };

    // Waits for room for a body of that size (none needed for a small one).
    Share take(size_t bytes);
    // The most bytes the shares held at once since the last call.
    size_t takeMostUsed();

private:
    void give(size_t bytes);

    std::mutex mutex_;
    std::condition_variable freed_;
    const size_t room_;
    size_t used_ = 0;
    size_t mostUsed_ = 0;
};

// The application server: decodes requests with the contracts' own
// descriptors, runs each operation in one transaction, answers results,
// out-parameters or faults.
class Server {
public:
    explicit Server(ServerConfig config);
    ~Server();

    // Registration, before open().
    void on(const std::string& interfaceName, const std::string& operation, Handler handler,
            SessionRule rule = SessionRule::Required, Access access = Access::Auto);
    void addSchema(std::string sql);
    void addSeeder(std::function<void(Database&, const ServerConfig&)> seeder);

    // Takes the database for this server alone (see DatabaseLock) and opens
    // it. A database that does not exist yet is made with the schema and
    // the demo catalogue, aside, and put in place whole; an existing file
    // that holds no catalogue (an empty one among them) is refused and left
    // as it is. On a read-only file system the file is served read-only.
    void open();

    // Thread-safe; calls run concurrently, each on a database connection of
    // its own. Never throws: every failure becomes a fault reply. The peer
    // is the client's address, "" for an in-process caller.
    // With `streamable`, a reply that is no fault comes unsent; a long
    // binary one with its values measured but still to be written (see
    // Message::writeValues).
    Reply handle(std::span<const uint8_t> request, MessageFormat format, const std::string& peer = {},
                 bool streamable = false);

    const ServerConfig& config() const { return config_; }
    // The most workers an HTTP edge runs: `worker-threads` (when 0, one per
    // processor this process may use), and one more for each login that may
    // wait for or be at the password check, so that those logins never take
    // the other calls'.
    int workers() const;
    static int workersFor(int workerThreads, int processors);
    TestHooks* hooks() { return config_.testHooks ? &hooks_ : nullptr; }
    LoginThrottle& logins() { return logins_; }
    // For the test hooks: the most bytes the large requests being read and
    // answered took of their room at once since the last call.
    size_t takeMostBodyBytes() { return bodies_.takeMostUsed(); }
    // For calls on threads of their own (an HTTP edge's workers): calls of
    // operations that lately took a processor long give way to the others
    // (see LongCalls); such a thread asks atOwnPriority() after each call.
    void letLongCallsGiveWay() { giveWay_ = true; }
    // The marker of the envelope every call must come in; empty: none.
    std::string envelopeMarker() const;

    // Ends a session at once (a test hook, and what expiry does).
    void expireSession(const std::string& sessionId);
    // Every session is gone, as after a restart that lost them.
    void forgetSessions();
    // The memory the statements kept by the idle connections hold (a test
    // hook: statements kept for one request's SQL would pile up here).
    int64_t keptStatementBytes();

private:
    struct Entry {
        Handler handler;
        SessionRule rule;
        Access access;
    };
    // A connection of the pool for one call.
    class Lease {
    public:
        explicit Lease(Server& server);
        ~Lease();
        Database& db() { return *db_; }

    private:
        Server& server_;
        std::unique_ptr<Database> db_;
    };
    Reply answer(remoting::Message& in, MessageFormat format, const std::string& peer, bool streamable);
    Session checkSession(Database& db, const std::string& sessionId);
    void makeCatalogue(Database& db);
    void createDatabase();
    std::unique_ptr<Database> connect();

    ServerConfig config_;
    // Before the connections: closing its descriptor of the database file
    // would drop SQLite's locks of that file, so it goes after them.
    std::unique_ptr<DatabaseLock> lock_;
    std::optional<FileId> file_;
    Database::Open openMode_ = Database::Open::Create;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<Database>> idle_;
    LoginThrottle logins_;
    std::shared_ptr<remoting::Envelope> envelope_;
    std::shared_ptr<remoting::ReplayGuard> guard_;
    std::map<std::string, Entry> handlers_; // "Interface.Operation"
    std::vector<std::string> schema_;
    std::vector<std::function<void(Database&, const ServerConfig&)>> seeders_;
    TestHooks hooks_;
    BodyBudget bodies_;
    LongCalls longCalls_;
    bool giveWay_ = false;
};

// Sessions: created at login, checked on every other call. Creating one
// also removes those that expired more than a timeout ago (until then an
// expired session can still be revived by a re-login).
std::string createSession(Database& db, int userId, int timeoutMinutes);

// Checks a password against a user's stored hash (secrets/PasswordHash.h),
// or, for a user that does not exist (stored is null), spends the same work
// and answers false: the time taken does not tell which names exist. A
// damaged stored hash passes no password.
bool checkPassword(const std::string& password, const std::string* stored);
// Passwords hashed or checked since the program started, and the rounds of
// key derivation they took.
struct PasswordWork {
    uint64_t derivations = 0, rounds = 0;
};
PasswordWork passwordWork();

} // namespace server
