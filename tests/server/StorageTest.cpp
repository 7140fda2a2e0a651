// The real server when its storage fails: a disk that fills, a database
// file it may not write, a damaged one. The user who called reads which
// it is, the operator's log names the file, and nothing stored is lost.
#include "CatalogueSession.h"

#include "remoting/Errors.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string Raised = "An exception was raised on the server: ";
const std::string DiskFull = "The server's disk is full: zrProductServices.AddProduct8 was not completed and nothing "
                             "of it was stored. Ask the server's administrator to free space.";

// A folder of the test's own that every user may use, removed at the end.
struct Folder {
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "storage-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a folder");
        path = pattern;
        chmod(path.c_str(), 0777);
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// The demo catalogue in a file of its own, left by a server that has
// stopped again: no journal beside it.
void makeCatalogue(const std::string& database)
{
    ServerProcess made(SERVER_EXECUTABLE, {{"database", database}});
}

int64_t count(const std::string& database, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
        n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
}

// What the server wrote to its log from its start: the server started
// while this lives writes its standard error to a file.
class ServerLog {
public:
    explicit ServerLog(std::string file) : file_(std::move(file))
    {
        saved_ = dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 2);
        ::close(fd);
    }
    ~ServerLog() { restore(); }
    void restore()
    {
        if (saved_ < 0)
            return;
        dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string text() const
    {
        std::ifstream in(file_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string file_;
    int saved_ = -1;
};

std::string refusal(const std::function<void()>& call)
{
    try {
        call();
    } catch (const remoting::Exception& e) {
        return e.message();
    }
    return "no fault";
}

int addProduct(CatalogueSession& s, const std::string& partNumber)
{
    zrProduct13 p;
    p.setProductID(-1);
    p.setManufacturerID(2);
    p.setCategoryID(3);
    p.setPartNumber(partNumber);
    p.setDescription("Marine speakers");
    int32_t id = -1;
    s.products()->AddProduct8(s.session, &p, nullptr, nullptr, id);
    return id;
}

// No file of the server's may grow past `bytes` while this lives: a write
// beyond fails as on a full disk, whoever runs the test.
class ServerDiskFull {
public:
    ServerDiskFull(pid_t server, rlim_t bytes) : server_(server)
    {
        const rlimit limited{bytes, RLIM_INFINITY};
        prlimit(server_, RLIMIT_FSIZE, &limited, &previous_);
    }
    ~ServerDiskFull() { prlimit(server_, RLIMIT_FSIZE, &previous_, nullptr); }

private:
    pid_t server_;
    rlimit previous_{};
};

} // namespace

TEST(StorageTest, AFullDiskRefusesTheWholeChangeAndSaysSo)
{
    Folder folder;
    const std::string database = folder.file("catalogue.db");
    ServerLog log(folder.file("server.log"));
    ServerProcess server(SERVER_EXECUTABLE, {{"database", database}});
    log.restore();
    auto editor = editorOf(server);
    const int64_t products = count(database, "SELECT count(*) FROM products");
    {
        // Room for the server's log to go on, none for the database's log
        // of changes to grow.
        constexpr rlim_t Room = 16384;
        ASSERT_GT(std::filesystem::file_size(database + "-wal"), Room);
        ServerDiskFull full(server.pid(), Room);
        EXPECT_EQ(refusal([&] { addProduct(editor, "FULL-1"); }), Raised + DiskFull);
        EXPECT_TRUE(server.running());
    }
    EXPECT_EQ(count(database, "SELECT count(*) FROM products"), products);
    EXPECT_EQ(count(database, "SELECT count(*) FROM products WHERE part_number = 'FULL-1'"), 0);
    EXPECT_NE(log.text().find("zrProductServices.AddProduct8: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("(" + database + ")"), std::string::npos) << log.text();

    // With room again, the same call goes through on the same connections.
    EXPECT_GT(addProduct(editor, "FULL-1"), 0);
    EXPECT_EQ(count(database, "SELECT count(*) FROM products"), products + 1);
}

// As root, permissions do not stop a write: the server then runs as
// nobody, whom they do stop.
TEST(StorageTest, AReadOnlyDatabaseIsServedAndEveryWriteSaysWhy)
{
    Folder folder;
    const std::string database = folder.file("catalogue.db");
    makeCatalogue(database);
    ASSERT_FALSE(std::filesystem::exists(database + "-wal"));
    chmod(database.c_str(), 0444);
    std::string executable = SERVER_EXECUTABLE;
    if (geteuid() == 0) {
        // The server's own folder (the script's second argument holds its
        // configuration) must let nobody in, and write the port file.
        executable = folder.file("as-nobody.sh");
        std::ofstream(executable) << "#!/bin/sh\n"
                                  << "chmod 0777 \"$(dirname \"$2\")\"\n"
                                  << "exec setpriv --reuid=65534 --regid=65534 --clear-groups " << SERVER_EXECUTABLE
                                  << " \"$@\"\n";
        chmod(executable.c_str(), 0755);
    }
    const int64_t sessions = count(database, "SELECT count(*) FROM sessions");
    ServerLog log(folder.file("server.log"));
    ServerProcess server(executable, {{"database", database}});
    log.restore();
    EXPECT_NE(log.text().find("the database " + database + " is read-only"), std::string::npos) << log.text();

    ServerClient client(server);
    EXPECT_EQ(refusal([&] { client.login("editor", ServerProcess::EditorPassword); }),
              Raised + "The server's database is read-only: zrUserServices.Login25 was not completed and nothing of "
                       "it was stored. Ask the server's administrator to make it writable.");
    EXPECT_EQ(count(database, "SELECT count(*) FROM sessions"), sessions);
}

// A page of the products table overwritten: the start's quick check says
// so, the server still serves what is whole, and the calls that meet the
// damage say what it is.
TEST(StorageTest, ADamagedTableIsReportedAtStartAndToTheCaller)
{
    Folder folder;
    const std::string database = folder.file("catalogue.db");
    makeCatalogue(database);
    const int64_t page = count(database, "SELECT rootpage FROM sqlite_schema WHERE name = 'products'");
    const int64_t pageSize = count(database, "PRAGMA page_size");
    ASSERT_GT(page, 1);
    {
        std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((page - 1) * pageSize);
        const std::string junk(size_t(pageSize), '\xff');
        file.write(junk.data(), std::streamsize(junk.size()));
    }
    ServerLog log(folder.file("server.log"));
    ServerProcess server(SERVER_EXECUTABLE, {{"database", database}});
    log.restore();
    EXPECT_NE(log.text().find("quick check of " + database + " found the database damaged"), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("Page " + std::to_string(page)), std::string::npos) << log.text();

    auto editor = editorOf(server);
    const int64_t sessions = count(database, "SELECT count(*) FROM sessions");
    EXPECT_EQ(refusal([&] {
                  std::unique_ptr<zrProduct13Array> list;
                  editor.products()->GetManufacturerProducts8(editor.session, 3, 2, list);
              }),
              Raised + "The server's database is damaged: zrProductServices.GetManufacturerProducts8 could not be "
                       "completed and nothing was changed. Ask the server's administrator to repair it.");
    EXPECT_EQ(refusal([&] { addProduct(editor, "DAMAGED-1"); }),
              Raised + "The server's database is damaged: zrProductServices.AddProduct8 could not be completed and "
                       "nothing was changed. Ask the server's administrator to repair it.");
    EXPECT_EQ(count(database, "SELECT count(*) FROM sessions"), sessions);
    EXPECT_EQ(log.text().find("FOREIGN KEY"), std::string::npos) << log.text();
}
