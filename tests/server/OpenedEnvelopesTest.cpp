// The file the replay guard keeps what it opened in.
#include "core/OpenedEnvelopes.h"

#include "AddressedClient.h"
#include "CatalogueSession.h"
#include "ServerLog.h"
#include "StorageFaults.h"

#include "remoting/Channel.h"
#include "remoting/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using remoting::ReplayGuard;

ReplayGuard::Opened opened(int64_t stamp, uint8_t first, const char* sender = "10.0.0.1")
{
    ReplayGuard::Opened o;
    o.stamp = stamp;
    o.nonce.fill(first);
    o.sender = sender;
    return o;
}

// A folder of the test's own, removed at the end.
struct TempFolder {
    TempFolder()
    {
        path = (std::filesystem::temp_directory_path() / "opened-envelopes-XXXXXX").string();
        if (!mkdtemp(path.data()))
            throw std::runtime_error("cannot create a folder");
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

TEST(OpenedEnvelopes, TellsWhatItKeptBeforeUntilItIsOld)
{
    TempFolder folder;
    const std::string path = server::openedEnvelopesPath(folder.path + "/catalogue.db");
    EXPECT_EQ(path, folder.path + "/catalogue.db-envelopes");
    EXPECT_EQ(server::openedEnvelopesPath(":memory:"), "");

    const auto keep = [](server::OpenedEnvelopes& store, std::vector<ReplayGuard::Opened> added, int64_t before) {
        return store.keep(added, before);
    };
    using Known = std::vector<bool>;
    {
        server::OpenedEnvelopes store(path, false);
        EXPECT_TRUE(store.complete());
        EXPECT_EQ(keep(store, {opened(3000, 3), opened(1000, 1, "10.0.0.2"), opened(2000, 2, "2001:db8::/64")}, 0),
                  (Known{false, false, false}));
        // Twice in one write: the second is a copy of the first.
        EXPECT_EQ(keep(store, {opened(3000, 3), opened(4000, 4), opened(4000, 4)}, 0), (Known{true, false, true}));
        // The same nonce with another time stamp is another envelope.
        EXPECT_EQ(keep(store, {opened(5000, 4)}, 0), (Known{false}));
    }
    {
        server::OpenedEnvelopes store(path, true);
        EXPECT_TRUE(store.complete()) << "closed whole";
        EXPECT_EQ(keep(store, {opened(1000, 1), opened(4000, 4)}, 0), (Known{true, true})) << "kept across a restart";
        // Rows stamped before `before` leave with a write.
        EXPECT_EQ(keep(store, {opened(6000, 6)}, 2500), Known{false});
        EXPECT_EQ(keep(store, {opened(1000, 1), opened(2000, 2), opened(3000, 3)}, 0), (Known{false, false, true}));
        // Copies only: nothing is written, and the count stays as it was.
        EXPECT_EQ(keep(store, {opened(6000, 6)}, 0), Known{true});
    }
    EXPECT_TRUE(server::OpenedEnvelopes(path, true).complete());
}

// Its log is copied into the file on a thread of its own, which no write
// waits for; and the log does not grow past what the writer copies itself
// when the thread falls behind.
TEST(OpenedEnvelopes, ItsLogIsCopiedIntoTheFileAsItGrows)
{
    TempFolder folder;
    const std::string path = server::openedEnvelopesPath(folder.path + "/catalogue.db");
    server::OpenedEnvelopes store(path, false);
    const auto fileSize = [&] { return std::filesystem::file_size(path); };
    const auto before = fileSize();
    // One envelope a write, each more than a page of log.
    int written = 0;
    const auto write = [&](int count) {
        for (const int end = written + count; written < end; ++written) {
            const std::vector<ReplayGuard::Opened> added{opened(1000 + written, uint8_t(written))};
            ASSERT_EQ(store.keep(added, 0), std::vector<bool>{false});
        }
    };
    // Past the size from which the log is copied, short of that from which
    // the writer copies it: only the thread does.
    write(1500);
    // The thread copies in its own time; how long it takes is the
    // machine's, so the wait only ends a test that would fail anyway.
    for (int waited = 0; fileSize() == before && waited < 600; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(fileSize(), before) << "the log was never copied into the file";
    // As fast as they come, some twelve thousand pages in all: the log
    // holds at most the pages past which the writer copies it itself, and
    // some writes' worth more (a start over that meets the thread's copy
    // waits for the next write).
    write(8500);
    EXPECT_LT(std::filesystem::file_size(path + "-wal"), uintmax_t(9000) * (4096 + 24) + 32);
}

TEST(OpenedEnvelopes, AFileThatMayHaveLostEnvelopesIsNamedAndStartedAfresh)
{
    namespace fs = std::filesystem;
    using Alter = std::function<void(const std::string& file, const std::string& copy)>;
    const struct {
        const char* what;
        bool expected; // a catalogue was there before
        Alter alter;
        bool complete;
    } cases[] = {
        {"the first start", false, [](auto& file, auto&) { fs::remove(file), fs::remove(file + "-count"); }, true},
        {"a start on a whole file", true, [](auto&, auto&) {}, true},
        {"removed beside a catalogue", true, [](auto& file, auto&) { fs::remove(file); }, false},
        {"removed, its count left", false, [](auto& file, auto&) { fs::remove(file); }, false},
        {"removed with its count beside a catalogue", true,
         [](auto& file, auto&) { fs::remove(file), fs::remove(file + "-count"); }, false},
        {"emptied", true, [](auto& file, auto&) { fs::resize_file(file, 0); }, false},
        {"its count removed", true, [](auto& file, auto&) { fs::remove(file + "-count"); }, false},
        {"its count garbled", true, [](auto& file, auto&) { std::ofstream(file + "-count") << "12\n"; }, false},
        {"no database", true, [](auto& file, auto&) { std::ofstream(file) << std::string(8192, 'x'); }, false},
        // Taken while a server still held writes in the -wal file.
        {"its -wal file lost", true, [](auto& file, auto& copy) { fs::copy_file(copy, file, fs::copy_options::overwrite_existing); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = server::openedEnvelopesPath(folder.path + "/catalogue.db");
        const std::string copy = folder.path + "/copy";
        {
            server::OpenedEnvelopes first(path, false);
            ASSERT_EQ(first.keep(std::vector{opened(1000, 1)}, 0), std::vector<bool>{false});
            // What the file itself holds at this moment, without its -wal.
            fs::copy_file(path, copy);
            ASSERT_EQ(first.keep(std::vector{opened(2000, 2)}, 0), std::vector<bool>{false});
        }
        c.alter(path, copy);
        testing::internal::CaptureStderr();
        std::unique_ptr<server::OpenedEnvelopes> store;
        ASSERT_NO_THROW(store = std::make_unique<server::OpenedEnvelopes>(path, c.expected));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(store->complete(), c.complete);
        EXPECT_EQ(log.find(path) != std::string::npos, !c.complete) << log;
        // Either way it keeps what comes from now on, and a start after a
        // clean stop trusts it again.
        EXPECT_EQ(store->keep(std::vector{opened(3000, 3)}, 0), std::vector<bool>{false});
        store.reset();
        EXPECT_TRUE(server::OpenedEnvelopes(path, true).complete());
    }
}

} // namespace

// The real server: what it has opened stays refused through floods, a
// failing disk and a file lost while it was stopped.
namespace {

using Bytes = std::vector<uint8_t>;
const std::string Raised = "An exception was raised on the server: ";
const std::string OpenedBefore = Raised + "Envelope was opened before";
const std::string TooOld = Raised + "Envelope time stamp is older than the receiver can check";

// A client whose requests are kept as they crossed the network, for
// someone on the way to send again.
struct Recorded {
    explicit Recorded(const ServerProcess& server, std::string from = "127.0.0.1",
                      std::shared_ptr<remoting::Envelope> envelope = ServerClient::envelope())
        : channel([this, &server, from](std::span<const uint8_t> request) {
              sent.emplace_back(request.begin(), request.end());
              return loopback::postFrom(server.port(), from, request);
          })
    {
        message.addEnvelope(std::move(envelope));
    }
    std::unique_ptr<IzrProductServices> products() { return CozrProductServices::Create(message, channel); }
    // The manufacturer the session's call answers, or the fault it raised.
    std::string manufacturer(const std::string& session)
    {
        try {
            std::unique_ptr<zrProductManufacturer> m;
            products()->GetSessionManufacturer(session, m);
            return m ? m->Manufacturer() : "none";
        } catch (const remoting::Exception& e) {
            return e.message();
        }
    }

    remoting::InProcessChannel channel;
    remoting::BinaryMessage message;
    std::vector<Bytes> sent;
};

std::string envelopesOf(const ServerProcess& server)
{
    return (server.directory() / "catalogue.db-envelopes").string();
}

void damageEnd(const std::string& file, size_t bytes)
{
    const auto size = std::filesystem::file_size(file);
    ASSERT_GT(size, bytes) << file;
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(std::streamoff(size - bytes));
    const std::string junk(bytes, '\xff');
    out.write(junk.data(), std::streamsize(junk.size()));
}

} // namespace

TEST(OpenedEnvelopesServer, ACallCapturedBeforeItsFileWasLostIsRefusedAfterTheStart)
{
    using Alter = std::function<void(const std::string&)>;
    const auto removeLog = [](const std::string& file) {
        std::filesystem::remove(file + "-wal");
        std::filesystem::remove(file + "-shm");
    };
    const struct {
        const char* what;
        int signal;
        Alter alter;
    } cases[] = {
        {"stopped, the file removed", SIGTERM,
         [&](const std::string& file) {
             std::filesystem::remove(file);
             removeLog(file);
         }},
        {"stopped, the file emptied", SIGTERM, [](const std::string& file) { std::filesystem::resize_file(file, 0); }},
        {"killed, its log of changes removed", SIGKILL, removeLog},
        {"killed, its log of changes damaged at its end", SIGKILL,
         [](const std::string& file) { damageEnd(file + "-wal", 64); }},
        {"stopped, a page of it overwritten", SIGTERM,
         [](const std::string& file) { storage_faults::damageTable(file, "opened_envelopes"); }},
    };
    ServerProcess server(SERVER_EXECUTABLE);
    const std::string file = envelopesOf(server);
    std::string session = ServerClient(server).login("editor", ServerProcess::EditorPassword);
    ASSERT_FALSE(session.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded client(server);
        ASSERT_EQ(client.manufacturer(session), "Northwind Audio");
        const Bytes captured = client.sent.back();

        const std::string logFile = (server.directory() / "restart.log").string();
        ServerLog log(logFile);
        ASSERT_NO_THROW(server.restart(c.signal, [&] { c.alter(file); }));
        log.restore();
        EXPECT_NE(log.text().find(file), std::string::npos) << "the log names the file:\n" << log.text();

        ServerClient(server).hook("/_test/reset");
        EXPECT_EQ(loopback::faultFrom(server.port(), "127.0.0.9", captured), TooOld);
        EXPECT_EQ(loopback::faultFrom(server.port(), "127.0.0.1", captured), TooOld);
        EXPECT_EQ(ServerClient(server).hook("/_test/calls"), "") << "nothing replayed reached an operation";
        // The session outlived the restart; the call sealed anew goes through.
        EXPECT_EQ(client.manufacturer(session), "Northwind Audio");
    }
}

TEST(OpenedEnvelopesServer, ACallWhoseEnvelopeCannotBeKeptDoesNotRun)
{
    ServerProcess server(SERVER_EXECUTABLE);
    const std::string file = envelopesOf(server);
    const std::string database = (server.directory() / "catalogue.db").string();
    const std::string session = ServerClient(server).login("editor", ServerProcess::EditorPassword);
    ASSERT_FALSE(session.empty());
    Recorded client(server);
    ASSERT_EQ(client.manufacturer(session), "Northwind Audio");
    const int64_t products = storage_faults::count(database, "SELECT count(*) FROM products");
    const std::string diskFull =
        Raised + "The server's disk is full: it could not record the request's envelope, so the request was not "
                 "run. Ask the server's administrator to free space.";
    auto add = [&] {
        zrProduct13 p;
        p.setProductID(-1);
        p.setManufacturerID(2);
        p.setCategoryID(3);
        p.setPartNumber("NOT-KEPT-1");
        p.setDescription("Marine speakers");
        int32_t id = -1;
        try {
            client.products()->AddProduct8(session, &p, nullptr, nullptr, id);
        } catch (const remoting::Exception& e) {
            return e.message();
        }
        return std::string("added");
    };
    ServerClient(server).hook("/_test/reset");
    Bytes refusedAdd;
    {
        // No room for the file's log of changes to grow by one write.
        storage_faults::ServerDiskFull full(server.pid(), std::filesystem::file_size(file + "-wal"));
        EXPECT_EQ(client.manufacturer(session), diskFull);
        EXPECT_EQ(add(), diskFull);
        refusedAdd = client.sent.back();
        EXPECT_EQ(ServerClient(server).hook("/_test/calls"), "") << "no operation ran";
    }
    EXPECT_EQ(storage_faults::count(database, "SELECT count(*) FROM products"), products);
    // With room again, calls run.
    EXPECT_EQ(client.manufacturer(session), "Northwind Audio");

    // Nor does a request refused so run later from its captured bytes.
    server.restart();
    EXPECT_EQ(loopback::faultFrom(server.port(), "127.0.0.9", refusedAdd), TooOld);
    EXPECT_EQ(storage_faults::count(database, "SELECT count(*) FROM products"), products);
    EXPECT_EQ(client.manufacturer(session), "Northwind Audio");
}

// As root, permissions do not stop a write: the server then runs as
// nobody, whom they do stop.
TEST(OpenedEnvelopesServer, AServerWhoseEnvelopesFileIsReadOnlyDoesNotStart)
{
    storage_faults::Folder folder;
    const std::string database = folder.file("catalogue.db");
    storage_faults::makeCatalogue(SERVER_EXECUTABLE, database);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        chmod(entry.path().c_str(), 0666);
    const std::string file = server::openedEnvelopesPath(database);
    ASSERT_TRUE(std::filesystem::exists(file));
    chmod(file.c_str(), 0444);
    ServerLog log(folder.file("server.log"));
    EXPECT_THROW(ServerProcess(storage_faults::withoutRoot(SERVER_EXECUTABLE, folder), {{"database", database}}),
                 std::runtime_error);
    log.restore();
    EXPECT_NE(log.text().find(file), std::string::npos) << log.text();
}

TEST(OpenedEnvelopesServer, AFloodOverManySendersForgetsNoneOfAnothersEnvelopes)
{
    // Room for fewer envelopes than the flood brings, each flooder sending
    // fewer than the honest client, all stamped far ahead.
    ServerProcess server(SERVER_EXECUTABLE, {{"max-remembered-envelopes", "40"}});
    const std::string session = ServerClient(server).login("editor", ServerProcess::EditorPassword);
    ASSERT_FALSE(session.empty());
    Recorded honest(server);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(honest.manufacturer(session), "Northwind Audio") << i;

    auto ahead = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
    ahead->setClock([] { return remoting::systemEnvelopeTime() + 290000; });
    const auto flooderAt = [](int i) { return "127.0.1." + std::to_string(10 + i); };
    for (int a = 0; a < 20; ++a) {
        Recorded flooder(server, flooderAt(a), ahead);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(flooder.manufacturer("{00000000-0000-0000-0000-000000000000}"),
                      Raised + "Session is invalid or has expired")
                << flooderAt(a);
    }
    ServerClient(server).hook("/_test/reset");
    for (size_t i = 0; i < honest.sent.size(); ++i)
        EXPECT_EQ(loopback::faultFrom(server.port(), "127.0.0.9", honest.sent[i]), OpenedBefore) << i;
    EXPECT_EQ(ServerClient(server).hook("/_test/calls"), "") << "nothing replayed reached an operation";
    EXPECT_EQ(honest.manufacturer(session), "Northwind Audio");
    // A flooder's address is served as soon as it sends as a client does.
    Recorded former(server, flooderAt(0));
    EXPECT_EQ(former.manufacturer(session), "Northwind Audio");
}
