// catalogue-server: the editor's application server, over HTTP.
#include "core/CallRoute.h"
#include "core/HttpServer.h"
#include "core/LongCalls.h"
#include "core/Sender.h"
#include "core/Server.h"
#include "core/SqlWork.h"
#include "core/TestHookRouter.h"
#include "library/AllServices.h"

#include "contracts.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Runs the application server over HTTP until a stop signal arrives. Settings come from the
// configuration file, then from the command line, which overrides them; the server is built and
// opened, and only then does the HTTP side start to listen. A request is screened and answered by
// the CallRoute, with the test hooks in between when they are enabled. The objects in main refer
// to one another, so their order of declaration matters: the HTTP server comes last and is
// destroyed first. Wrong usage ends with 2, a failed start or run with 1.
int usage()
{
    std::cerr << "usage: catalogue-server --config FILE [--database FILE] [--listen ADDRESS] [--port N]\n"
                 "                        [--port-file FILE] [--test-hooks]\n"
                 "--port 0 takes any free port; --port-file writes the port once listening.\n"
                 "Serves the binary message on POST paths ending in /BIN and the SOAP message on\n"
                 "other POST paths (a request whose content type names its message kind is read\n"
                 "as that kind), and update packages on GET /updates/NAME.\n"
                 "--test-hooks adds /_test/expire, /_test/forget, /_test/delay, /_test/fail,\n"
                 "/_test/unanswered, /_test/reset, /_test/calls, /_test/reading, /_test/logins,\n"
                 "/_test/edge-clock, /_test/login-clock, /_test/hold-logins, /_test/long and\n"
                 "/_test/work.\n";
    return 2;
}

// The server a stop signal stops; none once it has stopped, so that a
// signal arriving while the program ends touches nothing already gone.
std::atomic<server::http::HttpServer*> running{nullptr};

// The signal handler does no more than read the atomic pointer and ask the server to stop; with a
// null pointer it does nothing.
void stop(int)
{
    if (server::http::HttpServer* http = running.load())
        http->stop();
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath, portFile;
    std::vector<std::pair<std::string, std::string>> overrides; // checked as the file's settings are
    bool testHooks = false;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value but stands last falls through every test and ends in the
        // usage text.
        if (!std::strcmp(argv[i], "--config") && i + 1 < argc)
            configPath = argv[++i];
        else if (!std::strcmp(argv[i], "--database") && i + 1 < argc)
            overrides.emplace_back("database", argv[++i]);
        else if (!std::strcmp(argv[i], "--listen") && i + 1 < argc)
            overrides.emplace_back("listen", argv[++i]);
        else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            overrides.emplace_back("port", argv[++i]);
        else if (!std::strcmp(argv[i], "--port-file") && i + 1 < argc)
            portFile = argv[++i];
        else if (!std::strcmp(argv[i], "--test-hooks"))
            testHooks = true;
        else
            return usage();
    }
    if (configPath.empty())
        return usage();

    server::ServerConfig config;
    try {
        config = server::ServerConfig::load(configPath);
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }
    // Applied after the file is loaded, so the command line wins, and in the order given, so of
    // two equal options the later one is set last. A bad value is reported under its option, as in
    // "--port: ...".
    for (const auto& [key, value] : overrides) {
        try {
            config.set(key, value);
        } catch (const std::exception& e) {
            std::cerr << "catalogue-server: --" << key << ": " << e.what() << "\n";
            return 1;
        }
    }
    // Set from the command line alone, whatever the file says.
    config.testHooks = testHooks;
    if (config.envelopePassword.empty()) {
        std::cerr << "catalogue-server: the configuration sets no envelope-password\n";
        return 1;
    }

    // A file size limit (ulimit -f) then fails the write, which the caller
    // is told about, instead of ending the server.
    std::signal(SIGXFSZ, SIG_IGN);
    contracts::initialize();
    // Comes before the server is built, so that the work of opening it is counted as well.
    if (testHooks)
        server::countSqlWork();
    server::Server app(config);
    server::registerServices(app);
    app.letLongCallsGiveWay();
    try {
        // Follows the registration, since the schemas and seeders have to be known when the server
        // opens.
        app.open();
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }

    // Stays empty without hooks; the route then gets a null pointer. Declared ahead of the route
    // and the HTTP server, which keep referring to it.
    std::optional<server::TestHookRouter> hookRouter;
    if (app.hooks())
        hookRouter.emplace(app);
    server::CallRoute route(app, hookRouter ? &*hookRouter : nullptr);

    server::http::HttpServer::Options options;
    options.limits.maxBodyBytes = config.maxRequestBytes;
    options.bufferedBodyBytes = config.bufferedRequestBytes();
    options.workers = app.workers();
    options.requestTimeout = std::chrono::seconds(config.requestTimeoutSeconds);
    options.idleTimeout = std::chrono::seconds(config.idleTimeoutSeconds);
    options.replyTimeout = std::chrono::seconds(config.replyTimeoutSeconds);
    options.maxConnections = config.maxConnections;
    options.maxConnectionsPerAddress = config.maxConnectionsPerAddress;
    options.sender = server::senderOf;
    options.workerGoesOn = server::atOwnPriority;
    if (hookRouter) // tests pass the edge's deadlines without waiting for them
        options.clock = [&hookRouter] { return hookRouter->edgeNow(); };
    using server::http::Request;
    options.screen = [&route](const Request& head, std::string_view first) { return route.screen(head, first); };
    server::http::HttpServer http(options, [&route](Request& req) { return route.answer(req); });
    try {
        // The port actually taken replaces the configured one: with port 0 the port file and the
        // message below show the real number.
        config.port = http.listen(config.listenAddress, config.port);
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }
    // Set before the handlers are installed, so that a signal finds the server to stop.
    running = &http;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::signal(SIGPIPE, SIG_IGN);
    if (!portFile.empty()) {
        // Written whole under another name, then renamed: a reader never sees half a number.
        const std::string temporary = portFile + ".part";
        // The unnamed stream is closed at the end of the statement, so the text is in the file
        // before the rename.
        std::ofstream(temporary, std::ios::trunc) << config.port << "\n";
        std::filesystem::rename(temporary, portFile);
    }
    std::cerr << "catalogue-server: serving http://" << config.listenAddress << ":" << config.port << "/BIN with up to "
              << http.workerCount() << " workers" << std::endl;
    // Every call passes through the connections' thread twice.
    server::takeShortTurns();
    try {
        http.run();
    } catch (const std::exception& e) {
        running = nullptr;
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }
    // Cleared while the HTTP server still exists; a later signal then finds null instead of an
    // object being destroyed.
    running = nullptr;
    contracts::finalize();
    return 0;
}
