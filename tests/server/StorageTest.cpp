// The real server when its storage fails: a disk that fills, a database
// file it may not write, a damaged one. The user who called reads which
// it is, the operator's log names the file, and nothing stored is lost.
#include "CatalogueSession.h"
#include "core/Database.h"
#include "ServerLog.h"
#include "StorageFaults.h"

#include "DataAbstract_Intf.h"
#include "DataTables_Intf.h"

#include "data/TableStream.h"
#include "remoting/Errors.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace storage_faults;

namespace {

const std::string FaultPrefix = "An exception was raised on the server: ";
const std::string DiskFull = "The server's disk is full: zrProductServices.AddProduct8 was not completed and nothing "
                             "of it was stored. Ask the server's administrator to free space.";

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

// Links the editor's product 13 to accessories 15 and 21 through the data
// tables, as a save of its accessories does.
void linkAccessories(CatalogueSession& s)
{
    data::DeltaTable links;
    links.tableName = "ProductAccessories";
    for (const auto& f : ProductAccessoriesDefinition::Fields())
        if (f.streamed())
            links.fields.push_back(f);
    int recId = 0;
    for (const int accessory : {15, 21}) {
        std::vector<data::Value> row(links.fields.size());
        row.at(size_t(links.fieldIndex("ProductId"))) = data::Value(13);
        row.at(size_t(links.fieldIndex("AccessoryId"))) = data::Value(accessory);
        row.at(size_t(links.fieldIndex("Required"))) = data::Value(false);
        links.changes.push_back({++recId, data::ChangeStatus::Insert, std::vector<data::Value>(row.size()), row});
    }
    TDataAbstractService_Proxy proxy(s.client.message, s.client.channel, "zrProductDAServices");
    const remoting::BinaryStream sent(data::encodeDelta({links}));
    proxy.UpdateData(&sent);
}

// Every session was last used two minutes ago: the server writes the time
// of use again at its next call.
void ageSessions(const std::string& database)
{
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE sessions SET last_used = last_used - 120", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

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
    const int64_t links = count(database, "SELECT count(*) FROM product_accessories");
    {
        // Room for the server's log to go on, and for the file of opened
        // envelopes, which every call writes to first; none for the
        // database's log of changes to grow.
        const rlim_t Room = std::filesystem::file_size(database + "-envelopes-wal") + 131072;
        growLog(database, Room);
        ASSERT_GT(std::filesystem::file_size(database + "-wal"), Room);
        ServerDiskFull full(server.pid(), Room);
        EXPECT_EQ(refusal([&] { addProduct(editor, "FULL-1"); }), FaultPrefix + DiskFull);
        // Not a refusal of each row: the save as a whole did not happen.
        EXPECT_EQ(refusal([&] { linkAccessories(editor); }),
                  FaultPrefix + "The server's disk is full: zrProductDAServices.UpdateData was not completed and nothing "
                           "of it was stored. Ask the server's administrator to free space.");
        // Reading goes on, also when the session's time of use is due to
        // be written.
        ageSessions(database);
        std::unique_ptr<zrProduct13Array> list;
        EXPECT_NO_THROW(editor.products()->GetManufacturerProducts8(editor.session, 3, 2, list));
        EXPECT_TRUE(list && list->Count() > 0);
        EXPECT_TRUE(server.running());
    }
    EXPECT_EQ(count(database, "SELECT count(*) FROM products"), products);
    EXPECT_EQ(count(database, "SELECT count(*) FROM product_accessories"), links);
    EXPECT_EQ(count(database, "SELECT count(*) FROM products WHERE part_number = 'FULL-1'"), 0);
    EXPECT_NE(log.text().find("zrProductServices.AddProduct8: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("(" + database + ")"), std::string::npos) << log.text();

    // With room again, the same call goes through on the same connections.
    EXPECT_GT(addProduct(editor, "FULL-1"), 0);
    EXPECT_EQ(count(database, "SELECT count(*) FROM products"), products + 1);
}

// A file of mode 0444, and a file system mounted read-only, where SQLite
// cannot even keep its shared index. As root, permissions do not stop a
// write: with the file the server then runs as nobody, whom they do stop.
TEST(StorageTest, AReadOnlyDatabaseIsServedAndEveryWriteSaysWhy)
{
    const struct {
        const char* how;
        bool mount;
    } cases[] = {{"a file of mode 0444", false}, {"a read-only mount", true}};
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Folder folder;
        // Made and counted here, served from `database`.
        const std::string made = folder.file("catalogue.db");
        makeCatalogue(SERVER_EXECUTABLE, made);
        ASSERT_FALSE(std::filesystem::exists(made + "-wal"));
        std::string database = made, program = SERVER_EXECUTABLE;
        std::optional<Mount> mount;
        if (c.mount) {
            mount.emplace(Mount::readOnly(folder.path.string(), folder.file("read-only")));
            if (!mount->mounted()) {
                skipped += c.how;
                continue;
            }
            database = folder.file("read-only/catalogue.db");
        } else {
            chmod(made.c_str(), 0444);
            program = withoutRoot(SERVER_EXECUTABLE, folder);
        }
        ServerLog log(folder.file("server.log"));
        ServerProcess server(program, {{"database", database}});
        log.restore();
        EXPECT_NE(log.text().find("the database " + database + " is read-only"), std::string::npos) << log.text();

        ServerClient client(server);
        EXPECT_EQ(refusal([&] { client.login("editor", ServerProcess::EditorPassword); }),
                  FaultPrefix + "The server's database is read-only: zrUserServices.Login25 was not completed and nothing "
                           "of it was stored. Ask the server's administrator to make it writable.");
        // Counted only now: a reader leaves SQLite's shared index beside
        // the file, with which SQLite can read it on a read-only mount.
        EXPECT_EQ(count(made, "SELECT count(*) FROM sessions"), 0);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "not tried, the test may not mount: " << skipped;
}

// A table's first page overwritten: the start's quick check says so, the
// server still serves what is whole, and each call that meets the damage
// fails whole and says what it is, the log naming the damage rather than a
// constraint.
TEST(StorageTest, ADamagedTableIsReportedAtStartAndToTheCaller)
{
    const struct {
        const char* table;
        const char* operation;
        std::function<void(CatalogueSession&)> call;
    } cases[] = {
        {"products", "zrProductServices.GetManufacturerProducts8",
         [](CatalogueSession& s) {
             std::unique_ptr<zrProduct13Array> list;
             s.products()->GetManufacturerProducts8(s.session, 3, 2, list);
         }},
        {"products", "zrProductServices.AddProduct8", [](CatalogueSession& s) { addProduct(s, "DAMAGED-1"); }},
        // Met inside one row's change: the save fails whole, not that row.
        {"product_accessories", "zrProductDAServices.UpdateData", linkAccessories},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Folder folder;
        const std::string database = folder.file("catalogue.db");
        makeCatalogue(SERVER_EXECUTABLE, database);
        const int64_t page = damageTable(database, c.table);
        ServerLog log(folder.file("server.log"));
        ServerProcess server(SERVER_EXECUTABLE, {{"database", database}});
        log.restore();
        EXPECT_NE(log.text().find("quick check of " + database + " found the database damaged"), std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("Page " + std::to_string(page)), std::string::npos) << log.text();

        auto editor = editorOf(server);
        const int64_t sessions = count(database, "SELECT count(*) FROM sessions");
        EXPECT_EQ(refusal([&] { c.call(editor); }),
                  FaultPrefix + "The server's database is damaged: " + c.operation +
                      " could not be completed and nothing was changed. Ask the server's administrator to repair it.");
        EXPECT_EQ(count(database, "SELECT count(*) FROM sessions"), sessions);
        EXPECT_NE(log.text().find(std::string(c.operation) + ": "), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("FOREIGN KEY"), std::string::npos) << log.text();
    }
}

// The connection itself, without a server: SQLite's own "full" (a page
// limit stands in for the disk) is told apart from a statement's failure,
// and the transaction it broke leaves nothing behind.
TEST(StorageTest, TheConnectionTellsAFullDatabaseFromAFailedStatement)
{
    Folder folder;
    server::Database db(folder.file("small.db"));
    db.execute("CREATE TABLE t (v TEXT NOT NULL)");
    const auto kindOf = [&](const std::function<void()>& write) -> std::string {
        try {
            server::Transaction tx(db);
            write();
            tx.commit();
        } catch (const server::StorageError& e) {
            return e.kind() == server::StorageError::Full ? "full" : "other storage";
        } catch (const server::DatabaseError&) {
            return "statement";
        }
        return "stored";
    };
    EXPECT_EQ(kindOf([&] { db.prepare("INSERT INTO t(v) VALUES (NULL)").run(); }), "statement");
    EXPECT_EQ(kindOf([&] { db.prepare("INSERT INTO t(v) VALUES ('one')").run(); }), "stored");
    db.execute("PRAGMA max_page_count = 1"); // no page beyond those in use
    EXPECT_EQ(kindOf([&] {
                  db.prepare("INSERT INTO t(v) VALUES ('two')").run();
                  db.prepare("INSERT INTO t(v) VALUES (?)").bind(1, std::string(100000, 'x')).run();
              }),
              "full");
    auto rows = db.prepare("SELECT group_concat(v) FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "one") << "the first insert of the failed transaction is gone too";
    rows.reset();
    auto synced = db.prepare("PRAGMA synchronous");
    ASSERT_TRUE(synced.step());
    EXPECT_EQ(synced.integer(0), 2) << "FULL, whatever SQLite was built with";
}

namespace {

std::string bytesOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The bytes of every file in the folder by name, but for the start's own
// (its settings, port and log) and the lock files a start leaves.
std::map<std::string, std::string> filesIn(const Folder& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind("start.", 0) != 0 && !name.ends_with("-lock"))
            files[name] = bytesOf(entry.path().string());
    }
    return files;
}

} // namespace

// Starts that would put a second server on a catalogue, or serve a file
// that may be a lost catalogue as a new one: each is refused, the log names
// the file, and the file and those beside it are left as they were.
TEST(StorageTest, AStartThatWouldShareOrHideACatalogueIsRefused)
{
    using Other = std::unique_ptr<ServerProcess>;
    const auto served = [](const Folder& f, Other& other) {
        const std::map<std::string, std::string> settings{{"database", f.file("catalogue.db")}};
        other = std::make_unique<ServerProcess>(SERVER_EXECUTABLE, settings);
    };
    const struct {
        const char* what;
        // Makes what the server is started on; answers its path.
        std::function<std::string(const Folder&, Other&)> prepare;
        const char* said;
    } cases[] = {
        {"another server serves it",
         [&](const Folder& f, Other& other) {
             served(f, other);
             return f.file("catalogue.db");
         },
         " is in use by another server"},
        {"another server serves it under another name",
         [&](const Folder& f, Other& other) {
             served(f, other);
             std::filesystem::create_symlink(f.file("catalogue.db"), f.file("link.db"));
             return f.file("link.db");
         },
         " is in use by another server"},
        {"another server serves it, named by an SQLite URI",
         [&](const Folder& f, Other& other) {
             served(f, other);
             return "file:" + f.file("catalogue.db");
         },
         " is an SQLite URI"},
        {"an empty file",
         [](const Folder& f, Other&) {
             std::ofstream(f.file("catalogue.db"));
             return f.file("catalogue.db");
         },
         " is an empty file this server did not make"},
        {"an empty file beside its log of changes",
         [](const Folder& f, Other&) {
             std::ofstream(f.file("catalogue.db"));
             std::ofstream(f.file("catalogue.db-wal")) << std::string(65536, 'w');
             return f.file("catalogue.db");
         },
         " is an empty file this server did not make"},
        {"a database of something else",
         [](const Folder& f, Other&) {
             sqlite3* db = nullptr;
             sqlite3_open(f.file("notes.db").c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept')", nullptr, nullptr,
                          nullptr);
             sqlite3_close(db);
             return f.file("notes.db");
         },
         " holds no catalogue this server did not make"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        Other other;
        const std::string database = c.prepare(folder, other);
        const auto before = filesIn(folder);
        const Start start = startOn(SERVER_EXECUTABLE, database, folder);
        EXPECT_FALSE(start.served);
        EXPECT_NE(start.log.find("the database " + database + c.said), std::string::npos) << start.log;
        const auto after = filesIn(folder);
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " was changed";
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(before.count(name)) << name << " was made";
        if (other) {
            EXPECT_TRUE(other->running());
        }
    }
}

// A folder the server's user may not write in, where the server keeps its
// lock, its log of changes and its file of opened envelopes beside the
// database: the start says so, rather than SQLite's words for it, whether
// the database is there to be opened or still to be made.
TEST(StorageTest, AStartInAFolderTheServerMayNotWriteInSaysSo)
{
    for (const bool made : {true, false}) {
        SCOPED_TRACE(made ? "the database is there" : "the database is to be made");
        Folder folder;
        const std::string locked = folder.file("locked"), database = folder.file("locked/catalogue.db");
        std::filesystem::create_directory(locked);
        if (made) {
            makeCatalogue(SERVER_EXECUTABLE, folder.file("catalogue.db"));
            std::filesystem::copy_file(folder.file("catalogue.db"), database);
            chmod(database.c_str(), 0666);
        }
        chmod(locked.c_str(), 0555);
        const Start start = startOn(withoutRoot(SERVER_EXECUTABLE, folder), database, folder);
        EXPECT_FALSE(start.served);
        EXPECT_NE(start.log.find("the folder " + locked + " may not be written by this server's user"),
                  std::string::npos)
            << start.log;
        chmod(locked.c_str(), 0755);
    }
}

// A start on a disk with no room says so, whether it would make the
// catalogue or open one, and the same start serves once there is room: a
// catalogue that could not be made whole leaves no file behind that the
// next start would refuse as holding none.
TEST(StorageTest, AStartOnAFullDiskSaysTheDiskIsFull)
{
    const struct {
        const char* what;
        bool existing;
        // A server ran on it and ended, leaving the catalogue's shared index
        // and log of changes and taking those of the file of opened
        // envelopes with it: only the latter need room at the next start.
        bool ran;
    } cases[] = {
        {"making the catalogue", false, false},
        {"opening it", true, false},
        {"opening it after a server ran on it", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        // The demo catalogue takes about 450 KB.
        Mount disk = Mount::sized(folder.file("disk"), c.existing ? 1 << 20 : 128 << 10);
        if (!disk.mounted())
            GTEST_SKIP() << "not tried, the test may not mount a file system of its own";
        const std::string database = folder.file("disk/catalogue.db");
        if (c.existing) {
            makeCatalogue(SERVER_EXECUTABLE, folder.file("catalogue.db"));
            std::filesystem::copy_file(folder.file("catalogue.db"), database);
            if (c.ran) {
                {
                    ServerProcess ran(SERVER_EXECUTABLE, {{"database", database}});
                    kill(ran.pid(), SIGKILL); // reaped as it goes
                }
                for (const char* index : {"-envelopes-shm", "-envelopes-wal"})
                    std::filesystem::remove(database + index);
                ASSERT_TRUE(std::filesystem::exists(database + "-shm"));
            }
            fill(folder.file("disk/filler"));
        }
        Start start = startOn(SERVER_EXECUTABLE, database, folder);
        EXPECT_FALSE(start.served);
        EXPECT_NE(start.log.find("the disk holding the database " + database + " is full"), std::string::npos)
            << start.log;
        EXPECT_EQ(std::filesystem::exists(database), c.existing);

        if (c.existing)
            std::filesystem::remove(folder.file("disk/filler"));
        else
            ASSERT_TRUE(disk.resize(4 << 20));
        start = startOn(SERVER_EXECUTABLE, database, folder);
        EXPECT_TRUE(start.served) << start.log;
    }
}

// The database file removed, or replaced by another catalogue, while the
// server runs: the server cannot write to the file its path now names, and
// what it wrote to the one it still holds would be lost. So the next write
// is refused as the storage's failure and the log names the file. Nor does
// what the server wrote before reach the file at the path later, whether
// the server stops or is killed: the one it makes anew, or the other.
TEST(StorageTest, ADatabaseFileRemovedOrReplacedUnderTheServerTakesNoMoreWrites)
{
    const std::string Moved = "The server's database file was removed or replaced while the server ran: ";
    const std::string Rest =
        " was not completed and nothing of it was stored. Ask the server's administrator to restore the file and "
        "restart the server.";
    const struct {
        const char* what;
        std::function<void(const Folder&, const std::string&)> change;
        int stop;
    } cases[] = {
        {"removed", [](const Folder&, const std::string& database) { std::filesystem::remove(database); }, SIGKILL},
        {"removed", [](const Folder&, const std::string& database) { std::filesystem::remove(database); }, SIGTERM},
        {"replaced",
         [](const Folder& f, const std::string& database) { std::filesystem::rename(f.file("other.db"), database); },
         SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", then stopped by signal " + std::to_string(c.stop));
        Folder folder;
        const std::string database = folder.file("catalogue.db");
        makeCatalogue(SERVER_EXECUTABLE, folder.file("other.db"));
        ServerLog log(folder.file("server.log"));
        ServerProcess server(SERVER_EXECUTABLE, {{"database", database}});
        log.restore();
        auto editor = editorOf(server);
        EXPECT_GT(addProduct(editor, "BEFORE-1"), 0);

        c.change(folder, database);
        EXPECT_EQ(refusal([&] { addProduct(editor, "AFTER-1"); }),
                  FaultPrefix + Moved + "zrProductServices.AddProduct8" + Rest);
        ServerClient second(server);
        EXPECT_EQ(refusal([&] { second.login("admin", ServerProcess::AdminPassword); }),
                  FaultPrefix + Moved + "zrUserServices.Login25" + Rest);
        EXPECT_NE(log.text().find("the database file " + database + " was removed or replaced while the server ran"),
                  std::string::npos)
            << log.text();
        EXPECT_TRUE(server.running());

        server.restart(c.stop);
        EXPECT_EQ(count(database, "SELECT count(*) FROM products WHERE part_number IN ('BEFORE-1', 'AFTER-1')"), 0);
    }
}

namespace {

// Writes a file over the database file itself, as cp does: the file keeps
// its place, only its bytes change.
void copyOver(const std::string& from, const std::string& database)
{
    const std::string bytes = bytesOf(from);
    const int fd = ::open(database.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

} // namespace

// Another program changes the database file's bytes while the server runs
// and editors save: a backup copied over it (cp keeps the file), or the
// file emptied. Every write that begins after it is refused as the
// storage's failure, the log names the file, and the server writes nothing
// over the other program's file: once it stops the file is what the other
// program left, whole, and the server's log of changes is set aside.
TEST(StorageTest, ADatabaseFileChangedByAnotherProgramTakesNoMoreWrites)
{
    const std::string Refused = FaultPrefix +
                                "The server's database file was removed or replaced while the server ran: "
                                "zrProductServices.AddProduct8 was not completed and nothing of it was stored. Ask "
                                "the server's administrator to restore the file and restart the server.";
    const struct {
        const char* what;
        std::function<void(const std::string& backup, const std::string& database)> change;
        bool backup; // the file is the backup afterwards; else it is empty
    } cases[] = {
        {"a backup copied over it", copyOver, true},
        {"emptied", [](const std::string&, const std::string& database) { ::truncate(database.c_str(), 0); },
         false},
    };
    constexpr int Editors = 4, AfterwardsEach = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const std::string database = folder.file("catalogue.db"), backup = folder.file("backup.db");
        auto server = std::make_unique<ServerProcess>(SERVER_EXECUTABLE, std::map<std::string, std::string>{
                                                                              {"database", database}});
        {
            auto editor = editorOf(*server);
            EXPECT_GT(addProduct(editor, "BACKED-UP"), 0);
        }
        // Taken while the server is stopped; what the server writes after
        // it reaches the file at its next stop, so the two differ.
        server->restart(SIGTERM, [&] { std::filesystem::copy_file(database, backup); });
        {
            auto editor = editorOf(*server);
            EXPECT_GT(addProduct(editor, "NOT-BACKED-UP"), 0);
        }
        ServerLog log(folder.file("server.log"));
        server->restart(SIGTERM);
        log.restore();

        std::vector<std::unique_ptr<CatalogueSession>> editors;
        for (int e = 0; e < Editors; ++e)
            editors.push_back(std::make_unique<CatalogueSession>(*server, "editor", ServerProcess::EditorPassword));
        std::atomic<bool> changed{false};
        std::atomic<int> saving{0};
        std::vector<std::vector<std::string>> after(Editors);
        std::vector<std::thread> savers;
        for (int e = 0; e < Editors; ++e)
            savers.emplace_back([&, e] {
                for (int i = 0; after[size_t(e)].size() < size_t(AfterwardsEach); ++i) {
                    const bool began = changed.load();
                    const std::string refused = refusal(
                        [&] { addProduct(*editors[size_t(e)], "LOAD-" + std::to_string(e) + "-" + std::to_string(i)); });
                    if (began)
                        after[size_t(e)].push_back(refused);
                    else if (i == 1)
                        ++saving;
                }
            });
        // Each editor has saved before the change comes.
        while (saving.load() < Editors)
            std::this_thread::yield();
        c.change(backup, database);
        changed = true;
        for (auto& t : savers)
            t.join();
        for (const auto& answers : after)
            for (const std::string& answer : answers)
                EXPECT_EQ(answer, Refused);
        EXPECT_NE(log.text().find("the database file " + database + " was changed by another program"),
                  std::string::npos)
            << log.text();
        EXPECT_TRUE(server->running());

        server.reset();
        EXPECT_FALSE(std::filesystem::exists(database + "-wal")) << "the server's log would be read over the file";
        EXPECT_EQ(count(database, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
        if (c.backup) {
            EXPECT_TRUE(bytesOf(database) == bytesOf(backup)) << "the server wrote over the backup";
            EXPECT_EQ(count(database, "SELECT count(*) FROM products WHERE part_number = 'BACKED-UP'"), 1);
            EXPECT_EQ(count(database, "SELECT count(*) FROM products WHERE part_number = 'NOT-BACKED-UP' OR "
                                      "part_number LIKE 'LOAD-%'"),
                      0);
            // The next start serves the backup as it is.
            ServerProcess again(SERVER_EXECUTABLE, {{"database", database}});
            auto editor = editorOf(again);
            EXPECT_GT(addProduct(editor, "RESTORED"), 0);
        } else {
            EXPECT_EQ(std::filesystem::file_size(database), 0u);
        }
    }
}
