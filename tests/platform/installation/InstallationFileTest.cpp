// The one reader of the installation's settings file, for the editor and
// the server alike.
#include "installation/InstallationFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using installation::InstallationFile;

namespace {

class InstallationFileTest : public ::testing::Test {
protected:
    // Runs after each test, also after one that wrote nothing: remove() on a missing file just
    // returns false.
    ~InstallationFileTest() override { fs::remove(path_); }

    // Replaces the whole file and returns its path, so a call can stand directly as the argument
    // of a read. Binary mode keeps "\r\n" and the byte-order mark as given. The stream is a
    // temporary that closes at the end of its statement, so the content is on disk before the
    // return.
    const fs::path& write(const std::string& content)
    {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
        return path_;
    }

    // The process id keeps test processes running side by side from overwriting each other's file.
    const fs::path path_ = fs::temp_directory_path() / ("installation-file-" + std::to_string(getpid()) + ".conf");
};

} // namespace

TEST_F(InstallationFileTest, Values)
{
    // nullopt means the key is not set. An empty assignment gives the same result and also cancels
    // an earlier one: "key = first" followed by "key =" leaves nothing.
    const struct {
        const char* name;
        std::string content;
        std::optional<std::string> expected;
    } cases[] = {
        {"plain", "key = value\n", "value"},
        {"blanks and CRLF", " \tkey\t=  value \t\r\n", "value"},
        {"no final newline", "key = value", "value"},
        {"byte-order mark", "\xEF\xBB\xBF" "key = value\n", "value"},
        {"mark only at the start", "other = x\n\xEF\xBB\xBF" "key = value\n", std::nullopt},
        {"comment line", "# key = old\n", std::nullopt},
        {"indented comment", "   # key = old\nkey = new\n", "new"},
        {"hash and equals in the value", "key = pa#ss=word\n", "pa#ss=word"},
        {"quotes are part of the value", "key = \"quoted\"\n", "\"quoted\""},
        {"inner blanks kept", "key = two  words\n", "two  words"},
        {"last line counts", "key = first\nkey = second\n", "second"},
        {"a later empty value unsets", "key = first\nkey =\n", std::nullopt},
        {"longer key", "keys = x\n", std::nullopt},
        {"no equals", "key\n", std::nullopt},
        {"blank lines", "\n\n  \nkey = value\n\n", "value"},
        {"empty file", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallationFile::value(write(c.content), "key"), c.expected) << c.name;
}

TEST_F(InstallationFileTest, MissingFile)
{
    EXPECT_EQ(InstallationFile::value(path_, "key"), std::nullopt);
    // A file that cannot be found makes read() return false without calling the visitor, so the
    // FAIL() inside must not run.
    EXPECT_FALSE(InstallationFile::read(path_, [](const InstallationFile::Line&) { FAIL(); }));
}

// The server refuses a line without '=' and names lines in its messages.
TEST_F(InstallationFileTest, LinesKeepTheirNumbersAndTellAssignmentsApart)
{
    // Holds its own copies of the text, so the comparison after the read does not depend on how
    // long a Line's contents stay valid.
    struct Seen {
        int number;
        bool assignment;
        std::string key, value;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    const bool readable = InstallationFile::read(
        write("\xEF\xBB\xBF# head\n\nport = 1\n  stray words  \n = nameless\n"), [&](const InstallationFile::Line& l) {
            seen.push_back({l.number, l.assignment, std::string(l.key), std::string(l.value)});
        });
    EXPECT_TRUE(readable);
    const std::vector<Seen> expected = {
        {3, true, "port", "1"}, {4, false, "stray words", ""}, {5, true, "", "nameless"}};
    EXPECT_EQ(seen, expected);
}

TEST_F(InstallationFileTest, AVisitorsErrorReachesTheCaller)
{
    write("a = 1\nb = 2\n");
    int calls = 0;
    EXPECT_THROW(InstallationFile::read(path_,
                                        [&](const InstallationFile::Line&) {
                                            ++calls;
                                            throw std::runtime_error("refused");
                                        }),
                 std::runtime_error);
    // The exception ends the read at once: the second line is never visited.
    EXPECT_EQ(calls, 1);
}
