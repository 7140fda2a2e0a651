#pragma once

// The C entry points a local service library exports. The library gets the
// request bytes exactly as an HTTP server would and answers with the reply
// bytes (a fault reply included). No C++ exception may leave these functions.

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZR_LIBRARY_EXPORT __declspec(dllexport)
#else
#define ZR_LIBRARY_EXPORT __attribute__((visibility("default")))
#endif

#define ZR_LIBRARY_INTERFACE_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

// Answers one request. On success returns 0 and sets *reply to a buffer the
// library allocated with malloc (released through zr_library_free) and
// *reply_size to its length. Any other return value means no reply, and
// *reply stays null.
ZR_LIBRARY_EXPORT int zr_library_dispatch(const uint8_t* request, size_t request_size, uint8_t** reply,
                                          size_t* reply_size);

// Releases a reply of zr_library_dispatch.
ZR_LIBRARY_EXPORT void zr_library_free(uint8_t* reply);

// The interface version the library implements: ZR_LIBRARY_INTERFACE_VERSION.
ZR_LIBRARY_EXPORT int zr_library_version(void);

#ifdef __cplusplus
}
#endif

typedef int (*zr_library_dispatch_fn)(const uint8_t*, size_t, uint8_t**, size_t*);
typedef void (*zr_library_free_fn)(uint8_t*);
typedef int (*zr_library_version_fn)(void);
