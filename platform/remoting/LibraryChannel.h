#pragma once

#include "Channel.h"
#include "LibraryEntry.h"

#include <string>

namespace remoting {

// Hands each request to a service library loaded into this process, through
// the entry points of LibraryEntry.h. The library is loaded on the first
// dispatch, and again after the name changes; a failure to load is a
// TransportError and is retried on the next dispatch.
class LibraryChannel : public Channel {
public:
    explicit LibraryChannel(std::string libraryName = {});
    ~LibraryChannel() override;
    LibraryChannel(const LibraryChannel&) = delete;
    LibraryChannel& operator=(const LibraryChannel&) = delete;

    void setLibraryName(std::string name) { name_ = std::move(name); }
    const std::string& libraryName() const { return name_; }
    std::string target() const override { return name_; }

    // Whether a library is loaded now, for diagnostics.
    bool loaded() const { return handle_ != nullptr; }

protected:
    std::vector<uint8_t> transmit(std::span<const uint8_t> request, const Message& message) override;

private:
    void load();
    void unload();

    std::string name_;
    std::string loadedName_;
    void* handle_ = nullptr;
    zr_library_dispatch_fn dispatch_ = nullptr;
    zr_library_free_fn free_ = nullptr;
};

} // namespace remoting
