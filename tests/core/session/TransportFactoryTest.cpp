// Which channel and message a server location gets, and what is shared or
// replaced from one call to the next.
#include "TempDir.h"

#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using remoting::BinaryMessage;
using remoting::HttpChannel;
using remoting::LibraryChannel;
using session::TransportFactory;

namespace {

// Stands in for real encryption: sealing and opening copy the bytes unchanged, so a test can
// follow which envelope object a message carries without keys or a password.
class StubEnvelope : public remoting::Envelope {
public:
    const std::string& marker() const override
    {
        // The function returns a reference, so the string must outlive the call; a plain local
        // would leave the caller with a dangling one.
        static const std::string m = "TEST";
        return m;
    }
    std::vector<uint8_t> seal(std::span<const uint8_t> message) override { return {message.begin(), message.end()}; }
    std::vector<uint8_t> open(std::span<const uint8_t> data) override { return {data.begin(), data.end()}; }
};

// Inherits the working binary message and changes just the content type. Its own class is what
// lets a dynamic_cast tell it from the binary message the factory makes itself.
class StubSoapMessage : public BinaryMessage {
public:
    std::string contentType() const override { return "text/xml; charset=utf-8"; }
};

// Gives each test a new directory of pretend libraries and a factory whose two makers count how
// often they run.
class TransportFactoryTest : public ::testing::Test {
protected:
    TransportFactoryTest()
        : factory_(
              [this] {
                  ++soapMessagesMade_;
                  return std::make_unique<StubSoapMessage>();
              },
              [this] {
                  ++envelopesMade_;
                  return std::make_shared<StubEnvelope>();
              })
    {
        // The contents are plain text, so a library channel is chosen and created here without a
        // loadable library behind it. On a case-sensitive file system the three spellings of
        // svc.dll are three separate files.
        for (const char* name : {"svc.so", "svc.dll", "SVC.DLL", "Svc.Dll", "other.so", "OTHER.SO", "notes.txt"})
            dir_.write(name, "not really a library");
        // A directory with a library's ending: the path exists but is no file, and the location
        // table expects it to be treated as an HTTP address.
        std::filesystem::create_directory(dir_.path() / "folder.so");
    }

    std::string inDir(const std::string& name) const { return (dir_.path() / name).string(); }

    TempDir dir_;
    int soapMessagesMade_ = 0;
    int envelopesMade_ = 0;
    // Declared last, so the counters its makers change are initialised before it and still exist
    // while it is destroyed.
    TransportFactory factory_;
};

enum class ChannelKind { Http, Library };
enum class MessageKind { Binary, Soap };

} // namespace

TEST_F(TransportFactoryTest, LocationDecidesChannelAndMessage)
{
    struct Case {
        std::string location;
        bool inTempDir;
        ChannelKind channel;
        MessageKind message;
    };
    // The rows come in near misses. A library needs its ending, in either case for .dll, and an
    // existing file: svc.dll qualifies, missing.dll and folder.so do not. Over HTTP, binary needs
    // a final "/bin" in either case: "/bin" qualifies, while "BIN" lacks the slash, "cabin" has
    // other letters before the ending, and "BIN/" has a slash after it.
    const Case cases[] = {
        {"svc.so", true, ChannelKind::Library, MessageKind::Binary},
        {"svc.dll", true, ChannelKind::Library, MessageKind::Binary},
        {"SVC.DLL", true, ChannelKind::Library, MessageKind::Binary},
        {"Svc.Dll", true, ChannelKind::Library, MessageKind::Binary},
        {"missing.dll", true, ChannelKind::Http, MessageKind::Soap},
        {"missing.so", true, ChannelKind::Http, MessageKind::Soap},
        {"folder.so", true, ChannelKind::Http, MessageKind::Soap},
        {"notes.txt", true, ChannelKind::Http, MessageKind::Soap},
        {"https://host/catalogue/BIN", false, ChannelKind::Http, MessageKind::Binary},
        {"https://host/catalogue/bin", false, ChannelKind::Http, MessageKind::Binary},
        {"https://host/catalogue/BIN/", false, ChannelKind::Http, MessageKind::Soap},
        {"https://host/catalogue/SOAP", false, ChannelKind::Http, MessageKind::Soap},
        {"https://host/catalogue/cabin", false, ChannelKind::Http, MessageKind::Soap},
        {"/bin", false, ChannelKind::Http, MessageKind::Binary},
        {"BIN", false, ChannelKind::Http, MessageKind::Soap},
        {"", false, ChannelKind::Http, MessageKind::Soap},
    };
    for (const Case& c : cases) {
        const std::string location = c.inTempDir ? inDir(c.location) : c.location;
        SCOPED_TRACE(location);
        // A new factory for each row makes the null checks below meaningful: a channel or message
        // left by an earlier row would otherwise still be there.
        TransportFactory factory([] { return std::make_unique<StubSoapMessage>(); },
                                 [] { return std::make_shared<StubEnvelope>(); });

        remoting::Channel& channel = factory.GetTransportChannel(location);
        EXPECT_EQ(channel.target(), location);
        if (c.channel == ChannelKind::Library) {
            EXPECT_EQ(&channel, factory.libraryChannel());
            EXPECT_EQ(factory.httpChannel(), nullptr);
        } else {
            EXPECT_EQ(&channel, factory.httpChannel());
            EXPECT_EQ(factory.libraryChannel(), nullptr);
        }

        remoting::Message& message = factory.GetTransportMessage(location);
        if (c.message == MessageKind::Binary) {
            // Fatal on mismatch, because the next lines dereference binaryMessage(). Since
            // &message cannot be null, equality also proves that pointer is set. The expected
            // buffer is 512 * 1024 = 524288 bytes.
            ASSERT_EQ(&message, factory.binaryMessage());
            EXPECT_TRUE(factory.binaryMessage()->compression());
            EXPECT_EQ(factory.binaryMessage()->compressionBuffer(), 524288u);
            EXPECT_EQ(factory.soapMessage(), nullptr);
        } else {
            EXPECT_EQ(&message, factory.soapMessage());
            // Shows that the object came from the maker passed to the constructor and is not a
            // message of the factory's own.
            EXPECT_NE(dynamic_cast<StubSoapMessage*>(&message), nullptr);
            EXPECT_EQ(factory.binaryMessage(), nullptr);
        }
    }
}

TEST_F(TransportFactoryTest, SameLocationKeepsTheChannel)
{
    for (const std::string& location : {std::string("https://host/BIN"), inDir("svc.so")}) {
        SCOPED_TRACE(location);
        remoting::Channel& first = factory_.GetTransportChannel(location);
        EXPECT_EQ(&factory_.GetTransportChannel(location), &first);
    }
}

// A failure handler marks a channel object: a replacement starts without one.
TEST_F(TransportFactoryTest, ChannelIsReplacedOnlyWhenTheLocationDiffersBeyondCase)
{
    struct Case {
        std::string first, second;
        bool replaced;
    };
    // Case is ignored over the whole location, host and file name alike. other.so and OTHER.SO
    // therefore keep one channel, although the fixture made a file for each spelling.
    const Case cases[] = {
        {"https://host/BIN", "https://host/BIN", false},
        {"https://host/BIN", "HTTPS://HOST/bin", false},
        {"https://host/BIN", "https://other/BIN", true},
        {"https://host/BIN", "https://host/SOAP", true},
        {inDir("svc.so"), inDir("svc.so"), false},
        {inDir("other.so"), inDir("OTHER.SO"), false},
        {inDir("svc.so"), inDir("other.so"), true},
        {inDir("svc.dll"), inDir("SVC.DLL"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " then " + c.second);
        TransportFactory factory([] { return std::make_unique<StubSoapMessage>(); },
                                 [] { return std::make_shared<StubEnvelope>(); });
        // The handler does nothing because just its presence is looked at. The returned reference
        // is not kept, as the next call may destroy that channel.
        factory.GetTransportChannel(c.first).setFailureHandler([](remoting::Channel&, std::exception_ptr, bool&) {});
        remoting::Channel& second = factory.GetTransportChannel(c.second);
        EXPECT_EQ(second.failureHandler() == nullptr, c.replaced);
        // The target takes the new spelling even when the object stays.
        EXPECT_EQ(second.target(), c.second);
    }
}

TEST_F(TransportFactoryTest, LibraryAndHttpChannelsLiveSideBySide)
{
    const std::string library = inDir("svc.so");
    factory_.GetTransportChannel(library).setFailureHandler([](remoting::Channel&, std::exception_ptr, bool&) {});
    // Taken before the HTTP request, so the checks afterwards can show that this request left the
    // library channel in place, handler included.
    LibraryChannel* libraryChannel = factory_.libraryChannel();
    factory_.GetTransportChannel("https://host/BIN");
    EXPECT_NE(factory_.httpChannel(), nullptr);
    EXPECT_EQ(&factory_.GetTransportChannel(library), libraryChannel);
    EXPECT_TRUE(libraryChannel->failureHandler() != nullptr);
}

TEST_F(TransportFactoryTest, EveryCallTurnsTheChannelsOwnEncryptionOff)
{
    for (const std::string& location : {std::string("https://host/BIN"), inDir("svc.dll")}) {
        SCOPED_TRACE(location);
        // The reference stays usable across the second request because the same location keeps its
        // channel.
        remoting::ChannelEncryption& encryption = factory_.GetTransportChannel(location).encryption();
        encryption.method = remoting::ChannelEncryption::Method::Twofish;
        encryption.sendKey = "send";
        encryption.receiveKey = "receive";
        // Called for its side effect: the request has to clear the method and both keys even
        // though it hands back an existing channel.
        factory_.GetTransportChannel(location);
        EXPECT_EQ(encryption.method, remoting::ChannelEncryption::Method::None);
        EXPECT_EQ(encryption.sendKey, "");
        EXPECT_EQ(encryption.receiveKey, "");
    }
}

TEST_F(TransportFactoryTest, LibraryAndBinUrlShareTheBinaryMessage)
{
    // The binary message belongs to the factory and not to a location, so a library and two
    // different hosts get the same object.
    remoting::Message& fromLibrary = factory_.GetTransportMessage(inDir("SVC.DLL"));
    EXPECT_EQ(&factory_.GetTransportMessage("https://host/BIN"), &fromLibrary);
    EXPECT_EQ(&factory_.GetTransportMessage("https://other/bin"), &fromLibrary);
}

TEST_F(TransportFactoryTest, EveryMessageCarriesTheOneEnvelopeOnce)
{
    // Repeats are deliberate. The binary message is asked for three times and the SOAP one twice,
    // so adding the envelope on each request would leave three and two entries instead of one.
    const std::string locations[] = {"https://host/BIN", "https://host/SOAP", inDir("svc.so"), "https://host/BIN",
                                     "https://host/SOAP"};
    for (const std::string& location : locations)
        factory_.GetTransportMessage(location);

    ASSERT_NE(factory_.envelope(), nullptr);
    // The cast gives both list elements the same pointer type, which the braced list needs for its
    // type to be deduced.
    for (remoting::Message* message : {static_cast<remoting::Message*>(factory_.binaryMessage()), factory_.soapMessage()}) {
        ASSERT_NE(message, nullptr);
        ASSERT_EQ(message->envelopes().size(), 1u);
        EXPECT_EQ(message->envelopes()[0], factory_.envelope());
    }
    EXPECT_EQ(envelopesMade_, 1);
    EXPECT_EQ(soapMessagesMade_, 1);
}

TEST_F(TransportFactoryTest, EnvelopeFailureCreatesNoMessageAndIsTriedAgain)
{
    int attempts = 0;
    TransportFactory factory([] { return std::make_unique<StubSoapMessage>(); },
                             [&]() -> std::shared_ptr<remoting::Envelope> {
                                 // The first attempt throws and the second succeeds, so the
                                 // factory must ask the maker again and not remember the failure.
                                 if (++attempts == 1)
                                     throw remoting::RemoteError("not yet");
                                 return std::make_shared<StubEnvelope>();
                             });
    EXPECT_THROW(factory.GetTransportMessage("https://host/BIN"), remoting::RemoteError);
    // A message kept after the failure could be handed out later without an envelope, so none may
    // exist yet.
    EXPECT_EQ(factory.binaryMessage(), nullptr);
    remoting::Message& message = factory.GetTransportMessage("https://host/BIN");
    ASSERT_EQ(message.envelopes().size(), 1u);
    EXPECT_NE(message.envelopes()[0], nullptr);
}

// Made ahead on a thread of its own, the envelope is the one every message
// carries; made once however often it is asked for; and one that failed
// there is made again by the first message.
TEST(TransportFactory, AnEnvelopePreparedAheadIsTheOneMessagesCarry)
{
    // Both are atomic because the maker may write them on another thread while the test's own
    // thread is still running.
    std::atomic<int> attempts{0};
    std::atomic<bool> elsewhere{false};
    const auto caller = std::this_thread::get_id();
    const auto factoryFailingFirst = [&](bool failFirst) {
        // failFirst is captured by value because the maker runs after this function has returned
        // and its parameter is gone; the other captures refer to locals of the test that outlive
        // the factories.
        return std::make_unique<TransportFactory>([] { return std::make_unique<StubSoapMessage>(); },
                                                  [&, failFirst]() -> std::shared_ptr<remoting::Envelope> {
                                                      elsewhere = std::this_thread::get_id() != caller;
                                                      // The increment stands first so that runs are
                                                      // counted even when failFirst is false and && skips
                                                      // nothing but the second test.
                                                      if (++attempts == 1 && failFirst)
                                                          throw remoting::RemoteError("not yet");
                                                      return std::make_shared<StubEnvelope>();
                                                  });
    };
    {
        auto factory = factoryFailingFirst(false);
        factory->PrepareEnvelope();
        factory->PrepareEnvelope();
        remoting::Message& message = factory->GetTransportMessage("https://host/BIN");
        ASSERT_EQ(message.envelopes().size(), 1u);
        EXPECT_EQ(message.envelopes()[0], factory->envelope());
        EXPECT_TRUE(elsewhere);
        // Asking again once the envelope exists, and then making the other kind of message, must
        // still leave the count at one.
        factory->PrepareEnvelope();
        factory->GetTransportMessage("https://host/SOAP");
        EXPECT_EQ(attempts, 1);
    }
    // The maker fails only when the count reaches 1, so the count has to start from zero again for
    // this part.
    attempts = 0;
    {
        auto factory = factoryFailingFirst(true);
        factory->PrepareEnvelope();
        remoting::Message& message = factory->GetTransportMessage("https://host/BIN");
        ASSERT_EQ(message.envelopes().size(), 1u);
        EXPECT_NE(message.envelopes()[0], nullptr);
        // Run one throws on the other thread, and PrepareEnvelope does not pass that on; run two
        // happens inside GetTransportMessage. That last run also sets elsewhere back to false,
        // which was true from the first.
        EXPECT_EQ(attempts, 2);
        EXPECT_FALSE(elsewhere) << "made again by the message";
    }
    // A factory that goes while its envelope is being made waits for it.
    attempts = 0;
    // The factory is a temporary and is destroyed at the end of this statement, so the count is
    // read after its destructor has finished.
    factoryFailingFirst(false)->PrepareEnvelope();
    EXPECT_EQ(attempts, 1);
}

TEST(TransportFactory, DefaultEnvelopeNeedsAConfiguredPassword)
{
    TempDir dir;
    // Names a file that is not created, so no password can come from it. Being declared after dir,
    // the variable is restored before the directory is removed.
    ScopedEnv config("CATALOGUE_EDITOR_CONFIG", (dir.path() / "none.conf").string());
    // The password is held outside any factory, so one set earlier in the same process would
    // otherwise still count here.
    session::ClearEnvelopePassword();
    {
        TransportFactory factory([] { return std::make_unique<StubSoapMessage>(); });
        // Channels do not need it: only messages are sealed.
        EXPECT_NO_THROW(factory.GetTransportChannel("https://host/BIN"));
        // Caught by hand because the text of the error is checked as well as its type.
        try {
            factory.GetTransportMessage("https://host/BIN");
            FAIL() << "no error";
        } catch (const remoting::RemoteError& e) {
            EXPECT_EQ(e.message(), "No envelope password is configured");
        }
        EXPECT_EQ(factory.binaryMessage(), nullptr);
    }
    session::SetEnvelopePassword("installation password");
    {
        // Built without an envelope maker, so the factory uses its default; the "AES" marker tells
        // that envelope from the stub's "TEST".
        TransportFactory factory([] { return std::make_unique<StubSoapMessage>(); });
        remoting::Message& message = factory.GetTransportMessage("https://host/BIN");
        ASSERT_EQ(message.envelopes().size(), 1u);
        EXPECT_EQ(message.envelopes()[0]->marker(), "AES");
    }
    // The password outlives both factories, so it is cleared for the tests that run afterwards.
    session::ClearEnvelopePassword();
}
