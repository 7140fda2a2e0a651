// The envelope password: where the configuration file is, how it is read,
// and that nothing stands in for a missing setting.
#include "TempDir.h"

#include "session/ServerWideEncryption.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The tests write small configuration files into a temporary directory, point environment
// variables at them and check which password the session functions find. Two tests call the file
// reader and the path lookup directly. The rest go through load, get, set and clear, which work on
// one password held for the whole process, so their fixture clears it before and after.
const fs::path Relative = "catalogue-editor/catalogue-editor.conf";
// This is the answer when no user file is found. The tests never create it, so the lookup has to
// return it whether or not it exists.
const fs::path SystemFile = fs::path("/etc") / Relative;

} // namespace

TEST(EnvelopePassword, ReadFromKeyValueLines)
{
    // No value in expected means that no password was found; an empty setting counts as that too,
    // not as an empty password.
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> expected;
    };
    // Blanks, tabs and the CR are stripped around key and value, so "  envelope-password=s3cret
    // \t\r\n" gives "s3cret". The first equals sign splits the line and a hash counts as a comment
    // at its start, so "pa#ss=word" survives whole.
    const Case cases[] = {
        {"plain", "envelope-password = s3cret\n", "s3cret"},
        {"spaces and CRLF", "  envelope-password=s3cret \t\r\n", "s3cret"},
        {"no final newline", "envelope-password = s3cret", "s3cret"},
        {"among other keys", "server = x\nenvelope-password = s3cret\nother = y\n", "s3cret"},
        {"commented out", "# envelope-password = old\n", std::nullopt},
        {"comment before", "# set by the installer\nenvelope-password = new\n", "new"},
        {"hash and equals inside", "envelope-password = pa#ss=word\n", "pa#ss=word"},
        {"inner spaces kept", "envelope-password = two words\n", "two words"},
        {"last one wins", "envelope-password = first\nenvelope-password = second\n", "second"},
        {"empty value", "envelope-password =\n", std::nullopt},
        {"longer key", "envelope-passwords = x\n", std::nullopt},
        {"no equals", "envelope-password\n", std::nullopt},
        {"empty file", "", std::nullopt},
        // Some editors begin a UTF-8 file with a byte-order mark.
        {"byte-order mark", "\xEF\xBB\xBF" "envelope-password = s3cret\n", "s3cret"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so write() has to replace the content: a password left
        // from the row before would turn up in "empty file".
        EXPECT_EQ(session::ReadEnvelopePassword(dir.write("app.conf", c.content)), c.expected);
    }
    EXPECT_EQ(session::ReadEnvelopePassword(dir.path() / "missing.conf"), std::nullopt);
}

TEST(EnvelopePassword, ConfigurationFileFollowsTheEnvironment)
{
    TempDir dir;
    const fs::path xdg = dir.path() / "xdg";
    const fs::path home = dir.path() / "home";
    // Never written, so the first row passes only if an explicit path is returned without a look
    // at the disk.
    const fs::path explicitFile = dir.path() / "chosen.conf";
    struct Case {
        const char* name;
        std::optional<std::string> config, xdgHome, homeDir;
        bool userFileUnderXdg, userFileUnderHome;
        fs::path expected;
    };
    // In "XDG without the file" the home file exists and /etc still wins: a usable XDG_CONFIG_HOME
    // replaces ~/.config instead of being tried before it.
    const Case cases[] = {
        {"explicit file, even missing", explicitFile.string(), xdg.string(), home.string(), true, true, explicitFile},
        {"empty explicit is unset", "", xdg.string(), home.string(), true, false, xdg / Relative},
        {"XDG file", std::nullopt, xdg.string(), home.string(), true, true, xdg / Relative},
        {"XDG without the file", std::nullopt, xdg.string(), home.string(), false, true, SystemFile},
        {"home .config", std::nullopt, std::nullopt, home.string(), false, true, home / ".config" / Relative},
        {"relative XDG ignored", std::nullopt, "relative/dir", home.string(), false, true,
         home / ".config" / Relative},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, false, false, SystemFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one directory. Without this, "XDG without the file" would find the file
        // that the row before it wrote.
        fs::remove_all(xdg);
        fs::remove_all(home);
        if (c.userFileUnderXdg)
            dir.write(fs::path("xdg") / Relative, "envelope-password = x\n");
        if (c.userFileUnderHome)
            dir.write(fs::path("home/.config") / Relative, "envelope-password = x\n");
        // All three variables are set in each row, also to no value, so that the environment of
        // whoever runs the tests cannot decide the answer.
        ScopedEnv config("CATALOGUE_EDITOR_CONFIG", c.config);
        ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdgHome);
        ScopedEnv homeEnv("HOME", c.homeDir);
        EXPECT_EQ(session::EnvelopeConfigPath(), c.expected);
    }
}

class EnvelopePasswordState : public ::testing::Test {
protected:
    void SetUp() override { session::ClearEnvelopePassword(); }
    void TearDown() override { session::ClearEnvelopePassword(); }

    TempDir dir_;
};

TEST_F(EnvelopePasswordState, LoadedOnceFromTheConfiguredFile)
{
    const fs::path file = dir_.write("app.conf", "envelope-password = first\n");
    ScopedEnv config("CATALOGUE_EDITOR_CONFIG", file.string());
    session::LoadEnvelopePassword();
    // The file changes between two loads. Getting "first" shows that a load keeps a password
    // already held and does not read again.
    dir_.write("app.conf", "envelope-password = second\n");
    session::LoadEnvelopePassword();
    std::string password;
    session::GetEnvelopePassword(password);
    EXPECT_EQ(password, "first");
}

TEST_F(EnvelopePasswordState, GetLoadsWhenStartUpDidNot)
{
    ScopedEnv config("CATALOGUE_EDITOR_CONFIG", dir_.write("app.conf", "envelope-password = s3cret\n").string());
    std::string password;
    session::GetEnvelopePassword(password);
    EXPECT_EQ(password, "s3cret");
}

TEST_F(EnvelopePasswordState, MissingSettingRaisesInsteadOfFallingBack)
{
    const std::string files[] = {"", "other = x\n", "envelope-password =\n"};
    for (const std::string& content : files) {
        SCOPED_TRACE(content);
        // SetUp runs once for the whole test, so the loop has to clear for itself.
        session::ClearEnvelopePassword();
        ScopedEnv config("CATALOGUE_EDITOR_CONFIG", dir_.write("app.conf", content).string());
        // A marker that shows the output parameter is not written when the call raises.
        std::string password = "untouched";
        try {
            session::GetEnvelopePassword(password);
            ADD_FAILURE() << "no error";
        } catch (const remoting::RemoteError& e) {
            EXPECT_EQ(e.message(), "No envelope password is configured");
        }
        EXPECT_EQ(password, "untouched");
    }
}

TEST_F(EnvelopePasswordState, SetReplacesTheFileAndEmptyMeansNone)
{
    ScopedEnv config("CATALOGUE_EDITOR_CONFIG", dir_.write("app.conf", "envelope-password = from-file\n").string());
    // The file names another password, so a later load that overwrote the one set here would show.
    session::SetEnvelopePassword("from-server");
    session::LoadEnvelopePassword();
    std::string password;
    session::GetEnvelopePassword(password);
    EXPECT_EQ(password, "from-server");

    // An empty password is not the same as a cleared one: after a clear, the next get reads the
    // file, but here it raises although the file has a value.
    session::SetEnvelopePassword("");
    EXPECT_THROW(session::GetEnvelopePassword(password), remoting::RemoteError);
}
