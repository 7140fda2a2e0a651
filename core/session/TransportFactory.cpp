/*
 * Creates channels, messages and the shared envelope on first demand and keeps them for reuse. The
 * location is examined anew on every request, and channel and message are chosen separately, so
 * both must be asked for with the same location. The envelope may be started early on a worker
 * thread; the first message request collects it, or makes it on the spot.
 */
#include "TransportFactory.h"

#include "ServerWideEncryption.h"

#include "remoting/Errors.h"
#include "remoting/TypeInfo.h"

#include <filesystem>
#include <system_error>

namespace session {

namespace {

std::shared_ptr<remoting::Envelope> makeAesEnvelope()
{
    std::string password;
    GetEnvelopePassword(password);
    auto envelope = std::make_shared<remoting::AesEnvelope>(password);
    // Wipes this copy once the envelope is built; writing through volatile keeps the compiler from
    // dropping stores to a string about to die.
    volatile char* p = password.data();
    for (size_t i = 0; i < password.size(); ++i)
        p[i] = 0;
    return envelope;
}

} // namespace

TransportFactory::TransportFactory(MessageFactory makeSoapMessage, EnvelopeFactory makeEnvelope)
    : makeSoapMessage_(std::move(makeSoapMessage)),
      makeEnvelope_(makeEnvelope ? std::move(makeEnvelope) : EnvelopeFactory(&makeAesEnvelope))
{
}

TransportFactory::~TransportFactory()
{
    // wait() rather than get(): a failed envelope must not throw out of the destructor.
    if (making_.valid())
        making_.wait();
    // Channels first, then the messages, then the envelope they carry.
    http_.reset();
    library_.reset();
    soap_.reset();
    binary_.reset();
    envelope_.reset();
}

bool TransportFactory::IsServiceLibrary(const std::string& location)
{
    namespace fs = std::filesystem;
    if (location.empty())
        return false;
    const fs::path path(location);
    // Only the last extension counts: "service.so" passes, "service.so.1" gives ".1" and is
    // treated as a URL.
    const std::string extension = path.extension().string();
    if (!remoting::equalsNoCase(extension, ".so") && !remoting::equalsNoCase(extension, ".dll"))
        return false;
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool TransportFactory::IsBinaryUrl(const std::string& location)
{
    return location.size() >= 4 && remoting::equalsNoCase(std::string_view(location).substr(location.size() - 4), "/BIN");
}

remoting::Channel& TransportFactory::GetTransportChannel(const std::string& location)
{
    remoting::Channel* channel;
    if (IsServiceLibrary(location)) {
        // Replacing the channel destroys the old one, so references handed out for the earlier
        // location dangle, and a failure handler set on it is gone.
        if (library_ && !remoting::equalsNoCase(library_->libraryName(), location))
            library_.reset();
        if (!library_)
            library_ = std::make_unique<remoting::LibraryChannel>();
        library_->setLibraryName(location);
        channel = library_.get();
    } else {
        if (http_ && !remoting::equalsNoCase(http_->targetUrl(), location))
            http_.reset();
        if (!http_)
            http_ = std::make_unique<remoting::HttpChannel>();
        http_->setTargetUrl(location);
        channel = http_.get();
    }
    remoting::resetChannelEncryption(channel->encryption());
    return *channel;
}

void TransportFactory::PrepareEnvelope()
{
    // A valid future means a run is in progress or finished but not yet collected; either way a
    // second one would be wasted.
    if (envelope_ || making_.valid())
        return;
    try {
        making_ = std::async(std::launch::async, makeEnvelope_);
    } catch (const std::system_error&) {
        // No thread: the first message makes it.
    }
}

remoting::Message& TransportFactory::GetTransportMessage(const std::string& location)
{
    if (!envelope_ && making_.valid()) {
        try {
            // Blocks until the worker is done and leaves the future invalid whether it returns or
            // throws, so a failed result is not collected twice.
            envelope_ = making_.get();
        } catch (...) {
            // Made again below, raising what it raises now.
        }
    }
    if (!envelope_) {
        envelope_ = makeEnvelope_();
        // A message without its envelope would go out in the clear.
        if (!envelope_)
            throw remoting::RemoteError("No message envelope is available");
    }
    if (IsServiceLibrary(location) || IsBinaryUrl(location)) {
        // Whichever location comes first fixes the settings for the whole run.
        if (!binary_) {
            auto message = std::make_unique<remoting::BinaryMessage>();
            message->setCompression(true);
            message->setCompressionBuffer(CompressionBuffer);
            message->addEnvelope(envelope_);
            binary_ = std::move(message);
        }
        return *binary_;
    }
    // Stored only after the envelope is added, so a failure on the way leaves soap_ null and the
    // next request starts over.
    if (!soap_) {
        std::unique_ptr<remoting::Message> message = makeSoapMessage_ ? makeSoapMessage_() : nullptr;
        if (!message)
            throw remoting::RemoteError("No SOAP message is available");
        message->addEnvelope(envelope_);
        soap_ = std::move(message);
    }
    return *soap_;
}

} // namespace session
