// A request or reply as a peer may send it, after the envelope: the message
// header and names, then every value of the operation it names.
#include "contracts.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Errors.h"
#include "remoting/ServerCall.h"
#include "remoting/SoapMessage.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    contracts::initialize();
    return 0;
}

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
        if (message.kind() == remoting::MessageKind::Fault)
            message.raiseFault();
        const auto ref = remoting::findOperation(contracts::services(), message.library(), message.interfaceName(),
                                                 message.operation());
        if (ref.operation) {
            remoting::ServerCall call(*ref.service, *ref.operation);
            call.readRequest(message);
        }
    } catch (const std::exception&) {
        // Refusing the input is the expected outcome for most of them.
    }
    return 0;
}
