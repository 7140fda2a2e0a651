/*
 * Answers requests by calling into a shared library loaded in this process. transmit loads the
 * library when none is held or the name has changed, passes the request bytes to its dispatch
 * function and copies the reply into a vector before the library's own free function releases it.
 * load sets the handle and the entry points only after its checks have passed, and unload clears
 * them together, so a held handle comes with usable entry points.
 */
#include "LibraryChannel.h"

#include "HttpChannel.h"

#include <dlfcn.h>

#include <memory>

namespace remoting {

namespace {

std::string lastLoaderError()
{
    const char* text = dlerror();
    return text ? text : "unknown error";
}

} // namespace

LibraryChannel::LibraryChannel(std::string libraryName) : name_(std::move(libraryName)) {}

LibraryChannel::~LibraryChannel()
{
    unload();
}

void LibraryChannel::unload()
{
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
    dispatch_ = nullptr;
    free_ = nullptr;
    loadedName_.clear();
}

void LibraryChannel::load()
{
    // The old library goes first, so a failed load leaves none held and the next transmit tries
    // again.
    unload();
    if (name_.empty())
        throw TransportError("No service library is set");
    // A bare file name would be looked up on the library search path, not
    // in the current directory where the location was found to exist.
    const std::string path = name_.find('/') == std::string::npos ? "./" + name_ : name_;
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw TransportError(format("Cannot load the service library %s: %s", name_.c_str(), lastLoaderError().c_str()));
    // Closes the library if a missing entry point or a wrong version throws below; release() hands
    // it over to handle_.
    std::unique_ptr<void, int (*)(void*)> guard(handle, &dlclose);

    auto symbol = [&](const char* name) {
        // Drops any older error, so that the text reported belongs to this lookup.
        dlerror();
        void* address = dlsym(handle, name);
        if (!address)
            throw TransportError(
                format("The service library %s has no entry point %s: %s", name_.c_str(), name, lastLoaderError().c_str()));
        return address;
    };
    auto version = reinterpret_cast<zr_library_version_fn>(symbol("zr_library_version"));
    auto dispatch = reinterpret_cast<zr_library_dispatch_fn>(symbol("zr_library_dispatch"));
    auto release = reinterpret_cast<zr_library_free_fn>(symbol("zr_library_free"));
    const int found = version();
    if (found != ZR_LIBRARY_INTERFACE_VERSION)
        throw TransportError(format("The service library %s implements interface version %d, not %d", name_.c_str(),
                                    found, ZR_LIBRARY_INTERFACE_VERSION));

    handle_ = guard.release();
    dispatch_ = dispatch;
    free_ = release;
    loadedName_ = name_;
}

std::vector<uint8_t> LibraryChannel::transmit(std::span<const uint8_t> request, const Message&)
{
    if (!handle_ || loadedName_ != name_)
        load();

    uint8_t* reply = nullptr;
    size_t replySize = 0;
    const int rc = dispatch_(request.data(), request.size(), &reply, &replySize);
    // A failed call owns no reply; freeing what it left would risk a double free.
    if (rc != 0)
        throw TransportError(format("The service library %s failed with code %d", name_.c_str(), rc));
    // Releases the reply after the copy, or if the copy throws; a null reply is not passed to
    // free_.
    std::unique_ptr<uint8_t, zr_library_free_fn> owned(reply, free_);
    if (!reply && replySize != 0)
        throw TransportError(format("The service library %s gave no reply", name_.c_str()));
    return std::vector<uint8_t>(reply, reply + replySize);
}

} // namespace remoting
