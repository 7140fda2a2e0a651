// The wait cursor and redraw lock, folders, file sizes, versions and files.
#include "util/SystemFuncs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace {

// Qt returns null when no override cursor is set, so the pointer is tested before its shape.
bool waitCursorShown()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

// Empties Qt's stack of override cursors. The tests call it first to drop what an earlier test
// left, and once to play the part of other code that resets the cursor.
void restoreAllCursors()
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

// A fresh folder for one test, removed with all its contents at the end of the scope.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, which
        // then holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "system-funcs-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for one scope and afterwards restores its old value, or unsets it
// if there was none. Only the pointer to the name is kept, so the name must outlive the object;
// string literals do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Binary mode keeps the bytes as they are, so the result can be compared with what was written. A
// file that cannot be opened gives an empty string.
std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

TEST(WaitCursor, NestedLevelsKeepTheHourGlassUntilTheLastEnd)
{
    restoreAllCursors();
    BeginWait();
    BeginWait();
    BeginWait();
    EXPECT_TRUE(waitCursorShown());
    EndWait();
    EndWait();
    EXPECT_TRUE(waitCursorShown());
    EndWait();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // One cursor of ours at most: nothing is left behind to pop.
    BeginWait();
    BeginWait();
    // A single pop empties the stack, so the second BeginWait did not push a cursor of its own.
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WaitCursor, LevelsAreForgottenWhenOtherCodeRestoredTheCursor)
{
    restoreAllCursors();
    BeginWait();
    BeginWait();
    restoreAllCursors(); // someone else put the default cursor back
    BeginWait();         // counts from one again
    EXPECT_TRUE(waitCursorShown());
    // Three BeginWait calls were made, but only the one after the reset counts, so one EndWait is
    // enough.
    EndWait();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WaitCursor, EndWithoutBeginRestoresTheDefaultAndCountsNothing)
{
    restoreAllCursors();
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    // With no level open, EndWait still removes the override cursor, even one it did not set.
    EndWait();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The counter did not go below zero: one Begin and one End balance.
    BeginWait();
    EXPECT_TRUE(waitCursorShown());
    EndWait();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WaitCursor, AnotherCursorInsideABracketBecomesTheHourGlass)
{
    restoreAllCursors();
    BeginWait();
    // This changes the top cursor in place and leaves the stack one deep. The next BeginWait has
    // to put the shape back, and the two EndWait calls still balance.
    QGuiApplication::changeOverrideCursor(Qt::ArrowCursor);
    BeginWait();
    EXPECT_TRUE(waitCursorShown());
    EndWait();
    EndWait();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(MainFormUpdate, NestsAndNeedsAMainWindow)
{
    // Before the main window exists nothing is counted, so the later pair
    // alone decides.
    BeginMainFormUpdate();
    {
        // The block gives the window a shorter life than the test, so that it is destroyed with
        // the last Begin still open.
        QMainWindow main;
        BeginMainFormUpdate();
        BeginMainFormUpdate();
        EXPECT_FALSE(main.updatesEnabled());
        EndMainFormUpdate();
        EXPECT_FALSE(main.updatesEnabled());
        EndMainFormUpdate();
        EXPECT_TRUE(main.updatesEnabled());
        // An End too many changes nothing and leaves the count at zero.
        EndMainFormUpdate();
        BeginMainFormUpdate();
        EXPECT_FALSE(main.updatesEnabled());
        EndMainFormUpdate();
        EXPECT_TRUE(main.updatesEnabled());
        BeginMainFormUpdate();
    }
    // The locked window went away while locked: the lock is simply released.
    EndMainFormUpdate();
    QMainWindow next;
    BeginMainFormUpdate();
    EndMainFormUpdate();
    EXPECT_TRUE(next.updatesEnabled());
}

TEST(SystemFuncs, ShellFoldersEndInOneDelimiter)
{
    TempDir dir;
    const std::string data = dir.path().string();
    // The variable may come with no, one or two trailing slashes; the result has exactly one in
    // each case.
    for (const std::string& value : {data, data + "/", data + "//"}) {
        ScopedEnv xdg("XDG_DATA_HOME", value);
        EXPECT_EQ(GetShellFolderPath(9), data + "/") << value;
    }
    ScopedEnv config("XDG_CONFIG_HOME", data + "/config");
    EXPECT_EQ(GetShellFolderPath(1), data + "/config/");
    EXPECT_EQ(GetShellFolderPath(21), data + "/config/autostart/");
    EXPECT_EQ(GetShellFolderPath(25), GetSystemDirectoryPath());
    EXPECT_EQ(GetShellFolderPath(24), GetWindowsDirectoryPath());
    // A kind without a folder gives an empty text, not a lone delimiter that would read as the
    // root folder.
    for (int kind : {0, 23, 26, 37, 38, 200, 255})
        EXPECT_EQ(GetShellFolderPath(uint8_t(kind)), "") << kind;
    EXPECT_EQ(GetWindowsDirectoryPath(), "/usr/");
}

TEST(SystemFuncs, FileSizeIsZeroForWhatCannotBeReadAndWholeOtherwise)
{
    TempDir dir;
    WriteStringToFile(dir.file("seven"), "1234567");
    EXPECT_EQ(GetFileSizeByName(dir.file("seven")), 7);
    EXPECT_EQ(GetFileSizeByName(dir.file("missing")), 0);
    EXPECT_EQ(GetFileSizeByName(dir.path().string()), 0); // a folder
    // Over 4 GiB: the low 32 bits alone would let it pass as 1 GiB.
    const std::string big = dir.file("big");
    WriteStringToFile(big, "");
    // Growing the file sets its size without writing 5 GiB of content. The shift is done in 64
    // bits because 5 << 30 does not fit a 32-bit int.
    std::filesystem::resize_file(big, (int64_t(5) << 30));
    EXPECT_EQ(GetFileSizeByName(big), int64_t(5) << 30);
}

TEST(SystemFuncs, VersionOfTheProgramAndOfOtherFiles)
{
    uint16_t major = 9, minor = 9, release = 9, build = 9;
    ASSERT_TRUE(GetFileVersionNumbers(GetAppFileName(), major, minor, release, build));
    EXPECT_EQ(GetFileVersionText(GetAppFileName()), std::to_string(major) + "." + std::to_string(minor) + "." +
                                                        std::to_string(release) + " (Build " +
                                                        std::to_string(build) + ")");

    TempDir dir;
    WriteStringToFile(dir.file("plain.txt"), "no version here");
    EXPECT_FALSE(GetFileVersionNumbers(dir.file("plain.txt"), major, minor, release, build));
    // A failed call must clear all four numbers, which held the program's version until then. They
    // are unsigned, so a sum of zero means that each is zero.
    EXPECT_EQ(major + minor + release + build, 0);
    // The text falls back to version 1.0.0 although the numbers for such a file are zeros.
    for (const std::string& file : {dir.file("plain.txt"), dir.file("missing"), std::string()})
        EXPECT_EQ(GetFileVersionText(file), "1.0.0 (Build 0)") << file;
}

TEST(SystemFuncs, ProgramFileAndFolder)
{
    const std::string file = GetAppFileName();
    // Canonical paths resolve symbolic links, so two different spellings of the same file compare
    // equal.
    EXPECT_EQ(QFileInfo(QString::fromStdString(file)).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_EQ(GetAppDirectory(), std::filesystem::path(file).parent_path().string() + "/");
}

// A group whose membership cannot be told is no membership.
TEST(SystemFuncs, GroupMembershipFailsClosed)
{
    // The expected answers follow the account that runs the test: group 544 and IsAdministrator go
    // with effective user 0, group 545 holds for everyone, and the groups in the loop are refused
    // even to root.
    const bool root = geteuid() == 0;
    EXPECT_EQ(IsUserInGroup(544), root);
    EXPECT_EQ(IsAdministrator(), root);
    EXPECT_TRUE(IsUserInGroup(545));
    for (const int rid : {0, -1, 512, 546, 547, 550, 551})
        EXPECT_FALSE(IsUserInGroup(rid)) << rid;
}

TEST(SystemFuncs, WriteStringToFileWritesExactlyTheBytes)
{
    TempDir dir;
    const std::string name = dir.file("out.bin");
    // The longer first content shows that a second write replaces the file and leaves no old tail
    // behind.
    WriteStringToFile(name, "a much longer first content");
    // The length is given because the text holds a zero byte, at which the constructor would
    // otherwise stop.
    const std::string bytes("x\0\r\n\xFF", 5);
    SaveStringToFile(name, bytes);
    EXPECT_EQ(readFile(name), bytes);
    WriteStringToFile(name, "");
    EXPECT_EQ(std::filesystem::file_size(name), 0u);
    EXPECT_THROW(WriteStringToFile(dir.file("no/such/folder/file"), "x"), std::system_error);
}

// The result is exactly -1, 0 or 1. Returning a - b would overflow at the extremes: INT_MIN - 1
// has no int value.
TEST(SystemFuncs, CompareIntegersAtTheExtremes)
{
    const struct {
        int a, b, result;
    } cases[] = {{2, 2, 0}, {1, 2, -1}, {2, 1, 1}, {INT_MIN, INT_MAX, -1}, {INT_MAX, INT_MIN, 1}, {INT_MIN, 1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(CompareIntegers(c.a, c.b), c.result) << c.a << " " << c.b;
}

TEST(SystemFuncs, PhysicalMemoryText)
{
    // A right-aligned field of at least ten characters, then the unit.
    const std::string text = GetPhysicalMemoryText();
    // Ten characters for the number and three for " KB" make the minimum of 13.
    ASSERT_GE(text.size(), 13u);
    EXPECT_EQ(text.substr(text.size() - 3), " KB");
    const std::string number = text.substr(0, text.size() - 3);
    const std::string digits = number.substr(number.find_first_not_of(' '));
    EXPECT_TRUE(digits.find(' ') == std::string::npos) << text;
    EXPECT_NE(digits.find_first_of("123456789"), std::string::npos) << text;
}
