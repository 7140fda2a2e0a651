// The server's configuration file: numbers out of their setting's range and
// blank values that would not mean their defaults are refused with the file
// and line, never taken for another value.
#include "core/Config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

std::string loadError(const std::string& text, const std::string& start = "")
{
    char name[] = "/tmp/server-config-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return "no temporary file";
    close(fd);
    std::ofstream(name) << start << "envelope-password = x\n" << text << "\n";
    std::string error;
    try {
        server::ServerConfig::load(name);
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::remove(name);
    return error;
}

} // namespace

TEST(ServerConfig, OutOfRangeNumbersAndBlankPlacesAreRefused)
{
    const struct {
        const char* line;
        const char* error; // empty: accepted
    } cases[] = {
        {"port = 8099", ""},
        {"port = 0", ""},
        {"port = 65535", ""},
        {"port = 65536", ":2: setting port is above 65535"},
        {"port = 70000", ":2: setting port is above 65535"},
        {"port = 4294975368", ":2: setting port is above 65535"},
        {"port = -1", ":2: setting port needs a whole number"},
        {"session-timeout-minutes = 2147483647", ""},
        {"session-timeout-minutes = 4294967296", ":2: setting session-timeout-minutes is above 2147483647"},
        {"worker-threads = 4294967297", ":2: setting worker-threads is above 2147483647"},
        {"request-timeout-seconds = 2147483648", ":2: setting request-timeout-seconds is above 2147483647"},
        // 0 would take no connection, refuse or end every request and end
        // every session at once.
        {"max-request-bytes = 0", ":2: setting max-request-bytes is below 1"},
        {"max-connections = 0", ":2: setting max-connections is below 1"},
        {"max-connections = 1", ""},
        {"request-timeout-seconds = 0", ":2: setting request-timeout-seconds is below 1"},
        {"request-timeout-seconds = 1", ""},
        {"session-timeout-minutes = 0", ":2: setting session-timeout-minutes is below 1"},
        {"session-timeout-minutes = 1", ""},
        {"reply-timeout-seconds = 0", ":2: setting reply-timeout-seconds is below 1"},
        {"max-connections-per-address = 0", ""}, // no limit of its own
        {"max-buffered-request-bytes = 0", ":2: setting max-buffered-request-bytes is below 1"},
        // Less than one request's worth would refuse the largest request
        // even when nothing else arrives.
        {"max-request-bytes = 1000\nmax-buffered-request-bytes = 999",
         ": setting max-buffered-request-bytes is below max-request-bytes"},
        {"max-buffered-request-bytes = 999\nmax-request-bytes = 1000",
         ": setting max-buffered-request-bytes is below max-request-bytes"},
        {"max-request-bytes = 1000\nmax-buffered-request-bytes = 1000", ""},
        {"max-request-bytes = 4294967296", ""},
        {"max-request-bytes = 99999999999999999999", ":2: setting max-request-bytes needs a whole number"},
        // Blank, these would not mean their defaults but a database thrown
        // away at the end and every network interface.
        {"database = /srv/catalogue.db", ""},
        {"database =", ":2: setting database needs a file name"},
        // Opened as an SQLite URI, the file it names would be served without
        // a lock: a second server could serve the same catalogue.
        {"database = file:/srv/catalogue.db",
         ":2: setting database: the database file:/srv/catalogue.db is an SQLite URI; give the path of the file itself"},
        {"database = file:catalogue.db?mode=rw", ":2: setting database: the database file:catalogue.db?mode=rw is an"},
        {"database = ./file:catalogue.db", ""},
        {"listen = 0.0.0.0", ""},
        {"listen =", ":2: setting listen needs an address"},
        // 0 is no window: it stood for the default of 300 instead.
        {"envelope-window-seconds = 0", ":2: setting envelope-window-seconds is below 1"},
        {"envelope-window-seconds = 1", ""},
        // No change could ever be saved through the data tables.
        {"max-changes-per-update = 0", ":2: setting max-changes-per-update is below 1"},
        {"max-changes-per-update = 1", ""},
        // Blank, every call would be refused as unsealed.
        {"envelope-password =", ":2: setting envelope-password needs a password"},
        // Workers beyond the connections never get a call; two billion
        // would stop the start at the system's limit of threads.
        {"worker-threads = 0", ""},
        {"worker-threads = 512", ""},
        {"worker-threads = 513", ":2: setting worker-threads is above max-connections"},
        {"worker-threads = 2147483647", ":2: setting worker-threads is above max-connections"},
        {"max-connections = 8\nworker-threads = 8", ""},
        {"worker-threads = 9\nmax-connections = 8", ":3: setting worker-threads is above max-connections"},
        {"max-request-bytes = 1000\n# a comment\nmax-buffered-request-bytes = 999",
         ":4: setting max-buffered-request-bytes is below max-request-bytes"},
        {"login-wait-seconds = 0", ":2: setting login-wait-seconds is below 1"},
        {"login-wait-seconds = 3600", ""},
        {"login-wait-seconds = 3601", ":2: setting login-wait-seconds is above 3600"},
        // Less than a request's size would refuse a request of one picture
        // of the largest size; 0 would refuse every request with a value.
        {"max-decoded-request-bytes = 0", ":2: setting max-decoded-request-bytes is below 1"},
        {"max-request-bytes = 1000\nmax-decoded-request-bytes = 999",
         ":3: setting max-decoded-request-bytes is below max-request-bytes"},
        {"max-decoded-request-bytes = 999\nmax-request-bytes = 1000",
         ":3: setting max-decoded-request-bytes is below max-request-bytes"},
        {"max-request-bytes = 1000\nmax-decoded-request-bytes = 1000", ""},
        {"max-decoded-request-bytes = 99999999999999999999", ":2: setting max-decoded-request-bytes needs a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string error = loadError(c.line);
        if (*c.error == '\0')
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Some editors begin a UTF-8 file with a byte-order mark: the first line is
// read without it.
TEST(ServerConfig, AByteOrderMarkAtTheStartIsPassedOver)
{
    EXPECT_EQ(loadError("port = 8099", "\xEF\xBB\xBF"), "");
    EXPECT_EQ(loadError("port = 8099", "\xEF\xBB\xBF# a comment\n"), "");
    // Only at the start of the file.
    EXPECT_NE(loadError("\xEF\xBB\xBFport = 8099").find(":2: unknown setting"), std::string::npos);
}

TEST(ServerConfig, RequestBodiesInMemoryDefaultToTwiceTheLargestRequest)
{
    server::ServerConfig config;
    EXPECT_EQ(config.bufferedRequestBytes(), size_t(128) << 20);
    config.set("max-request-bytes", "1000");
    EXPECT_EQ(config.bufferedRequestBytes(), 2000u);
    config.set("max-buffered-request-bytes", "5000");
    EXPECT_EQ(config.bufferedRequestBytes(), 5000u);
}

// The command line's settings are held to the file's rules: "--port 70000"
// would otherwise listen on 4464.
TEST(ServerConfig, TheCommandLineIsHeldToTheSameRules)
{
    char folder[] = "/tmp/server-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    std::ofstream(dir + "/server.conf") << "envelope-password = x\ndatabase = " << dir << "/catalogue.db\n";
    const struct {
        const char* arguments;
        const char* error;
    } cases[] = {
        {"--port 70000", "catalogue-server: --port: setting port is above 65535"},
        {"--port x", "catalogue-server: --port: setting port needs a whole number"},
        {"--database ''", "catalogue-server: --database: setting database needs a file name"},
        {"--database file:/srv/catalogue.db",
         "catalogue-server: --database: setting database: the database file:/srv/catalogue.db is an SQLite URI; give "
         "the path of the file itself (one whose name begins with \"file:\" as ./file:...)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string command = std::string(SERVER_EXECUTABLE) + " --config " + dir + "/server.conf " +
                                    c.arguments + " 2>" + dir + "/log";
        EXPECT_NE(std::system(command.c_str()), 0);
        std::ifstream log(dir + "/log");
        std::string first;
        std::getline(log, first);
        EXPECT_EQ(first, c.error);
    }
    std::filesystem::remove_all(dir);
}

TEST(ServerConfig, MemoryForARequestsValuesDefaultsToTwiceTheLargestRequest)
{
    server::ServerConfig config;
    EXPECT_EQ(config.decodedRequestBytes(), size_t(128) << 20);
    config.set("max-request-bytes", "1000");
    EXPECT_EQ(config.decodedRequestBytes(), 2000u);
    config.set("max-decoded-request-bytes", "5000");
    EXPECT_EQ(config.decodedRequestBytes(), 5000u);
}
