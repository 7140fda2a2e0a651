// The main window against the real server and its demo catalogue: the
// start with its login, the category tree and the product list, the
// commands that only change state, the enabled states, the look and the
// settings and layouts written at shutdown. The login dialog is answered
// through the login logic, as the user would answer it.
#include "FullDisk.h"
#include "MainFormTestSupport.h"
#include "ServerProcess.h"
#include "WindowAtServer.h"
#include "../../core/appdata/WorkbookTestReader.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"
#include "common/MainWindowAccess.h"
#include "common/ProgramIcon.h"
#include "main/DetailGrid.h"
#include "main/CategoryBrowser.h"
#include "main/ProductList.h"
#include "main/SpellChecker.h"
#include "main/CategoryPopupEdit.h"
#include "main/CategoryTreeModel.h"
#include "main/MainForm.h"
#include "main/ProductEditor.h"
#include "main/ProductListModel.h"
#include "main/VehicleListModel.h"
#include "main/VehiclePane.h"
#include "pickers/ProductListFrame.h"
#include "wizards/AccessoryWizard.h"
#include "dialogs/ManufacturerForm.h"

#include "login/LoginLogic.h"
#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "settings/ProgramSettings.h"
#include "util/RegistryStore.h"
#include "util/StringCipher.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Envelope.h"
#include "remoting/SoapMessage.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QtTest/QTest>

#include <httplib.h>

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

// Readable failures: PrintTo(QString) comes with the workbook reader.
namespace {

constexpr const char* TestGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";
constexpr const char* CipherKey = "main-window-test-cipher-key";
// A day in no season, so that no seasonal skin is applied.
const QDate Today(2024, 5, 15);

// Answers the window's questions and dialogs; records what it showed.
class FakePrompts : public IMainFormPrompts {
public:
    // One message as the window asked for it; the kind tells an error from mere information.
    struct Shown {
        TMessageKind kind;
        QString text;
    };
    // Recorded before the event loop runs, so that a message brought on by the events of that run
    // comes after this one in the list.
    void ShowMessage(TMessageKind kind, const QString& text) override
    {
        messages.push_back({kind, text});
        // A message box runs the event loop until it is closed.
        if (spinOnMessage)
            QApplication::processEvents();
    }
    // Takes the scripted answers from the front, one for each question. With none left it says
    // Cancel, the answer that commits to nothing, so a question the test did not foresee does no
    // damage. The text is kept in either case.
    TYesNoCancel AskYesNoCancel(const QString& text) override
    {
        questions.push_back(text);
        if (answers.empty())
            return TYesNoCancel::Cancel;
        const TYesNoCancel answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Unscripted, unlike the three-way question: the text is kept and the answer is no.
    bool AskYesNo(const QString& text) override
    {
        questions.push_back(text);
        return false;
    }
    // Keeps what the window proposed and answers with saveFileName. Left empty, that is a dialog
    // the user cancelled.
    QString GetSaveFileName(const QString&, const QString& filter, const QString& proposed) override
    {
        proposedFile = proposed;
        saveFilter = filter;
        return saveFileName;
    }
    QString GetOpenFileName(const QString&, const QString&, const QString&) override { return {}; }
    // The address is kept whether or not the opening succeeds. With openSucceeds set to false this
    // plays a computer that has no program for it.
    bool OpenUrl(const QUrl& url) override
    {
        opened.push_back(url);
        return openSucceeds;
    }
    // The texts without their kinds, for tests that ask whether a message was among those shown,
    // wherever it came.
    QStringList MessageTexts() const
    {
        QStringList texts;
        for (const Shown& shown : messages)
            texts.append(shown.text);
        return texts;
    }

    std::vector<Shown> messages;
    // Off by default; a test sets it to have queued events delivered while a message is still up.
    bool spinOnMessage = false;
    std::vector<QString> questions;
    std::deque<TYesNoCancel> answers;
    QString saveFileName;
    QString proposedFile;
    QString saveFilter;
    std::vector<QUrl> opened;
    bool openSucceeds = true;
};

// The connection check's box: Abort, always.
class AbortingPrompter : public appdata::Prompter {
public:
    bool Question(const QString&) override { return false; }
    void Error(const QString& text) override { errors.append(text); }
    void Information(const QString&) override {}
    // False is the Abort button, so a failed connection check ends at once instead of trying again
    // and again.
    bool AbortRetry(const QString&) override { return false; }
    QStringList errors;
};

// The window with a scripted answer to "may the product be left?", so
// that the commands' handling of a refusal can be seen without a detail
// pane that has unsaved changes.
class TestMainForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    // Counts the question before answering it, scripted or not, so that tests can compare the
    // count around a command. The scripted answers are used up one by one; with none left the real
    // window decides.
    bool MayLeaveProduct() override
    {
        ++asked;
        if (answers.empty())
            return TMainForm::MayLeaveProduct();
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    int asked = 0;
    // Each entry answers one question, so a command that asks twice after {false} meets the real
    // method the second time.
    std::deque<bool> answers;

    // With fakeWizards, the wizards' runs without their windows: each asks
    // for the refresh a run that changed products asks for, while it runs.
    void OpenWizardForm() override { fakeWizards ? Run("association") : TMainForm::OpenWizardForm(); }
    void OpenImportForm() override { fakeWizards ? Run("import") : TMainForm::OpenImportForm(); }
    void OpenExportForm() override { fakeWizards ? void(opened.append("export")) : TMainForm::OpenExportForm(); }
    void OpenCatalogWizardForm() override { fakeWizards ? Run("catalog") : TMainForm::OpenCatalogWizardForm(); }
    void OpenAccessoryWizardForm() override
    {
        fakeWizards ? Run("accessory") : TMainForm::OpenAccessoryWizardForm();
    }
    // Notes the wizard and how many questions had been asked by then, and triggers the refresh
    // from inside the run. Comparing the note with the count afterwards shows whether that refresh
    // asked another question.
    void Run(const QString& wizard)
    {
        opened.append(wizard);
        askedAtOpen.append(asked);
        RefreshAction()->trigger();
    }
    bool fakeWizards = false;
    QStringList opened;
    // Runs parallel to opened for the wizards that go through Run; the export adds to opened
    // alone.
    QList<int> askedAtOpen;
};

// A test follows one path: Seed writes the settings, Start or StartAndActivate builds the window
// from Options, the helpers act as the user would, and form.reset() shuts the window down so that
// the Stored functions can read what it wrote. The fakes and counters belong to the fixture and
// outlive the window.
class MainFormTest : public WindowSuiteAtServer {
protected:
    MainFormTest() : WindowSuiteAtServer(CipherKey) {}

    void TearDown() override
    {
        // The window goes before the base fixture tears down, since its shutdown still writes
        // settings and layouts into the temporary folder.
        form.reset();
        WindowSuiteAtServer::TearDown();
    }

    // One file plays the registry for Seed, for the window through its options, and for the Stored
    // functions.
    QString Registry() const { return dir.filePath("registry.ini"); }
    // Where the layout files of a run are looked for afterwards. It has to match the folder the
    // program itself uses below the data directory, letter for letter, or the checks for missing
    // files would pass for the wrong reason.
    QString DataFolder() const { return dir.filePath("data") + "/Quarnel, Inc./Corvantis (Draftwell Edition)/"; }

    // Built anew for each start, so a test may change its copy before making the window. The fakes
    // are shared with the fixture, and the lambdas read today and acceptLogin when they are
    // called, not when the options are made.
    TMainFormOptions Options(const QString& user = "editor", const QString& password = ServerProcess::EditorPassword)
    {
        TMainFormOptions options;
        options.data.parameters = QStringList{"/local", QString::fromStdString(server->url())};
        options.data.transportFactory = &factory;
        options.data.prompter = prompter;
        options.data.registryRoot = Registry();
        options.data.programFolder = dir.filePath("program").toStdString() + "/";
        options.data.productionServerHost = "production.invalid";
        options.prompts = prompts;
        options.applicationGuid = TestGuid;
        options.today = [this] { return today; };
        options.websiteUrl = QString("https://www.example.com/");
        options.applicationSupportMail = QString("support@example.com");
        options.vehicleSupportMail = QString("vehicles@example.com");
        // Counted before acceptLogin is looked at, so a cancelled dialog counts as well. The false
        // passed to Accept leaves the password unsaved.
        options.showLoginDialog = [this, user, password](TLoginLogic& logic) {
            ++loginDialogs;
            if (!acceptLogin)
                return false;
            TLoginField focus = TLoginField::None;
            return logic.Accept(user, password, false, focus);
        };
        return options;
    }

    // A test that starts a second time resets form first. The assignment destroys the old window
    // only after the new one is built, so without the reset the old shutdown would write its
    // settings after the new window had read them.
    TestMainForm& Start(const QString& user = "editor", const QString& password = ServerProcess::EditorPassword)
    {
        form = std::make_unique<TestMainForm>(Options(user, password));
        return *form;
    }

    // Started, shown and activated: the categories and the last category's
    // products are loaded.
    TestMainForm& StartAndActivate(const QString& user = "editor",
                                   const QString& password = ServerProcess::EditorPassword)
    {
        Start(user, password);
        EXPECT_TRUE(form->Started());
        form->resize(1100, 760);
        form->show();
        // Called directly instead of waiting for the desktop to activate the window. An activation
        // that comes from show() as well does no harm, since only the first one loads.
        form->FormActivate();
        QApplication::processEvents();
        // Brings the enabled states of the actions up to date, because tests read them right after
        // the start.
        form->UpdateActions();
        return *form;
    }

    // Writes into the registry file under the program's key. It belongs before a start or after a
    // form.reset(): a window that is open writes its own values over these at its shutdown.
    void Seed(const std::function<void(TqlbSettings&)>& write)
    {
        TqlbSettings store;
        store.SetRootKey(Registry());
        store.SetKeyPath(ProgramRegistryKey());
        write(store);
        store.Save();
    }

    // Starts in category 3 logged in as `first`; every later login dialog
    // logs in as `second`. `logins` counts the dialogs.
    int logins = 0;
    void StartAsThenAs(const char* first, const char* firstPassword, const char* second, const char* secondPassword,
                       QSize size = QSize())
    {
        // Category 3 lists products for the editor, which gives the tests something that must be
        // gone after the change of user.
        Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
        TMainFormOptions options = Options();
        // Copies the names and passwords but reaches logins through this, so the count outlives
        // the call. The first dialog sees 0 and logs in as first; the second sees 1 and, like
        // those after it, logs in as second.
        options.showLoginDialog = [=, this](TLoginLogic& logic) {
            const bool isFirst = logins++ == 0;
            TLoginField focus = TLoginField::None;
            return logic.Accept(isFirst ? first : second, isFirst ? firstPassword : secondPassword, false, focus);
        };
        form = std::make_unique<TestMainForm>(options);
        // A failed ASSERT leaves only this helper and not the test, so the callers ask
        // HasFatalFailure before they go on.
        ASSERT_TRUE(form->Started());
        if (size.isValid())
            form->resize(size);
        form->show();
        form->FormActivate();
        QApplication::processEvents();
    }

    // What the registry file holds now.
    std::unique_ptr<TqlbSettings> Stored()
    {
        // A new store each time, so the value comes from the file and not from what an earlier
        // store had read.
        auto store = std::make_unique<TqlbSettings>();
        store->SetRootKey(Registry());
        return store;
    }
    // The fallback is what an absent value gives. Passing one that differs from the expected value
    // makes a setting that was not written fail the check.
    bool StoredBoolean(const char* name, bool fallback)
    {
        auto store = Stored();
        store->SetKeyPath(ProgramRegistryKey());
        const bool value = store->ReadBoolean(name, fallback);
        store->SetKeyPath(QString()); // read only: nothing is written back
        return value;
    }
    qint32 StoredInteger(const char* name, qint32 fallback)
    {
        auto store = Stored();
        store->SetKeyPath(ProgramRegistryKey());
        const qint32 value = store->ReadInteger(name, fallback);
        store->SetKeyPath(QString());
        return value;
    }
    QString StoredString(const char* name, const QString& fallback)
    {
        auto store = Stored();
        store->SetKeyPath(ProgramRegistryKey());
        const QString value = store->ReadString(name, fallback);
        store->SetKeyPath(QString());
        return value;
    }

    // Finds a part of the window by type and object name. A missing one is reported with its name,
    // but null is still returned and the test goes on, so after a renaming this message is the one
    // to look for first.
    template <class T>
    T* Child(const char* name) const
    {
        T* child = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QAction* Action(const char* name) const { return Child<QAction>(name); }
    TGridView* ProductView() const { return Child<TGridView>("ProductView"); }

    // Part numbers of the listed products, in the grid's order.
    QStringList ListedPartNumbers() const
    {
        QStringList parts;
        QAbstractItemModel* model = ProductView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            parts.append(model->index(row, TProductListModel::PartNumberColumn).data().toString());
        return parts;
    }
    // Read from the part-number column of the current row, whichever cell of it is current. With
    // no current row the result is empty.
    QString FocusedPartNumber() const
    {
        const QModelIndex current = ProductView()->currentIndex();
        return current.isValid() ? current.siblingAtColumn(TProductListModel::PartNumberColumn).data().toString()
                                 : QString();
    }

    // The user picks a category in the "Look in:" pop-up.
    void ChooseCategory(int categoryId)
    {
        TCategoryPopupEdit* popup = Child<TCategoryPopupEdit>("CategoryPopupEdit");
        popup->ShowPopup();
        // Gives the opened pop-up its layout, without which the tree has no rows in place to be
        // clicked.
        QApplication::processEvents();
        QTreeView* tree = form->Categories().Tree();
        // The row is found by id, not by caption. A category missing from the tree ends the helper
        // here instead of sending a click nowhere.
        const QModelIndex node = form->Categories().Model()->FindCategory(categoryId);
        ASSERT_TRUE(node.isValid()) << categoryId;
        // scrollTo also opens the branches above the node. Only then does visualRect give a place
        // inside the viewport that a click can hit.
        tree->scrollTo(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(node).center());
        QApplication::processEvents();
        form->UpdateActions();
    }

    // The user clicks the product row with that part number.
    void ClickProduct(const QString& partNumber)
    {
        ClickProductRow(*form, partNumber);
    }

    // Does nothing unless UI_SCREENSHOT_DIR names a folder, so ordinary runs write no pictures.
    void Screenshot(const QString& name)
    {
        const QByteArray folder = qgetenv("UI_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        form->show();
        QApplication::processEvents();
        form->grab().save(QString::fromUtf8(folder) + "/" + name);
    }

    session::TransportFactory factory{NewSoapMessage, SharedEnvelope};
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::shared_ptr<AbortingPrompter> prompter = std::make_shared<AbortingPrompter>();
    // Read through the options' lambda by each window; a test changes it between starts to move
    // into a season or out of it.
    QDate today = Today;
    // Set to false, it makes the login dialog one that the user cancelled.
    bool acceptLogin = true;
    int loginDialogs = 0;
    std::unique_ptr<TestMainForm> form;
};

// ---- Start

TEST_F(MainFormTest, StartLogsInAndListsTheLastCategory)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    Start();
    ASSERT_TRUE(form->Started());
    EXPECT_EQ(loginDialogs, 1);
    // MainForm() is the program-wide access to the main window and must give this one while it
    // lives. Later tests check that it is null once the window is gone.
    EXPECT_EQ(MainForm(), form.get());
    EXPECT_EQ(form->windowTitle(), "Corvantis (Draftwell Edition)");
    EXPECT_EQ(Child<QLabel>("UserPanel")->text(), "Northwind Audio");
    EXPECT_EQ(Action("AboutAction")->text(), "&About Corvantis Draftwell");
    EXPECT_EQ(Action("WebsiteAction")->text(), "Quarnel, Inc. Online");
    // Nothing is loaded before the first activation.
    EXPECT_EQ(ProductView()->model()->rowCount(), 0);

    form->resize(1100, 760);
    // Activated without show(), so what is loaded from here on hangs on the activation alone.
    form->FormActivate();
    QApplication::processEvents();

    TCategoryTreeModel* tree = form->Categories().Model();
    const QModelIndex root = tree->RootIndex();
    EXPECT_EQ(root.data().toString(), "My Products");
    QStringList topLevel;
    for (int row = 0; row < tree->rowCount(root); ++row)
        topLevel.append(tree->index(row, 0, root).data().toString());
    EXPECT_EQ(topLevel, QStringList({"Audio", "Installation", "Security", "Marine", "Uncategorized"}));
    // The check tree holds the same categories without the root.
    EXPECT_EQ(form->Editor().CategoryCheckModel()->rowCount(), topLevel.size());
    EXPECT_EQ(form->Editor().CategoryCheckModel()->index(0, 0).data().toString(), "Audio");

    EXPECT_EQ(form->CurrentCategoryId(), 3);
    EXPECT_EQ(form->Categories().SelectedCategoryId(), 3);
    EXPECT_EQ(Child<TCategoryPopupEdit>("CategoryPopupEdit")->Text(), "Coaxial");
    const QStringList parts = ListedPartNumbers();
    // Some of the category's products, not all, so the demo catalogue can gain others without
    // breaking the test.
    for (const char* part : {"00123", "NW-525C", "NW-69C", "NW-4C"})
        EXPECT_TRUE(parts.contains(part)) << part;
    EXPECT_FALSE(parts.contains("CS-T25")) << "only the session manufacturer's products";
    EXPECT_EQ(form->StatusText(0), QString("%1 Product(s)").arg(parts.size()));
    // Sorted by part number, the first row focused and shown.
    QStringList sorted = parts;
    // The list is compared with a sorted copy of itself, so the order is checked without naming
    // every product.
    sorted.sort(Qt::CaseInsensitive);
    EXPECT_EQ(parts, sorted);
    EXPECT_EQ(FocusedPartNumber(), parts.first());
    EXPECT_EQ(form->StatusText(1), parts.first());
    ASSERT_NE(form->Editor().Product(), nullptr);
    // The focus has reached the details: the product loaded there is the one the window calls
    // current.
    EXPECT_EQ(form->CurrentProductId(), form->Editor().Product()->ProductID());
    // The history holds category ids as text and ends with the category on show.
    EXPECT_EQ(form->Categories().History().Entries(), QStringList({"3"}));

    Screenshot("main-window-coaxial.png");
    Child<QTabWidget>("PageControl")->setCurrentIndex(1);
    Screenshot("main-window-vehicles-tab.png");
}

// With nothing stored the window stands on the root of the tree, which counts as category -1 and
// lists no products. New Product needs a real category and Up needs a parent, so both are off,
// while Refresh stays on.
TEST_F(MainFormTest, AFirstStartShowsMyProductsEmpty)
{
    StartAndActivate();
    EXPECT_EQ(form->CurrentCategoryId(), -1);
    EXPECT_EQ(form->Categories().SelectedNode(), form->Categories().Model()->RootIndex());
    EXPECT_EQ(ProductView()->model()->rowCount(), 0);
    EXPECT_FALSE(Action("NewProductAction")->isEnabled());
    EXPECT_FALSE(Action("DeleteProductAction")->isEnabled());
    EXPECT_FALSE(Action("CategoryUpAction")->isEnabled());
    EXPECT_FALSE(Action("CategoryBackAction")->isEnabled());
    EXPECT_TRUE(Action("RefreshAction")->isEnabled());
}

// The stored id is looked for in the tree the server sent. 9999 is not there, so the window stays
// on the root, id -1, with an empty list instead of failing.
TEST_F(MainFormTest, AStoredCategoryThatIsGoneLeavesMyProducts)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 9999); });
    StartAndActivate();
    EXPECT_EQ(form->CurrentCategoryId(), -1);
    EXPECT_EQ(ProductView()->model()->rowCount(), 0);
}

// Category 3 is fetched once and the tree once. A later activation, as when the user comes back
// from another program, must leave both counts at 1.
TEST_F(MainFormTest, TheFirstActivationRunsOnce)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    EXPECT_EQ(Calls("GetManufacturerProducts8"), 1);
    form->FormActivate();
    QApplication::processEvents();
    EXPECT_EQ(Calls("GetManufacturerProducts8"), 1);
    EXPECT_EQ(Calls("GetProductCategories"), 1);
}

// Three settings are stored by hand and must read the same after a start whose login was
// cancelled. The window has not taken them over by then, so a shutdown that wrote its state as
// usual would replace them.
TEST_F(MainFormTest, ACancelledLoginLeavesTheStoredSettingsAlone)
{
    Seed([](TqlbSettings& s) {
        settings::Write(s, settings::StatusBar, false);
        s.WriteInteger(settings::ProductHeight, 200);
        settings::Write(s, settings::InterfaceSkin, "Pumpkin");
    });
    acceptLogin = false;
    Start();
    EXPECT_FALSE(form->Started());
    EXPECT_EQ(loginDialogs, 1);
    form.reset();
    EXPECT_FALSE(StoredBoolean("StatusBar", true));
    EXPECT_EQ(StoredInteger("ProductHeight", 0), 200);
    EXPECT_EQ(StoredString("InterfaceSkin", ""), "Pumpkin");
    // An ordinary shutdown writes the revision and the layout files, so their absence shows that
    // this part of it was left out.
    EXPECT_TRUE(StoredString("ToolbarRevision", "").isEmpty());
    EXPECT_FALSE(QFile::exists(DataFolder() + "ToolBars.dat"));
    EXPECT_FALSE(QFile::exists(DataFolder() + "ProductView.dat"));
    EXPECT_EQ(MainForm(), nullptr);
}

// The connection check comes before the login, so a user is not asked for a password that no
// server could take. The count of 0 dialogs shows the order.
TEST_F(MainFormTest, AFailedConnectionCheckEndsBeforeTheLogin)
{
    TMainFormOptions options = Options();
    // Nothing listens there; the check is answered with Abort.
    options.data.parameters = QStringList{"/local", "http://127.0.0.1:1/BIN"};
    form = std::make_unique<TestMainForm>(options);
    EXPECT_FALSE(form->Started());
    EXPECT_EQ(loginDialogs, 0);
}

// ---- Categories and products

TEST_F(MainFormTest, BackReturnsThroughTheVisitedCategories)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    // Made after the start, so the first showing of category 3 is not among the signals: choosing
    // 4 and 7 and then going back twice gives 4, 7, 4, 3.
    QSignalSpy shown(&form->Categories(), &TCategoryBrowser::CurrentCategoryChanged);
    ChooseCategory(4);
    ChooseCategory(7);
    EXPECT_FALSE(Child<TCategoryPopupEdit>("CategoryPopupEdit")->PopupVisible()) << "a choice closes the pop-up";
    EXPECT_EQ(form->CurrentCategoryId(), 7);
    EXPECT_EQ(form->Categories().History().Entries(), QStringList({"3", "4", "7"}));
    EXPECT_TRUE(Action("CategoryBackAction")->isEnabled());

    // Back drops the last entry and shows the one before it. From 3, 4, 7 the history becomes 3, 4
    // with category 4 on show, then 3 alone, where nothing is left to go back to and the command
    // is off.
    Action("CategoryBackAction")->trigger();
    form->UpdateActions();
    EXPECT_EQ(form->CurrentCategoryId(), 4);
    EXPECT_EQ(form->Categories().History().Entries(), QStringList({"3", "4"}));
    EXPECT_EQ(Child<TCategoryPopupEdit>("CategoryPopupEdit")->Text(), "Component");

    Action("CategoryBackAction")->trigger();
    form->UpdateActions();
    EXPECT_EQ(form->CurrentCategoryId(), 3);
    EXPECT_FALSE(Action("CategoryBackAction")->isEnabled());
    QList<int> shownIds;
    for (const QList<QVariant>& call : shown)
        shownIds.append(call.at(0).toInt());
    EXPECT_EQ(shownIds, QList<int>({4, 7, 4, 3})) << "the browser says each category shown, by id";
    // The shutdown stores the category on show. The fallback -5 stands for no category, so a value
    // that was not written would be noticed.
    form.reset();
    EXPECT_EQ(StoredInteger("LastCategory", -5), 3);
}

// Moving through the "Look in:" tree with the keys and closing it with Esc
// chooses nothing: the box, Up and Refresh still go by the listed category.
TEST_F(MainFormTest, LookInClosedWithoutAChoiceKeepsTheListedCategory)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 5); });
    StartAndActivate();
    ASSERT_EQ(form->CurrentCategoryId(), 5);
    const QStringList listed = ListedPartNumbers();
    TCategoryPopupEdit* popup = Child<TCategoryPopupEdit>("CategoryPopupEdit");
    popup->ShowPopup();
    QApplication::processEvents();
    QTreeView* tree = form->Categories().Tree();
    // The keys move the tree's selection and nothing else. The assertion after them makes sure
    // that it has really left category 5, since otherwise the checks below would pass without
    // testing anything.
    QTest::keyClick(tree, Qt::Key_Up);
    QTest::keyClick(tree, Qt::Key_Up);
    ASSERT_NE(form->Categories().SelectedCategoryId(), 5) << "the keys moved the selection";
    QTest::keyClick(tree, Qt::Key_Escape);
    QApplication::processEvents();
    form->UpdateActions();
    ASSERT_FALSE(popup->PopupVisible());

    EXPECT_EQ(form->CurrentCategoryId(), 5);
    EXPECT_EQ(form->Categories().SelectedCategoryId(), 5);
    EXPECT_EQ(popup->Text(), "Subwoofers");
    // Were Refresh to go by a selection left behind in the tree, it would list the category the
    // keys had reached.
    Action("RefreshAction")->trigger();
    EXPECT_EQ(form->CurrentCategoryId(), 5);
    EXPECT_EQ(ListedPartNumbers(), listed);
}

// A keyboard user reaches "Look in:" with Tab, opens it with F4 and
// chooses with the arrows and Enter.
TEST_F(MainFormTest, LookInIsReachedWithTabAndChosenFromTheKeyboard)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 5); });
    StartAndActivate();
    form->show();
    QApplication::setActiveWindow(form.get());
    // The walk starts from the product list. The window was made active first because Qt gives the
    // key focus only within an active window.
    ProductView()->setFocus();
    QApplication::processEvents();
    QWidget* lookIn = Child<QLineEdit>("CategoryPopupText");
    bool reached = false;
    // Each Tab goes to whatever widget has the focus by then. Forty steps bound the loop, so a tab
    // order that leaves the box out ends in the assertion below and not in an endless run.
    for (int i = 0; i < 40 && !reached; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QApplication::processEvents();
        reached = QApplication::focusWidget() == lookIn;
    }
    ASSERT_TRUE(reached) << "Tab never came to Look in";

    TCategoryPopupEdit* popup = Child<TCategoryPopupEdit>("CategoryPopupEdit");
    QTest::keyClick(lookIn, Qt::Key_F4);
    QApplication::processEvents();
    ASSERT_TRUE(popup->PopupVisible());
    QTreeView* tree = form->Categories().Tree();
    QTest::keyClick(tree, Qt::Key_Up);
    // Read before Enter closes the pop-up, to be compared with the category listed afterwards.
    const int chosen = form->Categories().SelectedCategoryId();
    ASSERT_NE(chosen, 5);
    QTest::keyClick(tree, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(popup->PopupVisible());
    EXPECT_EQ(form->CurrentCategoryId(), chosen);
}

// The spies are made after the start, so they hold only what the click and the category change
// bring. A click moves the focus but not the count. A new category brings exactly one count
// signal, and its last focus signal names the product that ends up current.
TEST_F(MainFormTest, TheProductListSaysByIdWhichProductIsFocusedAndHowManyAreListed)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    TProductList& list = form->Products();
    QSignalSpy focused(&list, &TProductList::CurrentProductChanged);
    QSignalSpy counted(&list, &TProductList::CountChanged);

    ClickProduct("NW-69C");
    ASSERT_FALSE(focused.isEmpty());
    EXPECT_EQ(focused.last().at(0).toInt(), form->CurrentProductId());
    EXPECT_EQ(form->StatusText(1), "NW-69C");
    EXPECT_TRUE(counted.isEmpty()) << "a click changes no count";

    ChooseCategory(4);
    ASSERT_EQ(counted.count(), 1);
    EXPECT_EQ(counted.last().at(0).toInt(), ProductView()->model()->rowCount());
    EXPECT_EQ(form->StatusText(0), QString("%1 Product(s)").arg(counted.last().at(0).toInt()));
    EXPECT_EQ(focused.last().at(0).toInt(), form->CurrentProductId());
}

// In the demo tree category 3 lies under 2, 2 under 1 and 1 under the root. Each step goes up one
// level, and New Product stays on until the root, id -1, is reached.
TEST_F(MainFormTest, UpClimbsToMyProducts)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    const struct {
        int expected;
        bool newEnabled;
    } steps[] = {{2, true}, {1, true}, {-1, false}};
    for (const auto& step : steps) {
        ASSERT_TRUE(Action("CategoryUpAction")->isEnabled());
        Action("CategoryUpAction")->trigger();
        form->UpdateActions();
        EXPECT_EQ(form->CurrentCategoryId(), step.expected);
        EXPECT_EQ(Action("NewProductAction")->isEnabled(), step.newEnabled);
    }
    EXPECT_EQ(ProductView()->model()->rowCount(), 0);
    EXPECT_FALSE(Action("CategoryUpAction")->isEnabled());
    EXPECT_TRUE(form->StatusText(0).isEmpty());
    form.reset();
    // The root is stored as -1 like any other category, and the fallback 0 tells it from a value
    // that was not written.
    EXPECT_EQ(StoredInteger("LastCategory", 0), -1);
}

TEST_F(MainFormTest, TheCurrentCategoryAgainLoadsNothingWhileRefreshReloads)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    // NW-69C is not the first row, so a reload that simply focused the first product would be
    // caught further down.
    ClickProduct("NW-69C");
    EXPECT_EQ(FocusedPartNumber(), "NW-69C");
    // Sets the server's call counts back to zero, so that the calls of the start do not count
    // below.
    Hook("/_test/reset");

    // Picking the category already on show is no change: no call goes out and the history gets no
    // second 3.
    ChooseCategory(3);
    EXPECT_EQ(Calls("GetManufacturerProducts8"), 0);
    EXPECT_EQ(form->Categories().History().Entries(), QStringList({"3"}));

    Action("RefreshAction")->trigger();
    EXPECT_EQ(Calls("GetManufacturerProducts8"), 1);
    EXPECT_EQ(FocusedPartNumber(), "NW-69C") << "the focused product stays focused";
    EXPECT_EQ(form->Categories().History().Entries(), QStringList({"3"}));
    // -1 means that no product is still waiting to be focused once the reload is done.
    EXPECT_EQ(form->PendingFocusProductId(), -1);
}

// Goes through the IMainWindow interface that MainForm() hands out: the same category, the window
// itself as parent for pop-ups, and a refresh action that reaches the server. After the window is
// destroyed the access gives null and not a pointer to what is gone.
TEST_F(MainFormTest, RefreshThroughTheMainWindowInterface)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    Hook("/_test/reset");
    IMainWindow* main = MainForm();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->CurrentCategoryId(), 3);
    EXPECT_EQ(main->PopupParent(), form.get());
    main->RefreshAction()->trigger();
    EXPECT_EQ(Calls("GetManufacturerProducts8"), 1);
    form.reset();
    EXPECT_EQ(MainForm(), nullptr);
}

TEST_F(MainFormTest, AWizardThatChangedProductsHasTheListReloadedOnceItCloses)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    Hook("/_test/reset");
    int reloadsDuringTheWizard = -1;
    bool finished = false;
    // The accessory wizard, driven as a user would once it is open.
    QTimer poll;
    poll.setInterval(20);
    // Triggering the action runs the wizard modally and does not return until it closes. The steps
    // are therefore driven from a timer, which fires inside the wizard's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* wizard = qobject_cast<TAccessoryWizardForm*>(QApplication::activeModalWidget());
        if (!wizard || !wizard->isVisible())
            return;
        // Stopped before anything else, since a step that runs the event loop could otherwise
        // start the whole drive again.
        poll.stop();
        zrProduct5Array products, accessories;
        products.Add(form->Data()->FindProductByPartNumber("NW-SUB10"));
        accessories.Add(form->Data()->FindProductByPartNumber("NW-AK8"));
        // Next leads through the pages in order: past the first one, past the products, past the
        // accessories, and then from one more page into the run.
        wizard->NextAction()->trigger();
        wizard->ProductList()->AddProducts(products);
        wizard->NextAction()->trigger();
        wizard->AccessoryList()->AddProducts(accessories);
        wizard->NextAction()->trigger();
        wizard->NextAction()->trigger(); // the run
        finished = wizard->ActivePage() == wizard->FinishSheet();
        // Taken after the run but before Finish closes the wizard. 0 here and 1 after the action
        // has returned show that the reload waits for the closing. The start value -1 would give
        // away a drive that did not run.
        reloadsDuringTheWizard = Calls("GetManufacturerProducts8");
        wizard->NextAction()->trigger(); // Finish
    });
    poll.start();
    Action("AccessoryWizardAction")->trigger();
    QApplication::processEvents();

    EXPECT_TRUE(finished);
    EXPECT_EQ(reloadsDuringTheWizard, 0);
    EXPECT_EQ(Calls("GetManufacturerProducts8"), 1);
}

// Refresh and Up both have to fetch products, and the server is told to fail that call. Nothing on
// show may be given up before the new list has arrived, so list, focus, details, category, tree
// selection and history must all be as before.
TEST_F(MainFormTest, AFailedLoadIsShownAndTheWindowKeepsWhatItShowed)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    const QStringList listed = ListedPartNumbers();
    const QString focused = FocusedPartNumber();
    const zrProduct13* shown = form->Editor().Product();
    ASSERT_NE(shown, nullptr);
    const QStringList history = form->Categories().History().Entries();
    // The failure stays in force until the reset below, so both commands of the loop meet it.
    Hook("/_test/fail", "GetManufacturerProducts8");
    for (const char* name : {"RefreshAction", "CategoryUpAction"}) {
        SCOPED_TRACE(name);
        // Cleared for each command, so that the error found next belongs to this one.
        prompts->messages.clear();
        Action(name)->trigger();
        ASSERT_FALSE(prompts->messages.empty());
        EXPECT_EQ(prompts->messages.back().kind, TMessageKind::Error);
        EXPECT_EQ(ListedPartNumbers(), listed);
        EXPECT_EQ(FocusedPartNumber(), focused);
        // Compares pointers: the details must still hold the same object, not an equal one put in
        // its place.
        EXPECT_EQ(form->Editor().Product(), shown);
        EXPECT_EQ(form->CurrentCategoryId(), 3);
        EXPECT_EQ(form->Categories().SelectedCategoryId(), 3);
        EXPECT_EQ(form->Categories().History().Entries(), history);
        EXPECT_EQ(form->PendingFocusProductId(), -1);
    }
    Hook("/_test/reset");
    Action("RefreshAction")->trigger();
    EXPECT_EQ(ListedPartNumbers(), listed);
}

// The list's focus has moved to the clicked product: the details of the
// product shown before must not stay as if they were the clicked one's.
TEST_F(MainFormTest, AProductThatCannotBeLoadedLeavesNoOtherProductInTheDetails)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    ASSERT_NE(form->Editor().Product(), nullptr);
    // Either call can fail while a product is being loaded. The click has moved the list's focus
    // by then, so the details are emptied rather than left with the former product, and Save is
    // off as there is nothing to save.
    const struct {
        const char* failing;
        const char* clicked;
    } cases[] = {{"GetProduct2", "NW-69C"}, {"GetProductWires", "NW-525C"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        Hook("/_test/fail", c.failing);
        prompts->messages.clear();
        ClickProduct(c.clicked);
        ASSERT_FALSE(prompts->messages.empty());
        EXPECT_EQ(prompts->messages.back().kind, TMessageKind::Error);
        EXPECT_EQ(FocusedPartNumber(), c.clicked);
        EXPECT_EQ(form->Editor().Product(), nullptr);
        EXPECT_EQ(form->StatusText(1), "");
        EXPECT_FALSE(Action("SaveAction")->isEnabled());
    }
    // Once the server answers again, Refresh shows the focused product.
    Hook("/_test/reset");
    Action("RefreshAction")->trigger();
    ASSERT_NE(form->Editor().Product(), nullptr);
    EXPECT_EQ(form->Editor().Product()->PartNumber(), "NW-525C");
    EXPECT_EQ(form->StatusText(1), "NW-525C");
}

// The question whether the product may be left comes first, so a no must stop a command before it
// touches the window or the server. The way through 4 and back to 3 gives Back somewhere to go, as
// a disabled command would ask nothing.
TEST_F(MainFormTest, ARefusedSaveQuestionKeepsCategoryHistoryAndFocus)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    ChooseCategory(4);
    ChooseCategory(3);
    const QStringList history = form->Categories().History().Entries();
    const QString focused = FocusedPartNumber();
    Hook("/_test/reset");
    QSignalSpy shown(&form->Categories(), &TCategoryBrowser::CurrentCategoryChanged);

    for (const char* name : {"CategoryBackAction", "CategoryUpAction", "RefreshAction"}) {
        // One refusal is laid out for each command, and the count must rise by exactly one. A
        // second question would go past the script to the real window and show in the count.
        form->answers = {false};
        const int asked = form->asked;
        Action(name)->trigger();
        EXPECT_EQ(form->asked, asked + 1) << name;
        EXPECT_EQ(form->CurrentCategoryId(), 3) << name;
        EXPECT_EQ(form->Categories().History().Entries(), history) << name;
    }
    form->answers = {false};
    // A click in the tree selects category 7. After the refusal the selection has to be on 3 again
    // together with the list, or the tree and the window would speak of different categories.
    ChooseCategory(7);
    EXPECT_EQ(form->CurrentCategoryId(), 3);
    EXPECT_EQ(form->Categories().SelectedCategoryId(), 3);
    EXPECT_EQ(shown.count(), 0) << "a refused question shows no other category";

    form->answers = {false};
    ClickProduct("NW-69C");
    EXPECT_EQ(FocusedPartNumber(), focused) << "a refused question keeps the focused product";
    // Since the counts were set to zero, none of the refused commands has fetched a list.
    EXPECT_EQ(Calls("GetManufacturerProducts8"), 0);

    // Clicking the focused product again asks nothing.
    const int asked = form->asked;
    ClickProduct(focused);
    EXPECT_EQ(form->asked, asked);
}

// fakeWizards puts in place of each wizard a run that only triggers the refresh. The question has
// to come before the wizard opens, because a no in the middle of the run could not take back what
// the wizard had changed by then.
TEST_F(MainFormTest, WizardsThatRefreshAskBeforeTheyOpenAndNeverDuringTheirRun)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    form->fakeWizards = true;
    const struct {
        const char* action;
        const char* wizard;
    } wizards[] = {
        {"WizardAction", "association"},
        {"ImportAction", "import"},
        {"ProductCatalogAction", "catalog"},
        {"AccessoryWizardAction", "accessory"},
    };
    for (const auto& w : wizards) {
        SCOPED_TRACE(w.action);
        // Refused: the wizard does not open.
        form->opened.clear();
        form->askedAtOpen.clear();
        form->answers = {false};
        // With 4 questions so far, the refused command brings the count to 5 and the allowed one
        // to 6. The note taken inside the run says 6 as well, and at the end it is still 6, so the
        // refresh of the run asked nothing.
        const int before = form->asked;
        Action(w.action)->trigger();
        EXPECT_EQ(form->asked, before + 1);
        EXPECT_TRUE(form->opened.isEmpty());

        // Allowed: asked once, before the wizard opens; its refresh runs
        // without another question.
        Hook("/_test/reset");
        form->answers = {true};
        Action(w.action)->trigger();
        EXPECT_EQ(form->opened, QStringList({w.wizard}));
        EXPECT_EQ(form->askedAtOpen, QList<int>({before + 2}));
        EXPECT_EQ(form->asked, before + 2) << "no question during the run";
        EXPECT_EQ(Calls("GetManufacturerProducts8"), 1) << "the run's refresh happened";
    }
    // The export changes nothing: no question.
    const int before = form->asked;
    Action("ExportAction")->trigger();
    EXPECT_EQ(form->asked, before);
    EXPECT_EQ(form->opened.last(), "export");
}

// ---- Search

TEST_F(MainFormTest, SearchOpensTheCategoryOfTheProduct)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    form->show();
    // The search box reacts to gaining and losing the focus, which Qt gives only to a widget of
    // the active window.
    QApplication::setActiveWindow(form.get());
    QLineEdit* edit = Child<QLineEdit>("SearchEdit");
    // The hint is real text in the box while nothing has been typed, so the Search command must
    // not take it for a part number and stays off.
    EXPECT_EQ(edit->text(), "Enter Part Number");
    EXPECT_FALSE(Action("SearchAction")->isEnabled());

    edit->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(edit->text().isEmpty());
    QTest::keyClicks(edit, "nw-hu700bt");
    EXPECT_EQ(edit->text(), "NW-HU700BT") << "typed letters become capitals";
    form->UpdateActions();
    EXPECT_TRUE(Action("SearchAction")->isEnabled());
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();

    // The search leaves category 3 for the one that holds the product, focuses the product in its
    // list and adds the category to the history, as if the user had picked it.
    EXPECT_EQ(form->CurrentCategoryId(), 11);
    EXPECT_EQ(FocusedPartNumber(), "NW-HU700BT");
    EXPECT_EQ(edit->text(), "NW-HU700BT");
    EXPECT_EQ(form->Products().SearchState().TextColour(), TSearchBoxState::Colour::Found);
    // The box tells the result by the colour of its text as well, blue for a product found and red
    // for no match.
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(Qt::blue));
    EXPECT_TRUE(ProductView()->hasFocus());
    EXPECT_EQ(form->Categories().History().Entries(), QStringList({"3", "11"}));
    // The found product's first vehicle is focused and its solutions show.
    EXPECT_GE(form->Vehicles().FocusedRecord(), 0);
    EXPECT_TRUE(Child<QWidget>("SolutionsPanel")->isEnabled());

    // Another manufacturer's part number is not found, nor one nobody has.
    for (const char* part : {"KE-RS300", "NO-SUCH-PART"}) {
        edit->setFocus();
        QApplication::processEvents();
        QTest::keyClicks(edit, part);
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(edit->text(), "No Matches Found") << part;
        EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(Qt::red));
        EXPECT_EQ(form->CurrentCategoryId(), 11) << part;
        EXPECT_EQ(FocusedPartNumber(), "NW-HU700BT") << part;
    }

    edit->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(edit, "AB");
    // Esc gives up the typed AB: the hint returns, the list gets the focus and Search is off
    // again.
    QTest::keyClick(edit, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(edit->text(), "Enter Part Number");
    EXPECT_TRUE(ProductView()->hasFocus());
    form->UpdateActions();
    EXPECT_FALSE(Action("SearchAction")->isEnabled());
}

// The text goes in letter by letter and must come out with each letter in its place. The plain
// letters and the last one become capitals, while the two written as escapes in the middle come
// out as they went in.
TEST_F(MainFormTest, TypedCapitalsKeepTheLettersInOrder)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    form->show();
    QApplication::setActiveWindow(form.get());
    QLineEdit* edit = Child<QLineEdit>("SearchEdit");
    edit->setFocus();
    QApplication::processEvents();
    // keyClicks types ASCII only.
    for (const QChar c : QString::fromUtf8("stra\xC3\x9F" "e-10\xC2\xB5" "f\xC3\xA9"))
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    // The literals are split after an escape because a hex escape goes on for as long as hex
    // digits follow: the E of E-10 and the F would otherwise be read as part of it.
    EXPECT_EQ(edit->text(), QString::fromUtf8("STRA\xC3\x9F" "E-10\xC2\xB5" "F\xC3\x89"));
}

// The question comes when Enter starts the search. A no leaves the category and the typed text
// alone, so that the user can go on from there with the same number.
TEST_F(MainFormTest, ARefusedSaveQuestionEndsTheSearch)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    form->show();
    QApplication::setActiveWindow(form.get());
    QLineEdit* edit = Child<QLineEdit>("SearchEdit");
    edit->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(edit, "AB/12");
    form->answers = {false};
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(form->CurrentCategoryId(), 3);
    EXPECT_EQ(edit->text(), "AB/12") << "the box is left as it was";
}

// ---- Enabled states and state-only commands

TEST_F(MainFormTest, CommandStatesFollowTheWindow)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    // The states right after a start in category 3 with one product focused and nothing edited:
    // Save and Cancel have nothing to act on, Back has no earlier category and Search has no text.
    const struct {
        const char* action;
        bool enabled;
    } states[] = {
        {"NewProductAction", true},       {"DeleteProductAction", true},   {"SaveAction", false},
        {"CancelAction", false},          {"CategoryBackAction", false},   {"CategoryUpAction", true},
        {"SearchAction", false},          {"ProductFeaturesAction", false}, {"WebsiteAction", true},
        {"ApplicationSupportAction", true}, {"ExportVehiclesAction", false}, {"RefreshAction", true},
    };
    for (const auto& state : states)
        EXPECT_EQ(Action(state.action)->isEnabled(), state.enabled) << state.action;

    // A company other than 1 sees no manufacturer tools, and the start asks
    // for no manufacturers to fill them.
    EXPECT_TRUE(Child<QToolBar>("ManufacturerBar")->isHidden());
    EXPECT_FALSE(Action("ExportVehiclesAction")->isVisible());
    EXPECT_EQ(Child<QComboBox>("ManufacturerCombo")->count(), 0);
    // Null means that the list of manufacturers was not loaded, and the call count of 0 confirms
    // that the server was not asked for it.
    EXPECT_EQ(form->Data()->LoadedAllManufacturers(), nullptr);
    EXPECT_EQ(Calls("GetAllProductManufacturers2"), 0);

    // Delete needs at least one selected product, the details exactly one. With none selected both
    // are off; with all selected Delete is on again and the details stay off.
    ProductView()->selectionModel()->clearSelection();
    form->UpdateActions();
    EXPECT_FALSE(Action("DeleteProductAction")->isEnabled());
    EXPECT_FALSE(Child<QWidget>("DetailArea")->isEnabled()) << "the detail pane needs exactly one product";

    ProductView()->selectAll();
    form->UpdateActions();
    EXPECT_TRUE(Action("DeleteProductAction")->isEnabled());
    EXPECT_FALSE(Child<QWidget>("DetailArea")->isEnabled());
}

// Two faults are looked for: an update that brings on the next one, and a timer that updates now
// and then. The count of updates has to come to rest, stay the same through a wait and rise only
// when a command is run.
TEST_F(MainFormTest, AnIdleWindowRunsNoActionUpdates)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    // Runs what the window has queued, a pass of the event loop at a time,
    // until the count of action updates stays put for many passes in a
    // row: the count then, or -1 when it never does. Counted in passes, not
    // in time: a busy machine makes a pass slower, not different.
    const auto settle = [&] {
        int count = form->ActionUpdateCount();
        // The run of quiet passes starts again at each update. A window that updates once in 50
        // passes gets to 49 and falls back to 0, so it does not reach 200, and after 5000 passes
        // the answer is -1.
        for (int pass = 0, still = 0; pass < 5000; ++pass) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
            const int now = form->ActionUpdateCount();
            still = now == count ? still + 1 : 0;
            count = now;
            if (still == 200)
                return count;
        }
        return -1;
    };
    // What showing and activating schedule comes to rest.
    const int settled = settle();
    ASSERT_GE(settled, 0) << "the window never rests: an update brings on the next";
    // A timer that updates the actions now and then shows within a while of
    // the real clock; a busy machine can only make it show less, never make
    // a window without one fail.
    QTest::qWait(1500);
    EXPECT_EQ(settle(), settled) << "nothing changed, so nothing is updated";

    // A command still brings its update, and then the window rests again.
    Action("StatusBarAction")->trigger();
    const int afterCommand = settle();
    EXPECT_GT(afterCommand, settled);

    // Clicks and keys that change nothing run no update either.
    QTest::mouseClick(Child<QLabel>("StatusPanel3"), Qt::LeftButton);
    QTest::keyClick(ProductView(), Qt::Key_Shift);
    QTest::mouseClick(Child<QToolBar>("StandardBar"), Qt::LeftButton);
    // Compared with the count after the command, not with the first one, since that command has
    // rightly added to it.
    EXPECT_EQ(settle(), afterCommand);
}

// The two commands look alike, each a check mark for a part of the window, but act differently:
// the status bar goes and its mark with it, while the detail pages stay shown and marked after the
// click.
TEST_F(MainFormTest, StatusBarAndDetailPages)
{
    StartAndActivate();
    QStatusBar* bar = Child<QStatusBar>("StatusBar");
    EXPECT_TRUE(Action("StatusBarAction")->isChecked());
    Action("StatusBarAction")->trigger();
    form->UpdateActions();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(Action("StatusBarAction")->isChecked());

    // The detail pages cannot be closed.
    EXPECT_TRUE(Action("DetailsAction")->isChecked());
    Action("DetailsAction")->trigger();
    form->UpdateActions();
    EXPECT_FALSE(Child<QWidget>("PageControl")->isHidden());
    EXPECT_TRUE(Action("DetailsAction")->isChecked());
}

// Check Spelling is kept between runs; a run without the word list, where
// the command cannot be used, leaves the user's choice as it was.
TEST_F(MainFormTest, CheckSpellingIsKeptAlsoThroughARunWithoutDictionary)
{
    const QString system = QStringLiteral("/usr/share/hunspell/");
    // A Hunspell dictionary is made of both files. Where one is missing the test is skipped,
    // because the runs below count on a command that can be used.
    if (!QFileInfo::exists(system + "en_US.dic") || !QFileInfo::exists(system + "en_US.aff"))
        GTEST_SKIP() << "no en_US dictionary installed";
    // Each run starts from what the one before left in the registry, so a row's before is the
    // after of the row above it: on, off, off, on, on, on. The fourth run finds no dictionary: the
    // command is off and unchecked, yet the stored choice stays on.
    const struct {
        QStringList folders;
        bool before;
        bool enabled;
        bool checked;
        bool trigger;
        bool after;
    } runs[] = {
        {{system}, true, true, true, true, false},
        {{system}, false, true, false, false, false},
        {{system}, false, true, false, true, true},
        {{dir.filePath("none") + "/"}, true, false, false, false, true},
        {{system}, true, true, true, false, true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.folders.join(",").toStdString() + (run.before ? " on" : " off"));
        // In the first run nothing is stored yet, so this reads the fallback, which agrees with
        // the program's own default of on.
        ASSERT_EQ(StoredBoolean("SpellCheckAsYouType", true), run.before);
        TMainFormOptions options = Options();
        options.dictionaryFolders = run.folders;
        form = std::make_unique<TestMainForm>(options);
        ASSERT_TRUE(form->Started());
        form->UpdateActions();
        EXPECT_EQ(Action("CheckSpellingAction")->isEnabled(), run.enabled);
        EXPECT_EQ(Action("CheckSpellingAction")->isChecked(), run.checked);
        if (run.trigger) {
            Action("CheckSpellingAction")->trigger();
            form->UpdateActions();
            EXPECT_EQ(Action("CheckSpellingAction")->isChecked(), !run.checked);
        }
        form.reset();
        // The fallback is the opposite of the expected value, so a shutdown that stored nothing
        // would fail here.
        EXPECT_EQ(StoredBoolean("SpellCheckAsYouType", !run.after), run.after);
    }
}

// The dictionaries load while the login dialog waits for the user; after an
// automatic login, with nobody typing, only once the window shows its list,
// so that they do not take the processors from it.
TEST_F(MainFormTest, DictionariesLoadWhileTheDialogWaitsOrOnceTheListIsShown)
{
    const QString system = QStringLiteral("/usr/share/hunspell/");
    if (!QFileInfo::exists(system + "en_US.dic") || !QFileInfo::exists(system + "en_US.aff"))
        GTEST_SKIP() << "no en_US dictionary installed";
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    int dialogs = 0;
    TMainFormOptions options = Options();
    options.dictionaryFolders = QStringList{system};
    options.showLoginDialog = [&dialogs](TLoginLogic& logic) {
        ++dialogs;
        TLoginField focus = TLoginField::None;
        // "Save password" ticked: the next start logs in by itself.
        return logic.Accept("editor", ServerProcess::EditorPassword, true, focus);
    };
    // The order of the passes matters: the first logs in through the dialog and saves the
    // password, which is what makes the second an automatic login.
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "automatic login" : "the dialog asked");
        form = std::make_unique<TestMainForm>(options);
        ASSERT_TRUE(form->Started());
        // Still 1 in the second pass, where the saved password logs the user in and no dialog
        // opens.
        EXPECT_EQ(dialogs, 1);
        ASSERT_NE(form->SpellChecker(), nullptr);
        // Makes the next check independent of timing. In the first pass the loading has begun and
        // is waited for; after an automatic login there is nothing to wait for yet, and IsLoaded
        // stays false.
        form->SpellChecker()->WaitForLoad();
        EXPECT_EQ(form->SpellChecker()->IsLoaded(), !automatic) << "before the list";
        form->resize(1100, 760);
        form->show();
        form->FormActivate();
        QApplication::processEvents();
        EXPECT_GT(form->Products().Count(), 0);
        form->SpellChecker()->WaitForLoad();
        EXPECT_TRUE(form->SpellChecker()->IsLoaded()) << "once the list is shown";
        form.reset();
    }
}

// The plain look and the skin over it are two separate settings. Choosing a plain look clears the
// skin and checks its command; applying a skin keeps the look underneath but takes the check mark
// away.
TEST_F(MainFormTest, PlainLooksAndSkins)
{
    StartAndActivate();
    // No stored look: the default skin.
    EXPECT_EQ(form->Look().SkinName(), "Caramel");
    for (const char* name : {"StandardAction", "Office10Action", "Office11Action"})
        EXPECT_FALSE(Action(name)->isChecked()) << name;

    const struct {
        const char* action;
        TLookKind kind;
        int stored;
    } looks[] = {
        {"Office10Action", TLookKind::UltraFlat, 1},
        {"Office11Action", TLookKind::Office11, 2},
        {"StandardAction", TLookKind::Standard, 0},
    };
    for (const auto& look : looks) {
        Action(look.action)->trigger();
        form->UpdateActions();
        EXPECT_EQ(form->Look().LookKind(), look.kind) << look.action;
        EXPECT_TRUE(form->Look().SkinName().isEmpty()) << "a plain look clears the skin";
        for (const char* name : {"StandardAction", "Office10Action", "Office11Action"})
            EXPECT_EQ(Action(name)->isChecked(), QString(name) == look.action) << name;
    }
    // Chosen again so that the skin lies over a look other than the one the loop ended with.
    Action("Office11Action")->trigger();
    form->Look().ApplySkin("LiquidSky");
    form->UpdateActions();
    EXPECT_FALSE(Action("Office11Action")->isChecked()) << "a skin over the plain look";
    EXPECT_EQ(form->Look().LookKind(), TLookKind::Office11);
    form.reset();
    EXPECT_EQ(StoredInteger("InterfaceStyle", -1), 2);
    EXPECT_EQ(StoredString("InterfaceSkin", ""), "LiquidSky");
}

// The skin files are in the program folder before the window starts. The texts come from the file
// name: Office2007Aqua is offered as Office Aqua in the menu of its group, with Office 2007 Aqua
// as the tool tip.
TEST_F(MainFormTest, SkinFilesJoinTheMenu)
{
    QDir().mkpath(dir.filePath("program/Skins"));
    // QSettings writes its file at the latest when it is destroyed, here at the end of the call,
    // so the skin is on the disk before the window looks for it.
    const auto writeSkin = [this](const QString& name, const QString& window) {
        QSettings skin(dir.filePath("program/Skins/" + name + ".skinres"), QSettings::IniFormat);
        skin.setValue("Palette/Window", window);
        skin.setValue("Palette/Highlight", "#204080");
    };
    writeSkin("Office2007Aqua", "#c0f0f0");
    writeSkin("Caramel", "#ff0000");  // a built-in skin of that name wins
    writeSkin("UserSkin", "#00ff00"); // never offered
    StartAndActivate();
    form->Look().BuildSkinMenu();

    QMenu* office2007 = Child<QMenu>("Office2007SkinItem");
    QAction* aqua = nullptr;
    for (QAction* button : office2007->actions()) {
        if (button->text() == "Office Aqua")
            aqua = button;
    }
    ASSERT_NE(aqua, nullptr);
    EXPECT_EQ(aqua->toolTip(), "Office 2007 Aqua");
    EXPECT_TRUE(office2007->menuAction()->isVisible());
    int caramels = 0;
    for (QAction* button : form->Look().SkinButtons()) {
        // A true comparison counts as 1, so this adds up the buttons with that caption.
        caramels += button->text() == "Caramel";
        EXPECT_NE(button->text(), "UserSkin");
    }
    EXPECT_EQ(caramels, 1);
    QMenu* seasonal = Child<QMenu>("SeasonalSkinItem");
    QStringList seasonalCaptions;
    for (QAction* button : seasonal->actions())
        seasonalCaptions.append(button->text());
    EXPECT_TRUE(seasonalCaptions.contains("Winter Holiday"));
    EXPECT_TRUE(seasonalCaptions.contains("Summer"));

    aqua->trigger();
    EXPECT_EQ(form->Look().SkinName(), "Office2007Aqua");
    EXPECT_TRUE(aqua->isChecked());
    // The colour is looked for in the palette of the application, not of the window, so the skin
    // holds for the dialogs as well.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#c0f0f0"));
    // A name that names no skin changes nothing but is kept.
    form->Look().ApplySkin("../../Elsewhere");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor("#c0f0f0"));
    EXPECT_EQ(form->Look().SkinName(), "../../Elsewhere");
}

// On 31 October the start replaces the skin with Pumpkin and a note of it is kept in the registry.
// The second start on the same day finds the note and leaves the Caramel chosen since.
TEST_F(MainFormTest, TheSeasonalSkinIsSetOnceAYear)
{
    today = QDate(2024, 10, 31);
    StartAndActivate();
    EXPECT_EQ(form->Look().SkinName(), "Pumpkin");
    form->Look().ApplySkin("Caramel");
    form.reset();
    // The year is part of the setting's name, so the note for 2024 says nothing about another
    // year.
    EXPECT_TRUE(StoredBoolean("HalloweenDefaulted2024", false));
    EXPECT_EQ(StoredString("InterfaceSkin", ""), "Caramel");

    StartAndActivate();
    EXPECT_EQ(form->Look().SkinName(), "Caramel") << "the user's choice since stays";
}

// Each case starts on a day of the season and again on the day after. The skin from before comes
// back, an empty one included, unless the user picked another meanwhile: Caramel before and
// Blueprint on the day itself leaves Blueprint.
TEST_F(MainFormTest, TheUsersSkinComesBackWhenTheSeasonEnds)
{
    const struct {
        const char* ownSkin;      // the user's skin before the season
        const char* chosenDuring; // chosen during the season; null: none
        const char* afterwards;   // the skin the day after
    } cases[] = {
        {"Caramel", nullptr, "Caramel"},
        {"", nullptr, ""},
        {"Caramel", "Blueprint", "Blueprint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ownSkin);
        // Takes away the note that this year's skin has been set, which the case before left
        // behind. With it the start would not put Pumpkin on.
        QFile::remove(Registry());
        Seed([&](TqlbSettings& s) { settings::Write(s, settings::InterfaceSkin, QString::fromLatin1(c.ownSkin)); });
        today = QDate(2024, 10, 31);
        StartAndActivate();
        EXPECT_EQ(form->Look().SkinName(), "Pumpkin");
        if (c.chosenDuring)
            form->Look().ApplySkin(QString::fromLatin1(c.chosenDuring));
        form.reset();

        today = QDate(2024, 11, 1);
        StartAndActivate();
        EXPECT_EQ(form->Look().SkinName(), c.afterwards);
        form.reset();
        // An empty skin is a value of its own here, so the fallback is a mark that none of the
        // cases expects.
        EXPECT_EQ(StoredString("InterfaceSkin", "?"), c.afterwards);
    }
}

// ---- Administrator

TEST_F(MainFormTest, AfterSwitchingUserEverythingShownIsTheNewUsers)
{
    // The editor first, then the administrator of company 1.
    StartAsThenAs("editor", ServerProcess::EditorPassword, "admin", ServerProcess::AdminPassword, QSize(1100, 760));
    if (HasFatalFailure())
        return;
    const QStringList editorProducts = ListedPartNumbers();
    ASSERT_FALSE(editorProducts.isEmpty());
    ASSERT_NE(form->Editor().Product(), nullptr);
    const int editorManufacturer = form->Data()->GetManufacturer().ManufacturerID();
    // Counted while the editor is logged in, to see later that the box was filled anew for the
    // administrator.
    const int editorChoices = Child<QComboBox>("ManufacturerCombo")->count();

    // Brings the second login dialog, which StartAsThenAs answers with the administrator's name
    // and password.
    form->SwitchUser();
    ASSERT_EQ(logins, 2);
    const int adminManufacturer = form->Data()->GetManufacturer().ManufacturerID();
    // The rest of the test proves something only if the two users belong to different
    // manufacturers.
    ASSERT_NE(adminManufacturer, editorManufacturer);
    EXPECT_EQ(Child<QLabel>("UserPanel")->text(),
              QString::fromStdString(form->Data()->GetManufacturer().Manufacturer()));
    // The list, the details and the status bar: the new user's or nothing.
    const zrProduct13Array* products = form->Data()->Products();
    ASSERT_NE(products, nullptr);
    // The category on show may hold nothing of the new manufacturer. An empty list passes; a
    // single product of the editor's does not.
    for (const zrProduct13* product : *products)
        EXPECT_EQ(product->ManufacturerID(), adminManufacturer) << product->PartNumber();
    EXPECT_EQ(ProductView()->model()->rowCount(), products->Count());
    // Empty details are allowed as well, but a product in them has to be the new user's.
    if (form->Editor().Product()) {
        EXPECT_EQ(form->Editor().Product()->ManufacturerID(), adminManufacturer);
    }
    // This part of the status bar names the product in the details, so none of the editor's part
    // numbers may be left in it.
    for (const QString& part : editorProducts)
        EXPECT_NE(form->StatusText(1), part);
    EXPECT_EQ(form->StatusText(0), QString("%1 Product(s)").arg(products->Count()));
    // The manufacturers to choose from are asked for again, for this user.
    EXPECT_GT(Child<QComboBox>("ManufacturerCombo")->count(), editorChoices);
    EXPECT_FALSE(Child<QToolBar>("ManufacturerBar")->isHidden());
}

// The server lost the editor's session (a restart), and the dialog that
// the command meeting it opens logs the administrator in: that command is
// not made under the administrator's session, and the window shows the
// new user's.
TEST_F(MainFormTest, AnotherUserLoggingInAfterALostSessionSeesNothingOfThePreviousOne)
{
    StartAsThenAs("editor", ServerProcess::EditorPassword, "admin", ServerProcess::AdminPassword);
    if (HasFatalFailure())
        return;
    const QStringList editorProducts = ListedPartNumbers();
    ASSERT_FALSE(editorProducts.isEmpty());
    const int editorManufacturer = form->Data()->GetManufacturer().ManufacturerID();

    // The refresh meets the ended session, and the login it leads to is
    // the administrator's.
    Hook("/_test/forget");
    // Clears the record of calls, so that the lines read below begin with the refresh.
    Hook("/_test/reset");
    prompts->messages.clear();
    Action("RefreshAction")->trigger();
    ASSERT_EQ(logins, 2);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages.back().text,
              "Another user has logged in: what the previous user began was not carried out.");
    // After the administrator's login only the login's own fetch went out.
    std::vector<std::string> afterLogin;
    std::istringstream lines(Hook("/_test/calls"));
    bool loggedIn = false;
    // Each line begins with the name of a call, ended by a blank. The flag is set only after the
    // name has been dealt with, so the login itself is left out: of Login25 and
    // GetSessionManufacturer, in this order, only the second is kept.
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find(' '));
        if (loggedIn)
            afterLogin.push_back(name);
        loggedIn = loggedIn || name == "zrUserServices.Login25";
    }
    ASSERT_TRUE(loggedIn);
    // The login's own fetch, then (once the refresh has ended) the new view.
    ASSERT_GE(afterLogin.size(), 1u);
    EXPECT_EQ(afterLogin[0], "zrProductServices.GetSessionManufacturer");
    // The new view may be fetched only later, from the event loop, so a second call can be missing
    // at this point. If there is one, it must not be the product list the editor had asked for.
    EXPECT_TRUE(afterLogin.size() < 2 || afterLogin[1] != "zrProductServices.GetManufacturerProducts8")
        << "the editor's refresh ran under the administrator";
    QApplication::processEvents();

    const int adminManufacturer = form->Data()->GetManufacturer().ManufacturerID();
    ASSERT_NE(adminManufacturer, editorManufacturer);
    EXPECT_EQ(Child<QLabel>("UserPanel")->text(),
              QString::fromStdString(form->Data()->GetManufacturer().Manufacturer()));
    EXPECT_EQ(form->Editor().Product(), nullptr);
    const zrProduct13Array* products = form->Data()->Products();
    // With no list loaded there is nothing to check; a loaded one may hold only the
    // administrator's products.
    if (products) {
        for (const zrProduct13* product : *products)
            EXPECT_EQ(product->ManufacturerID(), adminManufacturer) << product->PartNumber();
    }
    // Looks at the rows on show as well, not just at the data behind them.
    for (const QString& part : ListedPartNumbers())
        EXPECT_FALSE(editorProducts.contains(part)) << part.toStdString();
    EXPECT_FALSE(Child<QToolBar>("ManufacturerBar")->isHidden());
}

// The other user's view comes once the interrupted command is over, not
// while its message is shown: the product shown is the one focused.
TEST_F(MainFormTest, AfterAnotherUsersLoginTheProductShownIsTheOneFocused)
{
    StartAsThenAs("admin", ServerProcess::AdminPassword, "editor", ServerProcess::EditorPassword, QSize(1100, 760));
    if (HasFatalFailure())
        return;
    QComboBox* combo = Child<QComboBox>("ManufacturerCombo");
    // Gives the administrator the manufacturer the editor belongs to, whose list in category 3 has
    // the three rows that the clicks below need.
    combo->setCurrentText("Northwind Audio");
    form->UpdateActions();
    Action("SwitchManuAction")->trigger();
    QApplication::processEvents();
    ASSERT_GE(ListedPartNumbers().size(), 3);
    // The first row is clicked before the session is lost, so that the later clicks on the second
    // and third row each change the focus.
    ClickProduct(ListedPartNumbers().at(0));

    // From here on each message runs the event loop. A view loaded too early would come in then,
    // between a click and its end, and leave list and details on different products.
    prompts->spinOnMessage = true;
    Hook("/_test/forget");
    ClickProduct(ListedPartNumbers().at(1)); // the session is gone
    ClickProduct(ListedPartNumbers().at(2)); // the dialog: the editor logs in
    QApplication::processEvents();
    ASSERT_EQ(logins, 2);
    EXPECT_EQ(prompts->messages.back().text,
              "Another user has logged in: what the previous user began was not carried out.");
    // Three things must agree: the current row, the one selected row and the product in the
    // details.
    const QModelIndex current = ProductView()->currentIndex();
    ASSERT_NE(form->Editor().Product(), nullptr);
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(QString::fromStdString(form->Editor().Product()->PartNumber()),
              current.siblingAtColumn(TProductListModel::PartNumberColumn).data().toString());
    EXPECT_EQ(ProductView()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(ProductView()->selectionModel()->selectedRows().value(0).row(), current.row());
}

// The action states are updated after every command: they must not call
// the server, whose login dialog would then come in the middle of a click
// and swallow it. The command that finds the session ended brings it.
TEST_F(MainFormTest, AfterALostSessionTheLoginDialogComesWithTheNextCommand)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 3); });
    StartAndActivate();
    ASSERT_NE(form->Editor().Product(), nullptr);
    // An unsaved edit is in place, so that both the action update and the login can be seen to
    // leave it alone.
    form->Editor().Grid()->EditValue("EndYearRow", "2031");
    ASSERT_TRUE(form->Editor().IsModified());
    const int dialogs = loginDialogs;

    Hook("/_test/forget");
    form->UpdateActions();
    EXPECT_EQ(loginDialogs, dialogs) << "an action update opened the login dialog";
    EXPECT_TRUE(form->Editor().IsModified());

    // The command that meets the ended session asks, and then does what it
    // was asked: nothing went before, and nothing goes twice.
    prompts->messages.clear();
    Action("SaveAction")->trigger();
    EXPECT_TRUE(prompts->messages.empty());
    EXPECT_EQ(loginDialogs, dialogs + 1);
    EXPECT_FALSE(form->Editor().IsModified());
    EXPECT_EQ(form->Editor().Grid()->Text("EndYearRow"), "2031");
    // Fetched from the server again, so the year checked is the stored one and not the text in the
    // editor.
    const std::unique_ptr<zrProduct10> stored = form->Data()->GetProduct(form->CurrentProductId());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->EndYear(), "2031");
}

// A switch replaces the manufacturer but keeps the category: 21 stays on show and lists the two
// products Kestrel Electronics has in it. The switch command is on only while the box names
// another manufacturer than the one worked on.
TEST_F(MainFormTest, TheManufacturerSwitchListsAnotherManufacturersProducts)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 21); });
    StartAndActivate("admin", ServerProcess::AdminPassword);
    EXPECT_FALSE(Child<QToolBar>("ManufacturerBar")->isHidden());
    EXPECT_TRUE(Action("ExportVehiclesAction")->isVisible());
    EXPECT_TRUE(Action("ProductFeaturesAction")->isEnabled());
    QComboBox* combo = Child<QComboBox>("ManufacturerCombo");
    // Company 1 finds every manufacturer in the box from the start.
    ASSERT_NE(form->Data()->LoadedAllManufacturers(), nullptr);
    EXPECT_EQ(combo->count(), form->Data()->LoadedAllManufacturers()->Count());
    EXPECT_GE(combo->findText("Kestrel Electronics"), 0);
    // The box starts on the manufacturer of the session, the one named in the panel.
    EXPECT_EQ(combo->currentText(), Child<QLabel>("UserPanel")->text());
    EXPECT_FALSE(Action("SwitchManuAction")->isEnabled()) << "the session manufacturer is shown";

    combo->setCurrentText("Kestrel Electronics");
    form->UpdateActions();
    ASSERT_TRUE(Action("SwitchManuAction")->isEnabled());
    Action("SwitchManuAction")->trigger();
    form->UpdateActions();
    EXPECT_EQ(Child<QLabel>("UserPanel")->text(), "Kestrel Electronics");
    EXPECT_EQ(form->CurrentCategoryId(), 21);
    QStringList parts = ListedPartNumbers();
    // Sorted here because the test is about which products are listed, not about their order.
    parts.sort();
    EXPECT_EQ(parts, QStringList({"AB/12", "KE-AL200"}));
    EXPECT_FALSE(Action("SwitchManuAction")->isEnabled());

    // The manufacturer nobody has named yet.
    combo->setCurrentIndex(combo->findText(""));
    form->UpdateActions();
    ASSERT_TRUE(Action("SwitchManuAction")->isEnabled());
    Action("SwitchManuAction")->trigger();
    // A manufacturer with an empty name can be chosen like the others; the panel shows this text
    // in place of the name.
    EXPECT_EQ(Child<QLabel>("UserPanel")->text(), "Unnamed Manufacturer");
}

// The server lost the administrator's session, and the administrator
// logged in again: the manufacturer switched to is still the one listed.
TEST_F(MainFormTest, TheSwitchedManufacturerStaysAfterTheSameUserLoggedInAgain)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 21); });
    StartAndActivate("admin", ServerProcess::AdminPassword);
    QComboBox* combo = Child<QComboBox>("ManufacturerCombo");
    combo->setCurrentText("Kestrel Electronics");
    form->UpdateActions();
    Action("SwitchManuAction")->trigger();
    form->UpdateActions();
    ASSERT_EQ(Child<QLabel>("UserPanel")->text(), "Kestrel Electronics");
    QStringList kestrel = ListedPartNumbers();
    kestrel.sort();
    const int dialogs = loginDialogs;

    Hook("/_test/forget");
    Action("RefreshAction")->trigger(); // the session is gone
    Action("RefreshAction")->trigger(); // the dialog, then the refresh
    EXPECT_EQ(loginDialogs, dialogs + 1);
    form->UpdateActions();
    EXPECT_EQ(Child<QLabel>("UserPanel")->text(), "Kestrel Electronics");
    // The name on show and the manufacturer in the data are checked separately. The new login by
    // itself would have brought back the session's own manufacturer.
    EXPECT_EQ(form->Data()->GetManufacturer().Manufacturer(), "Kestrel Electronics");
    QStringList parts = ListedPartNumbers();
    parts.sort();
    EXPECT_EQ(parts, kestrel);
    EXPECT_FALSE(Action("SwitchManuAction")->isEnabled()) << "the manufacturer chosen is the one worked on";
}

// A new name stored in the Manufacturer dialog is the name on show, and
// the manufacturer choice keeps it through a switch away and back.
TEST_F(MainFormTest, AManufacturerRenamedInItsDialogShowsTheNewName)
{
    StartAndActivate("admin", ServerProcess::AdminPassword);
    QComboBox* combo = Child<QComboBox>("ManufacturerCombo");
    // Kept to find the way back to the first manufacturer by its name.
    const QString own = combo->currentText();
    combo->setCurrentText("Kestrel Electronics");
    form->UpdateActions();
    Action("SwitchManuAction")->trigger();
    ASSERT_EQ(Child<QLabel>("UserPanel")->text(), "Kestrel Electronics");

    QTimer poll;
    poll.setInterval(20);
    // The dialog runs modally inside the trigger below, so it is filled in and accepted from a
    // timer that fires while it is open.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TManufacturerForm*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        dialog->Edit(TManufacturerBox::Manufacturer)->setText("Kestrel Electronics Ltd");
        dialog->OkAction()->trigger();
    });
    poll.start();
    Action("ManufacturerAction")->trigger();
    form->UpdateActions();
    EXPECT_EQ(Child<QLabel>("UserPanel")->text(), "Kestrel Electronics Ltd");
    EXPECT_EQ(combo->currentText(), "Kestrel Electronics Ltd");
    EXPECT_FALSE(Action("SwitchManuAction")->isEnabled()) << "the session manufacturer is shown";

    // Away and back again under the new name: the box must offer the new name and not the one it
    // was filled with at the start.
    combo->setCurrentText(own);
    form->UpdateActions();
    Action("SwitchManuAction")->trigger();
    combo->setCurrentText("Kestrel Electronics Ltd");
    form->UpdateActions();
    ASSERT_TRUE(Action("SwitchManuAction")->isEnabled());
    Action("SwitchManuAction")->trigger();
    EXPECT_EQ(Child<QLabel>("UserPanel")->text(), "Kestrel Electronics Ltd");

    // The server's demo data stays as the other tests expect it.
    zrProductManufacturer restored;
    // Takes over the manufacturer as it is now, so that only the name is changed back and the
    // other fields keep their values.
    restored.Assign(&form->Data()->GetManufacturer());
    restored.setManufacturer("Kestrel Electronics");
    form->Data()->SetManufacturer(restored);
}

// ---- Shutdown

TEST_F(MainFormTest, ShutdownWritesTheSettingsAndLayouts)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 4); });
    StartAndActivate();
    Action("StatusBarAction")->trigger();
    Action("Office10Action")->trigger();
    form->SetProductHeight(280);
    // Destroying the window is its shutdown. What is checked below was written by it, after the
    // status bar, the look and the product height had been changed.
    form.reset();

    // Fallbacks such as true here, 0 for the height and x for the empty skin are values this run
    // did not produce, so a setting that was not written fails its check.
    EXPECT_FALSE(StoredBoolean("StatusBar", true));
    EXPECT_TRUE(StoredBoolean("Details", false));
    EXPECT_EQ(StoredInteger("ProductHeight", 0), 280);
    EXPECT_EQ(StoredInteger("InterfaceStyle", -1), 1);
    EXPECT_EQ(StoredString("InterfaceSkin", "x"), "");
    EXPECT_EQ(StoredString("ToolbarRevision", ""), layout::ToolbarRevision);
    EXPECT_EQ(StoredString("ProductViewRevision", ""), layout::ProductViewRevision);
    EXPECT_EQ(StoredString("VehicleViewRevision", ""), layout::VehicleViewRevision);
    EXPECT_FALSE(StoredBoolean("RestoreDefaults", true));
    EXPECT_EQ(StoredInteger("LastCategory", 0), 4);
    EXPECT_EQ(StoredString("LastUser", ""), "editor");
    EXPECT_NE(StoredString("LastPassword", ""), ServerProcess::EditorPassword) << "never in clear";
    for (const char* file : {"ToolBars.dat", "ProductView.dat", "ProductFilter.dat", "VehicleView.dat", "VehicleFilter.dat"})
        EXPECT_TRUE(QFile::exists(DataFolder() + file)) << file;
    RegistryStore registry(Registry());
    EXPECT_TRUE(registry.keyExists(
        "Software\\Brisvane Technologies, Inc.\\TARVO Corvantis (Draftwell Edition)\\Position\\Main"));
}

// Three things are prepared: a tool-bar file that is no layout, the restore flag and a revision
// other than the program's. The message about the restored defaults has to come before the one
// about the reset tool bars, and after the shutdown the flag is gone, so it acts for one start.
TEST_F(MainFormTest, RestoreDefaultsShowsItsMessageFirstAndIsCleared)
{
    QDir().mkpath(DataFolder());
    QFile toolbars(DataFolder() + "ToolBars.dat");
    ASSERT_TRUE(toolbars.open(QIODevice::WriteOnly));
    toolbars.write("not a layout");
    toolbars.close();
    Seed([](TqlbSettings& s) {
        settings::Write(s, settings::RestoreDefaults, true);
        settings::Write(s, settings::AdvancedBars, true);
        settings::Write(s, settings::ToolbarRevision, "{00000000-0000-0000-0000-000000000000}");
    });
    Start();
    ASSERT_TRUE(form->Started());
    ASSERT_FALSE(prompts->messages.empty());
    EXPECT_EQ(prompts->messages.front().text, "Your default tool bar and data grid settings have been restored.");
    EXPECT_EQ(prompts->messages.front().kind, TMessageKind::Information);
    EXPECT_TRUE(prompts->MessageTexts().contains(
        "Your tool bar customizations have been reset to reflect newly added menu and tool bar items."));
    form.reset();
    EXPECT_FALSE(StoredBoolean("RestoreDefaults", true));
}

// Layouts and filters go through a whole cycle: set in one run, stored at its shutdown, back in
// the next. Then come four spoiled files, and at last the option switched off. Each stage begins
// after form.reset(), because the shutdown writes the very files that the next stage reads or
// replaces.
TEST_F(MainFormTest, FiltersGroupingAndTheGroupByBoxOfBothGridsSurviveARestart)
{
    Seed([](TqlbSettings& s) {
        settings::Write(s, settings::AdvancedGrids, true);
        settings::Write(s, settings::LastCategory, 3);
    });
    StartAndActivate();
    for (TGrid* grid : {form->Products().Grid(), form->Vehicles().Grid()}) {
        EXPECT_TRUE(grid->Options().Filtering && grid->Options().Grouping && grid->Options().ColumnMoving);
        EXPECT_TRUE(GetGridPopupMenu(grid)->BuiltInMenus());
    }
    // The vehicles as their window's design groups them, whatever the user did before.
    EXPECT_EQ(form->Vehicles().Grid()->GroupColumns(), QList<int>{TVehicleListModel::MakeColumn});
    EXPECT_EQ(form->Vehicles().Grid()->PreviewColumn(), int(TVehicleListModel::TrimLevelColumn));

    form->Products().Grid()->GroupBy(TProductListModel::UniversalColumn);
    form->Products().Grid()->SetColumnFilter(
        TProductListModel::PartNumberColumn,
        TFilterNode::Condition(form->Products().Grid()->ColumnKey(TProductListModel::PartNumberColumn), TFilterOperator::Like,
                               {QStringLiteral("NW-%")}));
    form->Vehicles().Grid()->SetColumnFilter(
        TVehicleListModel::YearColumn,
        TFilterNode::Condition(form->Vehicles().Grid()->ColumnKey(TVehicleListModel::YearColumn), TFilterOperator::Greater,
                               {2015}));
    form->Vehicles().Grid()->SetGroupByBoxVisible(true);
    // The filters are copied before the window goes, to be compared by value with those of the
    // next window.
    const TGridFilter productFilter = form->Products().Grid()->Filter();
    const TGridFilter vehicleFilter = form->Vehicles().Grid()->Filter();
    form.reset();
    for (const char* file : {"ProductView.dat", "ProductFilter.dat", "VehicleView.dat", "VehicleFilter.dat"})
        EXPECT_TRUE(QFile::exists(DataFolder() + file)) << file;

    StartAndActivate();
    EXPECT_EQ(form->Products().Grid()->GroupColumns(), QList<int>{TProductListModel::UniversalColumn});
    EXPECT_TRUE(form->Products().Grid()->Filter() == productFilter);
    EXPECT_TRUE(form->Vehicles().Grid()->Filter() == vehicleFilter);
    EXPECT_TRUE(form->Vehicles().Grid()->GroupByBoxVisible());
    EXPECT_EQ(form->Vehicles().Grid()->GroupColumns(), QList<int>{TVehicleListModel::MakeColumn});
    form.reset();

    // Damaged or foreign files are passed over: the grids start as designed.
    for (const auto& [file, bytes] : std::vector<std::pair<const char*, QByteArray>>{
             {"VehicleView.dat", QByteArray("{\"format\": \"catalogue-grid-layout\", \"columns\": [{\"key\"")},
             {"VehicleFilter.dat", QByteArray("\x00\x01TPF0\xff\xfe", 8)},
             {"ProductView.dat", QByteArray("[General]\nColumnCount=5\n")},
             {"ProductFilter.dat", QByteArray("{\"format\": \"catalogue-grid-layout\", \"version\": 1}")}}) {
        // Each file is spoiled in its own way: cut off in the middle, bytes with a zero at the
        // front, another text format, and a good beginning with nothing after it. The length 8 is
        // given because a QByteArray made from a literal without one would end at that zero.
        QFile out(DataFolder() + file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    StartAndActivate();
    ASSERT_TRUE(form->Started());
    EXPECT_TRUE(form->Products().Grid()->GroupColumns().isEmpty());
    EXPECT_TRUE(form->Products().Grid()->Filter().IsEmpty());
    EXPECT_TRUE(form->Vehicles().Grid()->Filter().IsEmpty());
    EXPECT_FALSE(form->Vehicles().Grid()->GroupByBoxVisible());
    // The vehicles go back to the grouping of the design, by make, and not to no grouping at all.
    EXPECT_EQ(form->Vehicles().Grid()->GroupColumns(), QList<int>{TVehicleListModel::MakeColumn});
    form.reset();

    // Without the advanced option nothing is filtered, grouped or moved, the
    // box is hidden and the grids' menus stay shut.
    Seed([](TqlbSettings& s) { settings::Write(s, settings::AdvancedGrids, false); });
    StartAndActivate();
    for (TGrid* grid : {form->Products().Grid(), form->Vehicles().Grid()}) {
        EXPECT_FALSE(grid->Options().Filtering || grid->Options().Grouping || grid->Options().ColumnMoving);
        EXPECT_FALSE(grid->GroupByBoxVisible());
        EXPECT_FALSE(GetGridPopupMenu(grid)->BuiltInMenus());
    }
}

// The program's own icon is the main window's, and its dialogs take it:
// the about box and the grids' filter builder among them.
TEST_F(MainFormTest, TheWindowAndItsDialogsShowTheProgramsIcon)
{
    Seed([](TqlbSettings& s) {
        settings::Write(s, settings::AdvancedGrids, true);
        settings::Write(s, settings::LastCategory, 3);
    });
    StartAndActivate();
    // Icons are compared as 32-pixel images because QIcon has no comparison of its own. The check
    // for a null image keeps two missing icons from counting as equal.
    const QImage icon = ProgramIcon().pixmap(32).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(form->windowIcon().pixmap(32).toImage(), icon);

    // Opens a modal dialog and returns the icon it had. The timer has to be running before open()
    // is called, since that call comes back only after the timer has read the icon and rejected
    // the dialog.
    const auto dialogIcon = [](const std::function<void()>& open) {
        QImage shown;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            shown = dialog->windowIcon().pixmap(32).toImage();
            dialog->reject();
        });
        poll.start();
        open();
        return shown;
    };
    EXPECT_EQ(dialogIcon([this] { Action("AboutAction")->trigger(); }), icon) << "about box";
    EXPECT_EQ(dialogIcon([this] { form->Products().Grid()->ShowFilterBuilder(); }), icon) << "filter builder";
}

// With the advanced grid options the headers gain their filter buttons,
// and every caption still fits its column ("Part Num..." was cut short).
TEST_F(MainFormTest, EveryHeaderFitsItsCaptionWithItsFilterButton)
{
    Seed([](TqlbSettings& s) {
        settings::Write(s, settings::AdvancedGrids, true);
        settings::Write(s, settings::LastCategory, 3);
    });
    StartAndActivate();
    for (TGrid* grid : {form->Products().Grid(), form->Vehicles().Grid()}) {
        ASSERT_TRUE(grid->Options().Filtering);
        QHeaderView* header = grid->Header();
        for (int column = 0; column < header->count(); ++column) {
            // A hidden column has no width that a caption would have to fit into.
            if (header->isSectionHidden(column))
                continue;
            // The size hint is the width the header asks for to show the whole section, so a
            // narrower one would cut the caption.
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
                << grid->objectName().toStdString() << " " << grid->ColumnCaption(column).toStdString();
        }
    }
}

// The test goes through three states: the option on, where the changed columns come back; the
// option off, where the layout is left aside though its file stays; and on again with another
// revision, where the layout is dropped with a message.
TEST_F(MainFormTest, GridLayoutsComeBackOnlyWithTheAdvancedOption)
{
    Seed([](TqlbSettings& s) {
        settings::Write(s, settings::AdvancedGrids, true);
        settings::Write(s, settings::LastCategory, 3);
    });
    StartAndActivate();
    // One column is hidden and one shown, so the next run has to bring back a change in either
    // direction.
    ProductView()->header()->setSectionHidden(TProductListModel::UpdateDateColumn, true);
    ProductView()->header()->setSectionHidden(TProductListModel::CreateDateColumn, false);
    form.reset();

    StartAndActivate();
    QHeaderView* header = ProductView()->header();
    EXPECT_TRUE(header->isSectionHidden(TProductListModel::UpdateDateColumn));
    EXPECT_FALSE(header->isSectionHidden(TProductListModel::CreateDateColumn));
    // The description serves as the preview, so bringing back a layout must not turn it into a
    // column of its own.
    EXPECT_TRUE(header->isSectionHidden(TProductListModel::DescriptionColumn)) << "the preview stays a preview";
    EXPECT_TRUE(header->sectionsMovable());
    form.reset();

    Seed([](TqlbSettings& s) { settings::Write(s, settings::AdvancedGrids, false); });
    StartAndActivate();
    EXPECT_FALSE(ProductView()->header()->isSectionHidden(TProductListModel::UpdateDateColumn));
    EXPECT_FALSE(ProductView()->header()->sectionsMovable());
    form.reset();
    EXPECT_TRUE(QFile::exists(DataFolder() + "ProductView.dat")) << "rewritten all the same";

    // A layout of another revision is dropped once, with its message.
    Seed([](TqlbSettings& s) {
        settings::Write(s, settings::AdvancedGrids, true);
        settings::Write(s, settings::ProductViewRevision, "{00000000-0000-0000-0000-000000000000}");
    });
    Start();
    EXPECT_TRUE(prompts->MessageTexts().contains(
        "Your product data grid customizations have been reset to reflect newly added data grid columns."));
}

// Each stage starts a window on a different file: the program's own, one with the window layout
// alone, a damaged one, an oversized one, and at last any file with the option off. The
// StandardBar on the left and a hidden VehiclesBar are the marks that tell which parts of a file
// were taken over.
TEST_F(MainFormTest, TheToolBarLayoutComesBack)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::AdvancedBars, true); });
    StartAndActivate();
    EXPECT_TRUE(Child<QMenu>("ToolbarsSubItem")->menuAction()->isVisible());
    // Moves the bar to the left edge. Its place by default is the top, so the area shows whether a
    // layout was applied.
    form->addToolBar(Qt::LeftToolBarArea, Child<QToolBar>("StandardBar"));
    // Bars of the detail pages hidden from the tool-bar menu stay hidden too.
    emit Child<QMenu>("ToolbarsSubItem")->aboutToShow();
    // Triggering this action toggles the bar, as a click on its menu item does. The
    // VehicleNotesBar is left alone, to see that only the chosen bars stay hidden.
    Child<QToolBar>("VehiclesBar")->toggleViewAction()->trigger();
    Child<QToolBar>("ProductAccessoriesBar")->toggleViewAction()->trigger();
    form.reset();

    StartAndActivate();
    EXPECT_EQ(form->toolBarArea(Child<QToolBar>("StandardBar")), Qt::LeftToolBarArea);
    EXPECT_TRUE(Child<QToolBar>("VehiclesBar")->isHidden());
    EXPECT_TRUE(Child<QToolBar>("ProductAccessoriesBar")->isHidden());
    EXPECT_FALSE(Child<QToolBar>("VehicleNotesBar")->isHidden());
    // The plain state of the window, without the list of hidden bars. The three files written
    // below are built from it.
    const QByteArray windowLayout = form->saveState();
    form.reset();

    // A file of the window's layout alone, as written before, still loads.
    QFile toolbars(DataFolder() + "ToolBars.dat");
    ASSERT_TRUE(toolbars.open(QIODevice::WriteOnly | QIODevice::Truncate));
    toolbars.write(windowLayout);
    toolbars.close();
    StartAndActivate();
    EXPECT_EQ(form->toolBarArea(Child<QToolBar>("StandardBar")), Qt::LeftToolBarArea);
    // The bare window state says nothing of hidden bars, so the bar of the detail page is shown
    // again.
    EXPECT_FALSE(Child<QToolBar>("VehiclesBar")->isHidden());
    emit Child<QMenu>("ToolbarsSubItem")->aboutToShow();
    // Hidden once more before the file is replaced, so that a bar still hidden in the next run
    // would have to come from what was stored.
    Child<QToolBar>("VehiclesBar")->toggleViewAction()->trigger();
    form.reset();

    // A damaged file that claims more hidden bars than it holds is passed over.
    {
        QByteArray damaged;
        QDataStream out(&damaged, QIODevice::WriteOnly);
        // The way types are streamed depends on this version, so it is set by hand to keep the
        // bytes the same under a later Qt.
        out.setVersion(QDataStream::Qt_6_0);
        // Has the same beginning as the well-formed content further down. A QStringList is
        // streamed as a count and then its strings, so here the count claims 4,294,967,280 strings
        // while a single one follows. A reader that made room for that many in advance would run
        // out of memory.
        out << quint32(0x43455442) << qint32(1) << windowLayout << quint32(0xFFFFFFF0) << QString("VehiclesBar");
        ASSERT_TRUE(toolbars.open(QIODevice::WriteOnly | QIODevice::Truncate));
        toolbars.write(damaged);
        toolbars.close();
    }
    StartAndActivate();
    ASSERT_TRUE(form->Started());
    EXPECT_FALSE(Child<QToolBar>("VehiclesBar")->isHidden());
    form.reset();

    // So is a file far larger than a layout takes, whatever it begins with.
    {
        QByteArray large;
        QDataStream out(&large, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << quint32(0x43455442) << qint32(1) << windowLayout << QStringList{"VehiclesBar"};
        // 2 << 20 is 2,097,152, so two mebibytes of zeros follow a content that is well formed by
        // itself. Only the size speaks against the file.
        large.append(QByteArray(2 << 20, '\0'));
        ASSERT_TRUE(toolbars.open(QIODevice::WriteOnly | QIODevice::Truncate));
        toolbars.write(large);
        toolbars.close();
    }
    StartAndActivate();
    ASSERT_TRUE(form->Started());
    // Nothing of the file is used, not even the window state near its beginning, which would have
    // put the bar on the left.
    EXPECT_EQ(form->toolBarArea(Child<QToolBar>("StandardBar")), Qt::TopToolBarArea);
    EXPECT_FALSE(Child<QToolBar>("VehiclesBar")->isHidden());
    form.reset();

    // With the option off a stored layout is left aside, the menu entry is hidden and the bars are
    // fixed in place.
    Seed([](TqlbSettings& s) { settings::Write(s, settings::AdvancedBars, false); });
    StartAndActivate();
    EXPECT_EQ(form->toolBarArea(Child<QToolBar>("StandardBar")), Qt::TopToolBarArea);
    EXPECT_FALSE(Child<QToolBar>("VehiclesBar")->isHidden());
    EXPECT_FALSE(Child<QMenu>("ToolbarsSubItem")->menuAction()->isVisible());
    EXPECT_FALSE(Child<QToolBar>("StandardBar")->isMovable());
}

// A layout that cannot be stored (a full disk) leaves the last one whole.
TEST_F(MainFormTest, LayoutFilesThatCannotBeWrittenKeepTheLastLayout)
{
    Seed([](TqlbSettings& s) {
        settings::Write(s, settings::AdvancedBars, true);
        settings::Write(s, settings::AdvancedGrids, true);
    });
    StartAndActivate();
    // The first run is only there to have its shutdown write a complete set of files.
    form.reset();
    const QStringList names{"ToolBars.dat", "ProductView.dat", "ProductFilter.dat", "VehicleView.dat",
                            "VehicleFilter.dat"};
    QMap<QString, QByteArray> stored;
    for (const QString& name : names) {
        QFile file(DataFolder() + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        stored[name] = file.readAll();
        // Two empty files would be equal as well, which would make the comparison at the end
        // worthless.
        ASSERT_FALSE(stored[name].isEmpty()) << name.toStdString();
    }

    StartAndActivate();
    {
        // The disk counts as full for this block only. Both saves are called directly, so the
        // window is still open when the files are compared.
        FullDisk full;
        form->Look().SaveToolBarLayout();
        form->Look().SaveGridLayouts();
    }
    for (const QString& name : names) {
        QFile file(DataFolder() + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        // Compared byte by byte, so a file emptied or half written before the failure would show.
        EXPECT_EQ(file.readAll(), stored[name]) << name.toStdString();
    }
}

// The tool-bar menu marks every bar that is shown, also the bars of detail
// pages not opened yet, so that its first click on one hides it.
TEST_F(MainFormTest, TheToolBarMenuMarksTheBarsOfPagesNotOpenedYet)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::AdvancedBars, true); });
    StartAndActivate();
    QMenu* menu = Child<QMenu>("ToolbarsSubItem");
    // The menu brings its items up to date when it is about to open, so the signal is sent by
    // hand.
    emit menu->aboutToShow();
    QStringList bars;
    for (QAction* item : menu->actions()) {
        bars.append(item->text());
        // Only the manufacturer-switching company gets the "Manufacturer" bar.
        EXPECT_EQ(item->isChecked(), item->text() != "Manufacturer") << item->text().toStdString();
    }
    EXPECT_TRUE(bars.contains("Accessory Products"));

    QToolBar* accessoryProducts = Child<QToolBar>("AccessoryProductsBar");
    ASSERT_FALSE(accessoryProducts->isHidden());
    // This is the action the menu offers for the bar. It toggles, so its mark has to be on before
    // the first click, or that click would only show a bar that is already shown.
    accessoryProducts->toggleViewAction()->trigger();
    EXPECT_TRUE(accessoryProducts->isHidden()) << "the first click hides the bar";
    emit menu->aboutToShow();
    EXPECT_FALSE(accessoryProducts->toggleViewAction()->isChecked());
}

// ---- Commands that hand over to the desktop

TEST_F(MainFormTest, VehicleExportWritesTheProductsVehicles)
{
    Seed([](TqlbSettings& s) { settings::Write(s, settings::LastCategory, 11); });
    StartAndActivate();
    ClickProduct("NW-HU700BT");
    // Loaded explicitly, so that the export and the comparison below have vehicles to work on; the
    // assertion keeps an empty list from passing.
    form->Data()->LoadProductVehicles(form->CurrentProductId());
    ASSERT_GT(form->Data()->ProductVehicles()->Count(), 0);
    prompts->saveFileName = dir.filePath("vehicles.xlsx");
    form->ExportVehiclesActionExecute();
    // The proposed name is made of the manufacturer, the part number and the current date, with
    // month and day unpadded: 5-7-2024 for 7 May 2024.
    EXPECT_TRUE(prompts->proposedFile.endsWith(
        "Northwind Audio NW-HU700BT Vehicles " + QDate::currentDate().toString("M-d-yyyy") + ".xlsx"))
        << prompts->proposedFile.toStdString();
    // The id and the year are numbers, the names text.
    const xlsx::Book book = xlsx::read(dir.filePath("vehicles.xlsx"));
    ASSERT_EQ(book.sheets.size(), 1u);
    const xlsx::Sheet& sheet = book.sheets[0];
    const zrVehicle* first = form->Data()->ProductVehicles()->GetItems(0);
    ASSERT_TRUE(first);
    // Row 0 of the sheet holds the headers and row 1 the first vehicle. The last field says
    // whether the cell must be a number, which a workbook keeps apart from a text made of digits.
    const struct {
        int column;
        const char* header;
        QString value;
        bool number;
    } columns[] = {
        {0, "Vehicle Id", QString::number(first->VehicleID()), true},
        {1, "Make", QString::fromStdString(first->Make()->Make()), false},
        {2, "Model", QString::fromStdString(first->Model()->Model()), false},
        {3, "Year", QString::number(first->Year()), true},
        {4, "Body Type", QString::fromStdString(first->BodyType()->BodyType()), false},
    };
    for (const auto& c : columns) {
        SCOPED_TRACE(c.header);
        // Both cells are asked for before they are read, so a missing one ends the test here with
        // the column's header as its trace.
        ASSERT_TRUE(sheet.at(c.column, 0) && sheet.at(c.column, 1));
        EXPECT_EQ(sheet.at(c.column, 0)->text, c.header);
        EXPECT_EQ(sheet.at(c.column, 1)->text, c.value);
        EXPECT_EQ(sheet.at(c.column, 1)->isString(), !c.number);
    }
    ASSERT_EQ(prompts->opened.size(), 1u);
    EXPECT_EQ(prompts->opened[0], QUrl::fromLocalFile(dir.filePath("vehicles.xlsx")));

    // Cancelled: nothing written, nothing opened.
    prompts->saveFileName.clear();
    form->ExportVehiclesActionExecute();
    // Still the one workbook from the first export.
    EXPECT_EQ(prompts->opened.size(), 1u);

    // Written, but no program opens workbooks: said so.
    prompts->openSucceeds = false;
    prompts->saveFileName = dir.filePath("again.xlsx");
    form->ExportVehiclesActionExecute();
    ASSERT_FALSE(prompts->messages.empty());
    EXPECT_EQ(prompts->messages.back().text, "The file \"again.xlsx\" could not be opened: no program on this "
                                             "computer is set up to open XLSX files.");
}

// The commands are run first with programs that take the address, then with none, then with no web
// address set, and last with addresses that are not web pages.
TEST_F(MainFormTest, WebSiteAndSupportMail)
{
    StartAndActivate();
    Action("WebsiteAction")->trigger();
    Action("ApplicationSupportAction")->trigger();
    Action("VehicleSupportAction")->trigger();
    ASSERT_EQ(prompts->opened.size(), 3u);
    EXPECT_EQ(prompts->opened[0], QUrl("https://www.example.com/"));
    EXPECT_EQ(prompts->opened[1].scheme(), "mailto");
    // The subject is part of the address, so the mail starts with it filled in; only the beginning
    // is compared.
    EXPECT_TRUE(prompts->opened[1].toString().startsWith("mailto:support@example.com?subject=Application"));
    EXPECT_TRUE(prompts->opened[2].toString().startsWith("mailto:vehicles@example.com?subject=Vehicle"));

    // No program takes them: the user is told, and why.
    prompts->openSucceeds = false;
    prompts->messages.clear();
    Action("WebsiteAction")->trigger();
    Action("ApplicationSupportAction")->trigger();
    ASSERT_EQ(prompts->messages.size(), 2u);
    EXPECT_EQ(prompts->messages[0].kind, TMessageKind::Error);
    EXPECT_EQ(prompts->messages[0].text,
              "The page https://www.example.com/ could not be opened: no web browser is set up on this computer.");
    EXPECT_EQ(prompts->messages[1].text,
              "The mail to support@example.com could not be started: no mail program is set up on this computer.");

    // Without a configured address the command is off.
    form.reset();
    TMainFormOptions options = Options();
    options.websiteUrl = QString();
    options.data.parameters = QStringList{"/local", QString::fromStdString(server->url())};
    form = std::make_unique<TestMainForm>(options);
    // No activation is needed, as this state follows from the options the window was made with.
    form->UpdateActions();
    EXPECT_FALSE(Action("WebsiteAction")->isEnabled());

    // Only a web page is opened: a file or a script address is not.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share/run.desktop"}) {
        // The old window goes first, so that its shutdown is over before the next one starts on
        // the same settings.
        form.reset();
        options.websiteUrl = QString::fromLatin1(address);
        form = std::make_unique<TestMainForm>(options);
        prompts->opened.clear();
        // The command is called directly, past the enabled state of its action, so the kind of
        // address has to be checked in the command itself.
        form->WebsiteActionExecute();
        EXPECT_TRUE(prompts->opened.empty()) << address;
    }
}

} // namespace
