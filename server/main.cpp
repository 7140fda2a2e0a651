// catalogue-server: the editor's application server, over HTTP.
#include "core/RecordValues.h"
#include "core/Server.h"
#include "core/SqlWork.h"
#include "library/AllServices.h"

#include "contracts.h"

#include "core/HttpServer.h"
#include "remoting/Envelope.h"
#include "remoting/Message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <utility>
#include <vector>

namespace {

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

bool endsWithBin(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return tail == "/BIN";
}

// The editor picks its message by the end of its location, where a query or
// a fragment the path does not show may stand; the content type it sends
// says which one it picked.
server::MessageFormat messageFormat(const server::http::Request& req)
{
    if (const std::string* type = req.header("content-type")) {
        std::string media = type->substr(0, type->find(';'));
        media.erase(media.find_last_not_of(" \t") + 1);
        media.erase(0, media.find_first_not_of(" \t"));
        for (char& c : media)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (media == "text/xml")
            return server::MessageFormat::Soap;
        if (media == "application/octet-stream")
            return server::MessageFormat::Binary;
    }
    return endsWithBin(req.path) ? server::MessageFormat::Binary : server::MessageFormat::Soap;
}


// The server a stop signal stops; none once it has stopped, so that a
// signal arriving while the program ends touches nothing already gone.
std::atomic<server::http::HttpServer*> running{nullptr};

// How far /_test/edge-clock has moved the HTTP edge's clock on, in milliseconds.
std::atomic<int64_t> edgeClockAhead{0};

// An update package from the configured folder, by plain file name only:
// a regular file standing in the folder itself.
server::http::Response updatePackage(const server::ServerConfig& config, const std::string& name)
{
    server::http::Response missing{404, "text/plain", "Not Found\n"};
    if (config.updatesDirectory.empty() || !server::plainFileName(name))
        return missing;
    const std::string path = (std::filesystem::path(config.updatesDirectory) / name).string();
    // A symbolic link placed in the folder could point anywhere, and opening
    // a pipe would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return missing;
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return missing;
    }
    server::http::Response found{200, "application/octet-stream", {}};
    found.fileFd = fd;
    found.fileSize = uint64_t(info.st_size);
    return found;
}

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
    for (const auto& [key, value] : overrides) {
        try {
            config.set(key, value);
        } catch (const std::exception& e) {
            std::cerr << "catalogue-server: --" << key << ": " << e.what() << "\n";
            return 1;
        }
    }
    config.testHooks = testHooks;
    if (config.envelopePassword.empty()) {
        std::cerr << "catalogue-server: the configuration sets no envelope-password\n";
        return 1;
    }

    // A file size limit (ulimit -f) then fails the write, which the caller
    // is told about, instead of ending the server.
    std::signal(SIGXFSZ, SIG_IGN);
    contracts::initialize();
    if (testHooks)
        server::countSqlWork();
    server::Server app(config);
    server::registerServices(app);
    app.letLongCallsGiveWay();
    try {
        app.open();
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }

    server::http::HttpServer::Options options;
    options.limits.maxBodyBytes = config.maxRequestBytes;
    options.bufferedBodyBytes = config.bufferedRequestBytes();
    options.workers = app.workers();
    options.requestTimeout = std::chrono::seconds(config.requestTimeoutSeconds);
    options.idleTimeout = std::chrono::seconds(config.idleTimeoutSeconds);
    options.replyTimeout = std::chrono::seconds(config.replyTimeoutSeconds);
    options.maxConnections = config.maxConnections;
    options.maxConnectionsPerAddress = config.maxConnectionsPerAddress;
    server::TestHooks* hooks = app.hooks();
    if (hooks) // tests pass the edge's deadlines without waiting for them
        options.clock = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(edgeClockAhead.load()); };
    // Every call comes sealed: a body that cannot be the start of this
    // server's envelope is refused before the rest of it is read.
    const std::string marker = app.envelopeMarker();
    options.screen = [hooks, marker](const server::http::Request& head, std::string_view first) {
        using server::http::Screen;
        if (marker.empty() || head.method != "POST" || (hooks && head.path.rfind("/_test/", 0) == 0))
            return Screen::Accept;
        const auto* bytes = reinterpret_cast<const uint8_t*>(first.data());
        switch (remoting::envelopeStart({bytes, first.size()}, marker)) {
        case remoting::EnvelopeStart::Partial: return Screen::More;
        case remoting::EnvelopeStart::Whole: return Screen::Accept;
        case remoting::EnvelopeStart::Wrong: break;
        }
        return Screen::Refuse;
    };

    using server::http::Request;
    using server::http::Response;
    const auto text = [](std::string body) { return Response{200, "text/plain", std::move(body)}; };
    server::http::HttpServer http(options, [&](Request& req) -> Response {
        if (req.method == "GET" && req.path.rfind("/updates/", 0) == 0)
            return updatePackage(config, req.path.substr(9));
        if (hooks && req.path.rfind("/_test/", 0) == 0) {
            const std::string hook = req.path.substr(7);
            if (hook == "reading" && req.method == "GET") {
                // The most one request's reading held, and the most the
                // large requests took of their room at once, since the last call.
                return text("held " + std::to_string(hooks->mostRead.exchange(0)) + "\nat once " +
                            std::to_string(app.takeMostBodyBytes()) + "\n");
            }
            if (hook == "calls" && req.method == "GET") {
                std::string out;
                std::lock_guard lock(hooks->mutex);
                for (const auto& c : hooks->calls)
                    out += c.interfaceName + "." + c.operation + " " + c.sessionId + (c.gaveWay ? " gave-way" : "") +
                           (c.fault ? " fault" : "") + "\n";
                return text(out);
            }
            if (hook == "work" && req.method == "GET") {
                const server::SqlWork work = server::sqlWork();
                return text("statements " + std::to_string(work.statements) + "\nsteps " +
                            std::to_string(work.steps) + "\nfull-scan-steps " + std::to_string(work.fullScanSteps) +
                            "\nkept-statement-bytes " + std::to_string(app.keptStatementBytes()) + "\n");
            }
            if (hook == "logins" && req.method == "GET") {
                const server::PasswordWork work = server::passwordWork();
                server::CheckTurns& turns = app.logins().turns();
                return text("checking " + std::to_string(turns.checking()) + "\nwaiting " +
                            std::to_string(turns.waiting()) + "\nderivations " + std::to_string(work.derivations) +
                            "\nrounds " + std::to_string(work.rounds) + "\n");
            }
            if (req.method != "POST")
                return Response{405, "text/plain", "Method Not Allowed\n"};
            if (hook == "expire") {
                app.expireSession(std::string(req.body));
            } else if (hook == "forget") {
                app.forgetSessions();
            } else if (hook == "edge-clock") {
                edgeClockAhead += std::atoll(std::string(req.body).c_str());
            } else if (hook == "delay") {
                hooks->delayMs = std::atoi(std::string(req.body).c_str());
            } else if (hook == "fail") {
                // The operations, then on a line of its own the fault's message, if given.
                const std::string body(req.body);
                const size_t line = body.find('\n');
                std::lock_guard lock(hooks->mutex);
                hooks->failOperation = body.substr(0, line);
                hooks->failMessage = line == std::string::npos ? std::string() : body.substr(line + 1);
            } else if (hook == "unanswered") {
                std::lock_guard lock(hooks->mutex);
                hooks->unanswered = std::string(req.body);
            } else if (hook == "login-clock") {
                // The login throttle's clock stands still from now on, and moves by this many milliseconds.
                hooks->logins.moveClock(std::chrono::milliseconds(std::atoll(std::string(req.body).c_str())));
                app.logins().clockMoved();
            } else if (hook == "hold-logins") {
                hooks->logins.hold(req.body == "1");
            } else if (hook == "long") {
                std::lock_guard lock(hooks->mutex);
                hooks->longCalls = std::string(req.body);
            } else if (hook == "reset") {
                std::lock_guard lock(hooks->mutex);
                hooks->calls.clear();
                hooks->failOperation.clear();
                hooks->failMessage.clear();
                hooks->unanswered.clear();
                hooks->longCalls.clear();
                hooks->delayMs = 0;
            } else {
                return Response{404, "text/plain", "Not Found\n"};
            }
            return text("ok\n");
        }
        if (req.method == "GET")
            return Response{404, "text/plain", "Not Found\n"};
        if (req.method != "POST")
            return Response{405, "text/plain", "Method Not Allowed\n"};
        // Every other path carries a call.
        server::MessageFormat format = server::MessageFormat::Binary;
        server::Reply reply;
        try {
            format = messageFormat(req);
            const auto* data = reinterpret_cast<const uint8_t*>(req.body.data());
            reply = app.handle({data, req.body.size()}, format, req.peer, true);
        } catch (const std::bad_alloc&) {
            // Not even a fault could be made: an answer that needs no
            // memory, rather than an error page that would need some.
            req.dropBody();
            return Response{503, "text/plain", {}};
        }
        req.dropBody();
        Response response{reply.fault ? 500 : 200,
                          format == server::MessageFormat::Binary ? "application/octet-stream"
                                                                  : "text/xml; charset=utf-8",
                          std::string(reply.data.begin(), reply.data.end())};
        if (reply.unsent)
            response.stream = [message = reply.unsent](const Response::Chunk* chunk, std::string& body) {
                if (chunk && message->finalizeStreamed([&](std::span<const uint8_t> piece) {
                        (*chunk)({reinterpret_cast<const char*>(piece.data()), piece.size()});
                    }))
                    return true;
                if (!chunk)
                    message->finalize();
                body.assign(message->data().begin(), message->data().end());
                return false;
            };
        return response;
    });
    try {
        config.port = http.listen(config.listenAddress, config.port);
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }
    running = &http;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::signal(SIGPIPE, SIG_IGN);
    if (!portFile.empty()) {
        // Written whole under another name, then renamed: a reader never sees half a number.
        const std::string temporary = portFile + ".part";
        std::ofstream(temporary, std::ios::trunc) << config.port << "\n";
        std::filesystem::rename(temporary, portFile);
    }
    std::cerr << "catalogue-server: serving http://" << config.listenAddress << ":" << config.port << "/BIN with up to "
              << http.workerCount() << " workers" << std::endl;
    try {
        http.run();
    } catch (const std::exception& e) {
        running = nullptr;
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }
    running = nullptr;
    contracts::finalize();
    return 0;
}
