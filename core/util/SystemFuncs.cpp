/*
 * Answers questions about the system for the client through Qt and POSIX calls, and keeps two
 * nesting brackets for the user interface. The wait cursor and the redraw lock each rest on a
 * file-level counter: the outermost opening call changes the display, and the closing call that
 * brings the counter to zero restores it. The counters are plain integers without locking, so the
 * brackets must stay on one thread. Computed folder paths pass through one helper that settles the
 * trailing slash, and the version queries recognise the running program by comparing files with
 * its own path.
 */
#include "SystemFuncs.h"

#include "ProgramVersion.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QStandardPaths>
#include <QString>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

int waitLevels = 0;
int mainFormUpdates = 0;
// Remembers which window was locked, so that the closing call unlocks that one even if a new
// search would find another. QPointer turns null when the widget is destroyed, and the unlock is
// then skipped.
QPointer<QWidget> lockedMainForm;

bool haveGuiApplication()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

QWidget* mainForm()
{
    // Widgets exist only under a QApplication; a console program or a plain QGuiApplication has no
    // main form to find.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget))
            return widget;
    return nullptr;
}

std::string withDelimiter(std::string path)
{
    // Surplus slashes go first, so "/opt//" ends as "/opt/". The size test keeps the root "/" from
    // being trimmed away, and an empty path stays empty because a slash added to it would name the
    // root.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

std::string standardPath(QStandardPaths::StandardLocation location, const char* below = nullptr)
{
    QString path = QStandardPaths::writableLocation(location);
    // An unknown location must stay empty: with the subfolder appended it would become
    // "/autostart/", a real path under the root.
    if (path.isEmpty())
        return {};
    if (below)
        path += QStringLiteral("/") + QString::fromUtf8(below);
    return withDelimiter(path.toStdString());
}

} // namespace

// ---- Wait cursor and redraw lock

void BeginWait()
{
    if (haveGuiApplication()) {
        // No override means someone put the default cursor back: the levels
        // still counted belong to brackets that will never close.
        if (!QGuiApplication::overrideCursor())
            waitLevels = 0;
        // The first level pushes an entry on Qt's override stack; a deeper one only reshapes the
        // top entry, when other code has set a different cursor there.
        if (waitLevels == 0)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else if (QGuiApplication::overrideCursor()->shape() != Qt::WaitCursor)
            QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    }
    ++waitLevels;
}

void EndWait()
{
    if (waitLevels > 0)
        --waitLevels;
    // The loop empties Qt's whole override stack, so cursors that other code pushed during the
    // wait go as well. While an outer level is still open nothing is restored.
    if (waitLevels == 0 && haveGuiApplication())
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
}

void BeginMainFormUpdate()
{
    QWidget* form = mainForm();
    if (!form)
        return;
    // Only the outermost level touches the window; nested calls just count, so an inner
    // EndMainFormUpdate cannot switch painting back on too early.
    if (mainFormUpdates == 0) {
        form->setUpdatesEnabled(false);
        lockedMainForm = form;
    }
    ++mainFormUpdates;
}

void EndMainFormUpdate()
{
    if (mainFormUpdates > 0)
        --mainFormUpdates;
    if (mainFormUpdates == 0 && lockedMainForm) {
        lockedMainForm->setUpdatesEnabled(true);
        lockedMainForm = nullptr;
    }
}

// ---- Folders

std::string GetShellFolderPath(uint8_t kind)
{
    switch (kind) {
    case 1: return standardPath(QStandardPaths::GenericConfigLocation);          // AppData
    case 2: return standardPath(QStandardPaths::GenericCacheLocation);           // Cache
    case 5: return standardPath(QStandardPaths::DesktopLocation);                // Desktop
    case 7: return standardPath(QStandardPaths::FontsLocation);                  // Fonts
    case 9: return standardPath(QStandardPaths::GenericDataLocation);            // Local AppData
    case 11: return standardPath(QStandardPaths::MusicLocation);                 // My Music
    case 12: return standardPath(QStandardPaths::PicturesLocation);              // My Pictures
    case 13: return standardPath(QStandardPaths::MoviesLocation);                // My Video
    case 15: return standardPath(QStandardPaths::DocumentsLocation);             // Personal
    case 17: return standardPath(QStandardPaths::ApplicationsLocation);          // Programs
    case 21: return standardPath(QStandardPaths::GenericConfigLocation, "autostart"); // Startup
    case 24: return GetWindowsDirectoryPath();
    case 25: return GetSystemDirectoryPath();
    default: return {};
    }
}

bool IsUserInGroup(int rid)
{
    switch (rid) {
    case 544: return geteuid() == 0; // administrators: only rights in effect count
    case 545: return true;           // users
    default: return false;
    }
}

bool IsAdministrator()
{
    return IsUserInGroup(544);
}

std::string GetAppFileName()
{
    std::error_code ec;
    // The kernel's link names the executable whatever argv[0] or the working directory says, and
    // works before a Qt application object exists. Qt's own answer is the fallback.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
        return self.string();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath().toStdString();
    return {};
}

std::string GetAppDirectory()
{
    const std::string file = GetAppFileName();
    if (file.empty())
        return {};
    return withDelimiter(std::filesystem::path(file).parent_path().string());
}

std::string GetSystemDirectoryPath()
{
    return "/usr/lib/";
}

std::string GetWindowsDirectoryPath()
{
    std::string system = GetSystemDirectoryPath();
    // The trailing slash has to go first: parent_path of "/usr/lib/" is "/usr/lib", while that of
    // "/usr/lib" is "/usr", which then becomes "/usr/".
    system.pop_back();
    return withDelimiter(std::filesystem::path(system).parent_path().string());
}

std::string GetProgramFilesPath()
{
    return "/opt/";
}

// ---- Files and versions

int64_t GetFileSizeByName(const std::string& fileName)
{
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info {};
    // Asking the open descriptor rather than the name again measures the very file that was
    // opened. A directory can also be opened for reading, so the type test is what makes it count
    // as 0.
    const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return ok ? int64_t(info.st_size) : 0;
}

bool GetFileVersionNumbers(const std::string& fileName, uint16_t& major, uint16_t& minor, uint16_t& release,
                           uint16_t& build)
{
    // Cleared before the first exit, so the caller reads zeros whenever the result is false.
    major = minor = release = build = 0;
    std::error_code ec;
    const std::string program = GetAppFileName();
    // equivalent compares file identity, not spelling, so a relative path or a symbolic link to
    // the program matches too. A file that cannot be examined sets ec and counts as another file.
    if (fileName.empty() || program.empty() || !std::filesystem::equivalent(fileName, program, ec) || ec)
        return false;
    major = PROGRAM_VERSION_MAJOR;
    minor = PROGRAM_VERSION_MINOR;
    release = PROGRAM_VERSION_RELEASE;
    build = PROGRAM_VERSION_BUILD;
    return true;
}

std::string GetFileVersionText(const std::string& fileName)
{
    uint16_t major, minor, release, build;
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec) || !GetFileVersionNumbers(fileName, major, minor, release, build))
        return "1.0.0 (Build 0)";
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + " (Build " +
           std::to_string(build) + ")";
}

std::string GetPhysicalMemoryText()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Widening before the multiplication keeps the byte count from overflowing where long has 32
    // bits. With 2097152 pages of 4096 bytes the result is 8388608, shown as "8,388,608" with one
    // space in front under an English locale; longer numbers are not cut.
    const qlonglong kilobytes = pages > 0 && pageSize > 0 ? qlonglong(pages) * pageSize / 1024 : 0;
    return QLocale().toString(kilobytes).rightJustified(10).toStdString() + " KB";
}

void WriteStringToFile(const std::string& fileName, const std::string& text)
{
    const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot create file \"" + fileName + "\"");
    size_t written = 0;
    // write may take only part of the text, so the loop goes on from the count already written.
    // Empty text skips it and leaves an empty file.
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno and would repeat for ever, so it is reported as EIO. The
        // error is saved before close, which may overwrite errno.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            close(fd);
            throw std::system_error(error, std::generic_category(), "Cannot write file \"" + fileName + "\"");
        }
        written += size_t(n);
    }
    // Some file systems report a failed write only when the file is closed.
    if (close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot write file \"" + fileName + "\"");
}

void SaveStringToFile(const std::string& fileName, const std::string& text)
{
    WriteStringToFile(fileName, text);
}

// ---- The rest

int CompareIntegers(int a, int b)
{
    // Compares instead of subtracting, since a - b overflows for values far apart, such as the
    // smallest int and 1.
    return a < b ? -1 : a > b ? 1 : 0;
}

void DisableWindowsGhosting() {}

void InitHandPointCursor() {}

uint32_t GetTickCount()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum is formed in 64 bits and then cut to the low 32: 5 s and 250000000 ns give 5250,
    // while 5000000 s give 5000000000, which wraps to 705032704.
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}
