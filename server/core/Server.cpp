#include "Server.h"

#include "OpenedEnvelopes.h"
#include "RecordValues.h"

#include "contracts.h"
#include "zrCommon_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Errors.h"
#include "remoting/Message.h"
#include "remoting/SoapMessage.h"
#include "remoting/Workers.h"

#include "secrets/Secrets.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>
#include <utility>

namespace server {

namespace {

// Whether a test hook's list ("Interface.Operation" or "Operation", apart
// by commas) names the operation.
bool listed(std::string_view list, std::string_view name, std::string_view operation)
{
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string_view one = list.substr(at, end - at);
        if (one == name || one == operation)
            return true;
        at = end + 1;
    }
    return false;
}

std::unique_ptr<remoting::Message> makeMessage(MessageFormat format)
{
    if (format == MessageFormat::Soap)
        return std::make_unique<remoting::SoapMessage>();
    auto binary = std::make_unique<remoting::BinaryMessage>();
    binary->setCompression(true);
    return binary;
}

std::string hexText(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

constexpr unsigned long PasswordIterations = 100000;

std::vector<uint8_t> derive(const std::string& password, const std::vector<uint8_t>& salt)
{
    std::vector<uint8_t> key(32);
    try {
        secrets::deriveKey(password, salt, PasswordIterations, key);
    } catch (const secrets::Error&) {
        throw std::runtime_error("password hashing failed");
    }
    return key;
}

const char* Schema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS manufacturers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  website TEXT NOT NULL DEFAULT '',
  address1 TEXT NOT NULL DEFAULT '',
  address2 TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  region TEXT NOT NULL DEFAULT '',
  country TEXT NOT NULL DEFAULT '',
  postal_code TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  fax TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  fit_guide INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS companies (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  manufacturer_id INTEGER NOT NULL REFERENCES manufacturers(id)
);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  company_id INTEGER NOT NULL REFERENCES companies(id),
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password TEXT NOT NULL,
  can_edit INTEGER NOT NULL DEFAULT 1
);
-- Shared by the product, document and vehicle services.
CREATE TABLE IF NOT EXISTS makes (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS models (
  id INTEGER PRIMARY KEY,
  make_id INTEGER NOT NULL REFERENCES makes(id),
  name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS body_types (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS vehicles (
  id INTEGER PRIMARY KEY,
  make_id INTEGER NOT NULL REFERENCES makes(id),
  model_id INTEGER NOT NULL REFERENCES models(id),
  year INTEGER NOT NULL,
  body_type_id INTEGER NOT NULL REFERENCES body_types(id),
  trim TEXT NOT NULL DEFAULT '',
  publish INTEGER NOT NULL DEFAULT 1,
  deleted INTEGER NOT NULL DEFAULT 0,
  right_hand_drive INTEGER NOT NULL DEFAULT 0,
  default_trim INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL,
  updated TEXT NOT NULL
);
-- A product fits a vehicle; each Integration Solution it brings is one row
-- with that attribute group, and an association without one has group -1.
CREATE TABLE IF NOT EXISTS vehicle_products (
  vehicle_id INTEGER NOT NULL REFERENCES vehicles(id),
  product_id INTEGER NOT NULL,
  attribute_group_id INTEGER NOT NULL DEFAULT -1,
  PRIMARY KEY (vehicle_id, product_id, attribute_group_id)
);
-- Pictures and PDF documents, found by type and file name or by id.
CREATE TABLE IF NOT EXISTS documents (
  id INTEGER PRIMARY KEY,
  type INTEGER NOT NULL,
  file_name TEXT NOT NULL,
  content BLOB NOT NULL,
  created TEXT NOT NULL,
  UNIQUE (type, file_name)
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  created INTEGER NOT NULL,
  last_used INTEGER NOT NULL,
  ended INTEGER NOT NULL DEFAULT 0
);
)sql";

// Session ids arrive with or without braces, in either letter case.
std::string normalizedSessionId(const std::string& text)
{
    try {
        return remoting::formatGuid(remoting::parseGuid(text));
    } catch (const remoting::RemoteError&) {
        throw remoting::SessionNotFoundError("Session is invalid or has expired");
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
    : config_(std::move(config)), logins_(CheckTurns::Limits::forWorkers(config_.workerThreads)),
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
    schema_.push_back(Schema);
}

Server::~Server() = default;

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

void Server::open()
{
    auto db = std::make_unique<Database>(config_.databasePath);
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
    if (db->fileReadOnly()) {
        // Served as it stands: a user learns why a change is refused
        // rather than finding no server at all.
        bool loaded = false;
        try {
            loaded = db->prepare("SELECT 1 FROM meta WHERE key = 'demo-loaded'").step();
        } catch (const DatabaseError&) {
        }
        if (!loaded)
            throw StorageError(StorageError::ReadOnly,
                               "the database " + db->path() + " is read-only and holds no catalogue yet");
        std::cerr << "server: the database " << db->path()
                  << " is read-only: every call that writes, a login among them, is refused" << std::endl;
    } else {
        Transaction tx(*db);
        for (const std::string& sql : schema_)
            db->execute(sql.c_str());
        auto loaded = db->prepare("SELECT value FROM meta WHERE key = 'demo-loaded'");
        if (!loaded.step()) {
            for (auto& seed : seeders_)
                seed(*db, config_);
            db->prepare("INSERT INTO meta(key, value) VALUES ('demo-loaded', ?)").bind(1, nowText()).run();
        }
        tx.commit();
    }
    // What was opened before a restart, clean or not, stays refused. Beside
    // a read-only catalogue the file may not be creatable; no call can
    // change anything there, so a replay gains nothing and it is left out.
    if (const std::string kept = openedEnvelopesPath(config_.databasePath); guard_ && !kept.empty()) {
        try {
            guard_->keepIn(std::make_shared<OpenedEnvelopes>(kept));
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
        db_ = std::make_unique<Database>(server_.config_.databasePath);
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
    lease.db().prepare("UPDATE sessions SET ended = 1 WHERE id = ?").bind(1, sessionId).run();
}

void Server::forgetSessions()
{
    Lease lease(*this);
    lease.db().prepare("DELETE FROM sessions").run();
}

Session Server::checkSession(Database& db, const std::string& sessionId)
{
    const int64_t now = int64_t(std::time(nullptr));
    auto q = db.prepare("SELECT s.user_id, s.last_used, s.ended, u.username, u.company_id, u.can_edit, "
                        "c.manufacturer_id FROM sessions s JOIN users u ON u.id = s.user_id "
                        "JOIN companies c ON c.id = u.company_id WHERE s.id = ?");
    const std::string id = normalizedSessionId(sessionId);
    q.bind(1, id);
    if (!q.step() || q.boolean(2) || now - q.integer(1) > int64_t(config_.sessionTimeoutMinutes) * 60)
        throw remoting::SessionNotFoundError("Session is invalid or has expired");
    Session s;
    s.id = id;
    s.userId = q.int32(0);
    s.userName = q.text(3);
    s.companyId = q.int32(4);
    s.canEdit = q.boolean(5);
    s.manufacturerId = q.int32(6);
    // The time of use is written at most once a minute: a call that only
    // reads does not have to wait for the writer.
    constexpr int64_t TouchSeconds = 60;
    if (now - q.integer(1) >= TouchSeconds) {
        q.reset();
        try {
            db.prepare("UPDATE sessions SET last_used = ? WHERE id = ? AND last_used < ?")
                .bind(1, now)
                .bind(2, s.id)
                .bind(3, now)
                .run();
        } catch (const StorageError& e) {
            // A full disk must not stop reading too; the session then only
            // ends as if it had last been used before.
            std::cerr << "server: session not kept alive: " << e.what() << std::endl;
        }
    }
    return s;
}

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept
{
    if (this != &other) {
        if (budget_)
            budget_->give(bytes_);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

BodyBudget::Share::~Share()
{
    if (budget_)
        budget_->give(bytes_);
}

BodyBudget::Share BodyBudget::take(size_t bytes)
{
    Share share;
    if (bytes < SmallBody)
        return share;
    std::unique_lock lock(mutex_);
    // A body larger than the room goes alone.
    freed_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= room_; });
    used_ += bytes;
    share.budget_ = this;
    share.bytes_ = bytes;
    return share;
}

void BodyBudget::give(size_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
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
    try {
        if (request.size() > config_.maxRequestBytes)
            throw remoting::RemoteError("The request is larger than this server accepts");
        in->setMaxMessageSize(config_.maxRequestBytes);
        in->load(request);
        if (in->kind() != remoting::MessageKind::Request)
            throw remoting::RemoteError("Not a request");
    } catch (const std::exception& e) {
        auto out = makeMessage(format);
        if (envelope_)
            out->addEnvelope(envelope_);
        out->writeFault(remoting::RemoteError(e.what()));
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
    try {
        const auto ref = remoting::findOperation(contracts::services(), in.library(), in.interfaceName(),
                                                 in.operation());
        auto entry = handlers_.find(name);
        bool unanswered = !ref.operation || entry == handlers_.end();
        if (!unanswered && config_.testHooks) {
            std::lock_guard lock(hooks_.mutex);
            unanswered = listed(hooks_.unanswered, name, in.operation());
        }
        // A class of its own: a client tells it from a refusal of the call
        // without reading the words.
        if (unanswered)
            throw remoting::UnknownOperationError("The operation " + name + " is not supported by this server");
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
                if (listed(hooks_.failOperation, name, in.operation()))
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
                ctx.session = checkSession(db, call[0].text);
            } else if (entry->second.rule == SessionRule::ClientId) {
                ctx.session = checkSession(db, in.clientId());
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
            auto values = std::make_shared<remoting::ServerCall>(std::move(call));
            out->writeValues([values](remoting::Message& message) { values->writeResponse(message); });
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
    } catch (const std::exception& e) {
        // Internal details (SQL, paths) stay in the server's log.
        std::cerr << "server: " << name << ": " << e.what() << std::endl;
        out->writeFault(remoting::RemoteError("The server could not complete " + name));
        fault = true;
    }
    if (config_.testHooks) {
        logged.fault = fault;
        std::lock_guard lock(hooks_.mutex);
        hooks_.calls.push_back(logged);
    }
    if (streamable && !fault)
        return {{}, false, std::shared_ptr<remoting::Message>(std::move(out))};
    out->finalize();
    return {out->data(), fault};
}

std::string createSession(Database& db, int userId, int timeoutMinutes)
{
    const std::string id = remoting::newGuid();
    const int64_t now = int64_t(std::time(nullptr));
    db.prepare("DELETE FROM sessions WHERE last_used < ?").bind(1, now - 2 * int64_t(timeoutMinutes) * 60).run();
    db.prepare("INSERT INTO sessions(id, user_id, created, last_used) VALUES (?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, userId)
        .bind(3, now)
        .bind(4, now)
        .run();
    return id;
}

std::string hashPassword(const std::string& password)
{
    std::vector<uint8_t> salt(16);
    secrets::randomBytes(salt);
    const auto key = derive(password, salt);
    return "pbkdf2-sha256$" + std::to_string(PasswordIterations) + "$" + hexText(salt.data(), salt.size()) + "$" +
           hexText(key.data(), key.size());
}

bool verifyPassword(const std::string& password, const std::string& stored)
{
    const auto a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos ||
        stored.substr(0, a) != "pbkdf2-sha256")
        return false;
    const auto key = derive(password, unhex(stored.substr(b + 1, c - b - 1)));
    const auto expected = unhex(stored.substr(c + 1));
    if (key.size() != expected.size())
        return false;
    uint8_t diff = 0; // compare in constant time
    for (size_t i = 0; i < key.size(); ++i)
        diff |= uint8_t(key[i] ^ expected[i]);
    return diff == 0;
}

bool checkPassword(const std::string& password, const std::string* stored)
{
    // A hash of a random password, made once, stands in for a missing user.
    static const std::string standIn = [] {
        std::vector<uint8_t> random(16);
        secrets::randomBytes(random);
        return hashPassword(hexText(random.data(), random.size()));
    }();
    const bool matches = verifyPassword(password, stored ? *stored : standIn);
    return stored && matches;
}

} // namespace server
