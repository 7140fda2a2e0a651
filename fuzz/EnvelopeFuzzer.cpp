// The encryption envelope: opening whatever arrives, and sealing then
// opening whatever is sent.
#include "remoting/Envelope.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static remoting::AesEnvelope envelope("fuzz-envelope-password");
    try {
        remoting::isEnveloped({data, size});
        remoting::envelopeMarker({data, size});
        envelope.open({data, size});
    } catch (const std::exception&) {
    }
    const std::vector<uint8_t> sealed = envelope.seal({data, size});
    const std::vector<uint8_t> opened = envelope.open(sealed);
    if (opened != std::vector<uint8_t>(data, data + size))
        std::abort();
    return 0;
}
