// The editor's start against the real server, for a manufacturer with
// 10,000 products and one with 100,000 (made for the run in the server's
// database, all in one category that the editor opens at start): the time
// from the login (the login logic's Accept, as the login dialog's OK calls
// it, then the session manager's login and the rest of the start) to the
// product list's viewport painted with the category's products, the first
// of them focused and its details shown. The window is built, shown and
// activated as the program does it, offscreen; building it up to the login
// dialog is not timed ("build_ms" reports it). The server shares the
// processors, so the editor's own processor time over the same span is
// reported too ("editor_cpu_ms", all its threads): the part of the time
// that the editor's code decides.
//
//   taskset -c 0,1 build/bin/editor_open_bench --benchmark_repetitions=5
//
// The server runs from build/bin/catalogue-server, on the processors this
// program may use; CATALOGUE_SERVER names another server program to run
// (an older build).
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
#include "util/StringFuncs.h"

#include "contracts.h"

#include "core/Database.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Category = bench::EditorCategory;
using bench::LargeManufacturer;
using bench::SmallManufacturer;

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

const char* serverProgram()
{
    const char* other = std::getenv("CATALOGUE_SERVER");
    return other && *other ? other : SERVER_EXECUTABLE;
}

// The server with the demo catalogue and two large manufacturers, each with
// a company and an editing user who has the demo editor's password.
struct Fixture {
    ServerProcess server{serverProgram()};
    QTemporaryDir dir;

    Fixture()
    {
        {
            server::Database db((server.directory() / "catalogue.db").string());
            server::Transaction tx(db);
            bench::seedEditedManufacturers(db);
            tx.commit();
        }
        // Nothing the server read at start stays from before the seeding.
        server.restart();
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        QDir().mkpath(dir.filePath("data"));
        QDir().mkpath(dir.filePath("program"));
        SetStringCipherKey("editor-open-bench-cipher-key");
        session::SetEnvelopePassword(ServerProcess::EnvelopePassword);
    }

    // Each user's own settings, as after a session that ended in the category.
    QString Registry(int manufacturer) const
    {
        const QString file = dir.filePath(QStringLiteral("registry-%1.ini").arg(manufacturer));
        TqlbSettings store;
        store.SetRootKey(file);
        store.SetKeyPath(ProgramRegistryKey());
        settings::Write(store, settings::LastCategory, Category);
        store.Save();
        return file;
    }
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_LoginToPaintedList(benchmark::State& state)
{
    Fixture& f = fixture();
    const int count = int(state.range(0));
    const int manufacturer = count == 10000 ? SmallManufacturer : LargeManufacturer;
    const QString user = QString::fromStdString(bench::editingUserOf(manufacturer));
    double buildSeconds = 0, cpuSeconds = 0;
    static std::string why;
    for (auto _ : state) {
        auto prompts = std::make_shared<FailingPrompts>();
        auto prompter = std::make_shared<FailingPrompter>();
        TMainFormOptions options;
        options.data.parameters = QStringList{"/local", QString::fromStdString(f.server.url())};
        options.data.prompter = prompter;
        options.data.registryRoot = f.Registry(manufacturer);
        options.data.programFolder = f.dir.filePath("program").toStdString() + "/";
        options.data.productionServerHost = "production.invalid";
        options.prompts = prompts;
        options.applicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";
        options.websiteUrl = QString();
        options.applicationSupportMail = QString();
        options.vehicleSupportMail = QString();
        Clock::time_point login;
        double loginCpu = 0;
        options.showLoginDialog = [&](TLoginLogic& logic) {
            login = Clock::now();
            loginCpu = processCpuSeconds();
            TLoginField focus = TLoginField::None;
            return logic.Accept(user, QString::fromLatin1(ServerProcess::EditorPassword), false, focus);
        };

        const auto build = Clock::now();
        auto form = std::make_unique<TMainForm>(options);
        if (!form->Started()) {
            why = "the editor did not start: " + (prompts->failure + prompter->failure).toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
        form->resize(1100, 760);
        form->show();
        form->FormActivate();
        QApplication::processEvents();
        TGridView* view = form->Products().View();
        const QPixmap painted = view->viewport()->grab();
        const auto stop = Clock::now();
        const double stopCpu = processCpuSeconds();

        if (form->Products().Count() != count || view->model()->rowCount() != count || painted.isNull()) {
            state.SkipWithError("the list is not shown whole");
            break;
        }
        if (!prompts->failure.isEmpty() || !prompter->failure.isEmpty()) {
            why = (prompts->failure + prompter->failure).toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(stop - login).count());
        buildSeconds += std::chrono::duration<double>(login - build).count();
        cpuSeconds += stopCpu - loginCpu;
        form.reset();
        QApplication::processEvents();
    }
    if (state.iterations() > 0) {
        state.counters["build_ms"] = buildSeconds * 1000 / double(state.iterations());
        state.counters["editor_cpu_ms"] = cpuSeconds * 1000 / double(state.iterations());
    }
}

} // namespace

BENCHMARK(BM_LoginToPaintedList)->Arg(10000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginToPaintedList)->Arg(100000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvantis (Draftwell Edition)"));
    QApplication::setOrganizationName(QStringLiteral("Quarnel, Inc."));
    contracts::initialize();
    datatables::RegisterClientBusinessLogic();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    contracts::finalize();
    return 0;
}
