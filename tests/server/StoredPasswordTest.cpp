// Logins against the password hashes a database holds: those stored by
// earlier builds of the server keep working, and a damaged one refuses the
// login like a wrong password, at the same cost, while the server serves on.
#include "AddressedClient.h"
#include "HeldLogins.h"
#include "ServerProcess.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The editor's hash of "editor-from-main" as the server stored it before its
// hashing moved to the secrets library.
const std::string MainPassword = "editor-from-main";
const std::string MainHash = "pbkdf2-sha256$100000$6188181f1e0ac9f1b49b954177566987$"
                             "19690a29383f62f2b4c21a063976e5cb06c8e3886ca0c041cfe96baee40b3f2f";

void storeEditorHash(const ServerProcess& server, const std::string& hash)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server.directory() / "catalogue.db").string().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE users SET password = ? WHERE username = 'editor'", -1, &q, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(q, 1, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

} // namespace

TEST(StoredPassword, AnOlderHashLogsInAndADamagedOneIsRefusedAtTheSameCost)
{
    ServerProcess server(SERVER_EXECUTABLE);
    const size_t key = MainHash.rfind('$');
    const size_t salt = MainHash.rfind('$', key - 1);
    struct Case {
        const char* why;
        std::string stored;
        bool loggedIn;
    };
    const Case cases[] = {
        {"as stored before", MainHash, true},
        {"a salt that is not hex", MainHash.substr(0, salt + 1) + "zz" + MainHash.substr(salt + 3), false},
        {"a key that is not hex", MainHash.substr(0, key + 1) + "zz" + MainHash.substr(key + 3), false},
        {"a key cut short", MainHash.substr(0, MainHash.size() - 2), false},
        {"a field too many", MainHash + "$00", false},
        {"no key", MainHash.substr(0, key), false},
        {"empty", "", false},
    };
    // What a wrong password costs, from an address of its own.
    storeEditorHash(server, MainHash);
    const uint64_t before = logins::state(server.port()).rounds;
    EXPECT_TRUE(loopback::AddressedClient(server.port(), "127.0.7.1").login("editor", "wrong").empty());
    const uint64_t wrong = logins::state(server.port()).rounds - before;
    ASSERT_GT(wrong, 0u);

    int from = 2;
    for (const Case& c : cases) {
        storeEditorHash(server, c.stored);
        loopback::AddressedClient client(server.port(), "127.0.7." + std::to_string(from++));
        const uint64_t start = logins::state(server.port()).rounds;
        std::string session;
        EXPECT_NO_THROW(session = client.login("editor", MainPassword)) << c.why;
        EXPECT_EQ(!session.empty(), c.loggedIn) << c.why;
        EXPECT_EQ(logins::state(server.port()).rounds - start, wrong) << c.why;
        // The hash mended, the user logs in again; that also clears the
        // failure, which would otherwise slow the next case.
        storeEditorHash(server, MainHash);
        EXPECT_FALSE(client.login("editor", MainPassword).empty()) << c.why;
    }
}
