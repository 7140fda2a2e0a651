#pragma once

// An in-process server on a file a bench seeds. The server makes the
// schema and is stopped while the seed is written: it refuses a file
// another connection rewrote under it, and the seed's log is copied into
// the file. The bench's connection stays open for reading beside it.
#include "core/Database.h"
#include "core/Server.h"
#include "library/AllServices.h"

#include <memory>

namespace bench {

template <class Seed>
std::unique_ptr<server::Server> seededServer(const server::ServerConfig& config,
                                             std::unique_ptr<server::Database>& db, Seed seed)
{
    const auto start = [&config] {
        auto s = std::make_unique<server::Server>(config);
        server::registerServices(*s);
        s->open();
        return s;
    };
    start().reset();
    db = std::make_unique<server::Database>(config.databasePath);
    {
        server::Transaction tx(*db);
        seed(*db);
        tx.commit();
    }
    db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    return start();
}

} // namespace bench
