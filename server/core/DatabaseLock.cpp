#include "DatabaseLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace server {

namespace {

// flock, not fcntl: a lock of fcntl's would go with the first descriptor
// of the file that the process closes, SQLite's own among them.
void lockOrRefuse(int fd, const std::string& database)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw DatabaseError("the database " + database + " is in use by another server");
        if (errno != EINTR)
            fileFailure("cannot lock the database " + database, errno);
    }
}

} // namespace

DatabaseLock::DatabaseLock(const std::string& databasePath) : path_(databasePath)
{
    // Named after the file the path leads to: a server started through a
    // symbolic link finds the same lock.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(databasePath, ec);
    const std::string lockPath = (ec ? databasePath : real.string()) + "-lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        const int error = errno;
        if (error != EROFS && error != EACCES)
            fileFailure("cannot make the lock " + lockPath + " of the database " + databasePath, error);
        // It can be neither made nor written (a read-only folder, another
        // user's file): taken as it is if it is there, else the database
        // file's own lock stands alone, as nothing else can be written there.
        lockFd_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (lockFd_ >= 0)
        lockOrRefuse(lockFd_, databasePath);
}

DatabaseLock::~DatabaseLock()
{
    if (databaseFd_ >= 0)
        ::close(databaseFd_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::shared_ptr<HeldFile> DatabaseLock::holdDatabase()
{
    if (databaseFd_ < 0) {
        databaseFd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (databaseFd_ < 0)
            fileFailure("cannot open database " + path_, errno);
        lockOrRefuse(databaseFd_, path_);
    }
    struct stat info{};
    if (fstat(databaseFd_, &info) != 0)
        fileFailure("cannot open database " + path_, errno);
    return std::make_shared<HeldFile>(path_, FileId{info.st_dev, info.st_ino}, databaseFd_);
}

} // namespace server
