// The session manager against the real server (login, log-off, repair of a
// lost session, the retry guard) and against an in-process fake for the
// answers a proper server never gives.
#include "session/SessionRemoteContext.h"
#include "session/TransportFactory.h"
#include "session/TzrSessionManager.h"

#include "FakeServer.h"
#include "ServerProcess.h"

#include "util/StringFuncs.h"
#include "util/SystemFuncs.h"

#include "contracts.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using session::SessionError;
using session::TzrSessionManager;

namespace {

// The session manager is driven through Program, which wires it up as the application does but
// takes its tick count from the test, so the retry guard never waits for real time.
// SessionManagerTest runs it against one server process shared by the suite, resets that over HTTP
// before each test and reads back the operations the server saw. InProcessSessionTest puts it on a
// channel that ends in serve(), which opens the request, records it, lets a replaceable handler
// answer and seals the reply. The contracts are initialized before the first test and finalized
// after the last.
struct ContractsEnvironment : testing::Environment {
    void SetUp() override { contracts::initialize(); }
    void TearDown() override { contracts::finalize(); }
};
// Registration happens while statics are initialized, before the tests are run. The variable
// exists to trigger it; googletest owns the environment and deletes it, so nothing here may.
[[maybe_unused]] testing::Environment* const contractsEnvironment =
    testing::AddGlobalTestEnvironment(new ContractsEnvironment);

constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";

std::shared_ptr<remoting::Envelope> serverEnvelope()
{
    // Made on the first call and then shared by the programs that use the default. The password
    // has to be the one the server process was given, or neither side could open the other's
    // messages.
    static auto shared = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
    return shared;
}

// What the program holds: the factory, the session manager on it, and the
// context every remote call goes through. The tick count is the test's.
struct Program {
    // The tick callback captures this, so a Program has to stay where it was built: the manager of
    // a copy would go on reading the ticks of the original.
    explicit Program(const std::string& location, std::shared_ptr<remoting::Envelope> envelope = serverEnvelope())
        : factory(
              [] {
                  auto message = std::make_unique<remoting::SoapMessage>();
                  message->setSendUntyped(true);
                  return message;
              },
              [envelope] { return envelope; }),
          manager(factory, [this] { return ticks; }),
          context(factory, manager)
    {
        manager.SetLocation(location);
    }

    // One remote call, the way every caller makes it.
    std::string sessionManufacturer()
    {
        // The bracket is opened first and stays open until the result has been read. The session
        // id is fetched last, as an argument of the call, so a login made on the way by
        // OnBeforeSession is already in it.
        session::WaitBracket wait(context);
        auto products = CozrProductServices::Create(context.message(), context.channel());
        std::unique_ptr<zrProductManufacturer> manufacturer;
        products->GetSessionManufacturer(context.sessionId(), manufacturer);
        // Keeps a missing result apart from a manufacturer with an empty name.
        return manufacturer ? manufacturer->Manufacturer() : "<none>";
    }

    // Members are built in this order, whatever the initializer list says: the manager needs the
    // factory, and the context needs both. They are destroyed in reverse, so the context goes
    // first. A test moves time by assigning ticks.
    uint32_t ticks = 1000;
    session::TransportFactory factory;
    TzrSessionManager manager;
    session::SessionRemoteContext context;
};

class SessionManagerTest : public testing::Test {
protected:
    // The server is started once for the suite. What one test leaves behind would reach the next,
    // hence the reset in SetUp.
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { hook("/_test/reset"); }

    // Reading the calls is a GET; the other hooks are POSTs with the argument as plain text. A
    // request that gets no response gives an empty string, the same as an empty body.
    static std::string hook(const std::string& path, const std::string& body = {})
    {
        httplib::Client http("127.0.0.1", server->port());
        auto res = path == "/_test/calls" ? http.Get(path) : http.Post(path, body, "text/plain");
        return res ? res->body : std::string();
    }

    // The operations the server saw since the last reset, "Interface.Operation"
    // with " fault" appended to failed ones.
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        std::istringstream lines(hook("/_test/calls"));
        for (std::string line; std::getline(lines, line);) {
            // Keeps the name before the first blank and the fault mark at the end, and drops what
            // stands between: "A.B x fault" has 11 characters, the mark is compared at 5, and the
            // entry becomes "A.B fault". The length check keeps size() - 6 from wrapping below
            // zero on a short line.
            const bool fault = line.size() >= 6 && line.compare(line.size() - 6, 6, " fault") == 0;
            out.push_back(line.substr(0, line.find(' ')) + (fault ? " fault" : ""));
        }
        return out;
    }

    // ASSERT_TRUE needs a function returning void. When it fails it leaves this helper, not the
    // test that called it.
    static void loginEditor(Program& program)
    {
        ASSERT_TRUE(program.manager.Login(ApplicationGuid, "editor", ServerProcess::EditorPassword));
    }

    static ServerProcess* server;
};

ServerProcess* SessionManagerTest::server = nullptr;

// Fault, Relogin, Call in this order is the trace of one repaired call: refused, logged in again,
// repeated with success.
const std::string Fault = "zrProductServices.GetSessionManufacturer fault";
const std::string Call = "zrProductServices.GetSessionManufacturer";
const std::string Relogin = "zrUserServices.ReLogin";

} // namespace

TEST_F(SessionManagerTest, LoginSetsTheSessionAndLogoutEndsIt)
{
    Program program(server->url());
    TzrSessionManager& manager = program.manager;
    EXPECT_FALSE(manager.LoggedIn());
    EXPECT_EQ(manager.LoginResult().SessionId(), "");

    loginEditor(program);
    // A copy, because the log-off empties the id in the manager and the test still needs it
    // afterwards to ask the server.
    const std::string session = manager.LoginResult().SessionId();
    EXPECT_TRUE(manager.LoggedIn());
    EXPECT_TRUE(manager.LoginResult().CanEdit());
    EXPECT_EQ(manager.Username(), "editor");
    EXPECT_EQ(manager.Password(), ServerProcess::EditorPassword);
    EXPECT_EQ(manager.ApplicationId(), ApplicationGuid);
    // Both sides are parsed, so a difference in how the GUID is written, such as letter case, does
    // not matter.
    EXPECT_EQ(remoting::parseGuid(program.factory.binaryMessage()->clientId()), remoting::parseGuid(session));
    EXPECT_EQ(program.sessionManufacturer(), "Northwind Audio");

    EXPECT_TRUE(manager.Logout());
    EXPECT_FALSE(manager.LoggedIn());
    EXPECT_EQ(manager.LoginResult().SessionId(), "");
    // The ended session no longer names what the message sends.
    EXPECT_EQ(program.factory.binaryMessage()->clientId(), remoting::NullGuid);
    // Name and password go with the session, so nothing is left that a re-login could send. The
    // application id and the location stay.
    EXPECT_EQ(manager.Username(), "");
    EXPECT_EQ(manager.Password(), "");
    EXPECT_EQ(manager.ApplicationId(), ApplicationGuid);
    EXPECT_EQ(manager.Location(), server->url());

    // The server ended the session; logging out again sends nothing.
    auto products = CozrProductServices::Create(program.factory.GetTransportMessage(server->url()),
                                                program.factory.GetTransportChannel(server->url()));
    // The saved id is passed straight to the service, since the context has already forgotten it.
    // The error therefore shows that the server ended the session, not just the client.
    std::unique_ptr<zrProductManufacturer> m;
    EXPECT_THROW(products->GetSessionManufacturer(session, m), remoting::SessionNotFoundError);
    // Empties the record, so that anything listed afterwards comes from the second log-off.
    hook("/_test/reset");
    EXPECT_FALSE(manager.Logout());
    EXPECT_TRUE(calls().empty());
}

TEST_F(SessionManagerTest, RefusedLoginRaisesAndChangesNothing)
{
    Program program(server->url());
    TzrSessionManager& manager = program.manager;
    // A working login comes first, so that there is a state which a refused one could damage.
    ASSERT_TRUE(manager.Login(ApplicationGuid, "viewer", ServerProcess::ViewerPassword));
    const std::string session = manager.LoginResult().SessionId();
    const std::string clientId = program.factory.binaryMessage()->clientId();

    const struct {
        const char* user;
        const char* password;
    } refusals[] = {{"editor", "wrong"}, {"editor", ""}, {"nobody", "x"}, {"", ""}};
    for (const auto& r : refusals) {
        try {
            // The application id differs from the stored one as well; a login that stored its
            // arguments before the answer would be caught by the check of ApplicationId() below.
            manager.Login("{00000000-0000-0000-0000-0000000000AB}", r.user, r.password);
            ADD_FAILURE() << r.user << " logged in";
        } catch (const SessionError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid login for user ") + r.user);
        }
        EXPECT_TRUE(manager.LoggedIn());
        EXPECT_EQ(manager.LoginResult().SessionId(), session);
        EXPECT_EQ(manager.Username(), "viewer");
        EXPECT_EQ(manager.Password(), ServerProcess::ViewerPassword);
        EXPECT_EQ(manager.ApplicationId(), ApplicationGuid);
        EXPECT_EQ(program.factory.binaryMessage()->clientId(), clientId);
    }
}

TEST_F(SessionManagerTest, BlankLocationIsRefusedBeforeAnythingIsSent)
{
    Program program(server->url());
    loginEditor(program);
    for (const char* blank : {"", "   ", " \t "}) {
        program.manager.SetLocation(blank);
        try {
            program.manager.Login(ApplicationGuid, "editor", ServerProcess::EditorPassword);
            ADD_FAILURE() << "no error";
        } catch (const SessionError& e) {
            EXPECT_STREQ(e.what(), "No location specified");
        }
        // Logging out needs the location too. It raises before the state is touched, so the user
        // stays logged in.
        EXPECT_THROW(program.manager.Logout(), SessionError);
        EXPECT_TRUE(program.manager.LoggedIn());
    }
    // Three blank locations with a login and a log-off each make six attempts. The one entry is
    // the login made before them.
    EXPECT_EQ(calls(), std::vector<std::string>{"zrUserServices.Login25"});
}

TEST_F(SessionManagerTest, LostSessionIsRepairedByOneReloginAndOneRepeat)
{
    Program program(server->url());
    loginEditor(program);
    EXPECT_EQ(program.sessionManufacturer(), "Northwind Audio");
    hook("/_test/reset");
    hook("/_test/expire", program.manager.LoginResult().SessionId());

    // An arbitrary time, set before the repair so that LastRetryTick() can be told from the
    // starting value of 1000. RetryPending() stays true after the repair worked, because the guard
    // then covers the following ticks.
    program.ticks = 77777;
    EXPECT_EQ(program.sessionManufacturer(), "Northwind Audio");
    EXPECT_EQ(calls(), (std::vector<std::string>{Fault, Relogin, Call}));
    EXPECT_TRUE(program.manager.RetryPending());
    EXPECT_EQ(program.manager.LastRetryTick(), 77777u);
}

TEST_F(SessionManagerTest, RetryGuardCountsTicksAcrossTheWrap)
{
    // The value is 4294966296. At tick 3999 the unsigned difference is 3999 - 4294966296 modulo
    // 2^32, which is 4999 and still inside the guard; at 4000 it is 5000 and the retry is allowed.
    // A signed or widened difference would be negative here.
    const uint32_t nearWrap = 0xFFFFFFFFu - 999; // 1000 ms before the counter wraps
    const struct {
        uint32_t granted;
        uint32_t next;
        bool retried;
    } cases[] = {
        {1000, 1000 + 4999, false},
        {1000, 1000 + 5000, true},
        {nearWrap, 3999, false}, // 4999 ms later, across the wrap
        {nearWrap, 4000, true},  // 5000 ms later
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.granted << " then " << c.next);
        // A new program for each row, so the guard starts with no earlier retry.
        Program program(server->url());
        loginEditor(program);
        program.ticks = c.granted;
        // The first loss is repaired at the tick c.granted, which starts the guard that the second
        // loss is measured against.
        hook("/_test/expire", program.manager.LoginResult().SessionId());
        EXPECT_EQ(program.sessionManufacturer(), "Northwind Audio");

        program.ticks = c.next;
        hook("/_test/expire", program.manager.LoginResult().SessionId());
        // Clears the record but not the expiry made just before: the next call is still refused by
        // the server.
        hook("/_test/reset");
        if (c.retried) {
            EXPECT_EQ(program.sessionManufacturer(), "Northwind Audio");
            EXPECT_EQ(calls(), (std::vector<std::string>{Fault, Relogin, Call}));
            continue;
        }
        EXPECT_THROW(program.sessionManufacturer(), remoting::SessionNotFoundError);
        EXPECT_EQ(calls(), std::vector<std::string>{Fault});
        EXPECT_FALSE(program.manager.RetryPending());
        // The refusal ended the guard: the next call is repaired again.
        hook("/_test/reset");
        // The ticks have not moved since the refusal, so it is the cleared guard and not elapsed
        // time that lets this repair through.
        EXPECT_EQ(program.sessionManufacturer(), "Northwind Audio");
        EXPECT_EQ(calls(), (std::vector<std::string>{Fault, Relogin, Call}));
    }
}

TEST_F(SessionManagerTest, NoReloginWhileLoggedOut)
{
    Program program(server->url());
    EXPECT_THROW(program.sessionManufacturer(), remoting::SessionNotFoundError);

    loginEditor(program);
    EXPECT_EQ(program.sessionManufacturer(), "Northwind Audio"); // hooks the channel
    ASSERT_TRUE(program.manager.Logout());
    hook("/_test/reset");
    // The channel still has the hook from the call before the log-off. It sees the fault but must
    // not log in again, so the server records the one refused call.
    EXPECT_THROW(program.sessionManufacturer(), remoting::SessionNotFoundError);
    EXPECT_EQ(calls(), std::vector<std::string>{Fault});
}

TEST_F(SessionManagerTest, OtherErrorsReachTheCallerUnchanged)
{
    Program program(server->url());
    loginEditor(program);
    hook("/_test/reset");
    // The injected error has a text that does not speak of an invalid session, so it must pass
    // through without a re-login and without starting the guard.
    hook("/_test/fail", "GetSessionManufacturer");
    try {
        program.sessionManufacturer();
        ADD_FAILURE() << "no error";
    } catch (const remoting::Exception& e) {
        EXPECT_NE(e.message().find("Failure injected"), std::string::npos) << e.message();
    }
    EXPECT_EQ(calls(), std::vector<std::string>{Fault});
    EXPECT_FALSE(program.manager.RetryPending());
}

// The text "session is invalid" is looked for anywhere and in any letter case, with no regard to
// word limits, so "xSession Is Invalidx" counts. The blanks have to match exactly: two in a row do
// not.
TEST(SessionManager, SessionInvalidMessages)
{
    const struct {
        const char* message;
        bool counts;
    } cases[] = {
        {"Session is invalid or has expired", true},
        {"An exception was raised on the server: SESSION IS INVALID", true},
        {"the session is INVALID now", true},
        {"xSession Is Invalidx", true},
        {"Session  is invalid", false},
        {"Session is not valid", false},
        {"sessionisinvalid", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::IsSessionInvalidError(c.message), c.counts) << c.message;
}

// ---- Against a fake server in this process.

namespace {

// What serve() keeps of one request. Where an operation takes the session id first, firstText
// shows which session the client named. It is also empty for an operation without parameters.
struct FakeCall {
    std::string operation;
    std::string firstText; // the first parameter when it is text
};

class InProcessSessionTest : public testing::Test {
protected:
    // The location is not blank, which is enough for Login() to go ahead; the requests themselves
    // go to channel_ through UseChannel(). By default a login succeeds with a fixed session id.
    InProcessSessionTest()
        : envelope_(std::make_shared<remoting::AesEnvelope>("in-process test password")),
          channel_([this](std::span<const uint8_t> request) { return serve(request); }),
          program_("in-process/BIN", envelope_)
    {
        program_.manager.UseChannel(&channel_);
        answerLogin = [](remoting::ServerCall& call) {
            auto result = std::make_unique<zrLoginResult19>();
            result->setSessionId("{11111111-2222-3333-4444-555555555555}");
            call.param("LoginResult").object = std::move(result);
            call.result().boolean = true;
        };
    }

    std::vector<uint8_t> serve(std::span<const uint8_t> request)
    {
        const std::vector<uint8_t> opened = envelope_->open(request);
        fake_.handle = [this](remoting::ServerCall& call) {
            const auto& params = call.operation().params;
            // Recorded before the answer is made, so a call whose handler throws is in the list as
            // well.
            calls.push_back({fake_.lastOperation,
                             !params.empty() && params[0].kind == remoting::Kind::String ? call[0].text : ""});
            if (fake_.lastOperation == "Login25") {
                // Reset first, so that a login without a request is not mistaken for the one
                // before. A clone is kept because the object itself belongs to the call.
                lastLoginRequest.reset();
                if (auto* request = call.param("LoginRequest").object.get())
                    lastLoginRequest = request->clone();
                answerLogin(call);
            } else if (fake_.lastOperation == "ReLogin") {
                answerRelogin(call);
            } else {
                answerCall(call);
            }
        };
        // The handler set above runs inside this call. A request or reply of fewer than 24 bytes
        // has no complete identifier field, so the reply is then sealed just as the fake made it.
        std::vector<uint8_t> reply = fake_(opened);
        // Echo the client identifier (bytes 8 to 23 of a binary message), as
        // the real server does: the client takes it from every reply.
        if (opened.size() >= 24 && reply.size() >= 24)
            std::copy(opened.begin() + 8, opened.begin() + 24, reply.begin() + 8);
        return envelope_->seal(reply);
    }

    // Names alone, without the fault marks that calls() of the other fixture adds.
    std::vector<std::string> operations() const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c.operation);
        return out;
    }

    // Tests replace these three handlers. serve() looks them up for each request, so a new one
    // applies from the next call on. Operations other than Login25 and ReLogin, including Logoff,
    // go to answerCall.
    std::function<void(remoting::ServerCall&)> answerLogin;
    std::function<void(remoting::ServerCall&)> answerRelogin = [](remoting::ServerCall& call) {
        call.result().boolean = true;
    };
    std::function<void(remoting::ServerCall&)> answerCall = [](remoting::ServerCall&) {};
    std::vector<FakeCall> calls;
    std::unique_ptr<remoting::Structure> lastLoginRequest;

    // The order matters: program_ is built last, from envelope_, and is destroyed first, so the
    // channel it points to and the handlers behind that channel outlive it.
    std::shared_ptr<remoting::Envelope> envelope_;
    FakeServer fake_;
    remoting::InProcessChannel channel_;
    Program program_;
};

} // namespace

TEST_F(InProcessSessionTest, LoginSendsTheRequestOfThisProgram)
{
    ASSERT_TRUE(program_.manager.Login(ApplicationGuid, "editor", "pw"));
    // The cast checks that the client sent exactly this kind of request. It also gives null when
    // no request arrived, and the assertion then stops the test before the pointer is used.
    const auto* request = dynamic_cast<const zrLoginInfo5*>(lastLoginRequest.get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Username(), "editor");
    EXPECT_EQ(request->Password(), "pw");
    EXPECT_EQ(request->ApplicationID(), ApplicationGuid);
    // Both sides read the version of the running executable, here the test program, so no number
    // has to be kept up to date.
    EXPECT_EQ(request->ApplicationVersion(), GetFileVersionText(GetAppFileName()));
    EXPECT_EQ(request->IPAddress(), "");
    EXPECT_EQ(request->HTTPReferrer(), "");
    EXPECT_EQ(request->InnerHTTPReferrer(), "");
    EXPECT_EQ(program_.factory.binaryMessage()->clientId(), "{11111111-2222-3333-4444-555555555555}");
}

// The user is done with the session whatever the log-off answers: its id
// no longer names what the messages send. Only True logs out.
TEST_F(InProcessSessionTest, LogoffForgetsTheClientIdentifierWhateverTheAnswer)
{
    const struct {
        const char* answer;
        std::function<void(remoting::ServerCall&)> logoff;
        bool loggedOut;
    } cases[] = {
        {"True", [](remoting::ServerCall& call) { call.result().boolean = true; }, true},
        {"False", [](remoting::ServerCall& call) { call.result().boolean = false; }, false},
        {"a fault",
         [](remoting::ServerCall&) { throw remoting::RemoteError("The server could not complete zrUserServices.Logoff"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The previous turn cleared the client identifier and may have left the manager logged in.
        // A new login brings both back to the same start.
        ASSERT_TRUE(program_.manager.Login(ApplicationGuid, "editor", "pw"));
        ASSERT_EQ(program_.factory.binaryMessage()->clientId(), "{11111111-2222-3333-4444-555555555555}");
        answerCall = c.logoff;
        const bool fault = std::string(c.answer) == "a fault";
        if (fault)
            EXPECT_THROW(program_.manager.Logout(), remoting::RemoteError);
        else
            EXPECT_EQ(program_.manager.Logout(), c.loggedOut);
        // Shows that the request did go out in all three cases, also where the answer was a fault.
        EXPECT_EQ(operations().back(), "Logoff");
        EXPECT_EQ(program_.factory.binaryMessage()->clientId(), remoting::NullGuid);
        EXPECT_EQ(program_.manager.LoggedIn(), !c.loggedOut);
    }
}

TEST_F(InProcessSessionTest, UnusableLoginAnswersChangeNothing)
{
    // The state that none of the answers below may disturb.
    ASSERT_TRUE(program_.manager.Login(ApplicationGuid, "editor", "pw"));
    // An id that is empty or blank is reported like a refused login. Text that is there but does
    // not parse as a GUID gets a message of its own.
    const struct {
        const char* what;
        std::function<void(remoting::ServerCall&)> answer;
        const char* error;
    } cases[] = {
        {"True without a result", [](remoting::ServerCall& call) { call.result().boolean = true; },
         "Invalid login for user other"},
        // Logged in under no session, calls would go out under the previous user's.
        {"an empty session id",
         [](remoting::ServerCall& call) {
             call.param("LoginResult").object = std::make_unique<zrLoginResult19>();
             call.result().boolean = true;
         },
         "Invalid login for user other"},
        {"a session id of blanks",
         [](remoting::ServerCall& call) {
             auto result = std::make_unique<zrLoginResult19>();
             result->setSessionId("   ");
             // Rights that come along with a blank id must not make the answer count as a login.
             result->setCanEdit(true);
             call.param("LoginResult").object = std::move(result);
             call.result().boolean = true;
         },
         "Invalid login for user other"},
        {"a session id that is no GUID",
         [](remoting::ServerCall& call) {
             auto result = std::make_unique<zrLoginResult19>();
             result->setSessionId("not-a-guid");
             call.param("LoginResult").object = std::move(result);
             call.result().boolean = true;
         },
         "The server answered a session id that is not a GUID"},
    };
    for (const auto& c : cases) {
        answerLogin = c.answer;
        try {
            program_.manager.Login(ApplicationGuid, "other", "pw2");
            ADD_FAILURE() << c.what << ": logged in";
        } catch (const SessionError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.what;
        }
        EXPECT_TRUE(program_.manager.LoggedIn());
        EXPECT_EQ(program_.manager.Username(), "editor") << c.what;
        EXPECT_EQ(program_.manager.LoginResult().SessionId(), "{11111111-2222-3333-4444-555555555555}");
        EXPECT_EQ(program_.factory.binaryMessage()->clientId(), "{11111111-2222-3333-4444-555555555555}");
    }

    // Not logged in before: still not logged in after.
    Program fresh("in-process/BIN", envelope_);
    // Shares the channel and the envelope but has its own manager, so the editor's login above
    // does not count for it.
    fresh.manager.UseChannel(&channel_);
    answerLogin = [](remoting::ServerCall& call) { call.result().boolean = true; };
    EXPECT_THROW(fresh.manager.Login(ApplicationGuid, "other", "pw2"), SessionError);
    EXPECT_FALSE(fresh.manager.LoggedIn());
}

TEST_F(InProcessSessionTest, SessionInvalidTextOfAnyErrorClassIsRepaired)
{
    ASSERT_TRUE(program_.manager.Login(ApplicationGuid, "editor", "pw"));
    // One failure: the first call finds 1, throws and leaves 0; the repeat finds 0 and is
    // answered. The error is a plain RemoteError, so it can be recognized by its text alone, in
    // mixed case and with words around it.
    int failures = 1;
    answerCall = [&](remoting::ServerCall&) {
        if (failures-- > 0)
            throw remoting::RemoteError("Your SESSION is Invalid, please log in");
    };
    program_.sessionManufacturer();
    EXPECT_EQ(operations(), (std::vector<std::string>{"Login25", "GetSessionManufacturer", "ReLogin",
                                                      "GetSessionManufacturer"}));
    // The re-login names the session and the stored credentials.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].firstText, "{11111111-2222-3333-4444-555555555555}");
}

TEST_F(InProcessSessionTest, AStillLostSessionIsNotTriedAThirdTime)
{
    ASSERT_TRUE(program_.manager.Login(ApplicationGuid, "editor", "pw"));
    // Fails on each try while the re-login succeeds by default. The error of the repeat therefore
    // has to reach the caller, and the user stays logged in because the server did accept the
    // re-login.
    answerCall = [](remoting::ServerCall&) { throw remoting::SessionNotFoundError("Session is invalid"); };
    EXPECT_THROW(program_.sessionManufacturer(), remoting::SessionNotFoundError);
    EXPECT_EQ(operations(), (std::vector<std::string>{"Login25", "GetSessionManufacturer", "ReLogin",
                                                      "GetSessionManufacturer"}));
    EXPECT_TRUE(program_.manager.LoggedIn());
}

TEST_F(InProcessSessionTest, ASlowPeerIsLoggedInAgainOncePerCallWhateverTheClockSays)
{
    ASSERT_TRUE(program_.manager.Login(ApplicationGuid, "editor", "pw"));
    // Every round trip takes six seconds, longer than the retry guard, and
    // the session never comes back. Bounded, so that a loop ends the test
    // instead of hanging it.
    int failures = 20;
    // The ticks start at 1000: the call fails at 7000, the re-login ends at 13000 and the repeat
    // fails at 19000. By then at least 6000 ticks have passed since the re-login was asked for,
    // more than the 5000 of the guard, so elapsed time alone would allow another one and the loop
    // would never end.
    answerRelogin = [this](remoting::ServerCall& call) {
        program_.ticks += 6000;
        call.result().boolean = true;
    };
    answerCall = [&](remoting::ServerCall&) {
        program_.ticks += 6000;
        if (failures-- > 0)
            throw remoting::SessionNotFoundError("Session is invalid");
    };
    const std::vector<std::string> once = {"GetSessionManufacturer", "ReLogin", "GetSessionManufacturer"};
    EXPECT_THROW(program_.sessionManufacturer(), remoting::SessionNotFoundError);
    std::vector<std::string> expected{"Login25"};
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(operations(), expected);

    // The next call gets its own one repair, no more.
    EXPECT_THROW(program_.sessionManufacturer(), remoting::SessionNotFoundError);
    // The list is now the login and twice the same three operations, seven in all. Four of the 20
    // failures are used up, so the bound did not end the calls.
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(operations(), expected);
}

TEST_F(InProcessSessionTest, ARefusedReloginEndsTheSessionAndTheUserIsAsked)
{
    ASSERT_TRUE(program_.manager.Login(ApplicationGuid, "editor", "pw"));
    // An answer of False, not a fault. The call is then not repeated, and the caller gets the
    // error of the first try.
    answerRelogin = [](remoting::ServerCall& call) { call.result().boolean = false; };
    answerCall = [](remoting::ServerCall&) { throw remoting::SessionNotFoundError("Session is invalid"); };
    EXPECT_THROW(program_.sessionManufacturer(), remoting::SessionNotFoundError);
    EXPECT_EQ(operations(), (std::vector<std::string>{"Login25", "GetSessionManufacturer", "ReLogin"}));
    TzrSessionManager& manager = program_.manager;
    EXPECT_FALSE(manager.LoggedIn());
    // Tells a session that the server took away from one the user has ended or never had.
    EXPECT_TRUE(manager.SessionLost());
    EXPECT_EQ(manager.LoginResult().SessionId(), "");
    EXPECT_EQ(manager.Password(), "");
    EXPECT_EQ(program_.factory.binaryMessage()->clientId(), remoting::NullGuid);

    // The next call asks for a login first and is not repaired meanwhile.
    int asked = 0;
    // The handler counts but does not log in. The call therefore goes out with an empty session
    // id, and its fault is left alone because nobody is logged in.
    manager.OnBeforeSession = [&](TzrSessionManager&) { ++asked; };
    calls.clear();
    EXPECT_THROW(program_.sessionManufacturer(), remoting::SessionNotFoundError);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(operations(), std::vector<std::string>{"GetSessionManufacturer"});
    EXPECT_EQ(calls[0].firstText, "");

    ASSERT_TRUE(manager.Login(ApplicationGuid, "editor", "pw"));
    EXPECT_FALSE(manager.SessionLost());
}

TEST_F(InProcessSessionTest, AFailingReloginIsNotAnsweredWithAnotherRelogin)
{
    ASSERT_TRUE(program_.manager.Login(ApplicationGuid, "editor", "pw"));
    // The re-login fails with the very text that starts a repair. If that fault were handled like
    // one of an ordinary call, each re-login would bring on the next. The guard has to be clear
    // again afterwards.
    answerRelogin = [](remoting::ServerCall&) { throw remoting::SessionNotFoundError("Session is invalid"); };
    answerCall = [](remoting::ServerCall&) { throw remoting::SessionNotFoundError("Session is invalid"); };
    EXPECT_THROW(program_.sessionManufacturer(), remoting::SessionNotFoundError);
    EXPECT_EQ(operations(), (std::vector<std::string>{"Login25", "GetSessionManufacturer", "ReLogin"}));
    EXPECT_FALSE(program_.manager.RetryPending());
}

TEST_F(InProcessSessionTest, BeforeSessionEventRunsForEveryCallAndMayLogIn)
{
    int fired = 0;
    // The handler calls Login() from inside the event. That must not fire the event again: two
    // calls give a count of two, although a login ran within the first.
    program_.manager.OnBeforeSession = [&](TzrSessionManager& sender) {
        ++fired;
        if (!sender.LoggedIn())
            sender.Login(ApplicationGuid, "editor", "pw");
    };
    program_.sessionManufacturer();
    program_.sessionManufacturer();
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(operations(), (std::vector<std::string>{"Login25", "GetSessionManufacturer", "GetSessionManufacturer"}));
    // Entry 0 is the login, so this is the first real call, and it already carries the id which
    // that login brought.
    EXPECT_EQ(calls[1].firstText, "{11111111-2222-3333-4444-555555555555}");
}

TEST_F(InProcessSessionTest, AChannelOutlivingTheManagerDoesNotCallIntoIt)
{
    {
        // The inner block destroys this manager while channel_ lives on. The manager has to take
        // its hook off the channel by then, or the next fault would call into an object that is
        // gone.
        Program shortLived("in-process/BIN", envelope_);
        shortLived.manager.UseChannel(&channel_);
        ASSERT_TRUE(shortLived.manager.Login(ApplicationGuid, "editor", "pw"));
        shortLived.sessionManufacturer(); // hooks channel_
    }
    answerCall = [](remoting::ServerCall&) { throw remoting::SessionNotFoundError("Session is invalid"); };
    // Built by hand, with the same envelope so that serve() can open it. No session manager takes
    // part in the call, and the fault has to arrive as the handler threw it.
    remoting::BinaryMessage message;
    message.addEnvelope(envelope_);
    std::unique_ptr<zrProductManufacturer> m;
    EXPECT_THROW(CozrProductServices::Create(message, channel_)->GetSessionManufacturer("x", m),
                 remoting::SessionNotFoundError);
}
