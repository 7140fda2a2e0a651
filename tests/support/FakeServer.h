#pragma once

#include "contracts.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Errors.h"
#include "remoting/ServerCall.h"
#include "remoting/SoapMessage.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Serves requests in the same process: decodes them with the contract's
// descriptors and lets the test fill in the answer.
struct FakeServer {
    std::function<void(remoting::ServerCall&)> handle = [](remoting::ServerCall&) {};
    // When set, builds the whole reply itself (to send what a server should not).
    std::function<std::vector<uint8_t>(remoting::BinaryMessage& request)> rawReply;
    std::vector<std::vector<uint8_t>> requests;
    std::string lastLibrary, lastInterface, lastOperation;

    static std::unique_ptr<remoting::Message> makeMessage(bool soap)
    {
        if (soap)
            return std::make_unique<remoting::SoapMessage>();
        return std::make_unique<remoting::BinaryMessage>();
    }

    std::vector<uint8_t> operator()(std::span<const uint8_t> request)
    {
        requests.emplace_back(request.begin(), request.end());
        // Answer in the kind of message the request came in.
        const bool soap = !request.empty() && request[0] == '<';
        std::unique_ptr<remoting::Message> inMessage = makeMessage(soap), outMessage = makeMessage(soap);
        remoting::Message& in = *inMessage;
        in.load(request);
        lastLibrary = in.library();
        lastInterface = in.interfaceName();
        lastOperation = in.operation();
        if (rawReply)
            return rawReply(static_cast<remoting::BinaryMessage&>(in));
        remoting::Message& out = *outMessage;
        out.initializeResponse(in.library(), in.interfaceName(), in.operation());
        try {
            const auto ref = remoting::findOperation(contracts::services(), in.library(), in.interfaceName(),
                                                     in.operation());
            if (!ref.operation)
                throw remoting::RemoteError("no such operation");
            remoting::ServerCall call(*ref.service, *ref.operation);
            call.readRequest(in);
            handle(call);
            call.writeResponse(out);
        } catch (const remoting::Exception& e) {
            out.writeFault(e);
        }
        out.finalize();
        return out.data();
    }
};

