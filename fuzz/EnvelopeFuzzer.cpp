// The encryption envelope: opening whatever arrives, whole or as a stream
// piece by piece, and sealing then opening whatever is sent, whole or as a
// stream of segments.
#include "remoting/Envelope.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>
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
    // Pieces as they may arrive: the first byte says how long.
    const size_t step = size ? size_t(data[0]) + 1 : 1;
    try {
        const auto opener = envelope.openStream();
        for (size_t at = 0; at < size; at += step)
            opener->feed({data + at, std::min(step, size - at)}, [](std::span<const uint8_t>) {});
        opener->finish();
    } catch (const std::exception&) {
    }
    const std::vector<uint8_t> input(data, data + size);
    const std::vector<uint8_t> sealed = envelope.seal(input);
    const std::vector<uint8_t> opened = envelope.open(sealed);
    if (opened != input)
        std::abort();

    std::vector<uint8_t> stream;
    const auto sealer = envelope.sealStream();
    for (size_t at = 0; at < size; at += step)
        sealer->segment({data + at, std::min(step, size - at)}, false, stream);
    sealer->segment({}, true, stream);
    std::vector<uint8_t> pieces;
    const auto opener = envelope.openStream();
    for (size_t at = 0; at < stream.size(); at += 7)
        opener->feed({stream.data() + at, std::min<size_t>(7, stream.size() - at)},
                     [&](std::span<const uint8_t> plain) { pieces.insert(pieces.end(), plain.begin(), plain.end()); });
    opener->finish();
    if (pieces != input || envelope.open(stream) != input)
        std::abort();
    return 0;
}
