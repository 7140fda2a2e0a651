// The data-table stream: tables, requests, deltas and update results. The
// first byte picks the decoder.
#include "data/TableStream.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    try {
        switch (data[0] % 4) {
        case 0: data::encodeTables(data::decodeTables(bytes)); break;
        case 1: data::encodeRequests(data::decodeRequests(bytes)); break;
        case 2: data::encodeDelta(data::decodeDelta(bytes)); break;
        default: data::encodeUpdateResult(data::decodeUpdateResult(bytes)); break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
