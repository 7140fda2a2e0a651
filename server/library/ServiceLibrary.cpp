// The application server as a local service library: the editor loads it
// and calls it in-process, with no network at all. Its settings come from
// the file named by CATALOGUE_SERVER_CONFIG.
#include "core/Server.h"
#include "library/AllServices.h"

#include "contracts.h"

#include "remoting/LibraryEntry.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

namespace {

// Runs the server inside the calling process. The first dispatch loads the settings, registers the
// services and opens the server; each dispatch passes its bytes on and returns a copy of the
// reply, which the caller gives back to zr_library_free. A start that fails with a reported error
// is not tried again: instance stays null and later calls return 2.
std::once_flag started;
std::unique_ptr<server::Server> instance;

server::Server* serverInstance()
{
    std::call_once(started, [] {
        const char* path = std::getenv("CATALOGUE_SERVER_CONFIG");
        if (!path || !*path) {
            std::cerr << "catalogue-service: CATALOGUE_SERVER_CONFIG names no configuration" << std::endl;
            return;
        }
        try {
            auto config = server::ServerConfig::load(path);
            contracts::initialize();
            auto s = std::make_unique<server::Server>(config);
            server::registerServices(*s);
            s->open();
            // Set last, so a server that failed to open is not handed out.
            instance = std::move(s);
        } catch (const std::exception& e) {
            std::cerr << "catalogue-service: " << e.what() << std::endl;
        }
    });
    return instance.get();
}

} // namespace

extern "C" ZR_LIBRARY_EXPORT int zr_library_dispatch(const uint8_t* request, size_t request_size, uint8_t** reply,
                                                     size_t* reply_size)
{
    if (!reply || !reply_size)
        return 1;
    *reply = nullptr;
    *reply_size = 0;
    try {
        server::Server* s = serverInstance();
        if (!s)
            return 2;
        const server::Reply answer = s->handle({request, request_size}, server::MessageFormat::Binary);
        // From malloc, to match the free in zr_library_free; one byte for an empty reply, since
        // malloc(0) may return null.
        auto* copy = static_cast<uint8_t*>(std::malloc(answer.data.empty() ? 1 : answer.data.size()));
        if (!copy)
            return 3;
        if (!answer.data.empty())
            std::memcpy(copy, answer.data.data(), answer.data.size());
        *reply = copy;
        *reply_size = answer.data.size();
        return 0;
    } catch (...) {
        // No exception may leave through the C interface.
        return 4;
    }
}

extern "C" ZR_LIBRARY_EXPORT void zr_library_free(uint8_t* reply)
{
    std::free(reply);
}

extern "C" ZR_LIBRARY_EXPORT int zr_library_version(void)
{
    return ZR_LIBRARY_INTERFACE_VERSION;
}
