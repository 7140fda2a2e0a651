#pragma once

#include <cstdint>

namespace server {

// What SQLite did in this process: the statements run, the steps of its
// virtual machine and the rows it stepped through in full table scans. A
// test measures the cost of a call by these counts, which a busy machine
// does not change as it changes the time taken.
struct SqlWork {
    uint64_t statements = 0;
    uint64_t steps = 0;
    uint64_t fullScanSteps = 0;
};

// Every connection this process opens from now on adds to the counts.
// Costs a clock reading per statement: for the server's test hooks only.
void countSqlWork();
// The counts since countSqlWork.
SqlWork sqlWork();

} // namespace server
