// The update wizard and the weekly check against the real server: offers
// laid into its updates folder, the installer downloaded over HTTP with
// its signature, verified, and started only when the signature is good.
#include "Ed25519TestKeys.h"

#include "dialogs/UiTestSupport.h"

#include "update/DesktopAlert.h"
#include "update/UpdateCheck.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateLogic.h"
#include "update/UpdateSignature.h"
#include "update/UpdatesForm.h"

#include "controls/WebBrowserEx.h"
#include "settings/ProgramSettings.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>

using uitest::FakePrompts;

namespace {

// The name serves three places that must agree: the package written to the updates folder, the
// file line of latest.txt and, with .sig appended, the signature.
const char* const Package = "CatalogueEditorSetup-3.3.0.12.run";

// One server process and one key pair serve the whole suite, while the offer, the app and the key
// file are laid anew for each test. The wizard gets its surroundings from options(), whose
// callbacks record into started and mainWindowClosed, so a test sees what would have been launched
// without launching it.
class UpdatesOnServer : public testing::Test {
protected:
    // Runs once, before the first test of the suite. Whatever a test leaves on the shared server
    // has to be cleared in SetUp, not here.
    static void SetUpTestSuite()
    {
        server = new ServerProcess(SERVER_EXECUTABLE);
        keys = new testkeys::KeyPair(testkeys::generate());
    }
    // updates() and writeSignature's callers dereference these pointers, so they may be used only
    // between the two suite hooks.
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        delete keys;
        keys = nullptr;
    }

    // Besides the framework, the signature test calls this by hand for each of its cases, so it
    // must work on a used fixture as well. It does not touch prompts, started or mainWindowClosed.
    void SetUp() override
    {
        uitest::hook(*server, "/_test/reset");
        // An offer of an earlier test must not survive: a leftover latest.txt would be offered
        // again to a test that lays none.
        std::filesystem::remove_all(updates());
        std::filesystem::create_directories(updates());
        // On a repeated call the new app is built before the assignment destroys the old one, so
        // both exist for a moment.
        app = std::make_unique<uitest::ServerApp>(*server);
        keyFile = dir.filePath("editor.conf").toStdString();
        // The temporary stream closes at the end of the statement, so the key is on disk before a
        // form reads it. Writing the file again also restores the key after a case that emptied
        // it.
        std::ofstream(keyFile) << "update-public-key = " << keys->pub.toBase64().toStdString() << "\n";
    }
    // Ends the app while the members its callbacks may use still exist; left to the destructor,
    // prompts and started would go first.
    void TearDown() override { app.reset(); }

    static std::filesystem::path updates() { return server->directory() / "updates"; }

    // latest.txt offering `version`, the package and, when given, its notes
    // and its signature as that version.
    QByteArray offer(const std::string& version, const std::string& whatsNew = "", bool sign = true,
                     qsizetype size = 4096)
    {
        // The text is 26 bytes long, so a size below that would cut into it.
        QByteArray package("#!/bin/sh\necho installing\n");
        // The loop overshoots and truncate cuts back, so the package has exactly the size asked
        // for: 4096 by default, 200000 in the download test.
        while (package.size() < size)
            package += QByteArray("# filler line of the test installer ........................\n");
        package.truncate(size);
        // Binary mode and an explicit length keep the bytes on disk equal to the returned array,
        // which is what gets signed and compared.
        std::ofstream(updates() / Package, std::ios::binary).write(package.constData(), package.size());
        // This stream stays open until offer() returns; only then is latest.txt certain to be
        // complete.
        std::ofstream latest(updates() / "latest.txt");
        latest << "version = " << version << "\nfile = " << Package << "\n";
        if (!whatsNew.empty()) {
            latest << "whats-new = notes.html\n";
            std::ofstream(updates() / "notes.html") << whatsNew;
        }
        if (sign)
            writeSignature(package, version, *keys);
        return package;
    }
    // Writes over a signature already there. The tests use this to replace the good one from
    // offer() with one by another key or for another version.
    static void writeSignature(const QByteArray& package, const std::string& version, const testkeys::KeyPair& by)
    {
        // The version is parsed and turned back into text, so the signature covers the canonical
        // spelling and not the one the test happened to use. The result is dereferenced at once,
        // so pass only versions that parse.
        const QString canonical = updates::UpdateVersionText(*updates::ParseUpdateVersion(QString::fromStdString(version)));
        std::ofstream(updates() / (std::string(Package) + ".sig"))
            << testkeys::signatureFile(package, canonical.toLatin1().constData(), by).toStdString();
    }

    // The running program is 3.2.1 build 7 unless a test says otherwise. The callbacks hold this
    // fixture, so a form made with them must not outlive the test.
    TUpdatesFormOptions options(TProgramVersion version = {3, 2, 1, 7})
    {
        TUpdatesFormOptions o;
        o.Prompts = &prompts;
        // An empty pause lets the wizard go through its steps without waiting.
        o.Pause = [](int) {};
        // Captured by value, as the parameter is gone by the time the form asks.
        o.Version = [version] { return version; };
        o.KeyFile = keyFile;
        // Reports a successful start and only notes the path. The list tells both that a start was
        // asked for and with which file.
        o.StartSetup = [this](const QString& file) {
            started.push_back(file);
            return true;
        };
        o.CloseMainWindow = [this] { ++mainWindowClosed; };
        // Reads the member when called, so a test can change administrator until the form asks.
        o.IsAdministrator = [this] { return administrator; };
        return o;
    }

    // The local name is fixed, whatever the package is called on the server.
    QString setupFile() const { return app->data->GetCommonFolder() + "Updates/setup.run"; }

    // Next from Welcome runs the check.
    static void check(TUpdatesForm& form)
    {
        // A failed ASSERT leaves only this helper, not the test. That is why the callers check the
        // page again afterwards.
        ASSERT_EQ(form.ActivePage(), TUpdatesForm::WelcomeSheet);
        form.NextAction()->trigger();
    }

    // Next from "New Updates Available" downloads; returns once it ended.
    static void download(TUpdatesForm& form)
    {
        ASSERT_EQ(form.ActivePage(), TUpdatesForm::StartSheet);
        // The spy has to be connected before the trigger, or a Finished emitted during the trigger
        // would be missed.
        QSignalSpy done(&form.Downloader(), &TUpdateDownloader::Finished);
        form.NextAction()->trigger();
        // wait() counts only signals that come after it is called. If the download has ended
        // already, waiting would run into the 60 second limit and fail.
        if (done.isEmpty()) {
            ASSERT_TRUE(done.wait(60000));
        }
    }

    static ServerProcess* server;
    static testkeys::KeyPair* keys;
    QTemporaryDir dir;
    std::string keyFile;
    std::unique_ptr<uitest::ServerApp> app;
    FakePrompts prompts;
    // Grows over the whole test, also over repeated SetUp calls; an empty list after several cases
    // therefore speaks for all of them.
    std::vector<QString> started;
    int mainWindowClosed = 0;
    bool administrator = true;
};

ServerProcess* UpdatesOnServer::server = nullptr;
testkeys::KeyPair* UpdatesOnServer::keys = nullptr;

} // namespace

TEST_F(UpdatesOnServer, AnOlderOfferMeansNoUpdate)
{
    offer("3.1.9.99");
    TUpdatesForm form(*app->data, nullptr, options());
    EXPECT_EQ(form.windowTitle(), "Update Wizard");
    uitest::screenshot(form, "update-welcome");
    check(form);
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::FinishSheet);
    EXPECT_EQ(form.Label("FinishedLabel")->text(), updates::NoUpdatesText());
    EXPECT_EQ(form.NextAction()->text(), "Finish");
    EXPECT_FALSE(form.CancelAction()->isEnabled());
    // A check that finds nothing is still a check done, so its date is stored. 0.0 is the value
    // before the first one.
    EXPECT_NE(settings::Read(app->data->GetSettings(), settings::LastUpdateCheck), 0.0);
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrUpdateServices.CheckForUpdates"), 1u);
    uitest::screenshot(form, "update-no-updates");
    // Finish is also the way out when nothing was downloaded, and then it must not start a setup.
    form.NextAction()->trigger();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(started.empty());
}

TEST_F(UpdatesOnServer, TheBuildIsNotSent)
{
    // Offered 3.2.1 build 9 to a 3.2.1 build 7: only a request naming the
    // build would see it as newer.
    offer("3.2.1.9");
    TUpdatesForm form(*app->data, nullptr, options({3, 2, 1, 7}));
    check(form);
    // Without the builds both sides read 3.2.1, so the wizard passes the offer page by.
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::FinishSheet);
}

TEST_F(UpdatesOnServer, ANewerOfferShowsItsVersionAndNotes)
{
    offer("3.3.0.12", "<h3>Version 3.3.0</h3><ul><li>Faster reports</li><li>Signed updates</li></ul>");
    TUpdatesForm form(*app->data, nullptr, options());
    check(form);
    // The message of the first prompt explains a failure here; the empty check keeps shown[0] from
    // being read when there is none.
    ASSERT_EQ(form.ActivePage(), TUpdatesForm::StartSheet) << (prompts.shown.empty() ? "" : prompts.shown[0].text.toStdString());
    EXPECT_EQ(form.VersionText, "3.3.0");
    // The address is a path on the server, without a host.
    EXPECT_EQ(form.DownloadUrl, QString("/updates/") + Package);
    EXPECT_EQ(form.Label("UpdatesLabel")->text(), updates::UpdatesLabelText("3.3.0", true));
    EXPECT_FALSE(form.WhatsNewHolder(1)->isHidden());
    EXPECT_TRUE(form.WhatsNewBrowser(1)->toPlainText().contains("Faster reports"));
    EXPECT_TRUE(form.BackAction()->isEnabled());
    EXPECT_TRUE(form.NextAction()->isEnabled());
    uitest::screenshot(form, "update-available");

    // Back re-runs the check.
    form.BackAction()->trigger();
    // The page is the same as before Back, so only the second request counted below proves that
    // the check ran again.
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::StartSheet);
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrUpdateServices.CheckForUpdates"), 2u);
}

// latest.txt has no whats-new line here, so both browser holders stay hidden and the label takes
// its wording for an offer without notes. The version has three numbers only, which is accepted
// too.
TEST_F(UpdatesOnServer, AnOfferWithoutNotesHidesTheBrowsers)
{
    offer("4.0.0");
    TUpdatesForm form(*app->data, nullptr, options());
    check(form);
    ASSERT_EQ(form.ActivePage(), TUpdatesForm::StartSheet);
    EXPECT_TRUE(form.WhatsNewHolder(1)->isHidden());
    EXPECT_TRUE(form.WhatsNewHolder(2)->isHidden());
    EXPECT_EQ(form.Label("UpdatesLabel")->text(), updates::UpdatesLabelText("4.0.0", false));
}

TEST_F(UpdatesOnServer, ASignedDownloadIsVerifiedAndStartedOnFinish)
{
    const QByteArray package = offer("3.3.0.12", "<p>Notes</p>", true, 200000);
    TUpdatesForm form(*app->data, nullptr, options());
    check(form);
    download(form);
    ASSERT_EQ(form.ActivePage(), TUpdatesForm::FinishSheet)
        << (prompts.shown.empty() ? "" : prompts.shown[0].text.toStdString());
    // Checked before Finish: a good signature passes without any message.
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(form.SetupFile, setupFile());
    EXPECT_EQ(QFileInfo(setupFile()).size(), package.size());
    EXPECT_EQ(form.ProgressBar()->value(), form.ProgressBar()->maximum());
    // The bar counts in bytes, so for this package its maximum is 200000.
    EXPECT_EQ(form.ProgressBar()->maximum(), package.size());
    EXPECT_EQ(form.Label("FinishedLabel")->text(), updates::DownloadedText());
    EXPECT_FALSE(form.CancelAction()->isEnabled()) << "the last page is left by Finish or the close box";
    // isVisibleTo tells whether the button would show along with the form, so the answer does not
    // depend on the form being on screen.
    EXPECT_FALSE(form.UACFinishButton()->isVisibleTo(&form));
    uitest::screenshot(form, "update-finished");

    form.NextAction()->trigger();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], setupFile());
    // A file fresh from a download normally lacks the execute permission, so the wizard has to set
    // it before the start.
    EXPECT_TRUE(QFileInfo(setupFile()).isExecutable());
    EXPECT_EQ(mainWindowClosed, 1);
}

TEST_F(UpdatesOnServer, AUserWithoutAdministratorRightsSeesTheShieldedFinish)
{
    offer("3.3.0.12");
    // Has to be set before the form asks for it; the fixture's default is an administrator.
    administrator = false;
    TUpdatesForm form(*app->data, nullptr, options());
    check(form);
    download(form);
    ASSERT_EQ(form.ActivePage(), TUpdatesForm::FinishSheet);
    EXPECT_TRUE(form.UACFinishButton()->isVisibleTo(&form));
    // Only one of the two Finish buttons may show, the shielded one taking the place of Next.
    EXPECT_FALSE(form.NextButton()->isVisibleTo(&form));
    EXPECT_EQ(form.UACFinishButton()->text(), "Finish");
}

// Each case lays a good offer, spoils one thing about it and then walks the whole wizard. All must
// end alike: an error, no file left, and a Finish that starts nothing.
TEST_F(UpdatesOnServer, ADownloadWithoutAValidSignatureIsDeletedAndNeverStarted)
{
    const struct {
        const char* what;
        // Gets the exact bytes offer() wrote and runs after it, so it can sign them again or
        // change them.
        std::function<void(const QByteArray& package)> spoil;
    } cases[] = {
        {"no signature", [](const QByteArray&) { std::filesystem::remove(updates() / (std::string(Package) + ".sig")); }},
        {"a signature by another key",
         [](const QByteArray& package) { writeSignature(package, "3.3.0.12", testkeys::generate()); }},
        // A genuine installer of an older version, offered as the newer one.
        {"an older version signed", [](const QByteArray& package) { writeSignature(package, "3.2.0", *keys); }},
        {"the running version signed", [](const QByteArray& package) { writeSignature(package, "3.2.1.7", *keys); }},
        {"a package changed after signing",
         [](const QByteArray& package) {
             QByteArray changed = package;
             // Byte 20 lies within the word "installing". One byte differs and the length stays
             // the same, so a check of the size alone would not notice.
             changed[20] = '!';
             std::ofstream(updates() / Package, std::ios::binary).write(changed.constData(), changed.size());
         }},
        {"no public key configured", [this](const QByteArray&) { std::ofstream(keyFile) << "# nothing\n"; }},
    };
    for (const auto& c : cases) {
        // Gives each case a fresh folder, app and key file, so one spoiled thing does not carry
        // over into the next case.
        SetUp();
        // SetUp leaves the prompts alone, and an error from the case before would satisfy the
        // check for this one.
        prompts.shown.clear();
        c.spoil(offer("3.3.0.12"));
        TUpdatesForm form(*app->data, nullptr, options());
        check(form);
        download(form);
        // A bad signature leads on to the last page, unlike a failed transfer, which stays on the
        // downloading page.
        EXPECT_EQ(form.ActivePage(), TUpdatesForm::FinishSheet) << c.what;
        ASSERT_TRUE(prompts.showed(TMessageKind::Error)) << c.what;
        EXPECT_TRUE(prompts.shown.back().text.contains("failed verification")) << c.what;
        EXPECT_TRUE(form.SetupFile.isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(setupFile())) << c.what;
        EXPECT_EQ(form.Label("FinishedLabel")->text(), updates::VerificationFailedText()) << c.what;
        if (std::string(c.what) == "no signature")
            uitest::screenshot(form, "update-verification-failed");
        // Finish is pressed all the same, since the wizard itself must refuse to start anything.
        form.NextAction()->trigger();
        EXPECT_TRUE(started.empty()) << c.what;
        EXPECT_EQ(mainWindowClosed, 0) << c.what;
    }
}

// The signature was good when the download ended, so only a second verification at Finish can find
// the change.
TEST_F(UpdatesOnServer, AFileChangedAfterTheDownloadIsCaughtBeforeItRuns)
{
    offer("3.3.0.12");
    TUpdatesForm form(*app->data, nullptr, options());
    check(form);
    download(form);
    ASSERT_EQ(form.SetupFile, setupFile());
    {
        // The inner block closes the file, and so flushes the added text, before Finish reads it.
        QFile file(setupFile());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("rm -rf ~\n");
    }
    form.NextAction()->trigger();
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(QFileInfo::exists(setupFile()));
    EXPECT_TRUE(prompts.showed(TMessageKind::Error));
}

TEST_F(UpdatesOnServer, AFailedDownloadLeavesNoFileAndCanBeTriedAgain)
{
    const QByteArray package = offer("3.3.0.12");
    TUpdatesForm form(*app->data, nullptr, options());
    check(form);
    // Removed between the check and the download: the offer stands, as latest.txt is still there,
    // but fetching the package gives a 404.
    std::filesystem::remove(updates() / Package);
    download(form);
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::DownloadingSheet);
    // Nothing was downloaded, so there is nothing to go on to; Back and Cancel are the ways left.
    EXPECT_FALSE(form.NextAction()->isEnabled());
    EXPECT_TRUE(form.BackAction()->isEnabled());
    EXPECT_TRUE(form.CancelAction()->isEnabled());
    ASSERT_TRUE(prompts.showed(TMessageKind::Error));
    EXPECT_TRUE(prompts.shown[0].text.contains("404"));
    EXPECT_FALSE(QFileInfo::exists(setupFile()));
    EXPECT_TRUE(form.SetupFile.isEmpty());

    // Back to the offer, and the download again.
    std::ofstream(updates() / Package, std::ios::binary).write(package.constData(), package.size());
    // Leads to the offer page, which download() insists on before it presses Next.
    form.BackAction()->trigger();
    download(form);
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::FinishSheet);
    EXPECT_EQ(form.SetupFile, setupFile());
}

TEST_F(UpdatesOnServer, AnUpdateLargerThanTheSettingAllowsIsNotDownloaded)
{
    // 2 * 1024 * 1024 + 10 is 2097162 bytes, about twice the one megabyte (1048576 bytes) allowed
    // below.
    offer("3.3.0.12", "", true, 2 * 1024 * 1024 + 10);
    settings::Write(app->data->GetSettings(), settings::MaxUpdateDownloadMegabytes, 1);
    TUpdatesForm form(*app->data, nullptr, options());
    check(form);
    download(form);
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::DownloadingSheet);
    ASSERT_TRUE(prompts.showed(TMessageKind::Error));
    EXPECT_TRUE(prompts.shown[0].text.contains("more than the 1048576 bytes an update may have"))
        << prompts.shown[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(setupFile()));

    // Within the default, the same update comes down.
    settings::Write(app->data->GetSettings(), settings::MaxUpdateDownloadMegabytes, 0);
    form.BackAction()->trigger();
    download(form);
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::FinishSheet);
}

TEST_F(UpdatesOnServer, CancelDuringTheDownloadAsksAndYesEndsIt)
{
    // 24 megabytes keep the transfer going long enough for a progress signal to arrive, and Cancel
    // to be pressed, before it ends.
    offer("3.3.0.12", "", true, 24 * 1024 * 1024);
    // No comes first, so the second pass begins with a complete setup file left from the first.
    // Its check that no file exists therefore covers that old one too.
    for (const bool yes : {false, true}) {
        prompts.answers = {yes};
        prompts.questions.clear();
        prompts.shown.clear();
        TUpdatesForm form(*app->data, nullptr, options());
        check(form);
        bool asked = false;
        QObject::connect(&form.Downloader(), &TUpdateDownloader::Work, &form, [&] {
            // Work comes many times during a transfer, but the question is wanted once. The flag
            // is set before the trigger, so a signal arriving while the question is open does not
            // ask again.
            if (asked)
                return;
            asked = true;
            EXPECT_TRUE(form.CancelAction()->isEnabled());
            form.CancelAction()->trigger();
        });
        // Finished has to come after a cancel too, or this would wait out its time limit.
        download(form);
        ASSERT_EQ(prompts.questions.size(), 1u);
        EXPECT_EQ(prompts.questions[0], updates::CancelQuestion);
        if (yes) {
            EXPECT_EQ(form.result(), QDialog::Rejected);
            EXPECT_TRUE(form.Downloader().Cancelled());
            EXPECT_FALSE(QFileInfo::exists(setupFile()));
            EXPECT_NE(form.ActivePage(), TUpdatesForm::FinishSheet);
            // The user's own cancel is no failed transfer.
            EXPECT_TRUE(prompts.shown.empty()) << (prompts.shown.empty() ? "" : prompts.shown[0].text.toStdString());
        } else {
            EXPECT_EQ(form.ActivePage(), TUpdatesForm::FinishSheet) << "No lets the download go on";
            EXPECT_EQ(form.SetupFile, setupFile());
        }
    }
}

TEST_F(UpdatesOnServer, AFailedCheckIsShownAndCanBeTriedAgainOrCancelled)
{
    offer("3.3.0");
    // The named operation fails from here on, until the hook is called with an empty name.
    uitest::hook(*server, "/_test/fail", "CheckForUpdates");
    TUpdatesForm form(*app->data, nullptr, options());
    check(form);
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::CheckingSheet);
    EXPECT_TRUE(prompts.showed(TMessageKind::Error));
    EXPECT_FALSE(form.NextAction()->isEnabled());
    EXPECT_TRUE(form.CancelAction()->isEnabled());
    EXPECT_TRUE(form.BackAction()->isEnabled());
    // A failed check leaves the date alone, so the weekly check is not put off by it.
    EXPECT_EQ(settings::Read(app->data->GetSettings(), settings::LastUpdateCheck), 0.0);
    uitest::screenshot(form, "update-check-failed");

    // Back to Welcome, and Next checks again.
    uitest::hook(*server, "/_test/fail", "");
    // From a failed check Back leads to Welcome, whereas from the offer it runs the check again.
    form.BackAction()->trigger();
    ASSERT_EQ(form.ActivePage(), TUpdatesForm::WelcomeSheet);
    check(form);
    EXPECT_EQ(form.ActivePage(), TUpdatesForm::StartSheet);

    // Or Cancel, after the question.
    uitest::hook(*server, "/_test/fail", "CheckForUpdates");
    TUpdatesForm second(*app->data, nullptr, options());
    check(second);
    prompts.answers = {true};
    prompts.questions.clear();
    second.CancelAction()->trigger();
    EXPECT_EQ(second.result(), QDialog::Rejected);
    EXPECT_EQ(prompts.questions.size(), 1u);
}

// ---- the weekly check

TEST_F(UpdatesOnServer, TheWeeklyCheckRunsOnlyWhenDue)
{
    offer("3.3.0.12", "<p>New</p>");
    // A fixed time lets the stored date be compared exactly and the limit be tested to the hour.
    const QDateTime now(QDate(2009, 6, 10), QTime(12, 0));
    const struct {
        const char* what;
        double last;
        bool asks;
    } cases[] = {
        {"6 days 23 hours ago", updates::LocalDays(now.addSecs(-(6 * 86400 + 23 * 3600))), false},
        {"7 days ago", updates::LocalDays(now.addDays(-7)), true},
        {"never", 0, true},
    };
    for (const auto& c : cases) {
        // Clears the recorded calls, so the count below belongs to this case alone.
        uitest::hook(*server, "/_test/reset");
        settings::Write(app->data->GetSettings(), settings::LastUpdateCheck, c.last);
        TUpdateCheck::Options o;
        o.Now = [now] { return now; };
        o.Version = [] { return TProgramVersion{3, 2, 1, 0}; };
        TUpdateCheck weekly(*app->data, nullptr, o);
        weekly.CheckForUpdatesWhenDue();
        EXPECT_EQ(uitest::count(uitest::calls(*server), "zrUpdateServices.CheckForUpdates"), c.asks ? 1u : 0u) << c.what;
        EXPECT_EQ(weekly.AlertShown(), c.asks) << c.what;
        if (c.asks) {
            EXPECT_EQ(settings::Read(app->data->GetSettings(), settings::LastUpdateCheck), updates::LocalDays(now));
            EXPECT_EQ(weekly.DesktopAlert().Caption(), "Updates Available");
            EXPECT_EQ(weekly.DesktopAlert().Text(),
                      "New updates are available for Corvantis (Draftwell Edition). Click here to see what's new and "
                      "download updates.");
            EXPECT_EQ(weekly.UpdateVersionText, "3.3.0");
            uitest::screenshot(weekly.DesktopAlert(), "update-alert");
        }
    }
}

TEST_F(UpdatesOnServer, NoUpdateWritesTheDateAndShowsNoAlert)
{
    offer("1.0.0");
    TUpdateCheck::Options o;
    // No clock is given, so the stored date can only be compared with zero and not with an exact
    // value.
    o.Version = [] { return TProgramVersion{3, 2, 1, 0}; };
    TUpdateCheck weekly(*app->data, nullptr, o);
    weekly.CheckForUpdatesWhenDue();
    EXPECT_FALSE(weekly.AlertShown());
    EXPECT_NE(settings::Read(app->data->GetSettings(), settings::LastUpdateCheck), 0.0);
}

TEST_F(UpdatesOnServer, AFailingWeeklyCheckIsQuietAndTriedAgainNextTime)
{
    uitest::hook(*server, "/_test/fail", "CheckForUpdates");
    TUpdateCheck weekly(*app->data, nullptr);
    // The two entry points differ in what they do with a failure: this one swallows it, the next
    // passes it on. The second call reaches the server again because the first stored no date.
    EXPECT_NO_THROW(weekly.CheckForUpdatesWhenDue());
    EXPECT_THROW(weekly.CheckForUpdatesIfDue(), std::exception);
    EXPECT_EQ(settings::Read(app->data->GetSettings(), settings::LastUpdateCheck), 0.0);
    EXPECT_FALSE(weekly.AlertShown());
}

TEST_F(UpdatesOnServer, TheAlertOpensTheWizardOnTheOfferAndThenForgetsIt)
{
    offer("3.3.0.12", "<p>Notes</p>");
    TUpdateCheck::Options o;
    o.Version = [] { return TProgramVersion{3, 2, 1, 0}; };
    QString openedOn;
    // No page has this value, so it would show that the wizard was not opened.
    int page = -1;
    o.OpenWizard = [&](TUpdateCheck& check) {
        TUpdatesForm form(*app->data, nullptr, options());
        // Takes the offer the weekly check found and goes straight to its page, without asking the
        // server. The values are used inside the callback, as the check clears them afterwards.
        form.ShowAvailableUpdate(check.UpdateVersionText, check.UpdateDownloadUrl, check.UpdateWhatsNew);
        openedOn = form.Label("UpdatesLabel")->text();
        page = form.ActivePage();
    };
    TUpdateCheck weekly(*app->data, nullptr, o);
    ASSERT_TRUE(weekly.QueryUpdateServer());
    // Drops the request just made, so that one sent by the wizard would stand out in the count.
    uitest::hook(*server, "/_test/reset");
    // The signal is handled before emit returns, so page and openedOn are set on the next line.
    emit weekly.DesktopAlert().Clicked();
    EXPECT_EQ(page, TUpdatesForm::StartSheet);
    EXPECT_EQ(openedOn, updates::UpdatesLabelText("3.3.0", true));
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrUpdateServices.CheckForUpdates"), 0u) << "no second check";
    EXPECT_TRUE(weekly.UpdateDownloadUrl.isEmpty());
    EXPECT_TRUE(weekly.UpdateVersionText.isEmpty());
    EXPECT_TRUE(weekly.UpdateWhatsNew.isEmpty());
}
