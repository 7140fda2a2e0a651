// Long calls give way to short ones: which operations count as long, and
// a worker that gave way never serves a short call below the server's
// priority, whether it may take its priority back or not.
#include "core/LongCalls.h"

#include "CatalogueSession.h"
#include "StorageFaults.h"

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::microseconds;

TEST(LongCalls, AnOperationGivesWayWhileItsCallsTakeLong)
{
    const struct {
        const char* what;
        std::vector<int> calls; // processor time of each, in microseconds
        bool isLong;
    } cases[] = {
        {"never called", {}, false},
        {"short calls", {100, 300, 200}, false},
        {"a first call taking longer, as first calls do", {5000, 200}, false},
        {"one call four times as long as a long one", {8000}, true},
        {"long calls", {5000, 8000, 6000}, true},
        {"a short call among long ones", {9000, 9000, 100}, true},
        {"short again after long ones", {9000, 100, 100, 100, 100}, false},
        {"long again after short ones", {100, 100, 9000, 9000}, true},
    };
    for (const auto& c : cases) {
        server::LongCalls calls;
        calls.took("zrProductServices.GetSessionManufacturer", microseconds(50));
        for (const int us : c.calls)
            calls.took("zrProductServices.GetManufacturerProducts8", microseconds(us));
        EXPECT_EQ(calls.isLong("zrProductServices.GetManufacturerProducts8"), c.isLong) << c.what;
        EXPECT_FALSE(calls.isLong("zrProductServices.GetSessionManufacturer")) << c.what << ": counted apart";
    }
}

int threadNice()
{
    return getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)));
}

// What a thread that gave way finds: whether it may take its priority
// back, and the priority it runs at afterwards.
struct AfterGivingWay {
    bool own = false;
    int lowered = 0; // below its own priority while it gave way
    int after = 0;   // below its own priority after asking for it back
};

AfterGivingWay giveWayAndBack()
{
    AfterGivingWay seen;
    std::thread([&] {
        const int own = threadNice();
        server::giveWay();
        server::giveWay(); // once is all
        seen.lowered = threadNice() - own;
        seen.own = server::atOwnPriority();
        seen.after = threadNice() - own;
    }).join();
    return seen;
}

TEST(LongCalls, AThreadThatGaveWayTakesItsPriorityBackOrSaysItMayNot)
{
    EXPECT_FALSE(server::givingWay());
    EXPECT_TRUE(server::atOwnPriority()) << "a thread that never gave way";
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    const bool privileged = geteuid() == 0 || limit.rlim_cur >= rlim_t(20 - threadNice());
    const AfterGivingWay seen = giveWayAndBack();
    EXPECT_EQ(seen.lowered, std::min(server::GivenWay, 19 - threadNice()));
    EXPECT_EQ(seen.own, privileged);
    EXPECT_EQ(seen.after, privileged ? 0 : seen.lowered);

    if (geteuid() != 0)
        return;
    // As an unprivileged user, in a process of its own.
    const pid_t child = fork();
    if (child == 0) {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_NICE, &none);
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        const AfterGivingWay unprivileged = giveWayAndBack();
        _exit(!unprivileged.own && unprivileged.lowered > 0 && unprivileged.after == unprivileged.lowered ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << WEXITSTATUS(status);
}

// The turn the calling thread asked for (sched_getattr(2)); 0 where the
// kernel does not tell.
uint64_t threadTurn()
{
    struct {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
        return 0;
    return attr.runtime;
}

TEST(LongCalls, AThreadServingShortCallsTakesShortTurnsExceptWhileItGivesWay)
{
    const uint64_t shortTurn = std::chrono::nanoseconds(server::ShortTurn).count();
    struct {
        uint64_t asked = 0, started = 0, givingWay = 0, back = 0;
        int niceGivingWay = 0, niceBack = 0, own = 0;
        bool ownBack = false;
    } seen;
    std::thread([&] {
        seen.own = threadNice();
        server::takeShortTurns();
        seen.asked = threadTurn();
        std::thread([&] { seen.started = threadTurn(); }).join();
        server::giveWay();
        seen.givingWay = threadTurn();
        seen.niceGivingWay = threadNice() - seen.own;
        seen.ownBack = server::atOwnPriority();
        seen.back = threadTurn();
        seen.niceBack = threadNice() - seen.own;
    }).join();
    // A policy the thread runs under otherwise stays.
    int policy = -1;
    std::thread([&] {
        const sched_param none{};
        if (sched_setscheduler(0, SCHED_BATCH, &none) == 0) {
            server::takeShortTurns();
            policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        }
    }).join();
    if (policy != -1) {
        EXPECT_EQ(policy, SCHED_BATCH);
    }
    if (seen.asked != shortTurn)
        GTEST_SKIP() << "no turns of a chosen length here (the kernel, or the policy the tests run under)";
    EXPECT_NE(seen.started, shortTurn) << "a thread it starts takes the usual turns";
    EXPECT_NE(seen.givingWay, shortTurn) << "the usual turns while it gives way";
    EXPECT_EQ(seen.niceGivingWay, std::min(server::GivenWay, 19 - seen.own));
    if (seen.ownBack) {
        EXPECT_EQ(seen.back, shortTurn) << "short turns again with its priority";
        EXPECT_EQ(seen.niceBack, 0);
    }
}

// How many of the process's threads that serve calls have given way (the
// password checks, on threads of their own, give way for good).
int threadsGivingWay(pid_t pid)
{
    const auto niceOf = [](const std::filesystem::path& stat) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 17; ++i) // from the state to the nice value
            fields >> field;
        return std::stoi(field);
    };
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    const int own = niceOf(proc / "stat");
    int below = 0;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        below += name != "password checks" && niceOf(task.path() / "stat") == own + server::GivenWay;
    }
    return below;
}

// As root, a thread may take its priority back; the server then runs as
// nobody too, whose workers may not, and end instead.
TEST(LongCalls, TheServersWorkersServeShortCallsAtItsPriorityAfterALongOne)
{
    storage_faults::Folder folder;
    const std::string database = folder.file("catalogue.db");
    std::vector<std::string> servers = {SERVER_EXECUTABLE};
    if (geteuid() == 0)
        servers.push_back(storage_faults::withoutRoot(SERVER_EXECUTABLE, folder));
    for (const std::string& executable : servers) {
        SCOPED_TRACE(executable);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path))
            if (entry.path().filename().string().rfind("catalogue.db", 0) == 0)
                std::filesystem::remove(entry.path());
        ServerProcess server(executable, {{"database", database}});
        auto editor = editorOf(server);
        editor.client.hook("/_test/reset");
        editor.client.hook("/_test/long", "GetSizeTypes");
        for (int round = 0; round < 3; ++round) {
            std::unique_ptr<zrSizeTypeArray> types;
            editor.products()->GetSizeTypes(editor.session, types);
            for (int i = 0; i < 4; ++i) {
                std::unique_ptr<zrProductManufacturer> m;
                editor.products()->GetSessionManufacturer(editor.session, m);
            }
        }
        std::string expected;
        for (int round = 0; round < 3; ++round) {
            expected += "zrProductServices.GetSizeTypes " + editor.session + " gave-way\n";
            for (int i = 0; i < 4; ++i)
                expected += "zrProductServices.GetSessionManufacturer " + editor.session + "\n";
        }
        EXPECT_EQ(editor.client.hook("/_test/calls"), expected);
        // A worker that may not take its priority back ends after its call,
        // whose answer may come first; below the rest, on a busy machine,
        // it takes a moment to go. Ten seconds is far more than that, and
        // well within the half minute that one that served on would idle
        // before it went.
        int below = threadsGivingWay(server.pid());
        for (int look = 0; below > 0 && look < 100; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            below = threadsGivingWay(server.pid());
        }
        EXPECT_EQ(below, 0) << "no worker stays below the server's priority";
    }
}

} // namespace
