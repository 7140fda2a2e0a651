// The update check and the package download, against the real server with
// files laid into its updates directory.
#include "ServerClient.h"

#include "zrUpdates_Intf.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks which versions the server offers as an update and which files it hands out for download.
// One server process serves the whole suite, and SetUp gives each test an empty updates directory
// and a fresh editor session. A test lays latest.txt, and mostly a package, into that directory
// with offer or write, then asks through check, which sends a version over the real proxy and
// returns the server's yes or no. The last test fetches its files over plain HTTP instead.
struct UpdateServiceTest : testing::Test {
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;

    void SetUp() override
    {
        // The server outlives the single test, so an offer left by the test before would still
        // stand. A missing directory is no error for remove_all.
        std::filesystem::remove_all(updates());
        std::filesystem::create_directories(updates());
        client = std::make_unique<ServerClient>(*server);
        session = client->login("editor", ServerProcess::EditorPassword);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty session.
        ASSERT_FALSE(session.empty());
    }

    static std::filesystem::path updates() { return server->directory() / "updates"; }

    static void write(const std::string& name, const std::string& content)
    {
        // The stream is a temporary: it closes at the end of the statement, so the file is
        // complete before the next request goes out.
        std::ofstream(updates() / name, std::ios::binary) << content;
    }

    // Asks as an editor of that version would; the answer's result is returned.
    bool check(int major, int minor, int release, int build, std::unique_ptr<zrUpdatesResponse>* out = nullptr)
    {
        zrUpdatesRequest request;
        request.setApplicationId("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}");
        request.Version()->setMajor(major);
        request.Version()->setMinor(minor);
        request.Version()->setRelease(release);
        request.Version()->setBuild(build);
        std::unique_ptr<zrUpdatesResponse> response;
        const bool result =
            CozrUpdateServices::Create(client->message, client->channel)->CheckForUpdates(session, &request, response);
        // Handed over whatever the result is, so a caller looks into the response only after a
        // yes.
        if (out)
            *out = std::move(response);
        return result;
    }

    std::unique_ptr<ServerClient> client;
    std::string session;
};

ServerProcess* UpdateServiceTest::server = nullptr;

// The offers in latest.txt spell this name out again; the two must stay the same, or a good offer
// points at a missing package.
const char* const Package = "CatalogueEditorSetup-1.2.3.45.run";

void offer(const std::string& latest, bool withPackage = true)
{
    std::ofstream(UpdateServiceTest::updates() / "latest.txt") << latest;
    if (withPackage)
        std::ofstream(UpdateServiceTest::updates() / Package) << "#!/bin/sh\necho installing\n";
}

} // namespace

TEST_F(UpdateServiceTest, NothingOnOfferWithoutLatestTxt)
{
    EXPECT_FALSE(check(0, 0, 0, 0));
    EXPECT_FALSE(check(1, 0, 0, 0));
}

TEST_F(UpdateServiceTest, OnlyNewerVersionsAreOffered)
{
    offer("# the current release\nversion = 1.2.3.45\nfile = CatalogueEditorSetup-1.2.3.45.run\n");
    // The editor leaves its build at 0: then the build does not count.
    const struct {
        // The parts count from the left: 0.99.99 is older than 1.2.3 because the major number
        // decides first. Build 44 is below 45 and gets the offer, while build 0 with the same
        // 1.2.3 does not.
        int major, minor, release, build;
        bool offered;
    } cases[] = {
        {0, 0, 0, 0, true},   {1, 2, 2, 0, true},   {1, 1, 99, 0, true},  {0, 99, 99, 0, true},
        {1, 2, 3, 44, true},  {1, 2, 3, 0, false},  {1, 2, 3, 45, false}, {1, 2, 3, 46, false},
        {1, 2, 4, 0, false},  {1, 3, 0, 0, false},  {2, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<zrUpdatesResponse> response;
        EXPECT_EQ(check(c.major, c.minor, c.release, c.build, &response), c.offered)
            << c.major << "." << c.minor << "." << c.release << "." << c.build;
        if (!c.offered)
            continue;
        ASSERT_TRUE(response);
        EXPECT_EQ(response->Version()->Major(), 1);
        EXPECT_EQ(response->Version()->Minor(), 2);
        EXPECT_EQ(response->Version()->Release(), 3);
        EXPECT_EQ(response->Version()->Build(), 45);
        EXPECT_EQ(response->DownloadUrl(), "/updates/CatalogueEditorSetup-1.2.3.45.run");
        EXPECT_EQ(response->WhatsNew(), "");
    }
}

TEST_F(UpdateServiceTest, WhatsNewTravelsAsWindows1252Html)
{
    offer("version = 1.2.3.45\nfile = CatalogueEditorSetup-1.2.3.45.run\nwhats-new = whats-new.html\n");
    write("whats-new.html", "<p>Faster saving — and café names</p><p>Arrows → kept</p>");
    std::unique_ptr<zrUpdatesResponse> response;
    ASSERT_TRUE(check(1, 0, 0, 0, &response));
    // The dash and the accented letter have a byte of their own in Windows-1252, 0x97 and 0xE9.
    // The arrow, U+2192, has none and travels as a character reference, 0x2192 being 8594.
    EXPECT_EQ(response->WhatsNew(), "<p>Faster saving \x97 and caf\xE9 names</p><p>Arrows &#8594; kept</p>");
}

TEST_F(UpdateServiceTest, ABrokenOfferOffersNothing)
{
    const struct {
        const char* latest;
        bool withPackage;
    } cases[] = {
        {"version = 1.2.3.45\nfile = CatalogueEditorSetup-1.2.3.45.run\n", false}, // package missing
        {"version = 1.2.3.45\nfile = ../server.conf\n", true},
        {"version = 1.2.3.45\nfile = /etc/passwd\n", true},
        {"version = 1.2.3.45\nfile = CatalogueEditorSetup-1.2.3.45.run\nwhats-new = ../catalogue.db\n", true},
        {"version = 1.2.x\nfile = CatalogueEditorSetup-1.2.3.45.run\n", true},
        {"version = 1.2.3.4.5\nfile = CatalogueEditorSetup-1.2.3.45.run\n", true},
        {"file = CatalogueEditorSetup-1.2.3.45.run\n", true},
        {"version = 1.2.3.45\n", true},
        {"version = 1.2.3.45\nfile = CatalogueEditorSetup-1.2.3.45.run\nchannel = beta\n", true},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty directory, so a package laid down for one case cannot
        // complete the offer of another.
        std::filesystem::remove_all(updates());
        std::filesystem::create_directories(updates());
        offer(c.latest, c.withPackage);
        EXPECT_FALSE(check(1, 0, 0, 0)) << c.latest;
    }
}

TEST_F(UpdateServiceTest, ThePackageDownloadsWhole)
{
    std::string package(300000, '\0');
    // A pattern that runs through zero bytes and high bytes: i = 0 gives 0, and i = 1 gives 7919
    // >> 3 = 989, whose low byte is 221. Text handling or a lost block would change the body.
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = char((i * 7919) >> 3);
    write(Package, package);
    write(".hidden", "not for download");
    // Only regular files standing in the folder itself: a link placed
    // there could point anywhere, and a pipe would hold the call.
    std::filesystem::create_symlink(server->directory() / "catalogue.db", updates() / "linked.run");
    // Opening a pipe for reading waits for a writer, and none ever comes here. The read timeout
    // below turns such a wait into a failed request instead of a hanging test.
    ASSERT_EQ(mkfifo((updates() / "pipe.run").c_str(), 0600), 0);

    httplib::Client http("127.0.0.1", server->port());
    http.set_read_timeout(5, 0);
    auto res = http.Get(std::string("/updates/") + Package);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(package.size()));
    // EXPECT_TRUE keeps a mismatch from printing both 300000-byte strings.
    EXPECT_TRUE(res->body == package) << "got " << res->body.size() << " bytes";

    // %2F is an encoded slash, so the second path asks for ../server.conf once decoded. The hidden
    // file, the link and the pipe do exist, yet get the same 404 as the missing name.
    for (const char* path : {"/updates/missing.run", "/updates/..%2Fserver.conf", "/updates/.hidden",
                             "/updates/linked.run", "/updates/pipe.run"}) {
        auto missing = http.Get(path);
        ASSERT_TRUE(missing) << path;
        EXPECT_EQ(missing->status, 404) << path;
    }
}
