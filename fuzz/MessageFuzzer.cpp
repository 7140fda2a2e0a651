// A request or reply as a peer may send it, after the envelope: the message
// header and names, then every value of the operation it names.
#include "contracts.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Errors.h"
#include "remoting/ServerCall.h"
#include "remoting/SoapMessage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    contracts::initialize();
    return 0;
}

namespace {

#if !FUZZ_SOAP
// The same bytes as the plain content of a streamed reply, unpacked as they
// arrive in pieces.
struct Streamed : remoting::BinaryMessage {
    void take(const uint8_t* data, size_t size)
    {
        const auto unpacked = unpacker();
        const size_t step = size ? size_t(data[size - 1]) * 64 + 1 : 1;
        for (size_t at = 0; at < size; at += step)
            unpacked->take({data + at, std::min(step, size - at)});
        unpacked->finish();
        adopt(*unpacked);
    }
};
#endif

void readCall(remoting::Message& message)
{
    if (message.kind() == remoting::MessageKind::Fault)
        message.raiseFault();
    const auto ref = remoting::findOperation(contracts::services(), message.library(), message.interfaceName(),
                                             message.operation());
    if (ref.operation) {
        remoting::ServerCall call(*ref.service, *ref.operation);
        call.readRequest(message);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if FUZZ_SOAP
    remoting::SoapMessage message;
#else
    remoting::BinaryMessage message;
#endif
    message.setMaxMessageSize(size_t(16) << 20);
    try {
        message.load({data, size});
        readCall(message);
    } catch (const std::exception&) {
        // Refusing the input is the expected outcome for most of them.
    }
#if !FUZZ_SOAP
    Streamed streamed;
    streamed.setMaxMessageSize(size_t(16) << 20);
    try {
        streamed.take(data, size);
        readCall(streamed);
    } catch (const std::exception&) {
    }
#endif
    return 0;
}
