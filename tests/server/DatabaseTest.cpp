// A connection's prepared statements: kept for the next use of the same
// SQL, at most a bounded number of them.
#include "core/Database.h"
#include "core/SqlWork.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The connection's statements, kept or in use, each with its SQL.
std::vector<std::pair<sqlite3_stmt*, std::string>> prepared(server::Database& db)
{
    std::vector<std::pair<sqlite3_stmt*, std::string>> all;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s; s = sqlite3_next_stmt(db.handle(), s))
        all.emplace_back(s, sqlite3_sql(s));
    return all;
}

// The statements prepared from `sql`.
std::vector<sqlite3_stmt*> preparedFrom(server::Database& db, const std::string& sql)
{
    std::vector<sqlite3_stmt*> found;
    for (const auto& [stmt, text] : prepared(db))
        if (text == sql)
            found.push_back(stmt);
    return found;
}

// A folder of its own for a test's database files.
std::filesystem::path scratchFolder()
{
    char pattern[] = "/tmp/database-test-XXXXXX";
    return mkdtemp(pattern);
}

} // namespace

// A long-running connection sees more distinct SQL than it keeps; the
// statements a call uses again and again stay prepared, whenever they were
// first used, and the ones used once make room.
TEST(DatabaseTest, StatementsInUseStayPreparedAmongManyUsedOnce)
{
    server::Database db(":memory:");
    for (int i = 0; i < 300; ++i)
        db.prepare("SELECT " + std::to_string(i)).step();
    const std::string listed = "SELECT 'listed'";
    db.prepare(listed).step();
    const auto first = preparedFrom(db, listed);
    ASSERT_EQ(first.size(), 1u) << "not kept once the connection had seen many others";
    for (int i = 300; i < 2000; ++i) {
        db.prepare("SELECT " + std::to_string(i)).step();
        if (i % 50 == 0) {
            db.prepare(listed).step();
            ASSERT_EQ(preparedFrom(db, listed), first) << "prepared anew after " << i;
        }
    }
    EXPECT_LE(prepared(db).size(), 128u);
    // Taken twice at once, the same SQL has two statements; one is kept after.
    {
        auto outer = db.prepare(listed);
        auto inner = db.prepare(listed);
        EXPECT_TRUE(outer.step());
        EXPECT_TRUE(inner.step());
        EXPECT_EQ(inner.text(0), "listed");
    }
    EXPECT_EQ(preparedFrom(db, listed).size(), 1u);
}

// On a read-only file system the database is opened through an SQLite URI,
// where "?", "#" and "%" in the file's name would mean something else.
TEST(DatabaseTest, AnImmutableFileIsOpenedWhateverItsNameHolds)
{
    const std::filesystem::path folder = scratchFolder();
    const std::string path = (folder / "a b?c=1#d%41&e.db").string();
    {
        server::Database db(path);
        db.execute("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')");
    }
    {
        server::Database db(path, server::Database::Open::Immutable);
        auto q = db.prepare("SELECT v FROM t");
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.text(0), "kept");
        EXPECT_TRUE(db.fileReadOnly());
    }
    std::filesystem::remove_all(folder);
}

// Every call looks at the database file first, for another program's
// changes; the server's own checkpoint holds the file meanwhile (some
// milliseconds, with its syncs). A call must not wait for it: every call,
// light ones too, did. Here the checkpoint is held up in its busy handler,
// by a writer, for as long as the test says.
TEST(DatabaseTest, ACallsLookAtTheFileDoesNotWaitForACheckpoint)
{
    const std::filesystem::path folder = scratchFolder();
    const std::string path = (folder / "catalogue.db").string();
    {
        server::Database db(path);
        db.execute("PRAGMA journal_mode = WAL");
        db.execute("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    server::HeldFile held(path, *server::fileAt(path), fd);

    server::Database checkpointer(path);
    server::Database writer(path);
    writer.execute("BEGIN IMMEDIATE"); // a full checkpoint waits for it

    struct HeldUp {
        std::promise<void> waiting;
        std::shared_future<void> released;
        bool told = false;
    } heldUp;
    std::promise<void> release;
    heldUp.released = release.get_future().share();
    sqlite3_busy_handler(
        checkpointer.handle(),
        [](void* self, int) -> int {
            auto* h = static_cast<HeldUp*>(self);
            if (!std::exchange(h->told, true))
                h->waiting.set_value();
            h->released.wait();
            return 0; // the checkpoint gives up
        },
        &heldUp);
    std::thread checkpoint([&] { held.checkpoint(checkpointer.handle(), SQLITE_CHECKPOINT_FULL); });
    heldUp.waiting.get_future().wait();

    auto look = std::async(std::launch::async, [&] { held.checkBytes(); });
    // Done at once; the minute only keeps a faulty look from hanging the test.
    const bool lookedAtOnce = look.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    release.set_value();
    checkpoint.join();
    EXPECT_NO_THROW(look.get());
    EXPECT_TRUE(lookedAtOnce) << "the look waited for the checkpoint";

    // After it, a call looks again and finds the file as the server left it.
    writer.execute("ROLLBACK");
    EXPECT_NO_THROW(held.checkBytes());
    ::close(fd);
    std::filesystem::remove_all(folder);
}

// A server with its test hooks starts SQLite to count its work before it
// opens a database: SQLite's memory must still go uncounted there, as in a
// server without them, or every connection waits for one lock at each
// allocation and the benches run on such a server time another one.
int sqliteMemoryCountedOnceWorkIsCounted()
{
    server::countSqlWork();
    server::Database db(":memory:");
    db.execute("CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(5000));");
    sqlite3_int64 used = 0;
    sqlite3_int64 highest = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0);
    return used == 0 && server::sqlWork().statements > 0 ? 0 : 1;
}

TEST(DatabaseDeathTest, CountingTheWorkLeavesSqliteMemoryUncounted)
{
    // A process of its own, in which nothing has started SQLite yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(sqliteMemoryCountedOnceWorkIsCounted()), testing::ExitedWithCode(0), "");
}
