// The server's request path without the network: the message decoding, the
// session check and the operations, against an in-memory catalogue. No
// envelope, so that the input reaches the decoders. The first byte picks
// what the rest is: 0 a binary message, anything else a SOAP message.
//
// Calls come as an in-process caller's (no address): a login's password
// check then runs at once at the caller's priority, where a client's would
// run on a checker below it, and the target waits on no thread that a busy
// machine starves, only on the work itself.
#include "core/Server.h"
#include "library/AllServices.h"

#include "contracts.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
std::unique_ptr<server::Server> app;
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
    if (data[0] == 0)
        app->handle(rest, server::MessageFormat::Binary);
    else
        app->handle(rest, server::MessageFormat::Soap);
    return 0;
}
