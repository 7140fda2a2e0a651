#pragma once

#include "remoting/BinaryMessage.h"
#include "remoting/Envelope.h"
#include "remoting/HttpChannel.h"
#include "remoting/LibraryChannel.h"

#include <functional>
#include <future>
#include <memory>
#include <string>

namespace session {

// Hands out the one channel and the one message of the process for a server
// location: an existing local service library (".so", ".dll") gets the
// library channel, anything else the HTTP channel; a location ending in
// "/BIN" or a library gets the binary message, anything else the SOAP
// message. Messages and the envelope live as long as the factory; a channel
// is replaced when the location's text changes other than in letter case.
// Used from one thread.
class TransportFactory {
public:
    using MessageFactory = std::function<std::unique_ptr<remoting::Message>()>;
    using EnvelopeFactory = std::function<std::shared_ptr<remoting::Envelope>()>;

    static constexpr size_t CompressionBuffer = 0x80000;

    // makeSoapMessage builds the SOAP message, already set to send untyped
    // values. makeEnvelope defaults to an AES envelope with the password of
    // GetEnvelopePassword.
    explicit TransportFactory(MessageFactory makeSoapMessage, EnvelopeFactory makeEnvelope = {});
    ~TransportFactory();
    TransportFactory(const TransportFactory&) = delete;
    TransportFactory& operator=(const TransportFactory&) = delete;

    // Also resets the channel's own encryption: only the envelope encrypts.
    remoting::Channel& GetTransportChannel(const std::string& location);
    // Raises what the envelope factory raises, a missing password among them.
    remoting::Message& GetTransportMessage(const std::string& location);
    // Starts making the envelope on a thread of its own, when it is not
    // made yet: an AES envelope derives its key from the password, some
    // tens of milliseconds that the first message would otherwise wait
    // for (while the login dialog is open, or the window is set up). A
    // failure there is left to the first message, which makes it again.
    void PrepareEnvelope();

    // What exists now, for tests and diagnostics; null when not created yet.
    remoting::HttpChannel* httpChannel() const { return http_.get(); }
    remoting::LibraryChannel* libraryChannel() const { return library_.get(); }
    remoting::Message* soapMessage() const { return soap_.get(); }
    remoting::BinaryMessage* binaryMessage() const { return binary_.get(); }
    const std::shared_ptr<remoting::Envelope>& envelope() const { return envelope_; }

    // The rules behind the choice.
    static bool IsServiceLibrary(const std::string& location);
    static bool IsBinaryUrl(const std::string& location);

private:
    MessageFactory makeSoapMessage_;
    EnvelopeFactory makeEnvelope_;
    std::unique_ptr<remoting::HttpChannel> http_;
    std::unique_ptr<remoting::LibraryChannel> library_;
    std::unique_ptr<remoting::Message> soap_;
    std::unique_ptr<remoting::BinaryMessage> binary_;
    std::shared_ptr<remoting::Envelope> envelope_;
    std::future<std::shared_ptr<remoting::Envelope>> making_; // by PrepareEnvelope, until taken
};

} // namespace session
