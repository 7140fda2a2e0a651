#include "SqlWork.h"

#include "Database.h"

#include <sqlite3.h>

#include <atomic>

namespace server {

namespace {

std::atomic<uint64_t> statements{0}, steps{0}, fullScanSteps{0};

// Called as a statement is reset or finalized after it ran; the counters
// of the statement are taken and set back, since a kept statement runs
// again.
int finished(unsigned, void*, void* statement, void*)
{
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    statements.fetch_add(1, std::memory_order_relaxed);
    steps.fetch_add(uint64_t(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1)), std::memory_order_relaxed);
    fullScanSteps.fetch_add(uint64_t(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1)),
                            std::memory_order_relaxed);
    return 0;
}

int opened(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, finished, nullptr);
    return SQLITE_OK;
}

} // namespace

void countSqlWork()
{
    configureSqlite(); // SQLite starts here
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&opened));
}

SqlWork sqlWork()
{
    return {statements.load(), steps.load(), fullScanSteps.load()};
}

} // namespace server
