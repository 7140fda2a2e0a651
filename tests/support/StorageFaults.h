#pragma once

#include "ServerProcess.h"

#include <sqlite3.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// The real server's database failing under it: a disk that fills, a file
// it may not write, a damaged page. Each works whoever runs the test, root
// among them.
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

} // namespace storage_faults
