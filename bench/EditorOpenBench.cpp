// The editor's first open as users meet it, against the real server, for a
// manufacturer with 10,000 products and one with 100,000 (made for the run
// in the server's database, all in one category that the editor opens at
// start): the time from the login to the product list's viewport painted
// with the category's products, the first of them focused and its details
// shown. Every run is a fresh editor process of this program, and the
// first login of that process is timed, in four ways a user meets it:
//
//   fresh  a new installation: settings that hold only the category to
//          open; the login dialog, left with "Save password" ticked as it
//          comes;
//   same   the settings of a session of the same size before, the password
//          not saved: the dialog;
//   other  the settings of a session of the other size before, the
//          password not saved: the dialog;
//   auto   the password saved by the session before (the dialog's
//          default), of the same size: the editor logs in at start, with
//          no dialog.
//
// With the dialog, the login starts at its OK (the login logic's Accept, as
// the dialog calls it), after the user has typed for --dialog-ms (500 by
// default) with the window's events going on. Without it, the login starts
// with the first request the editor sends. The time to build the window up
// to there is reported apart ("build").
//
// Beside each login: the editor's processor time over it ("cpu", all its
// threads: the server shares the processors, and this is the part the
// editor's code decides), its page faults, its peak memory, and what it
// holds once idle with the list shown ("idle") and after the user has moved
// on to a category of three products ("small"), each after --idle-ms (3,000
// by default: past the 2 seconds after which the editor gives back what a
// list that went leaves); and, once a round, what a fresh editor holds
// showing those three products ("fresh small").
//
// Runs alternate between the sizes, five rounds by default (one uncounted
// round first leaves each kept settings file as a session before would).
// The medians are printed, and the program exits 1 when a target is missed:
// each way's first login at most 250 ms for 10,000 products and 1.2 s for
// 100,000, and an editor showing three products after the 100,000 at most
// 80 MB.
//
//   taskset -c 0,1 build/bin/editor_open_bench [--runs 5] [--dialog-ms 500] [--idle-ms 3000]
//
// --serve starts the server alone and prints its address and a folder, for
// a run by hand under a profiler:
//   editor_open_bench --child WAY COUNT URL DIR DIALOG_MS IDLE_MS
//
// The server runs from build/bin/catalogue-server, on the processors this
// program may use; CATALOGUE_SERVER names another server program to run
// (an older build).
//
// To profile the login alone, start perf disabled with a control FIFO and
// name it in EDITOR_OPEN_BENCH_PERF_CONTROL: each run enables perf for its
// login only.
//
//   mkfifo /tmp/ctl
//   EDITOR_OPEN_BENCH_PERF_CONTROL=/tmp/ctl perf record -D -1 --control fifo:/tmp/ctl -g
//     -o first.data -- build/bin/editor_open_bench --runs 1
#include "LargeCatalogue.h"
#include "ResidentMemory.h"
#include "ServerProcess.h"
#include "ServerExecutable.h"

#include "appdata/Prompter.h"
#include "common/GridView.h"
#include "main/MainForm.h"
#include "main/MainFormPrompts.h"
#include "main/ProductList.h"

#include "datatables/ClientBusinessLogic.h"
#include "login/LoginLogic.h"
#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/RegistryStore.h"
#include "util/StringCipher.h"

#include "contracts.h"

#include "core/Database.h"
#include "remoting/Envelope.h"
#include "remoting/SoapMessage.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* CipherKey = "editor-open-bench-cipher-key";
constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";
constexpr double SmallAfterLargeTargetMb = 80;

enum class Way { Fresh, Same, Other, Auto, FreshSmall };

const char* nameOf(Way way)
{
    switch (way) {
    case Way::Fresh: return "fresh";
    case Way::Same: return "same";
    case Way::Other: return "other";
    case Way::Auto: return "auto";
    case Way::FreshSmall: return "fresh-small";
    }
    return "";
}

std::optional<Way> wayNamed(const QString& name)
{
    for (Way way : {Way::Fresh, Way::Same, Way::Other, Way::Auto, Way::FreshSmall})
        if (name == QLatin1String(nameOf(way)))
            return way;
    return std::nullopt;
}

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

// A moment of the process: its clock, processor time and usage.
struct Mark {
    Clock::time_point time;
    double cpu = 0;
    rusage usage{};

    static Mark Now()
    {
        Mark mark;
        mark.time = Clock::now();
        mark.cpu = processCpuSeconds();
        getrusage(RUSAGE_SELF, &mark.usage);
        return mark;
    }
};

// The editor's envelope, marking when the first request is sealed: where a
// login without the dialog starts.
class NotingEnvelope : public remoting::AesEnvelope {
public:
    explicit NotingEnvelope(std::string_view password, std::optional<Mark>& firstSeal)
        : AesEnvelope(password), firstSeal_(firstSeal)
    {
    }
    std::vector<uint8_t> seal(std::span<const uint8_t> message) override
    {
        if (!firstSeal_)
            firstSeal_ = Mark::Now();
        return AesEnvelope::seal(message);
    }

private:
    std::optional<Mark>& firstSeal_;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double systemSeconds(const rusage& usage)
{
    return double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

// What the process holds now.
double residentMb()
{
    return double(residentBytes()) / (1024 * 1024);
}

// The window's events go on for ms, as while a user types or looks.
void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One login of the editor, to the painted list.
struct Login {
    double ms = 0, cpuMs = 0, buildMs = 0, systemMs = 0;
    double faults = 0;  // minor page faults over the login
    double peakMb = 0;  // the process's peak
    double idleMb = 0;  // held once idle with the list shown
    double smallMb = 0; // held once idle with the small category shown
};

// ---- a run: one fresh editor process

struct RunSettings {
    Way way = Way::Fresh;
    int count = 0;
    QString url;
    QString dir; // the folder of this way's settings and files
    int dialogMs = 0;
    int idleMs = 0;
};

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

bool RunLogin(const RunSettings& run, Login& out, std::string& why)
{
    const int manufacturer = run.count == 100000 ? bench::LargeManufacturer : bench::SmallManufacturer;
    const QString user = QString::fromStdString(bench::editingUserOf(manufacturer));
    const int category = run.way == Way::FreshSmall ? bench::SmallCategory : bench::EditorCategory;
    const int listed = run.way == Way::FreshSmall ? bench::SmallCategoryCount : run.count;
    const QString registry = QDir(run.dir).filePath(QStringLiteral("registry.ini"));
    {
        // The session before ended in the category (a fresh one was opened on it).
        TqlbSettings store;
        store.SetRootKey(registry);
        store.SetKeyPath(ProgramRegistryKey());
        settings::Write(store, settings::LastCategory, category);
        store.Save();
    }

    std::optional<Mark> firstSeal;
    session::TransportFactory transport(
        [] {
            auto message = std::make_unique<remoting::SoapMessage>();
            message->setSendUntyped(true);
            return std::unique_ptr<remoting::Message>(std::move(message));
        },
        [&firstSeal] {
            std::string password;
            session::GetEnvelopePassword(password);
            return std::make_shared<NotingEnvelope>(password, firstSeal);
        });

    auto prompts = std::make_shared<FailingPrompts>();
    auto prompter = std::make_shared<FailingPrompter>();
    TMainFormOptions options;
    options.data.parameters = QStringList{"/local", run.url};
    options.data.prompter = prompter;
    options.data.registryRoot = registry;
    options.data.programFolder = QDir(run.dir).filePath(QStringLiteral("program")).toStdString() + "/";
    options.data.productionServerHost = "production.invalid";
    options.data.transportFactory = &transport;
    options.prompts = prompts;
    options.applicationGuid = ApplicationGuid;
    options.websiteUrl = QString();
    options.applicationSupportMail = QString();
    options.vehicleSupportMail = QString();

    const bool dialog = run.way != Way::Auto;
    std::optional<Mark> accepted;
    bool dialogShown = false;
    options.showLoginDialog = [&](TLoginLogic& logic) {
        dialogShown = true;
        if (!dialog)
            return false;
        // The dialog is open while the user types; the window's events go on.
        if (run.dialogMs > 0)
            runEvents(run.dialogMs);
        PerfControl("enable");
        accepted = Mark::Now();
        TLoginField focus = TLoginField::None;
        // Only a new installation's dialog keeps the password, as it comes.
        return logic.Accept(user, QString::fromLatin1(ServerProcess::EditorPassword), run.way == Way::Fresh, focus);
    };
    if (!dialog)
        PerfControl("enable");

    const auto build = Clock::now();
    auto form = std::make_unique<TMainForm>(options);
    if (!form->Started()) {
        why = "the editor did not start: " + (prompts->failure + prompter->failure).toStdString();
        if (!dialog && dialogShown)
            why += " (the dialog asked, though the password was saved)";
        return false;
    }
    form->resize(1100, 760);
    form->show();
    form->FormActivate();
    QApplication::processEvents();
    TGridView* view = form->Products().View();
    const QPixmap painted = view->viewport()->grab();
    const Mark stop = Mark::Now();
    PerfControl("disable");

    if (dialog != dialogShown) {
        why = dialog ? "the editor logged in without the dialog" : "the dialog asked, though the password was saved";
        return false;
    }
    const std::optional<Mark> login = dialog ? accepted : firstSeal;
    if (!login) {
        why = "the login's start was not seen";
        return false;
    }
    if (form->Products().Count() != listed || view->model()->rowCount() != listed || painted.isNull()) {
        why = "the list is not shown whole";
        return false;
    }
    if (!prompts->failure.isEmpty() || !prompter->failure.isEmpty()) {
        why = (prompts->failure + prompter->failure).toStdString();
        return false;
    }
    out.ms = std::chrono::duration<double, std::milli>(stop.time - login->time).count();
    out.cpuMs = (stop.cpu - login->cpu) * 1000;
    out.systemMs = (systemSeconds(stop.usage) - systemSeconds(login->usage)) * 1000;
    out.faults = double(stop.usage.ru_minflt - login->usage.ru_minflt);
    // The window built up to the login; the dialog's wait is not in it.
    out.buildMs = std::chrono::duration<double, std::milli>(login->time - build).count() - (dialog ? run.dialogMs : 0);
    out.peakMb = double(stop.usage.ru_maxrss) / 1024;

    runEvents(run.idleMs);
    out.idleMb = residentMb();
    if (run.way != Way::FreshSmall) {
        // The user moves on to a category of three products.
        form->RunCommand([&form] { form->CategoryChosen(bench::SmallCategory); });
        if (form->Products().Count() != bench::SmallCategoryCount || !prompts->failure.isEmpty()) {
            why = "the small category was not shown: " + prompts->failure.toStdString();
            return false;
        }
        QApplication::processEvents();
        runEvents(run.idleMs);
        out.smallMb = residentMb();
    } else {
        out.smallMb = out.idleMb;
    }
    form.reset();
    QApplication::processEvents();
    return true;
}

int RunChild(const RunSettings& run)
{
    QDir().mkpath(QDir(run.dir).filePath(QStringLiteral("data")));
    QDir().mkpath(QDir(run.dir).filePath(QStringLiteral("program")));
    qputenv("XDG_DATA_HOME", QDir(run.dir).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(run.dir).filePath(QStringLiteral("config")).toUtf8());
    SetStringCipherKey(CipherKey);
    session::SetEnvelopePassword(ServerProcess::EnvelopePassword);
    Login login;
    std::string why;
    if (!RunLogin(run, login, why)) {
        std::fprintf(stderr, "editor_open_bench: %s %d: %s\n", nameOf(run.way), run.count, why.c_str());
        return 1;
    }
    std::printf("login %.1f %.1f %.1f %.1f %.0f %.1f %.1f %.1f\n", login.ms, login.cpuMs, login.buildMs,
                login.systemMs, login.faults, login.peakMb, login.idleMb, login.smallMb);
    std::fflush(stdout);
    return 0;
}

// ---- the runs, alternating between the sizes

// One fresh process; false when it failed.
bool RunOnce(const ServerProcess& server, const RunSettings& run, Login& out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QApplication::applicationFilePath(),
                {QStringLiteral("--child"), QString::fromLatin1(nameOf(run.way)), QString::number(run.count),
                 QString::fromStdString(server.url()), run.dir, QString::number(run.dialogMs),
                 QString::number(run.idleMs)});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "login" && f.size() == 9) {
            out = {f[1].toDouble(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble(),
                   f[5].toDouble(), f[6].toDouble(), f[7].toDouble(), f[8].toDouble()};
            return true;
        }
    }
    return false;
}

double targetMs(int count)
{
    return count == 100000 ? 1200 : 250;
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

    if (args.value(1) == QLatin1String("--child") && args.size() == 8 && wayNamed(args[2])) {
        contracts::initialize();
        datatables::RegisterClientBusinessLogic();
        RunSettings run{*wayNamed(args[2]), args[3].toInt(), args[4], args[5], args[6].toInt(), args[7].toInt()};
        const int result = RunChild(run);
        contracts::finalize();
        return result;
    }

    int runs = 5;
    int dialogMs = 500;
    int idleMs = 3000;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--dialog-ms"))
            dialogMs = std::max(0, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--idle-ms"))
            idleMs = std::max(0, args[i + 1].toInt());
    }

    ServerProcess server{bench::serverExecutable()};
    {
        server::Database db((server.directory() / "catalogue.db").string());
        server::Transaction tx(db);
        bench::seedEditedManufacturers(db);
        tx.commit();
    }
    // Nothing the server read at start stays from before the seeding.
    server.restart();
    QTemporaryDir dir;

    if (args.contains(QLatin1String("--serve"))) {
        std::printf("%s %s\n", server.url().c_str(), qPrintable(dir.path()));
        std::fflush(stdout);
        std::getchar();
        return 0;
    }

    const int counts[] = {10000, 100000};
    const Way ways[] = {Way::Fresh, Way::Same, Way::Other, Way::Auto};
    // Where each way keeps its settings from run to run: "other" one folder
    // for both sizes, which alternate; a fresh installation a new one each run.
    const auto folderOf = [&dir](Way way, int count, int round) {
        QString name;
        switch (way) {
        case Way::Fresh:
        case Way::FreshSmall: name = QStringLiteral("%1-%2-%3").arg(nameOf(way)).arg(count).arg(round + 1); break;
        case Way::Other: name = QStringLiteral("other"); break;
        default: name = QStringLiteral("%1-%2").arg(nameOf(way)).arg(count); break;
        }
        return QDir(dir.path()).filePath(name);
    };
    const auto runOne = [&](Way way, int count, int round, Login& login) {
        RunSettings run{way, count, QString::fromStdString(server.url()), folderOf(way, count, round), dialogMs, idleMs};
        if (round < 0 && way == Way::Auto)
            run.way = Way::Fresh; // the session before, which kept the password
        if (RunOnce(server, run, login))
            return true;
        std::fprintf(stderr, "editor_open_bench: the %s run of %d products failed\n", nameOf(way), count);
        return false;
    };

    // The session before each kept settings file's first counted run: the
    // same size for "same" and "auto", the larger for "other", whose first
    // counted run is of the smaller.
    {
        Login scratch;
        for (const int count : counts)
            if (!runOne(Way::Same, count, -1, scratch) || !runOne(Way::Auto, count, -1, scratch))
                return 1;
        if (!runOne(Way::Other, 100000, -1, scratch))
            return 1;
    }

    std::printf("%d rounds, each a fresh editor process per way and size, alternating sizes; the dialog waits "
                "%d ms, idle memory after %d ms\n",
                runs, dialogMs, idleMs);
    std::map<std::pair<int, Way>, std::vector<Login>> results;
    std::vector<Login> freshSmall;
    for (int round = 0; round < runs; ++round) {
        for (const Way way : ways) {
            for (const int count : counts) {
                Login login;
                if (!runOne(way, count, round, login))
                    return 1;
                results[{count, way}].push_back(login);
                std::printf("  %-6s %6d products: login %7.1f ms (cpu %7.1f, kernel %6.1f; %6.0f faults; build "
                            "%6.1f ms); peak %5.0f MB, idle %5.0f MB, small %5.0f MB\n",
                            nameOf(way), count, login.ms, login.cpuMs, login.systemMs, login.faults, login.buildMs,
                            login.peakMb, login.idleMb, login.smallMb);
                std::fflush(stdout);
            }
        }
        Login login;
        if (!runOne(Way::FreshSmall, 10000, round, login))
            return 1;
        freshSmall.push_back(login);
    }

    const auto medianOf = [](const std::vector<Login>& logins, double Login::*field) {
        std::vector<double> values;
        for (const Login& login : logins)
            values.push_back(login.*field);
        return median(values);
    };
    bool met = true;
    std::printf("\n%-9s %-6s %9s %9s %9s %9s %8s %8s %8s %9s\n", "products", "way", "login_ms", "cpu_ms", "faults",
                "build_ms", "peak_mb", "idle_mb", "small_mb", "target_ms");
    for (const int count : counts) {
        for (const Way way : ways) {
            const std::vector<Login>& logins = results[{count, way}];
            const double ms = medianOf(logins, &Login::ms);
            const double small = medianOf(logins, &Login::smallMb);
            const bool timeMet = ms <= targetMs(count);
            const bool memoryMet = count != 100000 || small <= SmallAfterLargeTargetMb;
            std::printf("%-9d %-6s %9.1f %9.1f %9.0f %9.1f %8.0f %8.0f %8.0f %9.0f%s%s\n", count, nameOf(way), ms,
                        medianOf(logins, &Login::cpuMs), medianOf(logins, &Login::faults),
                        medianOf(logins, &Login::buildMs), medianOf(logins, &Login::peakMb),
                        medianOf(logins, &Login::idleMb), small, targetMs(count), timeMet ? "" : "  MISSED time",
                        memoryMet ? "" : "  MISSED memory");
            met = met && timeMet && memoryMet;
        }
    }
    std::printf("a fresh editor showing %d products holds %.0f MB; after 100,000 products an editor showing them may "
                "hold at most %.0f MB\n",
                bench::SmallCategoryCount, medianOf(freshSmall, &Login::idleMb), SmallAfterLargeTargetMb);
    std::printf("(medians of %d fresh processes each)\n", runs);
    return met ? 0 : 1;
}
