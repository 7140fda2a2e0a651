// catalogue-server: the editor's application server, over HTTP.
#include "core/Server.h"
#include "services/Services.h"

#include "contracts.h"

#include <httplib.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

int usage()
{
    std::cerr << "usage: catalogue-server --config FILE [--database FILE] [--listen ADDRESS] [--port N]\n"
                 "                        [--port-file FILE] [--test-hooks]\n"
                 "--port 0 takes any free port; --port-file writes the port once listening.\n"
                 "Serves the binary message on POST paths ending in /BIN and the SOAP message on\n"
                 "other POST paths, and update packages on GET /updates/NAME.\n"
                 "--test-hooks adds /_test/expire, /_test/delay, /_test/fail and /_test/calls.\n";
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


httplib::Server* running = nullptr;

void stop(int)
{
    if (running)
        running->stop();
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath, database, listen, portFile;
    int port = -1;
    bool testHooks = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--config") && i + 1 < argc)
            configPath = argv[++i];
        else if (!std::strcmp(argv[i], "--database") && i + 1 < argc)
            database = argv[++i];
        else if (!std::strcmp(argv[i], "--listen") && i + 1 < argc)
            listen = argv[++i];
        else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            port = std::atoi(argv[++i]);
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
    if (!database.empty())
        config.databasePath = database;
    if (!listen.empty())
        config.listenAddress = listen;
    if (port >= 0)
        config.port = port;
    config.testHooks = testHooks;
    if (config.envelopePassword.empty()) {
        std::cerr << "catalogue-server: the configuration sets no envelope-password\n";
        return 1;
    }

    contracts::initialize();
    server::Server app(config);
    server::registerServices(app);
    try {
        app.open();
    } catch (const std::exception& e) {
        std::cerr << "catalogue-server: " << e.what() << "\n";
        return 1;
    }

    httplib::Server http;
    http.set_payload_max_length(config.maxRequestBytes);
    http.set_tcp_nodelay(true); // large replies otherwise wait on delayed acknowledgements
    http.Get(R"(/updates/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        const std::filesystem::path file = std::filesystem::path(config.updatesDirectory) / name;
        std::error_code ec;
        if (config.updatesDirectory.empty() || !server::plainFileName(name) || !std::filesystem::is_regular_file(file, ec)) {
            res.status = 404;
            return;
        }
        const auto size = std::filesystem::file_size(file, ec);
        auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
        res.set_content_provider(size, "application/octet-stream",
                                 [stream](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::vector<char> buffer(std::min<size_t>(length, 65536));
                                     stream->seekg(std::streamoff(offset));
                                     stream->read(buffer.data(), std::streamsize(buffer.size()));
                                     sink.write(buffer.data(), size_t(stream->gcount()));
                                     return stream->gcount() > 0;
                                 });
    });
    if (server::TestHooks* hooks = app.hooks()) {
        http.Post("/_test/expire", [&](const httplib::Request& req, httplib::Response& res) {
            app.expireSession(req.body);
            res.set_content("ok\n", "text/plain");
        });
        http.Post("/_test/delay", [hooks](const httplib::Request& req, httplib::Response& res) {
            hooks->delayMs = std::atoi(req.body.c_str());
            res.set_content("ok\n", "text/plain");
        });
        http.Post("/_test/fail", [hooks](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(hooks->mutex);
            hooks->failOperation = req.body;
            res.set_content("ok\n", "text/plain");
        });
        http.Get("/_test/calls", [hooks](const httplib::Request&, httplib::Response& res) {
            std::string out;
            std::lock_guard lock(hooks->mutex);
            for (const auto& c : hooks->calls)
                out += c.interfaceName + "." + c.operation + " " + c.sessionId + (c.fault ? " fault" : "") + "\n";
            res.set_content(out, "text/plain");
        });
        http.Post("/_test/reset", [hooks](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(hooks->mutex);
            hooks->calls.clear();
            hooks->failOperation.clear();
            hooks->delayMs = 0;
            res.set_content("ok\n", "text/plain");
        });
    }

    // Registered last: routes match in order, and this one takes every path.
    http.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
        const auto format = endsWithBin(req.path) ? server::MessageFormat::Binary : server::MessageFormat::Soap;
        const auto* data = reinterpret_cast<const uint8_t*>(req.body.data());
        server::Reply reply = app.handle({data, req.body.size()}, format);
        res.status = reply.fault ? 500 : 200;
        res.set_content(std::string(reply.data.begin(), reply.data.end()),
                        format == server::MessageFormat::Binary ? "application/octet-stream"
                                                                : "text/xml; charset=utf-8");
    });
    running = &http;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    if (config.port == 0) {
        config.port = http.bind_to_any_port(config.listenAddress);
        if (config.port <= 0) {
            std::cerr << "catalogue-server: cannot listen on " << config.listenAddress << "\n";
            return 1;
        }
    } else if (!http.bind_to_port(config.listenAddress, config.port)) {
        std::cerr << "catalogue-server: cannot listen on " << config.listenAddress << ":" << config.port << "\n";
        return 1;
    }
    if (!portFile.empty()) {
        // Written whole under another name, then renamed: a reader never sees half a number.
        const std::string temporary = portFile + ".part";
        std::ofstream(temporary, std::ios::trunc) << config.port << "\n";
        std::filesystem::rename(temporary, portFile);
    }
    std::cerr << "catalogue-server: serving http://" << config.listenAddress << ":" << config.port << "/BIN"
              << std::endl;
    http.listen_after_bind();
    contracts::finalize();
    return 0;
}
