#include "Server.h"

#include "OpenedEnvelopes.h"
#include "Sender.h"
#include "RecordValues.h"
#include "ServerSchema.h"

#include "contracts.h"
#include "zrCommon_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Errors.h"
#include "remoting/Message.h"
#include "remoting/SoapMessage.h"
#include "remoting/Workers.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <thread>
#include <utility>

namespace server {

namespace {

// What the values of a request may have held for its thread to keep them
// for the next call: a worker that read more gives it back once the call
// is done, so that the workers together keep no more than this each,
// however many a flood of large requests passes through.
constexpr size_t KeptAfterCall = size_t(1) << 20;

std::unique_ptr<remoting::Message> makeMessage(MessageFormat format)
{
    if (format == MessageFormat::Soap)
        return std::make_unique<remoting::SoapMessage>();
    auto binary = std::make_unique<remoting::BinaryMessage>();
    binary->setCompression(true);
    return binary;
}

// The wall clock of the device tokens. With the test hooks it moves with
// the login throttle's clock, which a test may set still or move on.
DeviceTokens::Seconds tokenClock(TestHooks* hooks)
{
    using namespace std::chrono;
    if (!hooks)
        return [] { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); };
    const auto wallAtStart = system_clock::now();
    const auto steadyAtStart = steady_clock::now();
    return [hooks, wallAtStart, steadyAtStart] {
        const auto wall = wallAtStart + duration_cast<system_clock::duration>(hooks->logins.now() - steadyAtStart);
        return duration_cast<seconds>(wall.time_since_epoch()).count();
    };
}

CheckTurns::Limits loginLimits(const ServerConfig& config)
{
    CheckTurns::Limits limits = CheckTurns::Limits::forWorkers(config.workerThreads);
    limits.longestWait = std::chrono::seconds(config.loginWaitSeconds);
    return limits;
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
      tokens_(DeviceTokens::keyPathFor(config_.databasePath), tokenClock(config_.testHooks ? &hooks_ : nullptr)),
      bodies_(config_.maxRequestBytes),
      readHelpers_(*this, ReadHelpers::forProcessors(remoting::usableProcessors()))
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
    if (!held_)
        return;
    std::lock_guard lock(poolMutex_);
    if (idle_.empty())
        return;
    switch (held_->look()) {
    case HeldFile::State::Held:
        // The last connection to close copies the log into the file.
        break;
    case HeldFile::State::Moved:
        // SQLite takes its log of changes into the file only when it closes
        // the file at its path, so the log of a file removed or replaced
        // under the server would stay beside the path, and be read over
        // whatever file is there next. Taken into the file the server
        // holds, wherever that now is.
        try {
            idle_.back()->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const std::exception& e) {
            std::cerr << "server: " << e.what() << std::endl;
        }
        break;
    case HeldFile::State::Changed:
        // The file is another program's now: nothing of the log goes into it.
        for (const auto& db : idle_)
            db->keepLogAtClose(true);
        break;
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
                     bool streamable, const std::function<void()>& opened)
{
    // Made before the message, so that the share outlives what it decodes.
    BodyBudget::Share share;
    auto in = makeMessage(format);
    in->setContentGate([this, &share](size_t bytes) { share = bodies_.take(bytes); });
    if (envelope_)
        in->addEnvelope(envelope_);
    // The envelopes a client floods the guard with are counted against it.
    const remoting::ReplayGuard::From from(senderOf(peer));
    // What reading the request held, however it ended: for the tests, and
    // so that a thread that held much gives it back after the call.
    struct NoteReading {
        TestHooks* hooks;
        const remoting::Message& in;
        bool noted = false;
        void now()
        {
            if (std::exchange(noted, true))
                return;
            const size_t held = in.readingHeld();
            if (held >= KeptAfterCall)
                remoting::Workers::releaseAfterThisJob();
            if (!hooks)
                return;
            size_t most = hooks->mostRead.load();
            while (held > most && !hooks->mostRead.compare_exchange_weak(most, held)) {
            }
        }
        ~NoteReading() { now(); }
    } noted{hooks(), *in};
    try {
        if (request.size() > config_.maxRequestBytes)
            throw remoting::RemoteError("The request is larger than this server accepts");
        in->setMaxMessageSize(config_.maxRequestBytes);
        in->setDecodeLimit(config_.decodedRequestBytes());
        in->load(request, opened);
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
    std::chrono::nanoseconds helped{0}; // the processor time of the call's read helpers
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
            takeShortTurns();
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
            CallContext ctx{db, config_, call, {}, peer, &logins_, &tokens_, format, &readHelpers_};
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
            helped = ctx.helperTime;
        }
        if (streamable) {
            // A long binary reply writes its values while its first blocks
            // are already going out: they stay with the message until sent.
            // The call's time is counted once they are written.
            auto values = std::make_shared<remoting::ServerCall>(std::move(call));
            const auto spent = LongCalls::threadTime() - started + helped;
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
        longCalls_.took(name, LongCalls::threadTime() - started + helped);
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
