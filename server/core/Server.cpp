#include "Server.h"

#include "OpenedEnvelopes.h"
#include "RecordValues.h"
#include "ServerSchema.h"

#include "contracts.h"
#include "zrCommon_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Errors.h"
#include "remoting/Message.h"
#include "remoting/SoapMessage.h"
#include "remoting/Workers.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <new>
#include <thread>
#include <utility>

namespace server {

namespace {

std::unique_ptr<remoting::Message> makeMessage(MessageFormat format)
{
    if (format == MessageFormat::Soap)
        return std::make_unique<remoting::SoapMessage>();
    auto binary = std::make_unique<remoting::BinaryMessage>();
    binary->setCompression(true);
    return binary;
}

CheckTurns::Limits loginLimits(const ServerConfig& config)
{
    CheckTurns::Limits limits = CheckTurns::Limits::forWorkers(config.workerThreads);
    limits.longestWait = std::chrono::seconds(config.loginWaitSeconds);
    return limits;
}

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

// What the user who called reads about a failure of the database file.
std::string storageMessage(StorageError::Kind kind, const std::string& name)
{
    // The user learns what happened and whom to ask; where the file lies
    // is for the operator's log, not for every client that calls.
    switch (kind) {
    case StorageError::Full:
        return "The server's disk is full: " + name +
               " was not completed and nothing of it was stored. Ask the server's administrator to free space.";
    case StorageError::ReadOnly:
        return "The server's database is read-only: " + name +
               " was not completed and nothing of it was stored. Ask the server's administrator to make it "
               "writable.";
    case StorageError::Damaged:
        return "The server's database is damaged: " + name +
               " could not be completed and nothing was changed. Ask the server's administrator to repair it.";
    case StorageError::Moved:
        return "The server's database file was removed or replaced while the server ran: " + name +
               " was not completed and nothing of it was stored. Ask the server's administrator to restore the "
               "file and restart the server.";
    }
    return "The server could not complete " + name;
}

} // namespace

void CallContext::requireEdit() const
{
    if (!session.canEdit)
        throw zrInsufficientPrivileges("The user " + toWire(session.userName) + " may not change the catalogue");
}

void CallContext::requireManufacturer(int manufacturerId) const
{
    if (!session.seesAllManufacturers() && manufacturerId != session.manufacturerId)
        throw zrInsufficientPrivileges("No access to the data of manufacturer " + std::to_string(manufacturerId));
}

int Server::workers() const
{
    return workersFor(config_.workerThreads, int(remoting::usableProcessors()));
}

int Server::workersFor(int workerThreads, int processors)
{
    const int own = workerThreads > 0 ? workerThreads : std::max(1, processors);
    return own + CheckTurns::Limits::forWorkers(workerThreads, processors).workersHeld();
}

Server::Server(ServerConfig config)
    : config_(std::move(config)),
      logins_(loginLimits(config_),
              config_.testHooks ? LoginThrottle::Now([this] { return hooks_.logins.now(); })
                                : LoginThrottle::Now(LoginThrottle::Clock::now),
              config_.testHooks ? std::function<void()>([this] { hooks_.logins.waitWhileHeld(); }) : nullptr),
      bodies_(config_.maxRequestBytes)
{
    if (!config_.envelopePassword.empty()) {
        auto envelope = std::make_shared<remoting::AesEnvelope>(config_.envelopePassword);
        // A sealed request is taken once, and only near the time it was sealed.
        guard_ = std::make_shared<remoting::ReplayGuard>(int64_t(config_.envelopeWindowSeconds) * 1000,
                                                         config_.maxRememberedEnvelopes);
        envelope->setReplayGuard(guard_);
        envelope_ = std::move(envelope);
    }
    schema_.push_back(ServerSchema);
}

Server::~Server()
{
    // SQLite takes its log of changes into the file only when it closes the
    // file at its path, so the log of a file removed or replaced under the
    // server would stay beside the path, and be read over whatever file is
    // there next. Taken into the file the server holds, wherever that now is.
    if (!file_ || fileAt(config_.databasePath) == file_)
        return;
    std::lock_guard lock(poolMutex_);
    if (idle_.empty())
        return;
    try {
        idle_.back()->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const std::exception& e) {
        std::cerr << "server: " << e.what() << std::endl;
    }
}

std::string Server::envelopeMarker() const
{
    return envelope_ ? envelope_->marker() : std::string();
}

void Server::on(const std::string& interfaceName, const std::string& operation, Handler handler, SessionRule rule,
                Access access)
{
    if (access == Access::Auto)
        access = operation.rfind("Get", 0) == 0 || operation.rfind("CheckFor", 0) == 0 ? Access::Read : Access::Write;
    handlers_[interfaceName + "." + operation] = Entry{std::move(handler), rule, access};
}

void Server::addSchema(std::string sql)
{
    schema_.push_back(std::move(sql));
}

void Server::addSeeder(std::function<void(Database&, const ServerConfig&)> seeder)
{
    seeders_.push_back(std::move(seeder));
}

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
                createDatabase();
                held = false;
            }
            file_ = lock_->holdDatabase();
            // There SQLite cannot make the shared index its log of changes
            // needs; the file alone is the catalogue unless changes still
            // wait in that log, which SQLite then reads where it lies.
            openMode_ = onReadOnlyFileSystem(path) && !waitingChanges(path) ? Database::Open::Immutable
                                                                              : Database::Open::Existing;
            db = connect();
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
            const bool empty = std::filesystem::file_size(path, ec) == 0 && !ec;
            throw DatabaseError("the database " + path + (empty ? " is an empty file" : " holds no catalogue") +
                                " this server did not make; it is left as it is. Remove it to start with the demo "
                                "catalogue.");
        }
        if (db->fileReadOnly()) {
            // Served as it stands: a user learns why a change is refused
            // rather than finding no server at all.
            std::cerr << "server: the database " << db->path()
                      << " is read-only: every call that writes, a login among them, is refused" << std::endl;
        } else {
            db->execute("PRAGMA journal_mode = WAL");
            // The tables a later version added, for a file an earlier one made.
            Transaction tx(*db);
            for (const std::string& sql : schema_)
                db->execute(sql.c_str());
            tx.commit();
        }
    } catch (const StorageError& e) {
        if (e.kind() == StorageError::Full)
            throw StorageError(e.kind(), "the disk holding the database " + path + " is full: " + e.what());
        throw;
    }
    // What was opened before a restart, clean or not, stays refused. Beside
    // a read-only catalogue the file may not be creatable; no call can
    // change anything there, so a replay gains nothing and it is left out.
    if (const std::string kept = openedEnvelopesPath(config_.databasePath); guard_ && !kept.empty()) {
        try {
            guard_->keepIn(std::make_shared<OpenedEnvelopes>(kept, held));
        } catch (const std::exception& e) {
            if (!db->fileReadOnly())
                throw;
            std::cerr << "server: the opened envelopes are not kept across restarts: " << e.what() << std::endl;
        }
    }
    std::lock_guard lock(poolMutex_);
    idle_.push_back(std::move(db));
    // Makes the stand-in hash now rather than in the first refused login.
    checkPassword({}, nullptr);
}

Server::Lease::Lease(Server& server) : server_(server)
{
    {
        std::lock_guard lock(server_.poolMutex_);
        if (!server_.idle_.empty()) {
            db_ = std::move(server_.idle_.back());
            server_.idle_.pop_back();
        }
    }
    if (!db_)
        db_ = server_.connect();
}

std::unique_ptr<Database> Server::connect()
{
    // Also what a new connection finds must be the file the server keeps to.
    if (file_ && fileAt(config_.databasePath) != file_)
        throw fileMoved(config_.databasePath);
    auto db = std::make_unique<Database>(config_.databasePath, openMode_);
    if (file_)
        db->holdTo(*file_);
    return db;
}

Server::Lease::~Lease()
{
    // As many connections stay open as calls ran at once, within reason.
    constexpr size_t MaxIdle = 64;
    std::lock_guard lock(server_.poolMutex_);
    if (server_.idle_.size() < MaxIdle)
        server_.idle_.push_back(std::move(db_));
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

void Server::expireSession(const std::string& sessionId)
{
    Lease lease(*this);
    endSession(lease.db(), sessionId);
}

void Server::forgetSessions()
{
    Lease lease(*this);
    endAllSessions(lease.db());
}

Reply Server::handle(std::span<const uint8_t> request, MessageFormat format, const std::string& peer,
                     bool streamable)
{
    // Made before the message, so that the share outlives what it decodes.
    BodyBudget::Share share;
    auto in = makeMessage(format);
    in->setContentGate([this, &share](size_t bytes) { share = bodies_.take(bytes); });
    if (envelope_)
        in->addEnvelope(envelope_);
    // The envelopes a client floods the guard with are counted against it.
    const remoting::ReplayGuard::From from(envelopeSender(peer));
    // What reading the request held, for the tests, however it ended.
    struct NoteReading {
        TestHooks* hooks;
        const remoting::Message& in;
        void now()
        {
            if (!hooks)
                return;
            const size_t held = in.readingHeld();
            size_t most = hooks->mostRead.load();
            while (held > most && !hooks->mostRead.compare_exchange_weak(most, held)) {
            }
            hooks = nullptr;
        }
        ~NoteReading() { now(); }
    } noted{hooks(), *in};
    try {
        if (request.size() > config_.maxRequestBytes)
            throw remoting::RemoteError("The request is larger than this server accepts");
        in->setMaxMessageSize(config_.maxRequestBytes);
        in->setDecodeLimit(config_.decodedRequestBytes());
        in->load(request);
        if (in->kind() != remoting::MessageKind::Request)
            throw remoting::RemoteError("Not a request");
    } catch (const std::exception& e) {
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        const std::string message = memory ? "The server has too little memory free to read the request" : e.what();
        // What was read goes before the fault is made: short of memory,
        // the fault may need some of it.
        noted.now();
        in->freeStream();
        auto out = makeMessage(format);
        if (envelope_)
            out->addEnvelope(envelope_);
        out->writeFault(remoting::RemoteError(message));
        out->finalize();
        return {out->data(), true};
    }
    return answer(*in, format, peer, streamable);
}

Reply Server::answer(remoting::Message& in, MessageFormat format, const std::string& peer, bool streamable)
{
    auto out = makeMessage(format);
    if (envelope_)
        out->addEnvelope(envelope_);
    out->setClientId(in.clientId());
    out->initializeResponse(in.library(), in.interfaceName(), in.operation());
    const std::string name = in.interfaceName() + "." + in.operation();
    TestHooks::Call logged{in.interfaceName(), in.operation(), {}, false};
    bool fault = false;
    bool counted = false; // a call of an operation this server has
    std::chrono::nanoseconds started{};
    try {
        const auto ref = remoting::findOperation(contracts::services(), in.library(), in.interfaceName(),
                                                 in.operation());
        auto entry = handlers_.find(name);
        bool unanswered = !ref.operation || entry == handlers_.end();
        if (!unanswered && config_.testHooks) {
            std::lock_guard lock(hooks_.mutex);
            unanswered = TestHooks::listed(hooks_.unanswered, name, in.operation());
        }
        // A class of its own: a client tells it from a refusal of the call
        // without reading the words.
        if (unanswered)
            throw remoting::UnknownOperationError("The operation " + name + " is not supported by this server");
        if (giveWay_) {
            bool isLong = longCalls_.isLong(name);
            if (config_.testHooks) {
                // Named by a test, they are the only long ones.
                std::lock_guard lock(hooks_.mutex);
                if (!hooks_.longCalls.empty())
                    isLong = TestHooks::listed(hooks_.longCalls, name, in.operation());
            }
            if (isLong)
                giveWay();
        }
        counted = true;
        started = LongCalls::threadTime();
        remoting::ServerCall call(*ref.service, *ref.operation);
        call.readRequest(in);
        const bool takesSession = entry->second.rule == SessionRule::Required && !ref.operation->params.empty() &&
                                  ref.operation->params[0].kind == remoting::Kind::String;
        if (takesSession)
            logged.sessionId = call[0].text;
        else if (entry->second.rule == SessionRule::ClientId)
            logged.sessionId = in.clientId();
        if (config_.testHooks) {
            std::string fail;
            {
                std::lock_guard lock(hooks_.mutex);
                if (TestHooks::listed(hooks_.failOperation, name, in.operation()))
                    fail = hooks_.failMessage.empty() ? "Failure injected for " + name : hooks_.failMessage;
            }
            if (!fail.empty())
                throw remoting::RemoteError(fail);
            if (const int ms = hooks_.delayMs.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        {
            Lease lease(*this);
            Database& db = lease.db();
            CallContext ctx{db, config_, call, {}, peer, &logins_, format};
            if (entry->second.rule == SessionRule::Required) {
                if (!takesSession)
                    throw remoting::RemoteError("The operation " + name + " takes no session");
                ctx.session = checkSession(db, call[0].text, config_.sessionTimeoutMinutes);
            } else if (entry->second.rule == SessionRule::ClientId) {
                ctx.session = checkSession(db, in.clientId(), config_.sessionTimeoutMinutes);
            }
            if (entry->second.access == Access::Own) {
                entry->second.handler(ctx);
            } else {
                Transaction tx(db, entry->second.access == Access::Read ? Transaction::Read : Transaction::Write);
                entry->second.handler(ctx);
                tx.commit();
            }
        }
        if (streamable) {
            // A long binary reply writes its values while its first blocks
            // are already going out: they stay with the message until sent.
            // The call's time is counted once they are written.
            auto values = std::make_shared<remoting::ServerCall>(std::move(call));
            const auto spent = LongCalls::threadTime() - started;
            out->writeValues([this, values, name, spent](remoting::Message& message) {
                const auto writing = LongCalls::threadTime();
                values->writeResponse(message);
                longCalls_.took(name, spent + LongCalls::threadTime() - writing);
            });
            counted = false;
        } else {
            call.writeResponse(*out);
        }
    } catch (const remoting::Exception& e) {
        out->writeFault(e);
        fault = true;
    } catch (const StorageError& e) {
        std::cerr << "server: " << name << ": " << e.what() << std::endl;
        out->writeFault(remoting::RemoteError(storageMessage(e.kind(), name)));
        fault = true;
    } catch (const std::bad_alloc&) {
        // The call's values are freed by now, and the request goes too:
        // the fault and the next call may fit in what they held.
        in.freeStream();
        std::cerr << "server: " << name << ": out of memory" << std::endl;
        out->writeFault(remoting::RemoteError("The server has too little memory free to complete " + name));
        fault = true;
    } catch (const std::exception& e) {
        // Internal details (SQL, paths) stay in the server's log.
        std::cerr << "server: " << name << ": " << e.what() << std::endl;
        out->writeFault(remoting::RemoteError("The server could not complete " + name));
        fault = true;
    }
    if (counted)
        longCalls_.took(name, LongCalls::threadTime() - started);
    if (config_.testHooks) {
        logged.fault = fault;
        logged.gaveWay = givingWay();
        std::lock_guard lock(hooks_.mutex);
        hooks_.calls.push_back(logged);
    }
    if (streamable && !fault)
        return {{}, false, std::shared_ptr<remoting::Message>(std::move(out))};
    out->finalize();
    return {out->data(), fault};
}

} // namespace server
