// A service library for the library channel's tests: answers every request
// with a reply the test sets, and counts what it hands out and gets back.
#include "remoting/LibraryEntry.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> cannedReply;
std::vector<uint8_t> lastRequest;
int failureCode = 0;
int outstanding = 0;

} // namespace

extern "C" {

ZR_LIBRARY_EXPORT void test_library_configure(const uint8_t* reply, size_t size, int failWith)
{
    cannedReply.assign(reply, reply + size);
    failureCode = failWith;
    lastRequest.clear();
}

ZR_LIBRARY_EXPORT size_t test_library_last_request(const uint8_t** data)
{
    *data = lastRequest.data();
    return lastRequest.size();
}

// Replies handed out and not yet freed.
ZR_LIBRARY_EXPORT int test_library_outstanding(void)
{
    return outstanding;
}

int zr_library_dispatch(const uint8_t* request, size_t request_size, uint8_t** reply, size_t* reply_size)
{
    lastRequest.assign(request, request + request_size);
    if (failureCode != 0)
        return failureCode;
    auto* out = static_cast<uint8_t*>(std::malloc(cannedReply.size() ? cannedReply.size() : 1));
    if (!out)
        return -1;
    if (!cannedReply.empty())
        std::memcpy(out, cannedReply.data(), cannedReply.size());
    *reply = out;
    *reply_size = cannedReply.size();
    ++outstanding;
    return 0;
}

void zr_library_free(uint8_t* reply)
{
    --outstanding;
    std::free(reply);
}

int zr_library_version(void)
{
    return ZR_LIBRARY_INTERFACE_VERSION;
}

} // extern "C"
