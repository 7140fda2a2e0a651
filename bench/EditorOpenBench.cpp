// The editor's start against the real server, for a manufacturer with
// 10,000 products and one with 100,000 (made for the run in the server's
// database, all in one category that the editor opens at start): the time
// from the login (the login logic's Accept, as the login dialog's OK calls
// it, then the session manager's login and the rest of the start) to the
// product list's viewport painted with the category's products, the first
// of them focused and its details shown.
//
// The login a user waits for is the first one of a fresh editor process, so
// every run is a new process of this program: it builds the window up to
// the login dialog as the program does (offscreen; "build" reports that
// time apart), waits at the dialog as a user does (--dialog-ms, 500 by
// default; 0 is a login as fast as a saved password's), logs in and times
// that first login, then logs in again a few times in the same process and
// reports those later logins apart. Each size's user keeps its settings from
// run to run, as a user does; one uncounted run of each size first leaves
// them as a session before would. Runs of the two sizes alternate, five of
// each by default; the medians are printed, and the program exits 1 when a
// first login's median misses its target (250 ms for 10,000 products, 1.2 s
// for 100,000). The server shares the processors, so the editor's own
// processor time over the same span is reported too ("cpu", all its
// threads, and the kernel's part of it): the part of the time that the
// editor's code decides; and with it the page faults over the login, the
// memory the editor set out to fault in ahead and its peak.
//
//   taskset -c 0,1 build/bin/editor_open_bench [--runs 5] [--dialog-ms 500]
//
// --serve starts the server alone and prints its address and a folder, for
// a run by hand under a profiler (see --child in main).
//
// The server runs from build/bin/catalogue-server, on the processors this
// program may use; CATALOGUE_SERVER names another server program to run
// (an older build).
//
// To profile the first login alone, start perf disabled with a control
// FIFO and name it in EDITOR_OPEN_BENCH_PERF_CONTROL: each run enables
// perf for its first login only.
//
//   mkfifo /tmp/ctl
//   EDITOR_OPEN_BENCH_PERF_CONTROL=/tmp/ctl perf record -D -1 --control fifo:/tmp/ctl -g
//     -o first.data -- build/bin/editor_open_bench --runs 1
#include "LargeCatalogue.h"
#include "ServerProcess.h"

#include "appdata/Prompter.h"
#include "common/GridView.h"
#include "main/MainForm.h"
#include "main/MainFormPrompts.h"
#include "main/ProductList.h"

#include "datatables/ClientBusinessLogic.h"
#include "login/LoginLogic.h"
#include "session/ServerWideEncryption.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/RegistryStore.h"
#include "util/StringCipher.h"

#include "contracts.h"

#include "core/Database.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Category = bench::EditorCategory;
constexpr const char* CipherKey = "editor-open-bench-cipher-key";
constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";

// Any message or question means the start went wrong: it is kept and the
// run fails.
class FailingPrompts : public IMainFormPrompts {
public:
    void ShowMessage(TMessageKind, const QString& text) override { failure = text; }
    TYesNoCancel AskYesNoCancel(const QString& text) override
    {
        failure = text;
        return TYesNoCancel::Cancel;
    }
    bool AskYesNo(const QString& text) override
    {
        failure = text;
        return false;
    }
    QString GetSaveFileName(const QString&, const QString&, const QString&) override { return {}; }
    QString GetOpenFileName(const QString&, const QString&, const QString&) override { return {}; }
    bool OpenUrl(const QUrl&) override { return false; }
    QString failure;
};

class FailingPrompter : public appdata::Prompter {
public:
    bool Question(const QString& text) override
    {
        failure = text;
        return false;
    }
    void Error(const QString& text) override { failure = text; }
    void Information(const QString&) override {}
    bool AbortRetry(const QString& text) override
    {
        failure = text;
        return false;
    }
    QString failure;
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One login of the editor, from the dialog's OK to the painted list.
struct Login {
    double ms = 0, cpuMs = 0, buildMs = 0;
    long faults = 0; // minor page faults over the login
    double systemMs = 0; // the kernel's part of cpuMs
    long warmedMb = 0;   // what the session set out to fault in ahead
};

double systemCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// ---- a run: one fresh editor process

struct RunSettings {
    QString url;
    QString dir; // the run's own folders
    int count = 0;
    int later = 0;
    int dialogMs = 0;
};

// Each size's user has settings of their own, kept from run to run as a
// user's are, the session before having ended in the category.
QString Registry(const RunSettings& run)
{
    const QString file = QDir(run.dir).filePath(QStringLiteral("registry-%1.ini").arg(run.count));
    TqlbSettings store;
    store.SetRootKey(file);
    store.SetKeyPath(ProgramRegistryKey());
    settings::Write(store, settings::LastCategory, Category);
    store.Save();
    return file;
}

// Tells a waiting perf to record (or to stop); see the top of the file.
void PerfControl(const char* command)
{
    const char* fifo = std::getenv("EDITOR_OPEN_BENCH_PERF_CONTROL");
    if (!fifo || !*fifo)
        return;
    if (FILE* control = std::fopen(fifo, "w")) {
        std::fprintf(control, "%s\n", command);
        std::fclose(control);
    }
}

bool LoginOnce(const RunSettings& run, int dialogMs, bool profiled, Login& out, std::string& why)
{
    const int manufacturer = run.count == 10000 ? bench::SmallManufacturer : bench::LargeManufacturer;
    const QString user = QString::fromStdString(bench::editingUserOf(manufacturer));
    auto prompts = std::make_shared<FailingPrompts>();
    auto prompter = std::make_shared<FailingPrompter>();
    TMainFormOptions options;
    options.data.parameters = QStringList{"/local", run.url};
    options.data.prompter = prompter;
    options.data.registryRoot = Registry(run);
    options.data.programFolder = QDir(run.dir).filePath(QStringLiteral("program")).toStdString() + "/";
    options.data.productionServerHost = "production.invalid";
    options.prompts = prompts;
    options.applicationGuid = ApplicationGuid;
    options.websiteUrl = QString();
    options.applicationSupportMail = QString();
    options.vehicleSupportMail = QString();
    Clock::time_point login;
    double loginCpu = 0;
    long loginFaults = 0;
    double loginSystem = 0;
    options.showLoginDialog = [&](TLoginLogic& logic) {
        // The dialog is open while the user types; the window's events go on.
        if (dialogMs > 0) {
            QEventLoop typing;
            QTimer::singleShot(dialogMs, &typing, &QEventLoop::quit);
            typing.exec();
        }
        if (profiled)
            PerfControl("enable");
        login = Clock::now();
        loginCpu = processCpuSeconds();
        loginFaults = minorFaults();
        loginSystem = systemCpuSeconds();
        TLoginField focus = TLoginField::None;
        return logic.Accept(user, QString::fromLatin1(ServerProcess::EditorPassword), false, focus);
    };

    {
        TqlbSettings store;
        store.SetRootKey(options.data.registryRoot);
        store.SetKeyPath(ProgramRegistryKey());
        out.warmedMb = settings::Read(store, settings::HeapMegabytes);
    }
    const auto build = Clock::now();
    auto form = std::make_unique<TMainForm>(options);
    if (!form->Started()) {
        why = "the editor did not start: " + (prompts->failure + prompter->failure).toStdString();
        return false;
    }
    form->resize(1100, 760);
    form->show();
    form->FormActivate();
    QApplication::processEvents();
    TGridView* view = form->Products().View();
    const QPixmap painted = view->viewport()->grab();
    const auto stop = Clock::now();
    const double stopCpu = processCpuSeconds();
    const long stopFaults = minorFaults();
    const double stopSystem = systemCpuSeconds();
    if (profiled)
        PerfControl("disable");

    if (form->Products().Count() != run.count || view->model()->rowCount() != run.count || painted.isNull()) {
        why = "the list is not shown whole";
        return false;
    }
    if (!prompts->failure.isEmpty() || !prompter->failure.isEmpty()) {
        why = (prompts->failure + prompter->failure).toStdString();
        return false;
    }
    out.ms = std::chrono::duration<double, std::milli>(stop - login).count();
    out.cpuMs = (stopCpu - loginCpu) * 1000;
    out.faults = stopFaults - loginFaults;
    out.systemMs = (stopSystem - loginSystem) * 1000;
    out.buildMs = std::chrono::duration<double, std::milli>(login - build).count() - dialogMs;
    form.reset();
    QApplication::processEvents();
    return true;
}

// Prints "first MS CPU BUILD" and a "later MS CPU" line per later login.
int RunChild(const RunSettings& run)
{
    QDir().mkpath(QDir(run.dir).filePath(QStringLiteral("data")));
    QDir().mkpath(QDir(run.dir).filePath(QStringLiteral("program")));
    qputenv("XDG_DATA_HOME", QDir(run.dir).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(run.dir).filePath(QStringLiteral("config")).toUtf8());
    SetStringCipherKey(CipherKey);
    session::SetEnvelopePassword(ServerProcess::EnvelopePassword);
    for (int i = 0; i <= run.later; ++i) {
        Login login;
        std::string why;
        // Only the first login waits at the dialog: the later ones show
        // what the process has warm.
        if (!LoginOnce(run, i == 0 ? run.dialogMs : 0, i == 0, login, why)) {
            std::fprintf(stderr, "editor_open_bench: %s\n", why.c_str());
            return 1;
        }
        if (i == 0)
            std::printf("first %.1f %.1f %.1f %ld %ld %.1f %ld\n", login.ms, login.cpuMs, login.buildMs, login.faults,
                        peakResidentMb(), login.systemMs, login.warmedMb);
        else
            std::printf("later %.1f %.1f\n", login.ms, login.cpuMs);
        std::fflush(stdout);
    }
    return 0;
}

// ---- the runs, alternating between the sizes

const char* serverProgram()
{
    const char* other = std::getenv("CATALOGUE_SERVER");
    return other && *other ? other : SERVER_EXECUTABLE;
}

// What the runs of one size measured, one entry per run.
struct Size {
    int count;
    double targetMs;
    int laterLogins;
    std::vector<Login> first;
    std::vector<double> laterMs, laterCpuMs;
    std::vector<long> peakMb;

    std::vector<double> Of(double Login::*field) const
    {
        std::vector<double> values;
        for (const Login& login : first)
            values.push_back(login.*field);
        return values;
    }
};

// One fresh process; false when it failed. The uncounted run's figures are
// read into a scratch copy.
bool RunOnce(const QString& program, const ServerProcess& server, const QString& dir, int dialogMs, Size& size)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--child"), QString::number(size.count),
                          QString::fromStdString(server.url()), dir, QString::number(size.laterLogins),
                          QString::number(dialogMs)});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    bool firstSeen = false;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "first" && f.size() == 8) {
            Login login;
            login.ms = f[1].toDouble();
            login.cpuMs = f[2].toDouble();
            login.buildMs = f[3].toDouble();
            login.faults = f[4].toLong();
            login.systemMs = f[6].toDouble();
            login.warmedMb = f[7].toLong();
            size.first.push_back(login);
            size.peakMb.push_back(f[5].toLong());
            firstSeen = true;
        } else if (f.value(0) == "later" && f.size() == 3) {
            size.laterMs.push_back(f[1].toDouble());
            size.laterCpuMs.push_back(f[2].toDouble());
        }
    }
    return firstSeen;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvantis (Draftwell Edition)"));
    QApplication::setOrganizationName(QStringLiteral("Quarnel, Inc."));
    const QStringList args = QApplication::arguments();

    if (args.value(1) == QLatin1String("--child") && args.size() == 7) {
        contracts::initialize();
        datatables::RegisterClientBusinessLogic();
        RunSettings run{args[3], args[4], args[2].toInt(), args[5].toInt(), args[6].toInt()};
        const int result = RunChild(run);
        contracts::finalize();
        return result;
    }

    int runs = 5;
    int dialogMs = 500;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--dialog-ms"))
            dialogMs = std::max(0, args[i + 1].toInt());
    }

    ServerProcess server{serverProgram()};
    {
        server::Database db((server.directory() / "catalogue.db").string());
        server::Transaction tx(db);
        bench::seedEditedManufacturers(db);
        tx.commit();
    }
    // Nothing the server read at start stays from before the seeding.
    server.restart();
    QTemporaryDir dir;

    // For a profiler: one run by hand, as
    //   editor_open_bench --child COUNT URL DIR LATER DIALOG_MS
    if (args.contains(QLatin1String("--serve"))) {
        std::printf("%s %s\n", server.url().c_str(), qPrintable(dir.path()));
        std::fflush(stdout);
        std::getchar();
        return 0;
    }

    std::vector<Size> sizes = {{10000, 250, 4, {}, {}, {}, {}}, {100000, 1200, 2, {}, {}, {}, {}}};
    std::printf("%d runs of each size, alternating, each a fresh editor process waiting %d ms at the login dialog,\n"
                "after one uncounted run of each that leaves the user's settings as a session before would\n",
                runs, dialogMs);
    for (int r = -1; r < runs; ++r) {
        for (Size& size : sizes) {
            Size scratch = size;
            if (!RunOnce(QApplication::applicationFilePath(), server, dir.path(), dialogMs, r < 0 ? scratch : size)) {
                std::fprintf(stderr, "editor_open_bench: the run of %d products failed\n", size.count);
                return 1;
            }
            if (r < 0)
                continue;
            const Login& login = size.first.back();
            std::printf("  %6d products: first login %7.1f ms (cpu %7.1f ms, of it kernel %6.1f ms; %6ld page faults; "
                        "warming %4ld MB ahead, peak %4ld MB)\n",
                        size.count, login.ms, login.cpuMs, login.systemMs, login.faults, login.warmedMb,
                        size.peakMb.back());
            std::fflush(stdout);
        }
    }
    bool met = true;
    std::printf("\n%-9s %10s %10s %10s %10s %10s %10s\n", "products", "first_ms", "first_cpu", "later_ms", "later_cpu",
                "build_ms", "target_ms");
    for (const Size& size : sizes) {
        const double first = median(size.Of(&Login::ms));
        std::printf("%-9d %10.1f %10.1f %10.1f %10.1f %10.1f %10.0f%s\n", size.count, first,
                    median(size.Of(&Login::cpuMs)), median(size.laterMs), median(size.laterCpuMs),
                    median(size.Of(&Login::buildMs)), size.targetMs, first <= size.targetMs ? "" : "  MISSED");
        met = met && first <= size.targetMs;
    }
    std::printf("(medians; first: the first login of each process, later: the logins after it)\n");
    return met ? 0 : 1;
}
