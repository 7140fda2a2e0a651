#pragma once

#include "BodyBudget.h"
#include "Config.h"
#include "Database.h"
#include "DatabaseLock.h"
#include "DeviceTokens.h"
#include "LoginThrottle.h"
#include "LongCalls.h"
#include "Passwords.h"
#include "ReadHelpers.h"
#include "Session.h"
#include "TestHooks.h"

#include "remoting/Envelope.h"
#include "remoting/ServerCall.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace server {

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
    DeviceTokens* tokens = nullptr;
    // How the reply goes out: a binary one may carry long lists encoded.
    MessageFormat format = MessageFormat::Binary;
    // Connections and threads that may read beside the call's (none for a
    // call that has no use for them), and the processor time they took
    // for it, which counts as the call's.
    ReadHelpers* helpers = nullptr;
    std::chrono::nanoseconds helperTime{0};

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
    // Message::writeValues). `opened` runs once the request's envelope is
    // opened, before what it held is read; `request` may be freed then.
    Reply handle(std::span<const uint8_t> request, MessageFormat format, const std::string& peer = {},
                 bool streamable = false, const std::function<void()>& opened = nullptr);

    const ServerConfig& config() const { return config_; }
    // The most workers an HTTP edge runs: `worker-threads` (when 0, one per
    // processor this process may use), and one more for each login that may
    // wait for or be at the password check, so that those logins never take
    // the other calls'.
    int workers() const;
    static int workersFor(int workerThreads, int processors);
    TestHooks* hooks() { return config_.testHooks ? &hooks_ : nullptr; }
    LoginThrottle& logins() { return logins_; }
    DeviceTokens& tokens() { return tokens_; }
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
    friend class ReadHelpers;
    // A connection of the pool, opened when none is idle, and given back.
    std::unique_ptr<Database> takeConnection();
    void giveBack(std::unique_ptr<Database> db);
    Reply answer(remoting::Message& in, MessageFormat format, const std::string& peer, bool streamable);
    void makeCatalogue(Database& db);
    void createDatabase();
    std::unique_ptr<Database> connect();

    ServerConfig config_;
    // Before the connections: closing its descriptor of the database file
    // would drop SQLite's locks of that file, so it goes after them.
    std::unique_ptr<DatabaseLock> lock_;
    std::shared_ptr<HeldFile> held_; // none for a database in memory
    Database::Open openMode_ = Database::Open::Create;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<Database>> idle_;
    LoginThrottle logins_;
    DeviceTokens tokens_;
    std::shared_ptr<remoting::Envelope> envelope_;
    std::shared_ptr<remoting::ReplayGuard> guard_;
    std::map<std::string, Entry> handlers_; // "Interface.Operation"
    std::vector<std::string> schema_;
    std::vector<std::function<void(Database&, const ServerConfig&)>> seeders_;
    TestHooks hooks_;
    BodyBudget bodies_;
    LongCalls longCalls_;
    bool giveWay_ = false;
    // Last, so that its threads end before the pool and the rest go.
    ReadHelpers readHelpers_;
};

} // namespace server
