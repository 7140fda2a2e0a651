// Start of the application data module: the command line, the server
// location, the connection check with its Abort/Retry loop, and what the
// creation and destruction sequences guarantee.
#include "AppDataTestSupport.h"

#include "appdata/ProcessTransport.h"
#include "appdata/ServerLocation.h"

#include "session/ServerWideEncryption.h"
#include "settings/Settings.h"

#include "session/TzrSessionManager.h"

#include "contracts.h"

#include "remoting/BinaryMessage.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

using testsupport::Harness;

namespace {

// Contracts registered, and every file the module could touch kept in a
// folder of the test run's own.
struct AppDataEnvironment : testing::Environment {
    void SetUp() override
    {
        contracts::initialize();
        ASSERT_TRUE(home.isValid());
        setenv("CATALOGUE_EDITOR_REGISTRY", qPrintable(home.filePath("registry.ini")), 1);
        setenv("CATALOGUE_EDITOR_CONFIG", qPrintable(home.filePath("catalogue-editor.conf")), 1);
        setenv("XDG_DATA_HOME", qPrintable(home.filePath("data")), 1);
        setenv("XDG_CONFIG_HOME", qPrintable(home.filePath("config")), 1);
    }
    void TearDown() override { contracts::finalize(); }

    QTemporaryDir home;
};
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new AppDataEnvironment);

const std::string Production = "https://production.invalid/zrt/dwl/ZRBenchkit25.dll/BIN";

} // namespace

TEST(CommandLine, DecidesLocationAndConnectionCheck)
{
    const struct {
        QStringList parameters;
        std::string location;
        bool noInternetCheck;
    } cases[] = {
        {{}, Production, false},
        {{"/local"}, appdata::DefaultLocalLocation, false},
        {{"/LoCaL"}, appdata::DefaultLocalLocation, false},
        {{"/local", "https://10.1.2.3:8100/BIN"}, "https://10.1.2.3:8100/BIN", false},
        {{"/local", "http://127.0.0.1:8100/BIN"}, "http://127.0.0.1:8100/BIN", false},
        {{"/local", "https://a.example/BIN", "extra"}, "https://a.example/BIN", false},
        // An option is never a location.
        {{"/local", "/NoInternetCheck"}, appdata::DefaultLocalLocation, true},
        {{"/local", "/nointernetcheck", "https://a.example/BIN"}, appdata::DefaultLocalLocation, true},
        {{"/local", "/Other"}, appdata::DefaultLocalLocation, false},
        {{"/local", "https://a.example/BIN", "/NOINTERNETCHECK"}, "https://a.example/BIN", true},
        {{"/NoInternetCheck"}, Production, true},
        // "/local" counts only first.
        {{"/nointernetcheck", "/local"}, Production, true},
        {{"x", "/local", "https://a.example/BIN"}, Production, false},
        {{"/local2"}, Production, false},
        {{"/NoInternetCheckX"}, Production, false},
    };
    for (const auto& c : cases) {
        Harness harness(c.parameters);
        const auto data = harness.make();
        SCOPED_TRACE(c.parameters.join(' ').toStdString());
        EXPECT_EQ(data->GetSessionManager().Location(), c.location);
        EXPECT_EQ(data->NoInternetCheck(), c.noInternetCheck);
        EXPECT_EQ(harness.probe->attempts.size(), c.noInternetCheck ? 0u : 1u);
        EXPECT_TRUE(data->ConnectionOk());
        EXPECT_TRUE(data->LocationRefusal().isEmpty());
        EXPECT_EQ(data->ParamCount(), c.parameters.size());
    }
}

TEST(CommandLine, ParamStrOutsideTheRangeIsEmpty)
{
    Harness harness({"/local", "https://a.example/BIN"});
    const auto data = harness.make();
    EXPECT_EQ(data->ParamStr(0), QString());
    EXPECT_EQ(data->ParamStr(1), "/local");
    EXPECT_EQ(data->ParamStr(2), "https://a.example/BIN");
    EXPECT_EQ(data->ParamStr(3), QString());
    EXPECT_EQ(data->ParamStr(-1), QString());
}

TEST(CommandLine, LocalAloneTakesTheServiceLibraryNextToTheProgram)
{
    Harness harness({"/local"});
    const std::string library = appdata::LocalServiceLibrary(*harness.options.programFolder);
    std::ofstream(library) << "not loaded by this test";
    const auto data = harness.make();
    EXPECT_EQ(data->GetSessionManager().Location(), library);
    // An in-process server needs no network.
    EXPECT_TRUE(harness.probe->attempts.empty());
    EXPECT_TRUE(data->ConnectionOk());

    // Named explicitly it is accepted too.
    Harness named({"/local", QString::fromStdString(library)});
    named.options.programFolder = harness.options.programFolder;
    EXPECT_EQ(named.make()->GetSessionManager().Location(), library);
}

TEST(CommandLine, AnyOtherLibraryIsRefused)
{
    QTemporaryDir elsewhere;
    const QString existing = elsewhere.filePath("catalogue-service.so");
    QFile(existing).open(QIODevice::WriteOnly);
    const QStringList refused[] = {
        {"/local", existing},
        {"/local", elsewhere.filePath("missing.so")},
        {"/local", elsewhere.filePath("PLUGIN.DLL"), "/NoInternetCheck"},
    };
    for (const QStringList& parameters : refused) {
        SCOPED_TRACE(parameters.join(' ').toStdString());
        Harness harness(parameters);
        int printingStarted = 0;
        harness.options.initializePrinting = [&](TApplicationData&) { ++printingStarted; };
        const auto data = harness.make();
        EXPECT_EQ(data->GetSessionManager().Location(), "");
        EXPECT_FALSE(data->LocationRefusal().isEmpty());
        EXPECT_TRUE(data->LocationRefusal().contains(parameters.at(1)));
        ASSERT_EQ(harness.prompter->shown.size(), 1u);
        EXPECT_EQ(harness.prompter->shown[0].kind, "error");
        EXPECT_FALSE(data->ConnectionOk());
        EXPECT_TRUE(harness.probe->attempts.empty());
        EXPECT_EQ(printingStarted, 0);
    }
}

TEST(ServerLocation, PlainHttpGoesOnlyToThisComputerUnlessTheInstallationAllowsIt)
{
    const struct {
        std::string location;
        bool allowed; // the installation's "allow-plain-http"
        bool refused;
    } cases[] = {
        {"http://127.0.0.1:8099/BIN", false, false},
        {"http://127.9.8.7/BIN", false, false},
        {"http://localhost:8099/BIN", false, false},
        {"http://LocalHost/BIN", false, false},
        {"http://[::1]:8099/BIN", false, false},
        {"https://catalogue.example/BIN", false, false},
        {"http://catalogue.example/BIN", false, true},
        {"HTTP://10.1.2.3:8100/BIN", false, true},
        {"http://127.0.0.1.example/BIN", false, true},
        {"http://128.0.0.1/BIN", false, true},
        {"http://catalogue.example/BIN", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location + (c.allowed ? " (allowed)" : ""));
        Harness harness({"/local", QString::fromStdString(c.location)});
        harness.options.allowPlainHttp = c.allowed;
        const auto data = harness.make();
        EXPECT_EQ(data->GetSessionManager().Location(), c.refused ? "" : c.location);
        EXPECT_EQ(data->LocationRefusal().contains(QString::fromStdString(c.location)), c.refused);
        EXPECT_EQ(data->ConnectionOk(), !c.refused);
        EXPECT_EQ(harness.prompter->shown.size(), c.refused ? 1u : 0u);
    }

    QTemporaryDir dir;
    const std::string file = dir.filePath("editor.conf").toStdString();
    const struct {
        const char* contents;
        bool allowed;
    } settings[] = {
        {"allow-plain-http = yes\n", true},
        {"allow-plain-http = TRUE\n", true},
        {"allow-plain-http = 1\n", true},
        {"allow-plain-http = no\n", false},
        {"allow-plain-http =\n", false},
        {"# allow-plain-http = yes\n", false},
        {"", false},
        // Some editors begin a UTF-8 file with a byte-order mark.
        {"\xEF\xBB\xBF" "allow-plain-http = yes\n", true},
    };
    for (const auto& c : settings) {
        std::ofstream(file) << c.contents;
        EXPECT_EQ(appdata::ReadAllowPlainHttp(file), c.allowed) << c.contents;
    }
}

TEST(ServerLocation, RefusalDoesNotShowAPasswordTypedIntoTheLocation)
{
    const struct {
        QString typed;
        QString shown;
    } cases[] = {
        {"http://alice:s3cret-word@catalogue.example:8100/BIN", "http://catalogue.example:8100/BIN"},
        {"http://u:s3cret-word@catalogue.example/service/x.so", "http://catalogue.example/service/x.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Harness harness({"/local", c.typed});
        harness.options.allowPlainHttp = false;
        const auto data = harness.make();
        EXPECT_EQ(data->GetSessionManager().Location(), "");
        ASSERT_EQ(harness.prompter->shown.size(), 1u);
        const QString text = harness.prompter->shown[0].text;
        EXPECT_TRUE(text.contains("\"" + c.shown + "\"")) << text.toStdString();
        EXPECT_FALSE(text.contains("s3cret-word")) << text.toStdString();
        EXPECT_FALSE(data->LocationRefusal().contains("s3cret-word"));
    }
}

TEST(ServerLocation, ConnectionCheckTargetsTheServerInUse)
{
    const struct {
        std::string location;
        std::string productionHost;
        std::optional<appdata::ConnectionTarget> target;
    } cases[] = {
        {appdata::ProductionLocation("prod.example"), "prod.example", appdata::ConnectionTarget{"prod.example", 443}},
        {"http://127.0.0.1:8099/BIN", "prod.example", appdata::ConnectionTarget{"127.0.0.1", 8099}},
        {"https://secure.example/x/BIN", "prod.example", appdata::ConnectionTarget{"secure.example", 443}},
        {"HTTP://Mixed.Example:81/bin", "prod.example", appdata::ConnectionTarget{"mixed.example", 81}},
        // No usable URL: the production host, which is reached over https.
        {"", "prod.example", appdata::ConnectionTarget{"prod.example", 443}},
        {"", "prod.example:8080", appdata::ConnectionTarget{"prod.example", 8080}},
        {"ftp://files.example/BIN", "prod.example", appdata::ConnectionTarget{"prod.example", 443}},
        {"/opt/editor/catalogue-service.so", "prod.example", std::nullopt},
        {"C:\\Editor\\zrServer.DLL", "prod.example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(appdata::ConnectionCheckTarget(c.location, c.productionHost), c.target);
    }
}

TEST(ServerLocation, ProductionHostComesFromTheInstallation)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("editor.conf").toStdString();
    const struct {
        const char* contents;
        std::optional<std::string> host;
    } cases[] = {
        {"envelope-password = x\nproduction-server-host = catalogue.example.com\n", "catalogue.example.com"},
        {"# production-server-host = commented\n", std::nullopt},
        {"production-server-host = first\nproduction-server-host =  second:8080 \n", "second:8080"},
        {"production-server-host =\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::ofstream(file) << c.contents;
        EXPECT_EQ(appdata::ReadProductionServerHost(file), c.host) << c.contents;
    }
    EXPECT_EQ(appdata::ReadProductionServerHost(dir.filePath("missing.conf").toStdString()), std::nullopt);
    EXPECT_EQ(appdata::ProductionLocation("h.example"), "https://h.example/zrt/dwl/ZRBenchkit25.dll/BIN");
}

TEST(ConnectionCheck, RetryAsOftenAsAskedThenAbort)
{
    Harness harness({"/local", "https://192.0.2.7:8099/BIN"});
    harness.probe->results = {false, false, false};
    harness.prompter->answers = {true, true, false};
    int printingStarted = 0;
    harness.options.initializePrinting = [&](TApplicationData&) { ++printingStarted; };
    const auto data = harness.make();

    EXPECT_FALSE(data->ConnectionOk());
    ASSERT_EQ(harness.probe->attempts.size(), 3u);
    for (const auto& attempt : harness.probe->attempts) {
        EXPECT_EQ(attempt.host, "192.0.2.7");
        EXPECT_EQ(attempt.port, 8099);
        EXPECT_EQ(attempt.timeoutMs, 3000);
    }
    ASSERT_EQ(harness.prompter->shown.size(), 3u);
    for (const auto& shown : harness.prompter->shown) {
        EXPECT_EQ(shown.kind, "abort-retry");
        EXPECT_EQ(shown.text, "This application requires an Internet connection.");
    }
    EXPECT_EQ(printingStarted, 0);
}

TEST(ConnectionCheck, RetryUntilTheServerAnswers)
{
    Harness harness;
    harness.probe->results = {false, false, true};
    harness.prompter->answers = {true, true};
    int printingStarted = 0;
    harness.options.initializePrinting = [&](TApplicationData&) { ++printingStarted; };
    const auto data = harness.make();
    EXPECT_TRUE(data->ConnectionOk());
    EXPECT_EQ(harness.probe->attempts.size(), 3u);
    EXPECT_EQ(harness.prompter->shown.size(), 2u);
    EXPECT_EQ(printingStarted, 1);

    // Checked again later, the same rules apply.
    harness.probe->results = {true};
    EXPECT_TRUE(data->CheckInternetConnection());
    EXPECT_EQ(harness.prompter->shown.size(), 2u);
}

TEST(ConnectionCheck, NoInternetCheckTestsNothing)
{
    Harness harness({"/NoInternetCheck"});
    harness.probe->fallback = false;
    const auto data = harness.make();
    EXPECT_TRUE(data->ConnectionOk());
    EXPECT_TRUE(harness.probe->attempts.empty());
    EXPECT_TRUE(harness.prompter->shown.empty());
    // Asked directly, the attempt still goes to the production host.
    EXPECT_FALSE(data->CanReachServer());
    ASSERT_EQ(harness.probe->attempts.size(), 1u);
    EXPECT_EQ(harness.probe->attempts[0].host, "production.invalid");
    EXPECT_EQ(harness.probe->attempts[0].port, 443);
}

TEST(ConnectionCheck, WaitCursorShowsDuringTheAttemptAndIsReleasedAfterwards)
{
    struct CursorProbe : appdata::ConnectionProbe {
        bool CanConnect(const std::string&, uint16_t, int) override
        {
            sawWait = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
            return false;
        }
        bool sawWait = false;
    };
    auto probe = std::make_shared<CursorProbe>();
    Harness harness;
    harness.options.probe = probe;
    const auto data = harness.make();
    EXPECT_TRUE(probe->sawWait);
    EXPECT_FALSE(data->ConnectionOk());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Creation, StepsRunInOrderAndTheModuleIsTheProgramsWhileItLives)
{
    std::vector<std::string> steps;
    struct Tables : appdata::DataTableModule {
        explicit Tables(std::vector<std::string>& steps) : steps(steps) {}
        ~Tables() override { steps.push_back("tables freed"); }
        void SaveProductDetails(int32_t) override {}
        std::vector<std::string>& steps;
    };
    struct LoggingProbe : appdata::ConnectionProbe {
        explicit LoggingProbe(std::vector<std::string>& steps) : steps(steps) {}
        bool CanConnect(const std::string&, uint16_t, int) override
        {
            steps.push_back("check");
            return true;
        }
        std::vector<std::string>& steps;
    };
    Harness harness;
    harness.options.probe = std::make_shared<LoggingProbe>(steps);
    harness.options.createDataTables = [&](TApplicationData& data) {
        // The session manager and its location exist for the tables.
        steps.push_back("tables at " + data.GetSessionManager().Location());
        EXPECT_EQ(ApplicationData(), &data);
        return std::make_unique<Tables>(steps);
    };
    harness.options.applyLook = [&](TApplicationData&) { steps.push_back("look"); };
    harness.options.initializePrinting = [&](TApplicationData&) { steps.push_back("printing"); };
    harness.options.finalizePrinting = [&](TApplicationData&) { steps.push_back("printing ends"); };

    auto data = harness.make();
    EXPECT_EQ(ApplicationData(), data.get());
    EXPECT_NE(data->GetDataAbstractData(), nullptr);
    data.reset();
    EXPECT_EQ(ApplicationData(), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"tables at http://127.0.0.1:1/BIN", "look", "check", "printing",
                                               "printing ends", "tables freed"}));
}

TEST(Creation, AFailingStepLeavesNoWaitCursorAndNoModule)
{
    Harness harness;
    harness.options.createDataTables = [](TApplicationData&) -> std::unique_ptr<appdata::DataTableModule> {
        throw std::runtime_error("tables failed");
    };
    EXPECT_THROW(harness.make(), std::runtime_error);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ApplicationData(), nullptr);
}

TEST(Creation, PrintingThatNeverStartedIsNotEnded)
{
    Harness harness;
    harness.probe->fallback = false;
    int ended = 0;
    harness.options.finalizePrinting = [&](TApplicationData&) { ++ended; };
    harness.make().reset();
    EXPECT_EQ(ended, 0);
}

TEST(Creation, LoginSeamRunsOnlyWhileNobodyIsLoggedIn)
{
    Harness harness;
    const auto data = harness.make();
    int asked = 0;
    data->SetBeforeSessionHandler([&](TApplicationData& module) {
        EXPECT_EQ(&module, data.get());
        ++asked;
    });
    EXPECT_FALSE(data->Login());
    EXPECT_EQ(asked, 1);
    // Every remote call asks for the session id, which fires it too.
    EXPECT_EQ(data->GetSessionManager().GetSessionId(), "");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---- The real TCP attempt, against sockets of this test.

namespace {

struct Listener {
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listening socket");
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

} // namespace

TEST(TcpConnectionProbe, ConnectsToAListenerOnly)
{
    appdata::TcpConnectionProbe probe;
    uint16_t closedPort = 0;
    {
        Listener listener;
        EXPECT_TRUE(probe.CanConnect("127.0.0.1", listener.port, 3000));
        EXPECT_TRUE(probe.CanConnect("localhost", listener.port, 3000));
        closedPort = listener.port;
    }
    EXPECT_FALSE(probe.CanConnect("127.0.0.1", closedPort, 3000));
    EXPECT_FALSE(probe.CanConnect("", 80, 3000));
    EXPECT_FALSE(probe.CanConnect("127.0.0.1", 0, 3000));
}

TEST(ProcessTransport, OneFactoryWhoseSoapMessageSendsUntyped)
{
    session::SetEnvelopePassword("process transport test");
    session::TransportFactory& factory = appdata::ProcessTransportFactory();
    EXPECT_EQ(&appdata::ProcessTransportFactory(), &factory);
    auto* soap = dynamic_cast<remoting::SoapMessage*>(&factory.GetTransportMessage("http://127.0.0.1:1/soap"));
    ASSERT_NE(soap, nullptr);
    EXPECT_TRUE(soap->sendUntyped());
    EXPECT_EQ(soap->envelopes().size(), 1u);
    EXPECT_NE(dynamic_cast<remoting::BinaryMessage*>(&factory.GetTransportMessage("http://127.0.0.1:1/BIN")), nullptr);
}

TEST(Settings, ASettingsFileThatCannotBeWrittenIsToldOnce)
{
    Harness harness;
    // A file where the registry file's folder should be.
    const QString blocker = harness.programFolder.filePath("settings");
    QFile(blocker).open(QIODevice::WriteOnly);
    harness.options.registryRoot = blocker + "/registry.ini";
    const auto data = harness.make();
    data->GetSettings().WriteInteger("LastCategory", 7);
    data->GetSettings().WriteString("LastUser", "alice");
    ASSERT_EQ(harness.prompter->shown.size(), 1u);
    EXPECT_EQ(harness.prompter->shown[0].kind, "error");
    EXPECT_TRUE(harness.prompter->shown[0].text.startsWith("Your settings cannot be saved"));
    // The run goes on with what was chosen.
    EXPECT_EQ(data->GetSettings().ReadInteger("LastCategory", -1), 7);
}
