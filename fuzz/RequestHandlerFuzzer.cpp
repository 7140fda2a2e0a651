// The server's whole request path without the network: the HTTP request
// reader, then the message decoding, the session check and the operations,
// against an in-memory catalogue. No envelope, so that the input reaches
// the decoders. The first byte picks what the rest is: an HTTP request, or
// a binary or SOAP message posted directly.
#include "core/HttpServer.h"
#include "core/Server.h"
#include "services/Services.h"

#include "contracts.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
std::unique_ptr<server::Server> app;

bool endsWithBin(const std::string& path)
{
    return path.size() >= 4 && (path.compare(path.size() - 4, 4, "/BIN") == 0 || path.compare(path.size() - 4, 4, "/bin") == 0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    contracts::initialize();
    server::ServerConfig config;
    config.databasePath = ":memory:";
    config.maxRequestBytes = size_t(4) << 20;
    config.demoPasswords = {{"editor", "editor-secret"}, {"viewer", "viewer-secret"}, {"admin", "admin-secret"}};
    app = std::make_unique<server::Server>(config);
    server::registerServices(*app);
    app->open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        server::http::RequestParser parser({.maxHeadBytes = 16384, .maxHeaders = 100, .maxBodyBytes = 1 << 20});
        const char* text = reinterpret_cast<const char*>(rest.data());
        size_t used = 0;
        while (used < rest.size()) {
            used += parser.feed(text + used, rest.size() - used);
            if (parser.state() != server::http::RequestParser::State::Complete)
                break;
            server::http::Request request = parser.take();
            const auto format = endsWithBin(request.path) ? server::MessageFormat::Binary : server::MessageFormat::Soap;
            app->handle({reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size()}, format,
                        "127.0.0.1");
        }
        break;
    }
    case 1: app->handle(rest, server::MessageFormat::Binary, "127.0.0.1"); break;
    default: app->handle(rest, server::MessageFormat::Soap, "127.0.0.1"); break;
    }
    return 0;
}
