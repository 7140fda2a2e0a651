#pragma once

#include "Database.h"

#include <memory>
#include <string>

namespace server {

// One server per database, for as long as the server lives. A second one
// would keep its own memory of the calls it admitted, so a call captured
// from one could run again on the other; and a server started on a path
// whose file another still has open would take up that one's log of
// changes as its own.
//
// Two locks, both released by the system when the process ends, however it
// ends. The lock file beside the database (its name with "-lock") stands for
// every file the server keeps under that name, also while the database
// itself is missing; the database file itself is locked as well, which
// catches a second name for it. Neither file is ever removed.
class DatabaseLock {
public:
    // Throws DatabaseError naming the database when another server holds it.
    explicit DatabaseLock(const std::string& databasePath);
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

    // Locks the database file itself, once it exists, and answers it: the
    // file this server keeps to, which must not outlive the lock.
    std::shared_ptr<HeldFile> holdDatabase();

private:
    std::string path_;
    int lockFd_ = -1;
    int databaseFd_ = -1;
};

} // namespace server
