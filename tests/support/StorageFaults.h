#pragma once

#include "ServerProcess.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

// The real server's database failing under it: a disk that fills, a file
// it may not write, a damaged page. Each works whoever runs the test, root
// among them, except a file system of the test's own (Mount), which needs
// the right to mount.
namespace storage_faults {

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
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// The demo catalogue in a file of its own, left by a server that has
// stopped again: no log of changes beside it.
inline void makeCatalogue(const std::string& server, const std::string& database)
{
    ServerProcess made(server, {{"database", database}});
}

// One number the SQL answers from the file, -1 when it answers none.
inline int64_t count(const std::string& database, const std::string& sql)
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

// Overwrites the first page of the table with bytes that are no page;
// answers its number.
inline int64_t damageTable(const std::string& database, const std::string& table)
{
    const int64_t page = count(database, "SELECT rootpage FROM sqlite_schema WHERE name = '" + table + "'");
    const int64_t pageSize = count(database, "PRAGMA page_size");
    if (page < 2 || pageSize < 512)
        throw std::runtime_error("no table " + table);
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * pageSize);
    const std::string junk(size_t(pageSize), '\xff');
    file.write(junk.data(), std::streamsize(junk.size()));
    return page;
}

// Changes the database until its log of changes (its -wal file) is larger
// than `bytes`: a change the server makes below that size goes into room
// the log already has, which a limit on the size of files does not stop.
inline void growLog(const std::string& database, uintmax_t bytes)
{
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    std::error_code ec;
    for (int i = 0; i < 100 && std::filesystem::file_size(database + "-wal", ec) <= bytes; ++i)
        sqlite3_exec(db, "INSERT INTO meta VALUES ('padding', ''); DELETE FROM meta WHERE key = 'padding'", nullptr,
                     nullptr, nullptr);
    sqlite3_close(db);
}

// The server's program, run so that file permissions bind it: as root,
// which they do not stop, through a script that starts it as nobody. The
// script's second argument is the server's configuration, whose folder
// nobody must then be able to use.
inline std::string withoutRoot(const std::string& server, const Folder& folder)
{
    if (geteuid() != 0)
        return server;
    const std::string script = folder.file("as-nobody.sh");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "chmod 0777 \"$(dirname \"$2\")\"\n"
                          << "exec setpriv --reuid=65534 --regid=65534 --clear-groups " << server << " \"$@\"\n";
    chmod(script.c_str(), 0755);
    return script;
}

// No file of the server's may grow past `bytes` while this lives: a write
// beyond fails as on a full disk. Below the size the database's log of
// changes (its -wal file) already has, every change fails.
class ServerDiskFull {
public:
    ServerDiskFull(pid_t server, rlim_t bytes) : server_(server)
    {
        const rlimit limited{bytes, RLIM_INFINITY};
        if (prlimit(server_, RLIMIT_FSIZE, &limited, &previous_) != 0)
            throw std::runtime_error("cannot limit the server's files");
    }
    ~ServerDiskFull() { prlimit(server_, RLIMIT_FSIZE, &previous_, nullptr); }
    ServerDiskFull(const ServerDiskFull&) = delete;
    ServerDiskFull& operator=(const ServerDiskFull&) = delete;

private:
    pid_t server_;
    rlimit previous_{};
};

// What one start of the server on a database came to: whether it came to
// serve, and what it wrote to its log. A server that serves is stopped
// again at once.
struct Start {
    bool served = false;
    std::string log;
};

inline Start startOn(const std::string& server, const std::string& database, const Folder& folder)
{
    const std::string config = folder.file("start.conf"), port = folder.file("start.port"),
                      log = folder.file("start.log");
    std::ofstream(config) << "envelope-password = " << ServerProcess::EnvelopePassword << "\n"
                          << "database = " << database << "\n"
                          << "port = 0\n"
                          << "demo-password-editor = " << ServerProcess::EditorPassword << "\n"
                          << "demo-password-viewer = " << ServerProcess::ViewerPassword << "\n"
                          << "demo-password-admin = " << ServerProcess::AdminPassword << "\n";
    std::filesystem::remove(port);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl(server.c_str(), server.c_str(), "--config", config.c_str(), "--port-file", port.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    Start start;
    // As long as ServerProcess waits for a start that makes the demo catalogue.
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        if (std::filesystem::exists(port)) {
            start.served = true;
            kill(pid, SIGTERM);
        }
        int status = 0;
        ended = waitpid(pid, &status, start.served ? 0 : WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    start.log = text.str();
    return start;
}

// A file system of the test's own on a folder, for as long as this lives:
// a small one that fills (tmpfs), or another folder's files bound
// read-only. Where the test may not mount (it needs root), mounted() is
// false and the test says it skipped.
class Mount {
public:
    static Mount sized(const std::string& at, size_t bytes)
    {
        std::filesystem::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        return Mount(at, mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0);
    }
    static Mount readOnly(const std::string& from, const std::string& at)
    {
        std::filesystem::create_directories(at);
        if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return Mount(at, false);
        Mount bound(at, true);
        bound.mounted_ = mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!bound.mounted_)
            umount2(at.c_str(), MNT_DETACH);
        return bound;
    }
    // A sized file system grows or shrinks to `bytes`.
    bool resize(size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes);
        return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
    }
    Mount(Mount&& other) noexcept : at_(std::move(other.at_)), mounted_(std::exchange(other.mounted_, false)) {}
    ~Mount()
    {
        if (mounted_)
            umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    Mount(std::string at, bool mounted) : at_(std::move(at)), mounted_(mounted) {}
    std::string at_;
    bool mounted_ = false;
};

// Fills the file system that holds the folder: a file grows until the
// disk has no room left.
inline void fill(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

} // namespace storage_faults
