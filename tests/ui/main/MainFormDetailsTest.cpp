// The detail area of the main window against the real server and its demo
// catalogue: the product's rows, editing and saving, the save question,
// new and delete, the picture row, the row editors and the vehicles tab
// with its Integration Solutions.
#include "FullDisk.h"
#include "MainFormTestSupport.h"
#include "WindowAtServer.h"
#include "ServerProcess.h"

#include "common/Grid.h"
#include "common/GridView.h"
#include "editors/ProductAttributeValueForm.h"
#include "editors/ProductSizeForm.h"
#include "editors/ProductSpecsForm.h"
#include "editors/ProductSpecsFrame.h"
#include "editors/ProductSpecsModel.h"
#include "editors/ProductWiresForm.h"
#include "frames/FrameSupport.h"
#include "frames/ProductAccessoriesFrame.h"
#include "frames/ProductFeatureValuesFrame.h"
#include "frames/ProductImagesFrame.h"
#include "frames/VehicleNotesFrame.h"
#include "main/CategoryBrowser.h"
#include "main/CategoryPopupEdit.h"
#include "main/CategoryTreeModel.h"
#include "main/Conflicts.h"
#include "main/DetailTabs.h"
#include "main/DetailGrid.h"
#include "main/MainForm.h"
#include "main/ProductEditor.h"
#include "main/ProductList.h"
#include "main/SpellChecker.h"
#include "main/ProductListModel.h"
#include "main/VehicleListModel.h"
#include "main/VehiclePane.h"

#include "constants/Constants.h"
#include "login/LoginLogic.h"
#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/RegistryStore.h"
#include "util/StringCipher.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include "data/RemoteAdapter.h"
#include "remoting/BinaryStream.h"
#include "remoting/Envelope.h"
#include "remoting/SoapMessage.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QSignalSpy>
#include <QScreen>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <QtTest/QTest>

#include <httplib.h>

#include <sqlite3.h>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <sstream>

namespace {

constexpr const char* CipherKey = "main-window-details-test-cipher-key";
// Compared whole with prompts->questions, so the text has to match the window's message to the
// letter. Together with the constant below it lets a test tell which of the two save questions was
// asked, and in which order when both come.
constexpr const char* SaveQuestion = "Would you like to save your changes to the current product?";
constexpr const char* SolutionsQuestion = "Would you like to save your changes to the current solutions?";

using Prompts = WindowPrompts;

// Drives one main window, held in `form`, against the suite's server. Open starts the window,
// Click, ClickVehicle, Trigger and Check play the user, Row, Checked and the Expect helpers read
// what is shown, and Stored and Calls ask the server what arrived. The catalogue lives on from
// test to test, which is why several tests put the demo's values back before they end.
class MainFormDetailsTest : public WindowSuiteAtServer {
protected:
    MainFormDetailsTest() : WindowSuiteAtServer(CipherKey) {}

    // The order matters. The picker is set through a free function and outlives the fixture, so it
    // is emptied first. The window then goes while the base class is still set up: members are
    // destroyed after TearDown, so without the reset the window would outlive the base's own
    // teardown.
    void TearDown() override
    {
        SetVehiclePicker({});
        form.reset();
        WindowSuiteAtServer::TearDown();
    }

    // Started and activated with the category's products listed.
    TMainForm& Open(int categoryId)
    {
        // Start runs to its end before the assignment destroys the window held so far, so for a
        // moment both exist. A test that opens a window several times calls form.reset() first
        // when the old one must be gone by then.
        form = Start(categoryId, factory);
        return *form;
    }

    // Another window, as a second editor at another desk: a session and
    // messages of its own.
    std::unique_ptr<TMainForm> Start(int categoryId, session::TransportFactory& transport)
    {
        // Each window gets the transport it was called with but the same `prompts` object. With
        // two windows open, questions and messages of both land in the same lists, and last() is
        // the latest of either.
        const TMainFormOptions options = WindowOptions(categoryId, transport, prompts);
        auto window = std::make_unique<TMainForm>(options);
        // EXPECT rather than ASSERT, because the fatal assertions of GoogleTest return without a
        // value and so cannot be used in a function that returns something.
        EXPECT_TRUE(window->Started());
        window->resize(1100, 760);
        window->show();
        // Called directly, so the start does not depend on the window system giving the window its
        // activation. The events are handled afterwards so that whatever the start has queued is
        // done before the test looks at the window.
        window->FormActivate();
        QApplication::processEvents();
        // Takes the place of running a dialog modally, so a row editor never blocks the test. The
        // class name is noted and the answer comes from answerDialog, or is Rejected when that is
        // empty. answerDialog is looked up at each call, so a test may change it long after the
        // window was started. The lambda holds `this`, so the window must not outlive the fixture.
        window->Editor().SetExecDialog([this](QDialog& dialog) {
            dialogs.append(dialog.metaObject()->className());
            return answerDialog ? answerDialog(dialog) : int(QDialog::Rejected);
        });
        window->UpdateActions();
        return window;
    }

    // What a hostile server could send as the product's file names: the
    // server's own database is changed behind its back.
    static void SetStoredFileNames(int productId, const std::string& image, const std::string& instructions)
    {
        // An ASSERT in here leaves just this helper and not the test that called it. A test that
        // depends on the change has to check its effect, as the file name test does by reading the
        // Image row afterwards.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").c_str(), &db), SQLITE_OK);
        // The server works on the same file. Without a timeout SQLite answers SQLITE_BUSY at once
        // when it meets a lock; with it the statement waits up to five seconds for the lock to
        // clear.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE products SET image = ?, instructions = ? WHERE id = ?", -1, &update,
                                     nullptr),
                  SQLITE_OK);
        // Plain question marks are numbered from the left, so 1 is the image, 2 the instructions
        // and 3 the id. SQLITE_TRANSIENT has SQLite take its own copy of the text, so the strings
        // need not live until the step.
        sqlite3_bind_text(update, 1, image.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, instructions.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(update, 3, productId);
        // SQLITE_DONE says that the statement ran, also when no row had the id. The caller has to
        // pass the id of a product that exists.
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        // Finalized before the close, since sqlite3_close refuses to close a connection that still
        // has a prepared statement.
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    // Another editor's note, saved behind this window's back (null: removed).
    static void SetStoredNote(int productId, int vehicleId, const char* note)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* update = nullptr;
        // Both statements use ?1 for the product and ?2 for the vehicle, so the two binds below
        // serve either of them. ?3 is in the UPDATE alone, which is why the note is bound under a
        // condition: binding a parameter the DELETE does not have would be a range error.
        const char* sql = note ? "UPDATE product_vehicle_notes SET notes = ?3 WHERE product_id = ?1 AND vehicle_id = ?2"
                               : "DELETE FROM product_vehicle_notes WHERE product_id = ?1 AND vehicle_id = ?2";
        ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &update, nullptr), SQLITE_OK);
        sqlite3_bind_int(update, 1, productId);
        sqlite3_bind_int(update, 2, vehicleId);
        if (note)
            sqlite3_bind_text(update, 3, note, -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        // A step that matches nothing still ends with SQLITE_DONE. The count of exactly one
        // changed row catches a wrong product or vehicle id, which would otherwise leave the test
        // without the conflict it is about.
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    static void RenameCategory(int categoryId, const std::string& name)
    {
        // The tests call this before Open, so the window reads the new name when it loads its
        // categories. A window already open would go on showing the name it has read.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE categories SET name = ? WHERE id = ?", -1, &update, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(update, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(update, 2, categoryId);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    // The server faults every call of the operation until the next reset.
    static void Fail(const std::string& operation) { Hook("/_test/fail", operation); }

    // Looked up by object name at each call, so it follows `form` when a test swaps another window
    // in. findChild gives null for a name or type that does not fit, and most callers use the
    // result at once, so a renamed widget shows up as a crash rather than a failed check.
    TGridView* ProductView() const { return form->findChild<TGridView*>("ProductView"); }
    TGridView* VehicleView() const { return form->findChild<TGridView*>("VehicleView"); }
    QAction* Action(const char* name) const { return form->findChild<QAction*>(name); }
    // The user runs a command: its state is as the idle update left it.
    void Trigger(const char* name)
    {
        // An action that has been disabled ignores trigger(), so its state must be up to date
        // first or the command might silently not run. The same rule makes triggering a command
        // that is not available a harmless no-op. The update afterwards lets the test read the
        // enabled states straight away.
        form->UpdateActions();
        Action(name)->trigger();
        form->UpdateActions();
    }
    TDetailGrid& Grid() const { return *form->Editor().Grid(); }
    QString Row(const char* row) const { return Grid().Text(row); }
    QListWidget* Solutions() const { return form->findChild<QListWidget*>("SolutionCheckListBox"); }

    QString FocusedPartNumber() const
    {
        // Takes the part number from the current row whichever column the cursor is in. With no
        // current row the result is an empty string, which compares unequal to any real part
        // number.
        const QModelIndex current = ProductView()->currentIndex();
        return current.isValid() ? current.siblingAtColumn(TProductListModel::PartNumberColumn).data().toString()
                                 : QString();
    }
    // Part numbers of the listed products, in the grid's order.
    QStringList ListedPartNumbers() const
    {
        QStringList parts;
        // Reads the model of the view and not the product list behind it, so rows hidden by a
        // filter are missing and the order is the one on screen. It walks the top level only: in a
        // grouped grid those rows are the groups, so use it on an ungrouped list.
        QAbstractItemModel* model = ProductView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            parts.append(model->index(row, TProductListModel::PartNumberColumn).data().toString());
        return parts;
    }
    QModelIndex ProductIndex(const QString& partNumber) const
    {
        // Searches what the view shows, so a product that is filtered out, deleted or in another
        // category gives an invalid index. The index is an ordinary QModelIndex: look it up again
        // after anything that loads, sorts or filters the list instead of keeping it.
        QAbstractItemModel* model = ProductView()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, TProductListModel::PartNumberColumn);
            if (index.data().toString() == partNumber)
                return index;
        }
        return {};
    }
    // The user clicks the product's row.
    void Click(const QString& partNumber)
    {
        // The row is scrolled into view first because the click goes to a point of the viewport,
        // and a row outside it has no point to hit. A failing ASSERT leaves this helper but not
        // the test. The click may be refused by a save question, so the focus afterwards can still
        // be on the old product.
        const QModelIndex index = ProductIndex(partNumber);
        ASSERT_TRUE(index.isValid()) << partNumber.toStdString();
        ProductView()->scrollTo(index);
        QTest::mouseClick(ProductView()->viewport(), Qt::LeftButton, {}, ProductView()->visualRect(index).center());
        QApplication::processEvents();
        form->UpdateActions();
    }
    // The user clicks a vehicle row (record index of the product's vehicles).
    void ClickVehicle(int record)
    {
        // Vehicles sit under groups by make, and a row in a closed group has no rectangle to
        // click, so the groups are opened first. `record` counts in the product's vehicle list,
        // which is not the order on screen; IndexOfSourceRow translates.
        VehicleView()->expandAll();
        const QModelIndex index = form->Vehicles().Grid()->IndexOfSourceRow(record, TVehicleListModel::ModelColumn);
        ASSERT_TRUE(index.isValid());
        VehicleView()->scrollTo(index);
        // Clicks on different spots, so that two in a row are no double click.
        const QRect rect = VehicleView()->visualRect(index);
        // The spots alternate between 4 and 34 pixels from the left edge: the first click has
        // vehicleClicks 0 and lands on 4, the second on 34, the third on 4 again. Qt joins two
        // quick clicks into a double click only when they are close together.
        const QPoint at(rect.left() + 4 + (vehicleClicks++ % 2) * 30, rect.center().y());
        QTest::mouseClick(VehicleView()->viewport(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
        form->UpdateActions();
    }
    void Check(int solution, bool checked)
    {
        // Sets the item's state in the list widget, which reports the change as a tick with the
        // mouse does. Setting the state an item already has reports nothing, so a loop of Check
        // calls changes just the items that differ.
        Solutions()->item(solution)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        form->UpdateActions();
    }
    QList<int> Checked() const
    {
        // The item numbers come out in ascending order, so the result can be compared directly
        // with a literal list or with an earlier result.
        QList<int> items;
        for (int i = 0; i < Solutions()->count(); ++i)
            if (Solutions()->item(i)->checkState() == Qt::Checked)
                items.append(i);
        return items;
    }
    // A fresh copy of the stored product.
    std::unique_ptr<zrProduct10> Stored(int productId) { return form->Data()->GetProduct(productId); }
    // The advanced grid options switched as the options dialog leaves them.
    void SwitchAdvancedGrids(bool on)
    {
        // The setting is written first because ApplyGridOptions is handed no value. The grids are
        // then changed inside RunCommand, the way the window runs its own commands.
        settings::Write(form->Data()->GetSettings(), settings::AdvancedGrids, on);
        form->RunCommand([this] { form->Look().ApplyGridOptions(); });
        QApplication::processEvents();
    }
    // The product list filtered to the part numbers given, as its column's
    // drop-down filters it.
    void FilterPartNumbers(const QVariantList& partNumbers)
    {
        // The condition is made for the column's key, not its number. SetColumnFilter may bring up
        // the save question when the filter would hide a changed product, so a test with unsaved
        // edits has to queue an answer before calling this.
        TGrid* grid = form->Products().Grid();
        const QString key = grid->ColumnKey(TProductListModel::PartNumberColumn);
        grid->SetColumnFilter(TProductListModel::PartNumberColumn,
                              TFilterNode::Condition(key, TFilterOperator::InList, partNumbers));
        QApplication::processEvents();
        form->UpdateActions();
    }
    // The product is focused, selected alone and shown, with its commands.
    void ExpectShown(const QString& partNumber)
    {
        SCOPED_TRACE(partNumber.toStdString());
        EXPECT_EQ(FocusedPartNumber(), partNumber);
        // The focused record must also be the one selected. With nothing focused the index is
        // negative while the selection is empty, so the comparison fails then as well.
        EXPECT_EQ(form->Products().SelectedRecordIndexes(), QList<int>{form->Products().FocusedRecordIndex()});
        EXPECT_EQ(Row("PartNumberRow"), partNumber);
        EXPECT_EQ(form->StatusText(1), partNumber);
        EXPECT_TRUE(form->findChild<QWidget*>("DetailArea")->isEnabled());
        EXPECT_TRUE(Action("DeleteProductAction")->isEnabled());
        EXPECT_TRUE(Action("AddVehicleAction")->isEnabled());
        EXPECT_TRUE(form->Vehicles().IsEnabled());
    }
    // No product is focused, and nothing of one is shown.
    void ExpectNoneShown()
    {
        // Looks at each place a product leaves its mark: focus, editor, rows, both status texts,
        // the vehicles and the commands. A product that is gone from the list but still shown in
        // one of them would let the user edit something no longer in sight.
        EXPECT_LT(form->Products().FocusedRecordIndex(), 0);
        EXPECT_FALSE(form->Editor().HasProduct());
        EXPECT_TRUE(Row("PartNumberRow").isEmpty());
        EXPECT_TRUE(form->StatusText(1).isEmpty());
        EXPECT_TRUE(form->StatusText(2).isEmpty());
        EXPECT_EQ(VehicleView()->model()->rowCount(), 0);
        EXPECT_FALSE(form->findChild<QWidget*>("SolutionsPanel")->isEnabled());
        EXPECT_FALSE(Action("DeleteProductAction")->isEnabled());
        EXPECT_FALSE(Action("AddVehicleAction")->isEnabled());
    }

    session::TransportFactory factory{NewSoapMessage, SharedEnvelope};
    // For the second editor's window. A factory of its own gives that window its own connection to
    // the server, so the two windows meet only in what the server stores. Both factories are
    // declared before `form`: members are destroyed in reverse order, so a window still open then
    // goes before the factory it uses.
    session::TransportFactory otherFactory{NewSoapMessage, SharedEnvelope};
    // Holds the queued answers as well as the record of what was asked, told and opened. A test
    // sets `answers` or `yesNo` before the step that asks, and reads the lists afterwards. The
    // lists grow through the whole test unless it clears them.
    std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
    std::unique_ptr<TMainForm> form;
    QStringList dialogs;
    int vehicleClicks = 0;
    // Empty means that dialogs are cancelled. When set, it gets the dialog before it counts as
    // closed and can work in it, then returns the result the window is to see.
    std::function<int(QDialog&)> answerDialog;
};

// Solution items: Radio 1 (3027), Amplifier 5 (3031).
constexpr int Radio = 1;
// A position, used both as the row in the check list and as the index into IntegrationSolutions,
// whose Id is what goes to the server. Reordering that table would shift both constants.
constexpr int Amplifier = 5;

TEST_F(MainFormDetailsTest, LoadingAProductFillsTheRows)
{
    Open(3);
    Click("NW-525C");
    EXPECT_EQ(form->StatusText(1), "NW-525C");
    EXPECT_TRUE(Grid().HasRecord());
    EXPECT_TRUE(form->findChild<QWidget*>("DetailArea")->isEnabled());
    EXPECT_EQ(Row("PartNumberRow"), "NW-525C");
    EXPECT_EQ(Row("DescriptionRow"), "5.25\" coaxial speakers, pair");
    EXPECT_EQ(Row("LargeDescriptionRow"), "Fits most front doors; grilles included.");
    EXPECT_EQ(Row("StartYearRow"), "1995");
    EXPECT_EQ(Row("EndYearRow"), "2023");
    // The row holds the price as the raw integer and not as the text shown. The round trip test
    // below edits in 1234500 and finds the same number in the stored price's raw field.
    EXPECT_EQ(Grid().Value("MSRPPriceRow").toLongLong(), 899900);
    EXPECT_TRUE(Grid().Value("ActiveRow").toBool());
    EXPECT_FALSE(Grid().Value("UniversalRow").toBool());
    EXPECT_TRUE(Row("CategoryRow").contains("Coaxial")) << Row("CategoryRow").toStdString();
    EXPECT_TRUE(Grid().Value("CreateDateRow").toDateTime().isValid());
    EXPECT_FALSE(Row("ImageRow").isEmpty());
    // The buttons of this row are numbered: 0 opens the picture, 1 picks a file and 2 clears it.
    // Button 0 needs a picture to open, so it is enabled here and off once the row has been
    // cleared.
    EXPECT_TRUE(Grid().ButtonEnabled("ImageRow", 0));
    // Unchanged: nothing to save.
    EXPECT_FALSE(form->Editor().IsModified());
    EXPECT_FALSE(Action("SaveAction")->isEnabled());
    EXPECT_FALSE(Action("CancelAction")->isEnabled());
    // The vehicles tab: grouped by make, the first vehicle focused with its solutions.
    const int vehicles = form->Data()->ProductVehicles()->Count();
    EXPECT_GT(vehicles, 0);
    EXPECT_EQ(form->StatusText(2), QString("%1 Vehicle(s)").arg(vehicles));
    EXPECT_EQ(form->Vehicles().Model()->RecordCount(), vehicles);
    EXPECT_GE(form->Vehicles().FocusedRecord(), 0);
    EXPECT_TRUE(form->findChild<QWidget*>("SolutionsPanel")->isEnabled());
    // Without a stored solution the tests that compare marks before and after a cancel could pass
    // by comparing two empty lists.
    EXPECT_FALSE(Checked().isEmpty()) << "every demo fit of NW-525C brings a solution";

    // A universal product shows no vehicles and cannot take any.
    form->findChild<TCategoryPopupEdit*>("CategoryPopupEdit");
    form->Categories().SelectCategory(5);
    // SelectCategory on the browser only moves the selection there. The form is then told to take
    // the selected category over, which lists its products, so the two calls belong together in
    // this order.
    form->SelectCategory(form->Categories().SelectedCategoryId());
    Click("NW-SUB10");
    EXPECT_EQ(form->Vehicles().Model()->rowCount(), 0);
    // isHidden tells whether the panel itself was hidden, whatever page is in front. isVisible
    // would also be false when the vehicles page is simply not the current one.
    EXPECT_FALSE(form->findChild<QLabel*>("UniversalPanel")->isHidden());
    EXPECT_FALSE(Action("AddVehicleAction")->isEnabled());
}

TEST_F(MainFormDetailsTest, EditingAndSavingRoundTrips)
{
    Open(3);
    Click("NW-69C");
    const int id = form->CurrentProductId();
    // Spaces in front and a tab at the end, to show that a save trims the text: both the row
    // afterwards and the stored product must hold "Rear deck speakers, edited".
    Grid().EditValue("DescriptionRow", "  Rear deck speakers, edited\t");
    Grid().EditValue("LargeDescriptionRow", "Two lines\nof text");
    Grid().EditValue("MSRPPriceRow", qint64(1234500));
    Grid().EditValue("OrderFormsRow", true);
    Grid().EditValue("UPCRow", "012345678905");
    form->UpdateActions();
    EXPECT_TRUE(form->Editor().IsModified());
    EXPECT_TRUE(Action("SaveAction")->isEnabled());

    Trigger("SaveAction");
    // An existing product goes out through SetProduct8 and a new one through AddProduct8. The
    // wires call follows either of them, even though the wires were not touched here.
    EXPECT_EQ(Calls("SetProduct8"), 1);
    EXPECT_EQ(Calls("AddProduct8"), 0);
    EXPECT_EQ(Calls("SetProductWires"), 1);
    form->UpdateActions();
    EXPECT_FALSE(form->Editor().IsModified());
    EXPECT_EQ(Row("DescriptionRow"), "Rear deck speakers, edited") << "trimmed before saving";

    // Read from the server anew. The rows of the window would show the edits even if the save had
    // lost one of them.
    const std::unique_ptr<zrProduct10> stored = Stored(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Description(), "Rear deck speakers, edited");
    EXPECT_EQ(stored->LargeDescription(), "Two lines\nof text");
    EXPECT_EQ(stored->MSRPPrice().raw, 1234500);
    EXPECT_TRUE(stored->OrderForms());
    EXPECT_EQ(FocusedPartNumber(), "NW-69C");
    EXPECT_EQ(form->StatusText(1), "NW-69C");

    // Cancel gives the stored values back.
    Grid().EditValue("StartYearRow", "1970");
    EXPECT_TRUE(form->Editor().IsModified());
    Trigger("CancelAction");
    // 1990 is the demo's start year for this product. The wrong value never went to the server, so
    // Cancel can bring the old one back from there.
    EXPECT_EQ(Row("StartYearRow"), "1990");
    EXPECT_FALSE(form->Editor().IsModified());
}

// What one save asks of the server: its writes, then the reads that show
// the product as stored. Only what the save changed is read again: the
// record for its new update date, the wires when they were edited, the
// vehicles when the product became universal. The server's log counts.
TEST_F(MainFormDetailsTest, ASaveReadsAgainOnlyWhatItChanged)
{
    // Turns the server's log into bare operation names in the order they came. From each line it
    // takes the part before the first space and then the part after the first dot. Without a dot
    // find gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const auto operations = [] {
        QStringList names;
        std::istringstream lines(Hook("/_test/calls"));
        for (std::string line; std::getline(lines, line);) {
            const std::string name = line.substr(0, line.find(' '));
            names.append(QString::fromStdString(name.substr(name.find('.') + 1)));
        }
        return names;
    };
    // Each case is one edit, the exact calls its save makes in order, and whether the product is
    // universal afterwards. The cases run in one window on one product and build on each other:
    // the fourth takes back the flag the third has set, so they cannot be reordered.
    const struct {
        const char* why;
        std::function<void()> edit;
        QStringList calls;
        bool universal;
    } cases[] = {
        {"a row of the record", [this] { Grid().EditValue("DescriptionRow", "Rear deck speakers, counted"); },
         {"SetProduct8", "SetProductWires", "GetProduct2"}, false},
        {"the wires",
         [this] {
             // Accepting the dialog is enough to mark the wires as edited, although nothing in
             // them was changed. The answer is removed again so that a dialog opened later falls
             // back to Cancel.
             answerDialog = [](QDialog&) { return int(QDialog::Accepted); };
             Grid().ClickButton("WiresRow", 0);
             answerDialog = nullptr;
         },
         {"SetProduct8", "SetProductWires", "GetProduct2", "GetProductWires"}, false},
        {"universal now: no vehicles to read", [this] { Grid().EditValue("UniversalRow", true); },
         {"SetProduct8", "SetProductWires", "GetProduct2"}, true},
        // And back, as the demo had it for the tests after this one.
        {"no longer universal: its vehicles again", [this] { Grid().EditValue("UniversalRow", false); },
         {"SetProduct8", "SetProductWires", "GetProduct2", "GetProductVehicles", "GetVehicleProductGroups"}, false},
    };
    Open(3);
    Click("NW-69C");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        c.edit();
        ASSERT_TRUE(form->Editor().IsModified());
        // Emptied after the edit and right before the save. What the edit itself asked of the
        // server, such as the data for a dialog, must not count among the calls of the save.
        Hook("/_test/reset");
        Trigger("SaveAction");
        EXPECT_FALSE(form->Editor().IsModified());
        EXPECT_EQ(operations(), c.calls);
        EXPECT_EQ(form->findChild<QLabel*>("UniversalPanel")->isHidden(), !c.universal) << "the vehicles follow the flag";
        // Holds in both directions: a universal product lists no vehicle, and a product that is
        // not universal has its vehicles back, also right after the flag was removed.
        EXPECT_EQ(form->Vehicles().Model()->rowCount() == 0, c.universal);
    }
    // The server sets the update date with each save. The row must show that date, since the next
    // save relies on it to notice another editor's change.
    EXPECT_EQ(Grid().Value("UpdateDateRow").toDateTime(), TProductListModel::ParseDateTime(
                                                              QString::fromStdString(Stored(form->CurrentProductId())->Updatedate())))
        << "the update date the server gave";

    // A new product is shown once, as its row is focused.
    Trigger("NewProductAction");
    Grid().EditValue("PartNumberRow", "NW-COUNTED");
    Grid().EditValue("DescriptionRow", "Counted");
    Hook("/_test/reset");
    Trigger("SaveAction");
    EXPECT_FALSE(form->Editor().IsModified());
    EXPECT_EQ(FocusedPartNumber(), "NW-COUNTED");
    // The exact list shows that the product is loaded once although its row is new and gets the
    // focus. Unlike for a changed product its wires are read as well, and no solutions are read
    // because it has no vehicle yet that could have any.
    EXPECT_EQ(operations(), QStringList({"AddProduct8", "SetProductWires", "GetProduct2", "GetProductWires", "GetData",
                                         "GetData", "GetData", "GetProductVehicles"}));
}

// The save went through but the product could not be read back: the list
// row still shows what was stored, and the failure is told.
TEST_F(MainFormDetailsTest, TheRowShowsTheSavedValuesWhenTheProductCannotBeReadBack)
{
    Open(3);
    Click("NW-4C");
    // Kept to put the demo's text back at the end. It has to be read before the edit, since the
    // row shows the edited text afterwards.
    const QString before = Row("DescriptionRow");
    Grid().EditValue("DescriptionRow", "Saved, not read back");
    // Only the read after the save fails. SetProduct8 itself still goes through, so the server
    // holds the new text while the window never gets the record back.
    Fail("GetProduct2");
    Trigger("SaveAction");
    EXPECT_EQ(Calls("SetProduct8"), 1);
    ASSERT_FALSE(prompts->messages.isEmpty());
    EXPECT_TRUE(prompts->messages.last().contains("Failure injected")) << prompts->messages.last().toStdString();
    // With the read back failing, the row in the list can only have this text from the values the
    // save sent. Showing the old text would suggest that the save was lost.
    EXPECT_EQ(ProductIndex("NW-4C").siblingAtColumn(TProductListModel::DescriptionColumn).data().toString(),
              "Saved, not read back");

    // Loaded again, the demo's description goes back for the tests after this one.
    Hook("/_test/reset");
    // Cancel loads the product again now that the server answers, which gives the editor the
    // current update date. A save without it would be refused, as the test with two editors shows.
    form->Editor().Cancel();
    Grid().EditValue("DescriptionRow", before);
    EXPECT_TRUE(form->Editor().Save());
}

// A product changed elsewhere since the list was read, or just created:
// once it is shown, its row shows what is stored, not what the list had.
TEST_F(MainFormDetailsTest, TheRowOfAProductShownHasTheStoredValues)
{
    Open(3);
    // Another product is shown first, so the later click on NW-525C really moves the focus and
    // loads it. The list has been read by now, with the old description.
    Click("NW-69C");
    const QModelIndex row = ProductIndex("NW-525C");
    ASSERT_TRUE(row.isValid());
    // The starting point: the list must not show the new text yet, or the check at the end would
    // prove nothing.
    ASSERT_NE(row.siblingAtColumn(TProductListModel::DescriptionColumn).data().toString(), "Changed elsewhere");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        // The update date is set as well, to a year no other row would have, so the list's date
        // column can be checked and not just its text.
        ASSERT_EQ(sqlite3_exec(db,
                               "UPDATE products SET description = 'Changed elsewhere', "
                               "updated = '2001-02-03 04:05:06' WHERE part_number = 'NW-525C'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Click("NW-525C");
    EXPECT_EQ(Row("DescriptionRow"), "Changed elsewhere");
    // Looked up again and not taken from `row`, because the load may have changed the list and
    // with it the index.
    const QModelIndex shown = ProductIndex("NW-525C");
    EXPECT_EQ(shown.siblingAtColumn(TProductListModel::DescriptionColumn).data().toString(), "Changed elsewhere");
    EXPECT_EQ(shown.siblingAtColumn(TProductListModel::UpdateDateColumn).data(Qt::EditRole).toDateTime().date().year(),
              2001);
}

// A category may be named with nothing: the product in it is still in a
// category, though the Category row names none.
TEST_F(MainFormDetailsTest, AProductWhoseOnlyCategoryHasAnEmptyNameIsSaved)
{
    // Done before the window opens, so that the empty name comes with its first reading of the
    // categories.
    RenameCategory(5, "");
    Open(5);
    Click("NW-SUB10");
    const int id = form->CurrentProductId();
    // The row shows the names of the product's categories and is therefore empty here. The save
    // must go by the category itself: judging by the row's text it would refuse with the message
    // about a valid category.
    EXPECT_EQ(Row("CategoryRow"), "");
    Grid().EditValue("DescriptionRow", "10\" subwoofer, edited");
    prompts->messages.clear();
    Trigger("SaveAction");
    EXPECT_TRUE(prompts->messages.isEmpty()) << prompts->messages.join("; ").toStdString();
    EXPECT_FALSE(form->Editor().IsModified());
    const std::unique_ptr<zrProduct10> stored = Stored(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Description(), "10\" subwoofer, edited");

    // Unchecked, it is no category any more.
    TCategoryTreeModel* checks = form->Editor().CategoryCheckModel();
    const QModelIndex unnamed = checks->FindCategory(5);
    ASSERT_TRUE(unnamed.isValid());
    // The tree starts without a change noted. Checking and then unchecking leaves the category
    // marked as removed, which is the one way to be truly without a category here; the empty row
    // text stays the same before and after.
    checks->setData(unnamed, Qt::Checked, Qt::CheckStateRole);
    checks->setData(unnamed, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_FALSE(form->Editor().Save());
    ASSERT_FALSE(prompts->messages.isEmpty());
    EXPECT_EQ(prompts->messages.last(), "Please specify a valid category.");
}

TEST_F(MainFormDetailsTest, TheSaveQuestionBeforeLeavingAProduct)
{
    // Each answer with the product focused afterwards, the description the server then holds and
    // the number of saves. Yes comes last on purpose: it stores "Dash speakers", and the other two
    // cases expect the demo's own text to be there still.
    const struct {
        TYesNoCancel answer;
        const char* focusedAfter;
        const char* storedDescription;
        int saves;
    } cases[] = {
        {TYesNoCancel::Cancel, "NW-4C", "4\" coaxial speakers, pair", 0},
        {TYesNoCancel::No, "NW-525C", "4\" coaxial speakers, pair", 0},
        {TYesNoCancel::Yes, "NW-525C", "Dash speakers", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.answer));
        // Sets the counts back to zero, so that `saves` is compared with the calls of this case
        // alone.
        Hook("/_test/reset");
        prompts->questions.clear();
        Open(3);
        Click("NW-4C");
        const int id = form->CurrentProductId();
        Grid().EditValue("DescriptionRow", "Dash speakers");
        // Queued before the click, because the question is asked and answered while the click is
        // being handled.
        prompts->answers = {c.answer};
        Click("NW-525C");
        EXPECT_EQ(prompts->questions, QStringList({SaveQuestion}));
        EXPECT_EQ(FocusedPartNumber(), c.focusedAfter);
        EXPECT_EQ(Calls("SetProduct8"), c.saves);
        EXPECT_EQ(QString::fromStdString(Stored(id)->Description()), c.storedDescription);
        if (c.answer == TYesNoCancel::Cancel) {
            // Refusing to leave has to keep the typed text, not just the focus. The command that
            // goes up a category is tried next because it leaves the product in another way and
            // must ask as well.
            EXPECT_EQ(Row("DescriptionRow"), "Dash speakers") << "the edit stays";
            // Leaving the category is refused the same way.
            prompts->answers = {TYesNoCancel::Cancel};
            Trigger("CategoryUpAction");
            EXPECT_EQ(form->CurrentCategoryId(), 3);
        }
        // The window goes before the next case opens its own, since Open would otherwise build the
        // new one beside it.
        form.reset();
    }
}

TEST_F(MainFormDetailsTest, DoubleClickingTheShownProductAsksBeforeReloading)
{
    Open(3);
    Click("NW-4C");
    // The view's double-click signal, as a double click on the row gives it.
    const auto doubleClick = [this] {
        // Qt's signals are public member functions, so the test can emit one itself. The index is
        // looked up at each call because the reload may have renewed the rows.
        emit ProductView()->doubleClicked(ProductIndex("NW-4C"));
        QApplication::processEvents();
    };
    // Unchanged: the reload asks nothing.
    doubleClick();
    EXPECT_TRUE(prompts->questions.isEmpty());

    const QString stored = Row("DescriptionRow");
    Grid().EditValue("DescriptionRow", "Double-clicked speakers");
    prompts->answers = {TYesNoCancel::Cancel};
    doubleClick();
    // The list holds exactly one question, so the reload of the unchanged product before has asked
    // nothing.
    EXPECT_EQ(prompts->questions, QStringList({SaveQuestion}));
    EXPECT_EQ(Row("DescriptionRow"), "Double-clicked speakers") << "Cancel keeps the edit";
    EXPECT_TRUE(form->Editor().IsModified());

    prompts->answers = {TYesNoCancel::No};
    doubleClick();
    EXPECT_EQ(Row("DescriptionRow"), stored) << "No gives the stored values back";
    EXPECT_FALSE(form->Editor().IsModified());
    // Neither answer may store anything: Cancel stops the reload, and No throws the edit away.
    EXPECT_EQ(Calls("SetProduct8"), 0);
}

TEST_F(MainFormDetailsTest, AFailedSaveKeepsEveryEditForTheNextSave)
{
    Open(3);
    Click("NW-69C");
    const int id = form->CurrentProductId();
    // Counted before the edit, to compare with after the failed save, when the number must be the
    // same, and after the good one, when it must be one more.
    const int storedSpecs = Stored(id)->Specs()->Count();
    Grid().EditValue("DescriptionRow", "Rear deck speakers, edited");
    // One answer for two dialogs. The pointer cast gives null for the wires dialog, which is then
    // simply accepted, while the specifications dialog gets a new entry first.
    answerDialog = [](QDialog& dialog) {
        if (auto* specs = dynamic_cast<TProductSpecsForm*>(&dialog))
            specs->ProductSpecs()->SpecsModel()->AddSpec("Grille included");
        return int(QDialog::Accepted);
    };
    Grid().ClickButton("ProductSpecsRow", 0);
    Grid().ClickButton("WiresRow", 0);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    prompts->openFile = dir.filePath("picture.png");
    ASSERT_TRUE(picture.save(prompts->openFile));
    Grid().ClickButton("ImageRow", 1);
    ASSERT_TRUE(form->Editor().PendingImage());

    // The server refuses the save: everything stays pending.
    Fail("SetProduct8");
    // Edits of four kinds are waiting now: a row, the specifications, the wires and a picture.
    // Each is kept in its own place in the editor, so a failed save could lose one and keep the
    // others; that is why they are checked one by one.
    Trigger("SaveAction");
    EXPECT_TRUE(prompts->messages.last().contains("Failure injected")) << prompts->messages.last().toStdString();
    EXPECT_TRUE(form->Editor().IsModified());
    EXPECT_TRUE(form->Editor().EditedSpecs()) << "the edited specifications are still pending";
    EXPECT_TRUE(form->Editor().WiresOrSpecsChanged());
    EXPECT_TRUE(form->Editor().PendingImage());
    EXPECT_EQ(Row("DescriptionRow"), "Rear deck speakers, edited");
    EXPECT_EQ(Stored(id)->Specs()->Count(), storedSpecs);

    // The save question after a failed save keeps the product too.
    prompts->answers = {TYesNoCancel::Yes};
    // The refusal set above lasts until the reset, so the Yes makes a second save that fails too.
    // Leaving the product then would drop the edits the user had just asked to keep.
    Click("NW-525C");
    EXPECT_EQ(FocusedPartNumber(), "NW-69C");
    EXPECT_TRUE(form->Editor().EditedSpecs());

    // The next Save sends the same edits.
    Hook("/_test/reset");
    // Nothing is edited again before this save. What reaches the server is what survived two
    // failures.
    Trigger("SaveAction");
    EXPECT_EQ(Calls("SetProduct8"), 1);
    EXPECT_FALSE(form->Editor().IsModified());
    const std::unique_ptr<zrProduct10> stored = Stored(id);
    EXPECT_EQ(stored->Description(), "Rear deck speakers, edited");
    // One more than before and not two: the failed attempts must not have stored the entry or
    // added it again.
    ASSERT_EQ(stored->Specs()->Count(), storedSpecs + 1);
    bool found = false;
    for (const zrProductSpec* spec : *stored->Specs())
        found = found || spec->ProductSpec() == "Grille included";
    EXPECT_TRUE(found);
    // The picked file was picture.png, but the picture is sent as a JPEG and stored under the
    // product's id. For a product with id 7 the name would be 7.jpg.
    EXPECT_EQ(stored->Image(), std::to_string(id) + ".jpg");
}

TEST_F(MainFormDetailsTest, ANewProductStoredBeforeALaterFailureIsNotAddedTwice)
{
    Open(3);
    Click("NW-69C");
    Trigger("NewProductAction");
    Grid().EditValue("PartNumberRow", "NW-NEW2");
    Grid().EditValue("DescriptionRow", "Stored once");
    // The wires go out after the product itself. With this call failing the product is already
    // stored and has an id, while the save as a whole has not succeeded.
    Fail("SetProductWires");
    Trigger("SaveAction");
    EXPECT_EQ(Calls("AddProduct8"), 1);
    EXPECT_TRUE(prompts->messages.last().contains("The product NW-NEW2 was saved, but not all of its details"))
        << prompts->messages.last().toStdString();
    EXPECT_TRUE(form->Editor().IsModified());

    Hook("/_test/reset");
    Trigger("SaveAction");
    // A second AddProduct8 would create the product twice. The editor therefore has to remember
    // the id it was given, although the product still counts as modified.
    EXPECT_EQ(Calls("AddProduct8"), 0) << "the second save updates the stored product";
    EXPECT_EQ(Calls("SetProduct8"), 1);
    EXPECT_EQ(Calls("SetProductWires"), 1);
    EXPECT_FALSE(form->Editor().IsNew());
    EXPECT_EQ(FocusedPartNumber(), "NW-NEW2");
    const std::unique_ptr<zrProduct5> found = form->Data()->FindProductByPartNumber("NW-NEW2");
    ASSERT_TRUE(found);
    // Asked by part number, so the answer does not depend on the id the window holds; the two must
    // be the same product.
    EXPECT_EQ(found->ProductID(), form->CurrentProductId());
}

// Two editors at the same product. The first one's save stores the product
// and fails later, and the product cannot be read again: the date the
// server gave it is unknown there. Its next save must not go out unchecked
// over what the second one saved meanwhile.
TEST_F(MainFormDetailsTest, ASaveAfterAFailedReadingIsNeverUncheckedOverAnotherEditorsSave)
{
    Open(3);
    Click("NW-69C");
    const int id = form->CurrentProductId();
    // Started from a factory of its own, so the server sees a second session. Its window is held
    // in `other` and is worked through the helper below.
    std::unique_ptr<TMainForm> other = Start(3, otherFactory);
    // The helpers work the window in `form`; the second editor's turn.
    const auto second = [&](const std::function<void()>& steps) {
        // The helpers act on `form`, so the second window is put there for the steps and taken out
        // again after them. Inside the steps `form` is the second editor's window, outside them
        // the first one's.
        std::swap(form, other);
        steps();
        std::swap(form, other);
    };
    // Loaded before the first editor saves. The second window now holds the update date from
    // before that save, which is what makes its own save stale later on.
    second([&] { Click("NW-69C"); });

    Grid().EditValue("DescriptionRow", "The first editor's");
    // Two operations in one list. The failing wires call cuts the save short after the product was
    // stored, and the failing read keeps the new update date from the window. Either one alone
    // would leave another situation.
    Fail("SetProductWires,GetProduct2");
    Trigger("SaveAction");
    EXPECT_TRUE(prompts->messages.last().contains("The product NW-69C was saved, but not all of its details"))
        << prompts->messages.last().toStdString();
    EXPECT_TRUE(prompts->messages.last().contains("could not be read again")) << prompts->messages.last().toStdString();
    Hook("/_test/reset");

    // The second editor read the product before that save: its own save is
    // refused until it loads the product again.
    second([&] {
        // The refused save, the Cancel that loads the product again and the save that succeeds are
        // one sequence. Only after the reload does the second window hold the date of the first
        // editor's save.
        Grid().EditValue("DescriptionRow", "The second editor's");
        Trigger("SaveAction");
        EXPECT_TRUE(
            prompts->messages.last().startsWith("Another user has saved the product NW-69C since you loaded it"))
            << prompts->messages.last().toStdString();
        Trigger("CancelAction");
        EXPECT_EQ(Row("DescriptionRow"), "The first editor's");
        Grid().EditValue("DescriptionRow", "The second editor's");
        Trigger("SaveAction");
        EXPECT_FALSE(form->Editor().IsModified());
    });
    // The first editor's next save is only worth testing if the other text is really in place,
    // hence an ASSERT.
    ASSERT_EQ(Stored(id)->Description(), "The second editor's");

    // The first editor saves again: nothing goes out, and it is told why.
    Hook("/_test/reset");
    Grid().EditValue("NotesRow", "Fits the rear deck");
    // Without a known date the server could not tell that this window is behind. The save is
    // stopped in the window itself, which the count of 0 below confirms: had it gone out
    // unchecked, the second editor's description would have been lost.
    EXPECT_FALSE(form->Editor().Save());
    EXPECT_TRUE(prompts->messages.last().contains("could not be read again")) << prompts->messages.last().toStdString();
    EXPECT_EQ(Calls("SetProduct8"), 0);
    EXPECT_EQ(Stored(id)->Description(), "The second editor's");

    // Loaded again it shows the other save, and saves over it knowingly.
    Trigger("CancelAction");
    // The reload gives up the text typed in NotesRow together with the old record, so the note has
    // to be entered again before the save.
    EXPECT_EQ(Row("DescriptionRow"), "The second editor's");
    Grid().EditValue("NotesRow", "Fits the rear deck");
    Trigger("SaveAction");
    EXPECT_EQ(Calls("SetProduct8"), 1);
    EXPECT_FALSE(form->Editor().IsModified());
    const std::unique_ptr<zrProduct10> stored = Stored(id);
    // Both survive: the other editor's description and this one's note. The save was made on top
    // of the version just loaded.
    EXPECT_EQ(stored->Description(), "The second editor's");
    EXPECT_EQ(stored->ApplicationNotes(), "Fits the rear deck");
}

TEST_F(MainFormDetailsTest, AnEditSurvivesAFailedRefreshAndIsSaved)
{
    Open(3);
    Click("NW-4C");
    const int id = form->CurrentProductId();
    // Only the product list cannot be read. The product shown was loaded before and stays usable,
    // with its row still focused.
    Fail("GetManufacturerProducts8");
    Trigger("RefreshAction");
    EXPECT_TRUE(prompts->messages.last().contains("Failure injected"));
    EXPECT_EQ(FocusedPartNumber(), "NW-4C");
    EXPECT_TRUE(form->findChild<QWidget*>("DetailArea")->isEnabled());

    // Edited while the server is still away: Save says why not, the edit stays.
    Grid().EditValue("DescriptionRow", "Edited while the list could not load");
    form->UpdateActions();
    // Editing must still switch Save on although the list behind the product failed to load.
    EXPECT_TRUE(Action("SaveAction")->isEnabled());
    Fail("SetProduct8");
    Trigger("SaveAction");
    EXPECT_TRUE(prompts->messages.last().contains("Failure injected"));
    EXPECT_EQ(Row("DescriptionRow"), "Edited while the list could not load");

    // Back again: Yes to the question of the next Refresh stores the edit.
    Hook("/_test/reset");
    // A refresh replaces the list and so counts as leaving the product: it asks first. With Yes
    // the save has to be done before the list is read, so that the list shows the new text.
    prompts->answers = {TYesNoCancel::Yes};
    Trigger("RefreshAction");
    EXPECT_EQ(prompts->questions.last(), SaveQuestion);
    EXPECT_EQ(Calls("SetProduct8"), 1);
    EXPECT_EQ(Stored(id)->Description(), "Edited while the list could not load");
    EXPECT_EQ(FocusedPartNumber(), "NW-4C");
}

TEST_F(MainFormDetailsTest, ARequiredValueStopsTheSave)
{
    Open(3);
    Click("NW-4C");
    TCategoryTreeModel* checks = form->Editor().CategoryCheckModel();
    const QModelIndex coaxial = checks->FindCategory(3);
    ASSERT_TRUE(coaxial.isValid());
    // Checking and unchecking leaves one "removed" entry.
    checks->setData(coaxial, Qt::Checked, Qt::CheckStateRole);
    checks->setData(coaxial, Qt::Unchecked, Qt::CheckStateRole);
    // The entry is the category's id with 1 for removed, as the sequence above has produced it.
    // Category 3 appears once, not once for each click.
    EXPECT_EQ(form->Editor().CategoryChanges(), QStringList({"3=1"}));
    EXPECT_TRUE(form->Editor().CategoriesChanged());
    // The pop-up closes.
    form->Editor().CategoryCheckTree()->show();
    // The row takes its text over when the pop-up closes, so showing and hiding the tree stands
    // for the user opening and closing it.
    form->Editor().CategoryCheckTree()->hide();
    EXPECT_EQ(Row("CategoryRow"), "");
    EXPECT_FALSE(form->Editor().Save());
    EXPECT_EQ(prompts->messages.last(), "Please specify a valid category.");
    // The editor puts the focus on the row that stopped the save, so the user finds the place the
    // message is about.
    EXPECT_EQ(Grid().FocusedRow(), "CategoryRow");

    // The category is valid again, so the save now gets as far as the empty description.
    checks->setData(coaxial, Qt::Checked, Qt::CheckStateRole);
    Grid().EditValue("DescriptionRow", "");
    EXPECT_FALSE(form->Editor().Save());
    EXPECT_EQ(prompts->messages.last(), "Please specify a valid description.");
    // None of the refused saves may have reached the server, the checks being made before the
    // first call.
    EXPECT_EQ(Calls("SetProduct8"), 0);
}

TEST_F(MainFormDetailsTest, YearsThatCannotBeRightAreShownAndNotSaved)
{
    Open(3);
    Click("NW-69C");
    const int id = form->CurrentProductId();
    // Letters where a year should be, a digit mistyped, and two proper years in the wrong order.
    // In the third case it is the start year that is marked: 2024 comes after 2020.
    const struct {
        const char* start;
        const char* end;
        const char* wrongRow;
    } cases[] = {
        {"abc", "2023", "StartYearRow"},
        {"1990", "20x3", "EndYearRow"},
        {"2024", "2020", "StartYearRow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrongRow);
        Grid().EditValue("StartYearRow", c.start);
        // Both rows are written in each case, so an error left by the case before does not carry
        // over into this one.
        Grid().EditValue("EndYearRow", c.end);
        EXPECT_FALSE(Grid().RowError(c.wrongRow).isEmpty()) << "the row shows the error as it is typed";
        EXPECT_FALSE(form->Editor().Save());
        // The same text is shown at the row and told on saving, so the user is not given two
        // explanations for one mistake.
        EXPECT_EQ(prompts->messages.last(), Grid().RowError(c.wrongRow));
        EXPECT_EQ(Grid().FocusedRow(), c.wrongRow);
        EXPECT_EQ(Row("StartYearRow"), c.start) << "the edit stays";
    }
    EXPECT_EQ(Calls("SetProduct8"), 0);
    // Mended, it is saved and the marks go.
    Grid().EditValue("StartYearRow", "2001");
    Grid().EditValue("EndYearRow", "2020");
    EXPECT_TRUE(Grid().RowError("StartYearRow").isEmpty());
    EXPECT_TRUE(Grid().RowError("EndYearRow").isEmpty());
    Trigger("SaveAction");
    EXPECT_EQ(Calls("SetProduct8"), 1);
    EXPECT_EQ(Stored(id)->StartYear(), "2001");
}

TEST_F(MainFormDetailsTest, TextTheCatalogueCannotStoreIsRefusedBeforeAnythingIsSent)
{
    Open(3);
    Click("NW-69C");
    // One case for each row with free text. The message names the row and lists the characters in
    // question one by one, as the second case with two of them shows.
    const struct {
        const char* row;
        const char* text; // UTF-8
        const char* message;
    } cases[] = {
        {"DescriptionRow", "Speakers \xE2\x9C\x93", "The Description holds characters the catalogue cannot store: "
                                                   "\"\xE2\x9C\x93\". Please replace them."},
        {"LargeDescriptionRow", "\xE6\x97\xA5\xE6\x9C\xAC",
         "The Large Description holds characters the catalogue cannot store: \"\xE6\x97\xA5\", \"\xE6\x9C\xAC\". "
         "Please replace them."},
        {"NotesRow", "4 \xCE\xA9 load",
         "The Application Notes holds characters the catalogue cannot store: \"\xCE\xA9\". Please replace them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Drops the text of the case before, so that a single row is wrong at a time and the
        // message can be tied to it. In the first round nothing has been edited, Cancel is
        // disabled and the trigger does nothing.
        Trigger("CancelAction");
        Grid().EditValue(c.row, QString::fromUtf8(c.text));
        EXPECT_FALSE(form->Editor().Save());
        EXPECT_EQ(prompts->messages.last(), QString::fromUtf8(c.message));
        EXPECT_EQ(Grid().FocusedRow(), c.row);
        EXPECT_EQ(Row(c.row), QString::fromUtf8(c.text)) << "the edit stays";
    }
    EXPECT_EQ(Calls("SetProduct8"), 0);
    // The wires are checked too, since a save makes two writing calls and a refusal in between
    // would leave half of it stored.
    EXPECT_EQ(Calls("SetProductWires"), 0);
    // Windows-1252 has these: saved as typed.
    Trigger("CancelAction");
    // The literal is cut after \xAC because a hex escape takes in every hex digit that follows it.
    // Written in one piece the 5 would become part of the escape and not a character of its own.
    Grid().EditValue("DescriptionRow", QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x94 \xC2\xBD\""));
    EXPECT_TRUE(form->Editor().Save());
    // The stored text is in the catalogue's encoding, so it is converted back before it is
    // compared with the Unicode string.
    EXPECT_EQ(fromWire(Stored(form->CurrentProductId())->Description()),
              QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC" "5 \xE2\x80\x94 \xC2\xBD\""));
}

TEST_F(MainFormDetailsTest, TheEditorSaysByIdWhatItSavedCreatedAndDeleted)
{
    Open(3);
    Click("NW-69C");
    const int id = form->CurrentProductId();
    TProductEditor& editor = form->Editor();
    // Attached after the product was loaded, so the signals of the loading itself are not in the
    // counts.
    QSignalSpy modified(&editor, &TProductEditor::ModifiedChanged);
    QSignalSpy saved(&editor, &TProductEditor::Saved);
    QSignalSpy created(&editor, &TProductEditor::Created);
    QSignalSpy deleted(&editor, &TProductEditor::Deleted);

    Grid().EditValue("DescriptionRow", "Rear deck speakers, said");
    // One edit gives one signal.
    ASSERT_EQ(modified.count(), 1);
    EXPECT_TRUE(modified.last().at(0).toBool());
    Trigger("SaveAction");
    ASSERT_EQ(saved.count(), 1);
    // The signals carry ids rather than rows. A list can be sorted or loaded again between the
    // save and the receiver's turn, and the id still fits then.
    EXPECT_EQ(saved.last().at(0).toInt(), id);
    EXPECT_FALSE(modified.last().at(0).toBool());
    EXPECT_EQ(ProductIndex("NW-69C").siblingAtColumn(TProductListModel::DescriptionColumn).data().toString(),
              "Rear deck speakers, said")
        << "the list shows what was saved";

    Trigger("NewProductAction");
    EXPECT_TRUE(modified.last().at(0).toBool()) << "a new product counts as modified";
    Grid().EditValue("PartNumberRow", "NW-SAID");
    Grid().EditValue("DescriptionRow", "Said once");
    Trigger("SaveAction");
    ASSERT_EQ(created.count(), 1);
    const int newId = created.last().at(0).toInt();
    EXPECT_GT(newId, 0);
    EXPECT_EQ(form->CurrentProductId(), newId);
    // The count is the one from the earlier save. A receiver that adds rows on Created and updates
    // them on Saved would do both if a new product sent the two signals.
    EXPECT_EQ(saved.count(), 1) << "a new product is created, not saved";
    EXPECT_FALSE(modified.last().at(0).toBool());

    prompts->yesNo = {true};
    Trigger("DeleteProductAction");
    ASSERT_EQ(deleted.count(), 1);
    // The argument is a list, since the command deletes whatever is selected and tells it in one
    // signal.
    EXPECT_EQ(deleted.last().at(0).value<QList<int>>(), QList<int>({newId}));
    EXPECT_NE(form->CurrentProductId(), newId);
}

// The History rows of a new product show the moment it was begun, also
// where the locale writes its times with letters the wire does not carry.
TEST_F(MainFormDetailsTest, ANewProductsHistoryRowsShowWhenItWasBegunInEveryLocale)
{
    Open(3);
    Click("NW-69C");
    // Takes the default locale when it is built and sets it back when it is destroyed, so the
    // locale is restored even when an ASSERT leaves the test in the middle of the loop. The
    // default is a setting of the whole process and would otherwise reach the following tests.
    struct LocaleBack {
        QLocale before;
        ~LocaleBack() { QLocale::setDefault(before); }
    } back;
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Japanese, QLocale::Japan),
                                  QLocale(QLocale::Korean, QLocale::SouthKorea), QLocale(QLocale::Greek, QLocale::Greece)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        // The row may show whole seconds. A product begun at 10:00:05.700 then shows 10:00:05.000,
        // which is before the moment noted but after 10:00:04.701, the bound used here.
        const QDateTime begun = QDateTime::currentDateTime().addMSecs(-999);
        Trigger("NewProductAction");
        const QDateTime ended = QDateTime::currentDateTime();
        ASSERT_TRUE(form->Editor().IsNew());
        for (const char* row : {"CreateDateRow", "UpdateDateRow"}) {
            const QDateTime shown = Grid().Value(row).toDateTime();
            EXPECT_TRUE(shown >= begun && shown <= ended) << row << ": " << shown.toString(Qt::ISODate).toStdString();
        }
        // Leaves the new product before the next locale is set, so that each round begins from an
        // ordinary product.
        Trigger("CancelAction");
    }
}

TEST_F(MainFormDetailsTest, NewProductThenDelete)
{
    Open(3);
    Click("NW-69C");
    // The number of rows before, to see the list grow by one with the save and shrink again with
    // the delete.
    const int listed = ProductView()->model()->rowCount();
    Trigger("NewProductAction");
    form->UpdateActions();
    ASSERT_TRUE(form->Editor().IsNew());
    // A product not stored yet has no id of its own; -1 stands for it until the server gives one.
    EXPECT_EQ(form->CurrentProductId(), -1);
    EXPECT_TRUE(form->findChild<QWidget*>("DetailArea")->isEnabled());
    EXPECT_TRUE(form->Editor().IsModified()) << "a new product counts as modified";
    EXPECT_EQ(Grid().FocusedRow(), "PartNumberRow");
    EXPECT_TRUE(Grid().Value("ActiveRow").toBool());
    // The new product starts in the category that is open, so it can be saved without choosing
    // one.
    EXPECT_TRUE(Row("CategoryRow").contains("Coaxial"));
    // Vehicles wait for the first save; so do the detail tabs.
    form->AddVehicleActionExecute();
    EXPECT_EQ(prompts->messages.last(), "New products must be saved before associating vehicles.");
    for (const char* name : {"AddProductAccessoryAction", "AddAccessoryProductAction", "AddNoteAction",
                             "AddProductFeatureAction", "NewImageAction"})
        EXPECT_FALSE(Action(name)->isEnabled()) << name << ": a row would carry no product id";

    // Cancel returns to the product focused before.
    Trigger("CancelAction");
    EXPECT_FALSE(form->Editor().IsNew());
    EXPECT_EQ(FocusedPartNumber(), "NW-69C");

    Trigger("NewProductAction");
    // The part number is missing, so the save is refused before anything is sent, and the product
    // stays new and open for the input that follows.
    EXPECT_FALSE(form->Editor().Save());
    EXPECT_EQ(prompts->messages.last(), "Please specify a valid part number.");
    // The spaces are part of the test: the list and the server must both have "NW-NEW1".
    Grid().EditValue("PartNumberRow", "  NW-NEW1 ");
    Grid().EditValue("DescriptionRow", "A new product");
    Trigger("SaveAction");
    EXPECT_EQ(Calls("AddProduct8"), 1);
    EXPECT_EQ(Calls("SetProductWires"), 1);
    EXPECT_FALSE(form->Editor().IsNew());
    EXPECT_EQ(ProductView()->model()->rowCount(), listed + 1);
    EXPECT_EQ(FocusedPartNumber(), "NW-NEW1");
    // Remembered because the product will be gone from the list by the end, where the id shown
    // must be another one.
    const int id = form->CurrentProductId();
    EXPECT_GT(id, 0);
    EXPECT_EQ(Stored(id)->PartNumber(), "NW-NEW1");

    // Delete: No keeps it, Yes deletes it on the server, once, and in the list.
    prompts->yesNo = {false};
    Trigger("DeleteProductAction");
    // The question comes before the first call. Answered with No, the server has not been asked
    // for anything.
    EXPECT_EQ(Calls("DeleteProducts"), 0);
    prompts->yesNo = {true};
    Trigger("DeleteProductAction");
    EXPECT_EQ(prompts->questions.last(), "Delete the currently selected product(s)?");
    EXPECT_EQ(Calls("DeleteProduct"), 0) << "no call per product besides the one for all";
    EXPECT_EQ(Calls("DeleteProducts"), 1);
    EXPECT_EQ(ProductView()->model()->rowCount(), listed);
    EXPECT_FALSE(ProductIndex("NW-NEW1").isValid());
    // After the delete the focus goes to a remaining row, and its product is loaded. The editor
    // must not be left with the deleted one.
    EXPECT_NE(form->Editor().Product(), nullptr) << "the next row is shown";
    EXPECT_NE(form->CurrentProductId(), id);
}

TEST_F(MainFormDetailsTest, AFailedDeleteShowsTheListAsTheServerHasIt)
{
    Open(3);
    Click("NW-69C");
    const int listed = ProductView()->model()->rowCount();
    // All rows are selected, so a failure in the middle of the command could concern any of them.
    ProductView()->selectAll();
    form->UpdateActions();
    Hook("/_test/reset");
    Fail("DeleteProducts");
    prompts->yesNo = {true};
    Trigger("DeleteProductAction");
    EXPECT_TRUE(prompts->messages.last().contains("Failure injected")) << prompts->messages.last().toStdString();
    EXPECT_EQ(Calls("DeleteProducts"), 1);
    EXPECT_EQ(Calls("DeleteProduct"), 0);
    // After a failed call the window cannot know what the server did with it. It asks for the list
    // instead of taking the rows out, or leaving them in, on its own account.
    EXPECT_EQ(Calls("GetManufacturerProducts8"), 1) << "the list is loaded again";
    EXPECT_EQ(ProductView()->model()->rowCount(), listed);
    EXPECT_EQ(FocusedPartNumber(), "NW-69C");
}

TEST_F(MainFormDetailsTest, TheRowEditorsOpenAndMarkTheProduct)
{
    Open(3);
    Click("NW-525C");
    // Compared again after the dialog and after the save. Entries marked as deleted stay in the
    // working list but must not show in the row.
    const QString sizes = Row("SizesRow");

    // Cancelled dialogs change nothing.
    for (const char* row : {"SizesRow", "ValuesRow", "WiresRow"})
        Grid().ClickButton(row, 0);
    // The noted class names prove that each button opened its own editor. No answer is set yet, so
    // each of the dialogs was cancelled.
    EXPECT_EQ(dialogs, QStringList({"TProductSizeForm", "TProductAttributeValueForm", "TProductWiresForm"}));
    EXPECT_FALSE(form->Editor().IsModified());

    // OK keeps the old entries marked deleted and the dialog's after them.
    answerDialog = [](QDialog&) { return int(QDialog::Accepted); };
    const int before = form->Editor().WorkingSizes().Count();
    Grid().ClickButton("SizesRow", 0);
    EXPECT_TRUE(form->Editor().SizesChanged());
    // The dialog gives back as many entries as it was opened with, and the old ones stay in front
    // of them, marked as deleted. With 3 sizes before there are 6 now, of which the row shows 3.
    EXPECT_EQ(form->Editor().WorkingSizes().Count(), 2 * before);
    EXPECT_EQ(Row("SizesRow"), sizes);
    Grid().ClickButton("ValuesRow", 0);
    // Pressed twice on purpose: the second time the dialog opens on values that have been edited
    // already and not on those from the server.
    Grid().ClickButton("ValuesRow", 0);
    EXPECT_TRUE(form->Editor().AttributeValuesChanged());
    Grid().ClickButton("WiresRow", 0);
    EXPECT_TRUE(form->Editor().WiresOrSpecsChanged());
    EXPECT_TRUE(form->Editor().IsModified());

    // The specifications dialog: the edited list comes back the next time,
    // and counts as modified.
    Trigger("CancelAction");
    EXPECT_FALSE(form->Editor().IsModified());
    // Casting to a reference throws when the dialog is of another type, so a wrong dialog cannot
    // slip through as an accepted one.
    answerDialog = [](QDialog& dialog) {
        auto& specs = dynamic_cast<TProductSpecsForm&>(dialog);
        specs.ProductSpecs()->SetModified(true);
        return int(QDialog::Accepted);
    };
    Grid().ClickButton("ProductSpecsRow", 0);
    ASSERT_TRUE(form->Editor().EditedSpecs());
    EXPECT_TRUE(form->Editor().WiresOrSpecsChanged());
    bool wasModified = false;
    // Looks at the dialog as it opens the second time. The flag must still be set, or accepting
    // the dialog without a further change would make the earlier edits count as none.
    answerDialog = [&](QDialog& dialog) {
        wasModified = dynamic_cast<TProductSpecsForm&>(dialog).ProductSpecs()->Modified();
        return int(QDialog::Accepted);
    };
    Grid().ClickButton("ProductSpecsRow", 0);
    EXPECT_TRUE(wasModified);
    EXPECT_TRUE(form->Editor().IsModified());

    // Saving sends the sizes and specifications with the product.
    Trigger("SaveAction");
    EXPECT_EQ(Calls("SetProduct8"), 1);
    EXPECT_FALSE(form->Editor().IsModified());
    // The save has dealt with the entries marked as deleted, and the row reads as it did at the
    // start.
    EXPECT_EQ(Row("SizesRow"), sizes);
}

TEST_F(MainFormDetailsTest, TheDescriptionIsAOneLineMemoWhoseSpellingIsChecked)
{
    Open(3);
    Click("NW-525C");
    // The editor is opened the way the view does it, by current index and edit(). It is then
    // looked up as the widget of that index, and failing that among the children of the viewport.
    const QModelIndex index = Grid().GridModel()->RowIndex("DescriptionRow");
    Grid().setCurrentIndex(index);
    Grid().edit(index);
    QApplication::processEvents();
    auto* memo = qobject_cast<QPlainTextEdit*>(Grid().indexWidget(index));
    if (!memo)
        memo = Grid().viewport()->findChild<QPlainTextEdit*>();
    ASSERT_NE(memo, nullptr) << "a memo editor, as the other text rows with spelling";
    memo->setFocus();
    QApplication::processEvents();
    ASSERT_NE(form->SpellChecker(), nullptr);
    // The spelling is checked on the memo's document, so it is the document that has to be
    // attached, and only while the editor is open.
    EXPECT_TRUE(form->SpellChecker()->IsAttached(memo->document()));

    // One line: pasted breaks become spaces and Enter ends the edit.
    memo->selectAll();
    // Holds a bare line feed and a carriage return with line feed. Each must become a single
    // space: two for the pair would give a double space before "pair".
    QApplication::clipboard()->setText("Dash\nspeakers\r\npair");
    memo->paste();
    // In an ordinary memo Enter would start a new line. Here it ends the edit and posts the text
    // to the row.
    QTest::keyClick(memo, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Row("DescriptionRow"), "Dash speakers pair");
    EXPECT_TRUE(form->Editor().IsModified());
}

TEST_F(MainFormDetailsTest, AFullMemoRefusesWhatIsTypedInsteadOfDroppingItsEnd)
{
    Open(3);
    Click("NW-525C");
    // The limits are those of the two rows, 2000 and 750 characters. The texts below are built
    // from them, so each row is filled to its last character.
    const struct {
        const char* row;
        int limit;
    } memos[] = {{"LargeDescriptionRow", 2000}, {"NotesRow", 750}};
    for (const auto& m : memos) {
        SCOPED_TRACE(m.row);
        // Exactly as long as the limit: 747 letters and END make 750 for the notes. END marks the
        // tail, so it would be seen if something typed at the front had pushed it out.
        const QString full = QString(m.limit - 3, QLatin1Char('a')) + QStringLiteral("END");
        Grid().EditValue(m.row, full);
        const QModelIndex index = Grid().GridModel()->RowIndex(m.row);
        Grid().setCurrentIndex(index);
        Grid().edit(index);
        QApplication::processEvents();
        auto* memo = qobject_cast<QPlainTextEdit*>(Grid().indexWidget(index));
        ASSERT_NE(memo, nullptr);
        memo->setFocus();
        memo->moveCursor(QTextCursor::Start);
        QTest::keyClicks(memo, "XY");
        QApplication::clipboard()->setText("pasted");
        memo->paste();
        // Neither the two keys nor the paste may change the text. Cutting the text back to the
        // limit after the insertion would have the right length but would have lost END.
        EXPECT_EQ(memo->toPlainText(), full);

        // Room for two: the start of the paste goes in, the end stays.
        memo->moveCursor(QTextCursor::End);
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Backspace);
        memo->moveCursor(QTextCursor::Start);
        memo->paste();
        // The two backspaces leave 748 characters in the notes, the last of them the E of END. Of
        // the six letters pasted, two fit, which gives "pa" followed by those 748. The cursor
        // stands behind what was really inserted, at 2.
        EXPECT_EQ(memo->toPlainText(), QStringLiteral("pa") + full.left(m.limit - 2));
        EXPECT_EQ(memo->textCursor().position(), 2);
        // Posts and closes this editor, so that the next round opens its own on the other row.
        Grid().PostEditor();
    }
}

TEST_F(MainFormDetailsTest, TabLeavesTheMemoRowsForTheNextOrPreviousRow)
{
    Open(3);
    Click("NW-525C");
    const struct {
        const char* row;
        Qt::KeyboardModifiers modifiers;
        const char* next;
    } cases[] = {
        {"DescriptionRow", Qt::NoModifier, "StartYearRow"},
        {"LargeDescriptionRow", Qt::NoModifier, "UniversalRow"},
        {"NotesRow", Qt::NoModifier, "CreateDateRow"},
        {"LargeDescriptionRow", Qt::ShiftModifier, "ProductSpecsRow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const QString before = Row(c.row);
        // With true as the second argument the row's editor is opened as well; with false just the
        // row gets the focus, as the tests for the grid itself use it.
        Grid().FocusRow(c.row, true);
        QApplication::processEvents();
        auto* memo = qobject_cast<QPlainTextEdit*>(Grid().indexWidget(Grid().GridModel()->RowIndex(c.row)));
        ASSERT_NE(memo, nullptr);
        memo->setFocus();
        memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo, "!");
        // Qt reports Tab with Shift held as a key of its own, Key_Backtab. Key_Tab with the Shift
        // modifier would not be what the keyboard sends.
        QTest::keyClick(memo, c.modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, c.modifiers);
        QApplication::processEvents();
        // A memo takes Tab as text by default. The row must have gained the exclamation mark and
        // nothing after it.
        EXPECT_EQ(Row(c.row), before + "!") << "the edit is kept, without a tab in it";
        EXPECT_EQ(Grid().FocusedRow(), c.next);
        // The focus may be on the grid or in an editor inside it. Either way the next key stays
        // with the rows and does not go to another part of the window.
        EXPECT_TRUE(Grid().hasFocus() || Grid().isAncestorOf(QApplication::focusWidget()));
    }
}

TEST_F(MainFormDetailsTest, TabGoesRowByRowThroughTheRowsWithButtons)
{
    Open(3);
    Click("NW-525C");
    // From the editor of a row with buttons, and into one and on.
    const struct {
        const char* row;
        bool back;
        const char* next;
    } cases[] = {
        {"CategoryRow", false, "PartNumberRow"},
        {"ProductSpecsRow", false, "LargeDescriptionRow"},
        {"ProductSpecsRow", true, "ProductUrlRow"},
        {"ImageRow", true, "UPCRow"},
        {"WiresRow", false, "NotesRow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + (c.back ? " back" : ""));
        // These rows keep an editor with a line edit and buttons in it. The key goes to the inner
        // line edit, since that is where the keyboard focus is when the user types.
        auto* editor = qobject_cast<TDetailButtonEdit*>(Grid().RowEditor(c.row));
        ASSERT_NE(editor, nullptr);
        editor->Edit()->setFocus();
        QApplication::processEvents();
        QTest::keyClick(editor->Edit(), c.back ? Qt::Key_Backtab : Qt::Key_Tab,
                        c.back ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::processEvents();
        // The buttons are passed over: one Tab leaves the row, however many buttons follow the
        // line edit.
        EXPECT_EQ(Grid().FocusedRow(), c.next);
        EXPECT_TRUE(Grid().hasFocus() || Grid().isAncestorOf(QApplication::focusWidget()));
    }

    // Tab from the row before one with buttons reaches its editor, and the
    // next Tab the row after it.
    Grid().FocusRow("ProductUrlRow", true);
    // This time the editor is not fetched by the test but reached by Tab, which shows that the
    // focus really arrives inside it.
    QApplication::processEvents();
    QWidget* url = Grid().RowEditor("ProductUrlRow");
    ASSERT_NE(url, nullptr);
    url->setFocus();
    QTest::keyClick(url, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(Grid().FocusedRow(), "ProductSpecsRow");
    auto* specs = qobject_cast<TDetailButtonEdit*>(Grid().RowEditor("ProductSpecsRow"));
    ASSERT_NE(specs, nullptr);
    EXPECT_TRUE(specs->isAncestorOf(QApplication::focusWidget()));
    // Sent to the widget that has the focus now, as a real key would be. It need not be the editor
    // itself, since the focus can be on the line edit within.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(Grid().FocusedRow(), "LargeDescriptionRow");
}

TEST_F(MainFormDetailsTest, TabInTheGridItselfGoesToTheNextOrPreviousRow)
{
    // As after a save, which leaves the focus on the grid: Tab and
    // Shift+Tab go on by rows rather than out of the grid or to its first
    // row with buttons.
    Open(3);
    Click("NW-525C");
    const struct {
        const char* row;
        bool back;
        const char* next;
    } cases[] = {
        {"ProductUrlRow", false, "ProductSpecsRow"},
        {"EndYearRow", true, "StartYearRow"},
        {"CategoryRow", false, "PartNumberRow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + (c.back ? " back" : ""));
        Grid().setFocus();
        // No editor is opened. The focus is set once more after the row was chosen, and the ASSERT
        // makes sure that the key is tested on the grid and not on a child of it.
        Grid().FocusRow(c.row, false);
        Grid().setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(Grid().hasFocus());
        QTest::keyClick(&Grid(), c.back ? Qt::Key_Backtab : Qt::Key_Tab, c.back ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::processEvents();
        EXPECT_EQ(Grid().FocusedRow(), c.next);
        EXPECT_TRUE(Grid().hasFocus() || Grid().isAncestorOf(QApplication::focusWidget()));
    }
}

TEST_F(MainFormDetailsTest, TabAndArrowsPassOverTheRowsOfACollapsedCategory)
{
    // Keys typed next must not go into a row the user cannot see.
    Open(3);
    Click("NW-525C");
    // The parent of a row is its category. The one collapsed here holds the rows from UniversalRow
    // on up to NotesRow, so the next row in sight after LargeDescriptionRow is CreateDateRow.
    const QModelIndex advanced = Grid().GridModel()->RowIndex("UniversalRow").parent();
    ASSERT_TRUE(advanced.isValid());
    Grid().collapse(advanced);
    QApplication::processEvents();
    // From the memo's editor.
    Grid().FocusRow("LargeDescriptionRow", true);
    QApplication::processEvents();
    QWidget* memo = Grid().RowEditor("LargeDescriptionRow");
    ASSERT_NE(memo, nullptr);
    memo->setFocus();
    // With the category open the same key goes to UniversalRow, as the test of the memo rows has
    // it.
    QTest::keyClick(memo, Qt::Key_Tab);
    QApplication::processEvents();
    EXPECT_EQ(Grid().FocusedRow(), "CreateDateRow");

    // On the grid itself.
    const struct {
        const char* row;
        Qt::Key key;
        const char* next;
    } cases[] = {
        {"LargeDescriptionRow", Qt::Key_Tab, "CreateDateRow"},
        {"LargeDescriptionRow", Qt::Key_Down, "CreateDateRow"},
        {"CreateDateRow", Qt::Key_Backtab, "LargeDescriptionRow"},
        {"CreateDateRow", Qt::Key_Up, "LargeDescriptionRow"},
    };
    // Tab and Down must find the same row, and likewise Shift+Tab and Up, since what is hidden is
    // hidden for each of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + QKeySequence(c.key).toString().toStdString());
        Grid().FocusRow(c.row, false);
        Grid().setFocus();
        QApplication::processEvents();
        QTest::keyClick(&Grid(), c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::processEvents();
        EXPECT_EQ(Grid().FocusedRow(), c.next);
    }
    Grid().expand(advanced);
}

TEST_F(MainFormDetailsTest, EnterPostsTheValueAndGoesToTheNextRow)
{
    Open(3);
    Click("NW-525C");
    const struct {
        const char* row;
        const char* typed;
        const char* next;
    } cases[] = {
        {"PartNumberRow", "X", "DescriptionRow"},
        {"DescriptionRow", "!", "StartYearRow"},
        {"EndYearRow", "", "ProductUrlRow"},
        {"MSRPPriceRow", "", "MAPPriceRow"},
    };
    for (const auto& c : cases) {
        // Two of the cases type nothing: Enter must then keep the value as it is and still move
        // on.
        SCOPED_TRACE(c.row);
        const QString before = Row(c.row);
        Grid().FocusRow(c.row, true);
        QApplication::processEvents();
        QWidget* editor = Grid().indexWidget(Grid().GridModel()->RowIndex(c.row));
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        // The cursor goes to the end first, so what is typed is added to the value. An editor that
        // opens with its text selected would otherwise replace it.
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(Row(c.row), before + c.typed);
        EXPECT_EQ(Grid().FocusedRow(), c.next);
    }
}

TEST_F(MainFormDetailsTest, ThePartNumberTakesCapitalsWithTheLettersInOrder)
{
    Open(3);
    Click("NW-525C");
    Grid().FocusRow("PartNumberRow", true);
    QApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(Grid().indexWidget(Grid().GridModel()->RowIndex("PartNumberRow")));
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    editor->clear();
    // keyClicks types ASCII only.
    for (const QChar c : QString::fromUtf8("stra\xC3\x9F" "e-10\xC2\xB5" "f\xC3\xA9"))
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
    // Letter for letter, with none added: the sharp s stays as it is, because its usual capital
    // form is two letters, and the micro sign stays too, its capital being a Greek letter outside
    // Windows-1252. The accented e has a capital of its own and takes it.
    EXPECT_EQ(editor->text(), QString::fromUtf8("STRA\xC3\x9F" "E-10\xC2\xB5" "F\xC3\x89"));
}

TEST_F(MainFormDetailsTest, TheCategoryPopupClosesWithEscapeOrAClickOutside)
{
    Open(3);
    Click("NW-525C");
    QTreeView* popup = form->Editor().CategoryCheckTree();
    // The two clicks use positions relative to the pop-up that lie outside it: above and to the
    // left of its corner, and five pixels past its right edge.
    const std::function<void()> closers[] = {
        [&] { QTest::keyClick(popup, Qt::Key_Escape); },
        [&] { QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(-20, -20)); },
        [&] { QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(popup->width() + 5, 10)); },
    };
    for (const auto& close : closers) {
        Grid().ClickButton("CategoryRow", 0);
        QApplication::processEvents();
        // The pop-up must be open before each way of closing it, or a closer that does nothing
        // would pass.
        ASSERT_TRUE(popup->isVisible());
        close();
        QApplication::processEvents();
        EXPECT_FALSE(popup->isVisible());
        // Closing it without a change of the checks leaves the row's text alone.
        EXPECT_EQ(Row("CategoryRow"), "Coaxial");
    }
}

// A long category name shows whole in the Category row's pop-up, which
// stays on the screen.
TEST_F(MainFormDetailsTest, TheCategoryPopupIsWideEnoughForItsNames)
{
    const std::string longName = "Coaxial speakers for doors, dashboards and rear decks of every size";
    RenameCategory(3, longName);
    Open(3);
    Click("NW-525C");
    QTreeView* popup = form->Editor().CategoryCheckTree();
    Grid().ClickButton("CategoryRow", 0);
    QApplication::processEvents();
    ASSERT_TRUE(popup->isVisible());
    const QModelIndex node = form->Editor().CategoryCheckModel()->FindCategory(3);
    // The node must exist, since visualRect of an invalid index is empty and the width check below
    // would then pass or fail for the wrong reason.
    ASSERT_TRUE(node.isValid());
    const QRect shown = popup->visualRect(node);
    // The rectangle starts after the indentation of the node, so its left edge plus the width of
    // the name gives the place where the text ends. That has to lie within the viewport.
    EXPECT_LE(shown.left() + popup->fontMetrics().horizontalAdvance(QString::fromStdString(longName)),
              popup->viewport()->width());
    // The platform may place a window its frame's width off where it was put.
    const QMargins frame = popup->windowHandle() ? popup->windowHandle()->frameMargins() : QMargins();
    // The screen's area is widened by the frame's margins before the comparison, so a pop-up
    // shifted by its frame is still accepted.
    EXPECT_TRUE(popup->screen()->availableGeometry().marginsAdded(frame).contains(popup->geometry()));
    QTest::keyClick(popup, Qt::Key_Escape);
}

TEST_F(MainFormDetailsTest, ThePictureRow)
{
    Open(3);
    Click("NW-4C");
    const int id = form->CurrentProductId();
    // Larger than what is sent. The longer side is brought down to 640 and the other in
    // proportion: 2000 * 640 / 3000 is 426.7, rounded to 427.
    QImage picture(3000, 2000, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString file = dir.filePath("big.png");
    ASSERT_TRUE(picture.save(file));
    prompts->openFile = file;
    Grid().ClickButton("ImageRow", 1);
    EXPECT_EQ(Row("ImageRow"), "big.png");
    ASSERT_TRUE(form->Editor().PendingImage());
    // The waiting bytes are decoded as a JPEG. A picture still in the PNG format it was picked in
    // would give a null image and fail the size check.
    const QImage sent = QImage::fromData(QByteArray(reinterpret_cast<const char*>(form->Editor().PendingImage()->data()),
                                                    int(form->Editor().PendingImage()->size())),
                                         "JPEG");
    EXPECT_EQ(sent.size(), QSize(640, 427));
    EXPECT_TRUE(form->Editor().IsModified());
    // Open shows the picked file.
    Grid().ClickButton("ImageRow", 0);
    ASSERT_FALSE(prompts->opened.isEmpty());
    EXPECT_EQ(prompts->opened.last(), QUrl::fromLocalFile(file));

    // Too large for company 2: refused, the pick stays.
    QFile large(dir.filePath("large.jpg"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // One byte more than 1048576. The content is no picture, and the message is nevertheless the
    // one about the size, so the size is looked at before the file is decoded.
    large.write(QByteArray(1048577, 'x'));
    large.close();
    prompts->openFile = large.fileName();
    Grid().ClickButton("ImageRow", 1);
    EXPECT_TRUE(prompts->messages.last().startsWith("Images must be less than ")) << prompts->messages.last().toStdString();
    // The refused pick must not push out the good one that is waiting, which the save below then
    // stores.
    EXPECT_EQ(Row("ImageRow"), "big.png");

    Trigger("SaveAction");
    // After the save the picture also lies in the local folder under the stored name, so opening
    // it need not ask the server.
    EXPECT_TRUE(QFileInfo(form->Editor().GetImageFolder() + QString::number(id) + ".jpg").isFile());

    // Clearing and saving removes the picture.
    Grid().ClickButton("ImageRow", 2);
    EXPECT_EQ(Row("ImageRow"), "");
    // With the row cleared there is nothing to open, and the button goes off before the save
    // already.
    EXPECT_FALSE(Grid().ButtonEnabled("ImageRow", 0));
    Trigger("SaveAction");
    EXPECT_EQ(Stored(id)->Image(), "");
}

TEST_F(MainFormDetailsTest, TheSeeThroughPartsOfAPictureAreSentOnWhite)
{
    Open(3);
    Click("NW-4C");
    // A product cut out of its background, with a half-transparent shadow.
    QImage picture(120, 90, QImage::Format_ARGB32);
    // Fully transparent pixels have black as their colour here. A JPEG has no transparency, so
    // without a white ground they would come out black.
    picture.fill(Qt::transparent);
    for (int y = 30; y < 60; ++y)
        for (int x = 40; x < 80; ++x)
            picture.setPixelColor(x, y, QColor(0, 0, 255));
    for (int x = 40; x < 80; ++x)
        picture.setPixelColor(x, 70, QColor(0, 0, 0, 128));
    const QString file = dir.filePath("cut-out.png");
    ASSERT_TRUE(picture.save(file));
    prompts->openFile = file;
    Grid().ClickButton("ImageRow", 1);
    ASSERT_TRUE(form->Editor().PendingImage());
    const QImage sent = QImage::fromData(QByteArray(reinterpret_cast<const char*>(form->Editor().PendingImage()->data()),
                                                    int(form->Editor().PendingImage()->size())),
                                         "JPEG");
    ASSERT_EQ(sent.size(), picture.size());
    // JPEG does not keep colours exactly, so each channel may be off by less than 12. White, blue
    // and the middle grey are much further apart than that.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    // One point for each part: the empty background, the middle of the blue product, and the line
    // of the shadow.
    EXPECT_TRUE(near(sent.pixelColor(5, 5), Qt::white)) << sent.pixelColor(5, 5).name().toStdString();
    EXPECT_TRUE(near(sent.pixelColor(60, 45), QColor(0, 0, 255))) << sent.pixelColor(60, 45).name().toStdString();
    EXPECT_TRUE(near(sent.pixelColor(60, 70), QColor(127, 127, 127))) << sent.pixelColor(60, 70).name().toStdString();
}

TEST_F(MainFormDetailsTest, APhotoIsSentTheWayUpItsCameraNoted)
{
    Open(3);
    Click("NW-4C");
    // Stored 40 x 20, left half red, with the note "turn a quarter clockwise"
    // that cameras write for a photo taken upright.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            picture.setPixelColor(x, y, Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    // At the highest quality the two halves stay clearly red and blue, since the test tells the
    // direction of the turn by their colour.
    ASSERT_TRUE(picture.save(&buffer, "JPEG", 100));
    // The first two bytes are the marker that starts a JPEG. The note about the camera has to be
    // put in directly behind them, so their presence is checked first.
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    // TIFF header, one entry: Orientation (0x0112), SHORT, 1 value, 6.
    const QByteArray tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1");
    // The length of the segment is stored high byte first and counts its own two bytes but not the
    // marker. The content has 6 + 26 = 32 bytes, so 34 is written, as 0 and 34.
    segment.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xFF)).append(exif);
    jpeg.insert(2, segment);
    const QString file = dir.filePath("upright.jpg");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(jpeg);
    out.close();

    prompts->openFile = file;
    Grid().ClickButton("ImageRow", 1);
    ASSERT_TRUE(form->Editor().PendingImage());
    const QImage sent = QImage::fromData(QByteArray(reinterpret_cast<const char*>(form->Editor().PendingImage()->data()),
                                                    int(form->Editor().PendingImage()->size())),
                                         "JPEG");
    // A quarter turn swaps the sides, 40 by 20 becoming 20 by 40. The size alone would not tell
    // the direction, so the colours are checked as well: turned clockwise, the red left half ends
    // up on top.
    EXPECT_EQ(sent.size(), QSize(20, 40));
    EXPECT_GT(sent.pixelColor(10, 5).red(), 200) << "the left half is on top";
    EXPECT_GT(sent.pixelColor(10, 35).blue(), 200);
}

// The local copy of a saved picture is taken as the server's from then on:
// a disk too full to hold it leaves no part of one, and the picture is
// fetched from the server when it is opened.
TEST_F(MainFormDetailsTest, APictureThatCannotBeKeptLocallyIsFetchedWhole)
{
    Open(3);
    Click("NW-4C");
    const int id = form->CurrentProductId();
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    const QString file = dir.filePath("red.png");
    ASSERT_TRUE(picture.save(file));
    prompts->openFile = file;
    Grid().ClickButton("ImageRow", 1);
    ASSERT_TRUE(form->Editor().PendingImage());
    // The size of what is sent, to compare with the file that is opened at the end. It has to be
    // above 100 bytes for the disk below to be too small for it.
    const size_t sent = form->Editor().PendingImage()->size();
    ASSERT_GT(sent, 100u);
    const QString copy = form->Editor().GetImageFolder() + QString::number(id) + ".jpg";
    {
        // The shortage lasts for this block only, so that the picture can be fetched and written
        // normally afterwards.
        FullDisk full(100);
        Trigger("SaveAction");
    }
    // The save itself succeeds: the server has the picture, and only the local copy could not be
    // written.
    EXPECT_EQ(Stored(id)->Image(), std::to_string(id) + ".jpg");
    // A cut-off file would have the right name and be taken for the whole picture the next time it
    // is opened.
    EXPECT_FALSE(QFileInfo(copy).isFile()) << "a part of the picture was left, " << QFileInfo(copy).size() << " bytes";

    prompts->opened.clear();
    Grid().ClickButton("ImageRow", 0);
    ASSERT_EQ(prompts->opened.size(), 1);
    // The opened file has the full size again, so it came from the server and not from a remainder
    // of the first attempt.
    EXPECT_EQ(QFileInfo(prompts->opened.last().toLocalFile()).size(), qint64(sent));
}

TEST_F(MainFormDetailsTest, AFilePickedForOneProductIsNeverOpenedForAnother)
{
    Open(3);
    Click("NW-4C");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString picked = dir.filePath("picked-for-4c.png");
    ASSERT_TRUE(picture.save(picked));
    prompts->openFile = picked;
    Grid().ClickButton("ImageRow", 1);
    ASSERT_TRUE(form->Editor().PendingImage());

    // The edit is dropped on the way to the next product.
    prompts->answers = {TYesNoCancel::No};
    Click("NW-525C");
    ASSERT_EQ(FocusedPartNumber(), "NW-525C");
    const QString name = Row("ImageRow");
    ASSERT_FALSE(name.isEmpty());
    const QString copy = form->Editor().GetImageFolder() + name;
    // The product's own picture is put into the local folder, so that there is a file to be opened
    // that is not the picked one.
    ASSERT_TRUE(picture.save(copy, "JPEG"));
    // A new part number takes the product's own picture along.
    Grid().EditValue("PartNumberRow", "NW-525C-2");
    // The changed part number has made a picture wait for the save, though nothing was picked for
    // this product. Opening must now go by where that picture came from; the path picked for the
    // product before would show the wrong one.
    ASSERT_TRUE(form->Editor().PendingImage());
    prompts->opened.clear();
    Grid().ClickButton("ImageRow", 0);
    ASSERT_EQ(prompts->opened.size(), 1);
    EXPECT_EQ(prompts->opened.last(), QUrl::fromLocalFile(copy));
}

TEST_F(MainFormDetailsTest, ANewPartNumberNeverSendsAnOutdatedLocalCopyOverTheStoredFiles)
{
    Open(3);
    Click("NW-525C");
    const int id = form->CurrentProductId();
    const QString image = Row("ImageRow");
    const QString instructions = Row("InstructionsRow");
    ASSERT_FALSE(image.isEmpty());
    ASSERT_FALSE(instructions.isEmpty());
    // What the server holds now.
    const QString fetched = dir.filePath("fetched");
    ASSERT_TRUE(form->Data()->DownloadDocument(dtProductImage, image, fetched + "/before"));
    ASSERT_TRUE(form->Data()->DownloadDocument(dtProductDocument, instructions, fetched + "/before"));
    // Gives empty bytes when the file cannot be opened. The check that the picture is not empty
    // keeps two missing files from passing as equal.
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray storedImage = bytesOf(fetched + "/before/" + image);
    const QByteArray storedInstructions = bytesOf(fetched + "/before/" + instructions);
    ASSERT_FALSE(storedImage.isEmpty());

    // Copies left from an earlier look, before another editor changed the
    // files (or of another server's product with the same id).
    QImage outdated(16, 16, QImage::Format_RGB32);
    outdated.fill(Qt::red);
    // A picture that differs from the server's, under exactly the name the program would look for
    // in its folder.
    ASSERT_TRUE(outdated.save(form->Editor().GetImageFolder() + image, "JPEG"));
    QFile oldPdf(form->Editor().GetDocumentFolder() + instructions);
    ASSERT_TRUE(oldPdf.open(QIODevice::WriteOnly));
    oldPdf.write("%PDF-1.4\n% an older edition\n%%EOF\n");
    oldPdf.close();

    // A new part number makes the editor send the product's files along. Taken from the local
    // folder, they would be the old ones just written there.
    Grid().EditValue("PartNumberRow", "NW-525C-NEW");
    Trigger("SaveAction");
    // Read before the part number is changed back, since it is this first save that is being
    // tested.
    const std::unique_ptr<zrProduct10> stored = Stored(id);
    // The other tests know the product by its part number.
    Grid().EditValue("PartNumberRow", "NW-525C");
    // The name is put back ahead of the assertions. An ASSERT that fails leaves the test, and the
    // product would then keep the wrong part number for the others.
    Trigger("SaveAction");
    ASSERT_EQ(QString::fromStdString(stored->PartNumber()), "NW-525C-NEW");
    ASSERT_EQ(QString::fromStdString(Stored(id)->PartNumber()), "NW-525C");
    const QString storedImageName = QString::fromStdString(stored->Image());
    const QString storedInstructionsName = QString::fromStdString(stored->Instructions());
    // Fetched by the names stored now and into a folder of their own. The files can have been
    // renamed with the part number, and the earlier downloads must not be overwritten.
    ASSERT_TRUE(form->Data()->DownloadDocument(dtProductImage, storedImageName, fetched + "/after"));
    ASSERT_TRUE(form->Data()->DownloadDocument(dtProductDocument, storedInstructionsName, fetched + "/after"));
    EXPECT_EQ(bytesOf(fetched + "/after/" + storedImageName), storedImage) << "the picture was replaced by the old copy";
    EXPECT_EQ(bytesOf(fetched + "/after/" + storedInstructionsName), storedInstructions)
        << "the document was replaced by the old copy";
}

TEST_F(MainFormDetailsTest, HostileFileNamesFromTheServerAreNeverReadUploadedOrOpened)
{
    Open(3);
    Click("NW-4C");
    const int id = form->CurrentProductId();
    // The files those names would reach from the copy folders below "common".
    QDir().mkpath(dir.filePath("private"));
    QFile secret(dir.filePath("private/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("the user's own secret");
    secret.close();
    QFile launcher(dir.filePath("x.desktop"));
    ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
    launcher.write("[Desktop Entry]\nExec=false\n");
    launcher.close();
    // Makes sure that the paths really lead to the two files. If they did not, the checks below
    // would pass merely because there was nothing to find.
    ASSERT_TRUE(QFileInfo::exists(form->Editor().GetImageFolder() + "../../private/secret.txt"));
    ASSERT_TRUE(QFileInfo::exists(form->Editor().GetDocumentFolder() + "../../x.desktop"));

    SetStoredFileNames(id, "../../private/secret.txt", "../../x.desktop");
    Click("NW-525C");
    // Away and back again, because the window read the product before its names were changed in
    // the database.
    Click("NW-4C");
    // The row shows the name just as it is stored. Showing it is harmless; what matters is what
    // the program does with it further down.
    ASSERT_EQ(Row("ImageRow"), "../../private/secret.txt");

    // A new part number takes the product's files along: not these.
    Grid().EditValue("PartNumberRow", "NW-4C-HOSTILE");
    EXPECT_FALSE(form->Editor().PendingImage()) << "the local file would go to the server as the picture";
    EXPECT_FALSE(form->Editor().PendingInstructions());

    // Open hands nothing to the desktop and says why.
    prompts->opened.clear();
    prompts->messages.clear();
    Grid().ClickButton("ImageRow", 0);
    Grid().ClickButton("InstructionsRow", 0);
    EXPECT_TRUE(prompts->opened.isEmpty()) << prompts->opened.value(0).toString().toStdString();
    // One message for each button, so the user learns in both cases why nothing opens.
    EXPECT_EQ(prompts->messages.size(), 2);

    // Names that only carry a folder are reduced to their base name.
    SetStoredFileNames(id, "../elsewhere/" + std::to_string(id) + ".jpg", "..\\" + std::to_string(id) + ".pdf");
    // The part number was edited above. Without the Cancel the next click would bring up the save
    // question.
    Trigger("CancelAction");
    Click("NW-525C");
    Click("NW-4C");
    prompts->opened.clear();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(form->Editor().GetImageFolder() + QString::number(id) + ".jpg", "JPEG"));
    Grid().ClickButton("ImageRow", 0);
    ASSERT_EQ(prompts->opened.size(), 1);
    // The path is the image folder followed by the bare file name, with the folder from the stored
    // name left out.
    EXPECT_EQ(prompts->opened[0], QUrl::fromLocalFile(form->Editor().GetImageFolder() + QString::number(id) + ".jpg"));
}

TEST_F(MainFormDetailsTest, FilesGoToTheUsersFoldersNeverTheProgramFolder)
{
    Open(3);
    Click("NW-4C");
    // Without a folder of the user's choice, copies go to the data folder.
    form->Data()->GetSettings().WriteString(QStringLiteral("CommonFolder"), QString());
    const QString program = dir.filePath("program");
    // Asked after the setting was emptied, as the editor's folders below depend on it.
    const QString dataFolder = form->Data()->GetDataFolder();
    EXPECT_FALSE(dataFolder.startsWith(program));
    for (const QString& folder : {form->Editor().GetImageFolder(), form->Editor().GetDocumentFolder()}) {
        EXPECT_TRUE(folder.startsWith(dataFolder)) << folder.toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    // The file dialogs start in the user's own folders the first time.
    Grid().ClickButton("ImageRow", 1);
    Grid().ClickButton("InstructionsRow", 1);
    ASSERT_EQ(prompts->openFolders.size(), 2);
    for (const QString& folder : prompts->openFolders) {
        // A first dialog that starts in the program's own data folder would show the user files
        // that are none of theirs.
        EXPECT_TRUE(folder.startsWith(QDir::homePath())) << folder.toStdString();
        EXPECT_FALSE(folder.startsWith(dataFolder)) << folder.toStdString();
    }
}

TEST_F(MainFormDetailsTest, APictureThatCannotBeReadChangesNothingAndKeepsTheStoredOne)
{
    Open(3);
    Click("NW-525C");
    const int id = form->CurrentProductId();
    const QString storedName = Row("ImageRow");
    ASSERT_FALSE(storedName.isEmpty());
    // The name on the server before, to compare after the save at the end. The row alone could be
    // right while the stored name had changed.
    const std::string storedImage = Stored(id)->Image();

    // Not a picture at all; and a small file that would unpack to 64 megapixels.
    QFile broken(dir.filePath("broken.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Begins with the bytes of a JPEG, so a check of the beginning alone would accept it.
    broken.write("\xFF\xD8\xFF\xE0 this is no picture");
    broken.close();
    // One bit for each pixel and all of them alike, so the PNG stays small. The ASSERT below makes
    // sure that it is under the size limit and has to be refused for its dimensions.
    QImage huge(8000, 8000, QImage::Format_Mono);
    huge.fill(0);
    ASSERT_TRUE(huge.save(dir.filePath("bomb.png")));
    ASSERT_LT(QFileInfo(dir.filePath("bomb.png")).size(), 1048576);
    // A JPEG cut short, which decodes with its missing part grey.
    {
        QImage picture(200, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "JPEG"));
        QFile cut(dir.filePath("cut.jpg"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        // Two thirds of the bytes: enough for the header and a part of the picture, which is why a
        // decoder may still return an image for it.
        cut.write(bytes.left(bytes.size() * 2 / 3));
    }
    for (const char* file : {"broken.jpg", "bomb.png", "cut.jpg"}) {
        SCOPED_TRACE(file);
        prompts->openFile = dir.filePath(file);
        Grid().ClickButton("ImageRow", 1);
        EXPECT_TRUE(prompts->messages.last().startsWith(QString("The picture %1 cannot be read").arg(file)))
            << prompts->messages.last().toStdString();
        // Three things must stay as they were: the row, the waiting picture and the modified
        // state. A waiting picture without a changed row would be sent with the next save unseen.
        EXPECT_EQ(Row("ImageRow"), storedName) << "the row keeps the stored picture";
        EXPECT_FALSE(form->Editor().PendingImage()) << "nothing is pending for the save";
        EXPECT_FALSE(form->Editor().IsModified());
    }
    // A save for another change keeps the stored picture.
    Grid().EditValue("UPCRow", "123456789012");
    Trigger("SaveAction");
    EXPECT_EQ(Calls("SetProduct8"), 1);
    EXPECT_EQ(Stored(id)->Image(), storedImage);
}

TEST_F(MainFormDetailsTest, AnInstructionsFileThatIsNoDocumentChangesNothingAndKeepsTheStoredOne)
{
    Open(3);
    Click("NW-525C");
    const int id = form->CurrentProductId();
    const QString storedName = Row("InstructionsRow");
    ASSERT_FALSE(storedName.isEmpty());
    const std::string storedInstructions = Stored(id)->Instructions();

    // A file with no content at all, and one with text under the name of a PDF. The ending of the
    // name must not be what decides.
    const struct {
        const char* file;
        QByteArray content;
    } cases[] = {
        {"empty.pdf", QByteArray()},
        {"notes.pdf", QByteArray("only some text, no document")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QFile file(dir.filePath(c.file));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        prompts->openFile = file.fileName();
        Grid().ClickButton("InstructionsRow", 1);
        ASSERT_FALSE(prompts->messages.isEmpty());
        EXPECT_TRUE(prompts->messages.last().startsWith(QString("The document %1 cannot be read").arg(c.file)))
            << prompts->messages.last().toStdString();
        EXPECT_EQ(Row("InstructionsRow"), storedName) << "the row keeps the stored document";
        EXPECT_FALSE(form->Editor().PendingInstructions()) << "nothing is pending for the save";
        EXPECT_FALSE(form->Editor().IsModified());
    }
    // A save for another change keeps the stored document.
    Grid().EditValue("UPCRow", "123456789012");
    Trigger("SaveAction");
    EXPECT_EQ(Stored(id)->Instructions(), storedInstructions);

    // A real one is taken as it is.
    QFile pdf(dir.filePath("real.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    // The smallest thing taken for a document here: the PDF header and the end mark. It is not
    // converted in any way, so the waiting bytes number exactly as many as the file has.
    pdf.write("%PDF-1.4\n%%EOF\n");
    pdf.close();
    prompts->openFile = pdf.fileName();
    Grid().ClickButton("InstructionsRow", 1);
    EXPECT_EQ(Row("InstructionsRow"), "real.pdf");
    ASSERT_TRUE(form->Editor().PendingInstructions());
    EXPECT_EQ(form->Editor().PendingInstructions()->size(), size_t(pdf.size()));
}

// The limit holds for what is read, not for the size a file told when it
// was picked: it may grow in between, or tell none. A process's arguments,
// as /proc shows them, tell a size of 0 and read as more than the limit.
TEST_F(MainFormDetailsTest, InstructionsAreHeldToTheLimitByWhatIsRead)
{
    Open(3);
    Click("NW-525C");
    const QString storedName = Row("InstructionsRow");
    constexpr qint64 Limit = 2621440; // the editor's company is not 1
    // The shell runs `read line` and so waits for its input, which keeps the process and its
    // argument list there until the test closes the channel. The PDF mark is among the first
    // arguments, near the beginning of what will be read.
    QStringList arguments{"-c", "read line", "sh", "%PDF-1.4"};
    // The loop runs for 0, 100000 and so on up to 2600000, 27 times, which makes 2700000
    // characters and is above the limit. They are split up because Linux also limits a single
    // argument, to 128 KiB.
    for (qint64 total = 0; total <= Limit; total += 100000)
        arguments.append(QString(100000, QLatin1Char('x')));
    QProcess process;
    // Room for that many arguments: a quarter of the stack limit.
    process.setChildProcessModifier([] {
        const rlimit stack{rlim_t(64) << 20, RLIM_INFINITY};
        setrlimit(RLIMIT_STACK, &stack);
    });
    process.start("/bin/sh", arguments);
    ASSERT_TRUE(process.waitForStarted()) << process.errorString().toStdString();
    const QString file = QString("/proc/%1/cmdline").arg(process.processId());
    // The arguments show a moment after QProcess knows the program started.
    const auto shown = [&file] {
        QFile arguments(file);
        return arguments.open(QIODevice::ReadOnly) && !arguments.read(1).isEmpty();
    };
    // Tries again every millisecond until the first byte can be read, for at most a minute. The
    // ASSERT behind it tells a timeout from success.
    for (QDeadlineTimer deadline(60000); !shown() && !deadline.hasExpired();)
        QThread::msleep(1);
    ASSERT_TRUE(shown());
    // The premise of the test: going by the size it is told, this file would be well under the
    // limit.
    ASSERT_EQ(QFileInfo(file).size(), 0);

    prompts->openFile = file;
    Grid().ClickButton("InstructionsRow", 1);
    ASSERT_FALSE(prompts->messages.isEmpty());
    EXPECT_TRUE(prompts->messages.last().startsWith("Documents must be less than "))
        << prompts->messages.last().toStdString();
    EXPECT_EQ(Row("InstructionsRow"), storedName);
    EXPECT_FALSE(form->Editor().PendingInstructions());
    EXPECT_FALSE(form->Editor().IsModified());
    // The end of its input lets the waiting shell finish, so that the process does not outlive the
    // test.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished());
}

TEST_F(MainFormDetailsTest, SolutionsApplyCancelAndTheQuestion)
{
    Open(11);
    Click("NW-HU700BT");
    const zrVehicleArray* vehicles = form->Data()->ProductVehicles();
    ASSERT_GE(vehicles->Count(), 2);
    const int first = form->Vehicles().FocusedRecord();
    ASSERT_GE(first, 0);
    // The marks as the server gave them. They serve as the reference for each cancel below.
    const QList<int> stored = Checked();
    EXPECT_TRUE(stored.contains(Radio));
    EXPECT_FALSE(Action("ApplySolutionsAction")->isEnabled());

    // Cancel Changes restores the stored marks.
    Check(Amplifier, !stored.contains(Amplifier));
    EXPECT_TRUE(form->Vehicles().SolutionsChanged());
    EXPECT_TRUE(Action("ApplySolutionsAction")->isEnabled());
    Trigger("CancelSolutionsAction");
    EXPECT_EQ(Checked(), stored);
    // Cancelling is done in the window alone; nothing is written to the server to get the old
    // marks back.
    EXPECT_EQ(Calls("ReplaceVehicleProductGroups2"), 0);

    // Moving on with changed marks asks; Cancel stays, No restores and moves.
    int other = -1;
    for (int i = 0; i < vehicles->Count() && other < 0; ++i)
        if (i != first)
            other = i;
    Check(Amplifier, true);
    prompts->answers = {TYesNoCancel::Cancel};
    ClickVehicle(other);
    EXPECT_EQ(prompts->questions.last(), SolutionsQuestion);
    EXPECT_EQ(form->Vehicles().FocusedRecord(), first);
    EXPECT_TRUE(Checked().contains(Amplifier));
    prompts->answers = {TYesNoCancel::No};
    // Asks the same question as a click on the other row would, but does not move the focus
    // itself. The answer No makes it return true after the marks were put back.
    EXPECT_TRUE(form->Vehicles().MayFocusRecord(other));
    EXPECT_EQ(Checked(), stored) << "No restores the stored marks";
    EXPECT_EQ(Calls("ReplaceVehicleProductGroups2"), 0);

    // Apply sends the clear list and the groups in one call, per vehicle in order.
    ClickVehicle(first);
    for (int i = 0; i < Solutions()->count(); ++i)
        Check(i, i == Radio || i == Amplifier);
    Trigger("ApplySolutionsAction");
    // One call that clears and sets together. With two calls a failure in between would leave the
    // vehicle without any solution.
    EXPECT_EQ(Calls("ReplaceVehicleProductGroups2"), 1);
    EXPECT_EQ(Calls("ClearVehicleProductGroups2"), 0);
    EXPECT_EQ(Calls("AddVehicleProductGroups2"), 0);
    EXPECT_EQ(form->Vehicles().StoredSolutionIds(), QStringList({"3027", "3031"}));
    EXPECT_FALSE(form->Vehicles().SolutionsChanged());
    QStringList fromServer;
    form->Data()->GetVehicleProductGroups(vehicles->GetItems(first)->VehicleID(), form->CurrentProductId(), fromServer);
    fromServer.sort();
    // Sorted first, because the order in which the server lists the ids is of no importance here.
    EXPECT_EQ(fromServer, QStringList({"3027", "3031"}));

    // Nothing checked: the clear list alone.
    for (int i = 0; i < Solutions()->count(); ++i)
        Check(i, false);
    Trigger("ApplySolutionsAction");
    // The second call in this test, as the count has not been reset. An empty choice must still be
    // sent, or the solutions stored before would remain.
    EXPECT_EQ(Calls("ReplaceVehicleProductGroups2"), 2);
    fromServer.clear();
    form->Data()->GetVehicleProductGroups(vehicles->GetItems(first)->VehicleID(), form->CurrentProductId(), fromServer);
    EXPECT_TRUE(fromServer.isEmpty());
    form->UpdateActions();
    EXPECT_FALSE(Action("ApplySolutionsAction")->isEnabled());
    EXPECT_FALSE(Action("CancelSolutionsAction")->isEnabled());

    // The product save question comes first, then the solutions question,
    // whichever command leaves the product.
    const std::pair<const char*, std::function<bool()>> leaving[] = {
        {"guard", [this] { return form->MayLeaveProduct(); }},
        {"switch user", [this] { form->SwitchUser(); return form->CurrentProductId() < 0; }},
    };
    for (const auto& [name, leave] : leaving) {
        SCOPED_TRACE(name);
        // Nothing is stored since the last Apply, so a checked Radio is a change. Both edits are
        // made in each round: the answer No to the first question has dropped the UPC by the time
        // the second round begins.
        Check(Radio, true);
        Grid().EditValue("UPCRow", "999");
        prompts->questions.clear();
        // No lets the product go, Cancel to the second question then stops the whole thing. The
        // user must be able to turn back at either of them.
        prompts->answers = {TYesNoCancel::No, TYesNoCancel::Cancel};
        EXPECT_FALSE(leave());
        EXPECT_EQ(prompts->questions, QStringList({SaveQuestion, SolutionsQuestion}));
    }
}

// A category without products shows no product: the tabs must not keep the
// rows of the one shown before, where edits would go to no product at all.
TEST_F(MainFormDetailsTest, WithNoProductShownTheTabsHoldNoRowsOfTheLastOne)
{
    Open(10);
    Click("NW-HU100");
    auto* notes = form->findChild<TVehicleNotesFrame*>("VehicleNotes");
    auto* accessories = form->findChild<TProductAccessoriesFrame*>("ProductAccessories");
    auto* features = form->findChild<TProductFeaturesValues*>("ProductFeaturesValues");
    auto* images = form->findChild<TProductImagesFrame*>("ProductImages");
    ASSERT_TRUE(notes && accessories && features && images);
    // The number of rows in each of the four tabs, taken together so that the states before, in
    // between and after can be compared in one go.
    const auto counts = [&] {
        return std::vector<int>{notes->VehicleView()->RecordCount(), accessories->ProductView()->RecordCount(),
                                features->ProductFeatureValuesView()->RecordCount(),
                                images->DocumentsView()->model()->rowCount()};
    };
    const std::vector<int> shown = counts();
    // Each tab must have rows to begin with. A tab that was empty from the start could not show
    // whether it is emptied.
    for (const int rows : shown)
        ASSERT_GT(rows, 0);

    form->CategoryChosen(9);
    QApplication::processEvents();
    form->UpdateActions();
    EXPECT_LT(form->CurrentProductId(), 0);
    EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_FALSE(notes->NoteMemoWidget()->isEnabled());
    EXPECT_FALSE(Action("RemoveNoteAction")->isEnabled());
    EXPECT_FALSE(Action("RemoveProductAccessoryAction")->isEnabled());
    // Taking the rows away must not look like the user deleting them, or the window would offer to
    // save that.
    EXPECT_FALSE(form->Editor().IsModified());

    // The product shown again brings its rows again.
    form->CategoryChosen(10);
    Click("NW-HU100");
    EXPECT_EQ(counts(), shown);
}

TEST_F(MainFormDetailsTest, AFailedApplyShowsTheSolutionsTheServerHolds)
{
    Open(11);
    Click("NW-HU700BT");
    const zrVehicleArray* vehicles = form->Data()->ProductVehicles();
    ASSERT_GE(vehicles->Count(), 2);
    const int first = form->Vehicles().FocusedRecord();
    const QList<int> stored = Checked();
    const int vehicleId = vehicles->GetItems(first)->VehicleID();
    QStringList before;
    form->Data()->GetVehicleProductGroups(vehicleId, form->CurrentProductId(), before);

    // Turns each mark to its opposite, so that a list which was not restored differs in every
    // place.
    for (int i = 0; i < Solutions()->count(); ++i)
        Check(i, !stored.contains(i));
    Fail("ReplaceVehicleProductGroups2");
    Trigger("ApplySolutionsAction");
    EXPECT_TRUE(prompts->messages.last().startsWith("The Integration Solutions were not applied"))
        << prompts->messages.last().toStdString();
    EXPECT_EQ(Checked(), stored) << "the marks show what the server holds";
    EXPECT_FALSE(form->Vehicles().SolutionsChanged());
    QStringList after;
    form->Data()->GetVehicleProductGroups(vehicleId, form->CurrentProductId(), after);
    // The server must hold what it held before. The marks in the window were checked above, but
    // they could be right while the server's were changed.
    EXPECT_EQ(after, before);
}

// The two calls instead of the one replace only where the server does not
// answer it at all. A refusal of the replace, whatever its words, is the
// apply's failure: the two calls would store what it refused.
TEST_F(MainFormDetailsTest, SolutionsGoOutAsTwoCallsOnlyWhereTheServerDoesNotAnswerTheReplace)
{
    Open(11);
    Click("NW-HU700BT");
    const zrVehicleArray* vehicles = form->Data()->ProductVehicles();
    ASSERT_GE(vehicles->Count(), 1);
    const int vehicleId = vehicles->GetItems(form->Vehicles().FocusedRecord())->VehicleID();
    // Asks the server and not the window, and sorts, so that two answers can be compared whatever
    // their order.
    const auto storedIds = [&] {
        QStringList ids;
        form->Data()->GetVehicleProductGroups(vehicleId, form->CurrentProductId(), ids);
        ids.sort();
        return ids;
    };
    // The first two cases are refusals, the second even in the words of a server that lacks the
    // call. In the last two the server truly does not answer, so the window goes one step down: to
    // the unchecked replace, and from there to the two separate calls.
    const struct {
        const char* why;
        const char* hook;
        const char* body;
        // The calls the apply ends with: the checked replace, the replace
        // unchecked, or the two calls.
        int replaces;
        bool twoCalls;
    } cases[] = {
        {"a refusal that names the call and says unknown", "/_test/fail",
         "ReplaceVehicleProductGroups2\nThe vehicle is unknown to zrProductServices.ReplaceVehicleProductGroups2", 0,
         false},
        {"a refusal in the words of a call not answered", "/_test/fail",
         "ReplaceVehicleProductGroups2\nThe operation zrProductServices.ReplaceVehicleProductGroups2 is not "
         "supported by this server",
         0, false},
        {"a server without the checked replace", "/_test/unanswered", "ReplaceVehicleProductGroups2", 1, false},
        {"a server without either replace", "/_test/unanswered",
         "ReplaceVehicleProductGroups2,ReplaceVehicleProductGroups", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QStringList before = storedIds();
        // One mark is turned over in each round so that there is something to apply, whatever the
        // round before has stored.
        Check(Amplifier, !Checked().contains(Amplifier));
        const QList<int> wanted = Checked();
        Hook("/_test/reset");
        // Sent after the reset, which would take the hook away again. The path differs from case
        // to case, so the helper for failures cannot be used for all of them.
        httplib::Client("127.0.0.1", server->port()).Post(c.hook, c.body, "text/plain");
        prompts->messages.clear();
        Trigger("ApplySolutionsAction");
        EXPECT_EQ(Calls("ReplaceVehicleProductGroups2"), 1);
        EXPECT_EQ(Calls("ReplaceVehicleProductGroups"), c.replaces);
        EXPECT_EQ(Calls("ClearVehicleProductGroups2"), c.twoCalls ? 1 : 0);
        // The second of the two calls adds the marked solutions. With none marked, the clearing
        // call has done the whole work.
        EXPECT_EQ(Calls("AddVehicleProductGroups2"), c.twoCalls && !wanted.isEmpty() ? 1 : 0);
        // More than zero marks the cases that must succeed in the end, by whichever way. There the
        // server holds the marks wanted; in the others it still holds those from before.
        if (c.replaces > 0) {
            EXPECT_TRUE(prompts->messages.isEmpty()) << prompts->messages.join("\n").toStdString();
            QStringList ids;
            for (const int item : wanted)
                ids.append(QString::number(IntegrationSolutions[size_t(item)].Id));
            ids.sort();
            EXPECT_EQ(storedIds(), ids);
        } else {
            ASSERT_FALSE(prompts->messages.isEmpty());
            EXPECT_TRUE(prompts->messages.last().startsWith("The Integration Solutions were not applied"))
                << prompts->messages.last().toStdString();
            EXPECT_EQ(storedIds(), before);
        }
    }
}

// The apply and the reading of what is stored both fail (the server is
// gone): the marks stay as the user left them, and apply once it answers.
TEST_F(MainFormDetailsTest, MarksThatCouldNotBeAppliedOrReadAgainAreKept)
{
    Open(11);
    Click("NW-HU700BT");
    const zrVehicleArray* vehicles = form->Data()->ProductVehicles();
    ASSERT_GE(vehicles->Count(), 1);
    const int vehicleId = vehicles->GetItems(form->Vehicles().FocusedRecord())->VehicleID();
    const QList<int> stored = Checked();
    QList<int> wanted;
    for (int i = 0; i < Solutions()->count(); ++i) {
        Check(i, !stored.contains(i));
        if (!stored.contains(i))
            wanted.append(i);
    }
    // Both the apply and the reading after it fail, so the window has no way to learn what is
    // stored.
    Fail("ReplaceVehicleProductGroups2,GetVehicleProductGroups");
    Trigger("ApplySolutionsAction");
    EXPECT_TRUE(prompts->messages.last().contains("Your marks are kept")) << prompts->messages.last().toStdString();
    EXPECT_TRUE(Solutions()->isEnabled());
    EXPECT_EQ(Checked(), wanted);
    form->UpdateActions();
    // The marks must still count as changed. If they passed for the stored ones, the user could
    // not apply them later without changing something first.
    EXPECT_TRUE(form->Vehicles().SolutionsChanged());
    EXPECT_TRUE(Action("ApplySolutionsAction")->isEnabled());

    Hook("/_test/reset");
    Trigger("ApplySolutionsAction");
    EXPECT_FALSE(form->Vehicles().SolutionsChanged());
    QStringList after;
    form->Data()->GetVehicleProductGroups(vehicleId, form->CurrentProductId(), after);
    // The marks were kept through the failure and have now arrived without being set again.
    EXPECT_EQ(after.size(), wanted.size());
}

// Two products that fit the same vehicle, each with its own solutions: the
// marks shown for one must not be the other's. Applied after a change of one
// mark, they would store the other product's solutions for it.
TEST_F(MainFormDetailsTest, TheMarksOfAVehicleAreThoseOfTheProductShown)
{
    Open(10);
    // An Audi, so that it is the first vehicle of both products.
    int vehicleId = -1;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").c_str(), &db), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT v.id FROM vehicles v JOIN makes m ON m.id = v.make_id "
                                         "WHERE m.name = 'Audi' ORDER BY v.id LIMIT 1",
                                     -1, &q, nullptr),
                  SQLITE_OK);
        // The lowest id among the vehicles of that make. Both products get this one vehicle, and
        // it comes first in each of their lists.
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        vehicleId = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        sqlite3_close(db);
    }
    const int dashKit = 14, receiver = 12;
    zrVehicleProductGroup2Array groups;
    // One vehicle for two products, with a different solution for each: the first item for the
    // kit, Radio for the receiver. If the marks were kept by vehicle alone, the second product
    // shown would have those of the first.
    for (const auto& [product, solution] : {std::pair{dashKit, 0}, std::pair{receiver, Radio}}) {
        zrVehicleProductGroup2* group = groups.AddNew();
        group->setVehicleId(vehicleId);
        group->setProductID(product);
        group->setAttributeGroupID(IntegrationSolutions[size_t(solution)].Id);
    }
    form->Data()->AddVehicleProductGroups(groups);
    // The associations were written past the window's list, so it has to load again before they
    // can show.
    Trigger("RefreshAction");

    const auto focusedVehicle = [this] {
        const zrVehicleArray* vehicles = form->Data()->ProductVehicles();
        const int record = form->Vehicles().FocusedRecord();
        return vehicles && record >= 0 ? vehicles->GetItems(record)->VehicleID() : -1;
    };
    Click("NW-DK1001");
    ASSERT_EQ(form->CurrentProductId(), dashKit);
    // Both products must focus the same vehicle, otherwise different marks would be no surprise.
    // This and the same check further down make the comparison meaningful.
    ASSERT_EQ(focusedVehicle(), vehicleId);
    EXPECT_EQ(Checked(), QList<int>{0});
    Click("NW-HU100");
    ASSERT_EQ(form->CurrentProductId(), receiver);
    ASSERT_EQ(focusedVehicle(), vehicleId);
    EXPECT_EQ(Checked(), QList<int>{Radio});
    EXPECT_FALSE(form->Vehicles().SolutionsChanged());

    // One mark more and Apply: the receiver keeps its own, gets nothing of the kit's.
    Check(Amplifier, true);
    Trigger("ApplySolutionsAction");
    QStringList stored;
    form->Data()->GetVehicleProductGroups(vehicleId, receiver, stored);
    stored.sort();
    // Radio was the receiver's own and Amplifier was added. The first item, which belongs to the
    // kit, must not be among them.
    EXPECT_EQ(stored, QStringList({QString::number(IntegrationSolutions[Radio].Id),
                                   QString::number(IntegrationSolutions[Amplifier].Id)}));
    Click("NW-DK1001");
    EXPECT_EQ(Checked(), QList<int>{0});
}

// The marks of the vehicle focused before must not pass for those of a
// vehicle whose solutions could not be read: applied, they would replace
// what the server holds for it.
TEST_F(MainFormDetailsTest, SolutionsThatCannotBeReadAreNotOfferedForChange)
{
    Open(11);
    Click("NW-HU700BT");
    // The vehicles' page is open, so that the clicks reach the grid.
    QTabWidget* pages = form->findChild<QTabWidget*>("PageControl");
    pages->setCurrentIndex(1);
    QApplication::processEvents();
    const zrVehicleArray* vehicles = form->Data()->ProductVehicles();
    ASSERT_GE(vehicles->Count(), 2);
    const int first = form->Vehicles().FocusedRecord();
    // Any vehicle but the focused one will do, so the first is taken, or the second when the first
    // has the focus.
    const int other = first == 0 ? 1 : 0;
    // The first vehicle has a solution, the other one another.
    for (int i = 0; i < Solutions()->count(); ++i)
        Check(i, i == Radio);
    // The two vehicles get different marks, Radio and Amplifier. Marks left standing from the
    // vehicle before can then be told from the right ones.
    Trigger("ApplySolutionsAction");
    ClickVehicle(other);
    for (int i = 0; i < Solutions()->count(); ++i)
        Check(i, i == Amplifier);
    Trigger("ApplySolutionsAction");
    const int otherId = vehicles->GetItems(other)->VehicleID();
    QStringList before;
    form->Data()->GetVehicleProductGroups(otherId, form->CurrentProductId(), before);
    ASSERT_FALSE(before.isEmpty());
    ClickVehicle(first);
    ASSERT_EQ(Checked(), QList<int>{Radio});

    Fail("GetVehicleProductGroups");
    prompts->messages.clear();
    // The focus does move to the other vehicle; it is only its solutions that cannot be read.
    ClickVehicle(other);
    ASSERT_FALSE(prompts->messages.isEmpty());
    Hook("/_test/reset");
    form->UpdateActions();
    // The list stays disabled even though the server answers again by now. The marks are read when
    // a vehicle gets the focus and not by the update of the actions.
    EXPECT_EQ(form->Vehicles().FocusedRecord(), other);
    EXPECT_FALSE(form->Vehicles().SolutionsChanged());
    EXPECT_FALSE(Action("ApplySolutionsAction")->isEnabled());
    EXPECT_FALSE(Solutions()->isEnabled()) << "no marks to change while they are unknown";
    QStringList after;
    form->Data()->GetVehicleProductGroups(otherId, form->CurrentProductId(), after);
    // Nothing was applied, so the server still has what it had for this vehicle.
    EXPECT_EQ(after, before);

    // Another vehicle and back: its marks are read again.
    ClickVehicle(first);
    EXPECT_EQ(Checked(), QList<int>{Radio});
    ClickVehicle(other);
    EXPECT_EQ(form->Vehicles().FocusedRecord(), other);
    EXPECT_TRUE(Solutions()->isEnabled());
    EXPECT_EQ(Checked(), QList<int>{Amplifier});
}

// Yes to the solutions question while the server refuses the apply: the
// error is shown and the focus stays, whichever grid the click was in.
TEST_F(MainFormDetailsTest, AFailedApplyAfterTheQuestionKeepsTheFocus)
{
    Open(11);
    Click("NW-HU700BT");
    const zrVehicleArray* vehicles = form->Data()->ProductVehicles();
    ASSERT_GE(vehicles->Count(), 2);
    const int first = form->Vehicles().FocusedRecord();
    ASSERT_GE(first, 0);
    const int other = first == 0 ? 1 : 0;
    const QList<int> stored = Checked();
    // Stays in force to the end of the test, since both clicks below have to meet the same
    // refusal.
    Fail("ReplaceVehicleProductGroups2");

    Check(Amplifier, !stored.contains(Amplifier));
    prompts->messages.clear();
    prompts->answers = {TYesNoCancel::Yes};
    ClickVehicle(other);
    EXPECT_EQ(prompts->questions.last(), SolutionsQuestion);
    // Exactly one message: the failure is told once, although both the apply and the refused click
    // could report it.
    ASSERT_EQ(prompts->messages.size(), 1);
    EXPECT_TRUE(prompts->messages.last().startsWith("The Integration Solutions were not applied"));
    EXPECT_EQ(form->Vehicles().FocusedRecord(), first);

    // The failed apply has put the stored marks back, so one has to be changed again before the
    // second click can raise the question.
    Check(Amplifier, !stored.contains(Amplifier));
    prompts->messages.clear();
    prompts->answers = {TYesNoCancel::Yes};
    // The click is in the product list this time. It passes through another grid's checks but must
    // end in the same way, with the product staying.
    Click("NW-HU900");
    EXPECT_EQ(prompts->questions.last(), SolutionsQuestion);
    ASSERT_EQ(prompts->messages.size(), 1);
    EXPECT_EQ(FocusedPartNumber(), "NW-HU700BT");
}

// Collapse All closes the focused vehicle into its group: no hidden vehicle
// keeps its solutions on show or can be removed; changed marks are asked
// about first, and Cancel keeps the groups open.
// A filter that hides the product shown takes it off the screen: the row
// the filter leaves first is the product now, focused, selected and shown
// with its commands; with no row left no product is shown at all.
TEST_F(MainFormDetailsTest, AFilterThatHidesTheShownProductLeavesNothingOfIt)
{
    Open(3);
    // Filtering belongs to the advanced grid options, so they are switched on before a filter is
    // set.
    SwitchAdvancedGrids(true);
    Click("NW-69C");
    ExpectShown("NW-69C");

    FilterPartNumbers({QStringLiteral("NW-525C"), QStringLiteral("NW-TW1")});
    // NW-69C is not in the list of the filter. Of the two rows left NW-525C comes first and takes
    // the focus.
    ExpectShown("NW-525C");

    // A filter that keeps the product shown leaves it as it is.
    FilterPartNumbers({QStringLiteral("NW-525C"), QStringLiteral("NW-4C")});
    EXPECT_EQ(FocusedPartNumber(), "NW-525C");

    // The filter stays with the grid: a category whose products it hides
    // shows none either, rather than the one of the category before.
    FilterPartNumbers({QStringLiteral("NW-525C")});
    ExpectShown("NW-525C");
    form->RunCommand([this] { form->CategoryChosen(11); });
    QApplication::processEvents();
    form->UpdateActions();
    // The category has changed although no product is shown. Without this check an unsuccessful
    // change of category could look the same as an empty list.
    ASSERT_EQ(form->Categories().CurrentCategoryId(), 11);
    ExpectNoneShown();
    form->RunCommand([this] { form->CategoryChosen(3); });
    QApplication::processEvents();
    form->UpdateActions();
    ExpectShown("NW-525C");

    // A part number that does not exist, so the filter leaves no row at all.
    FilterPartNumbers({QStringLiteral("NO-SUCH-PART")});
    ExpectNoneShown();

    // Cleared, the list's first product is focused and shown, not the
    // last one shown before.
    form->Products().Grid()->ClearFilter();
    QApplication::processEvents();
    form->UpdateActions();
    ExpectShown("00123");
    Click("NW-4C");
    ExpectShown("NW-4C");
}

// Grouping closes the rows into groups: the product shown goes out of
// sight with its row, the focus to the group it is under, and no product
// is shown. Ungrouped, the first row is the product.
TEST_F(MainFormDetailsTest, GroupingTakesTheShownProductAwayWithItsRow)
{
    Open(3);
    SwitchAdvancedGrids(true);
    Click("NW-69C");
    TGrid* grid = form->Products().Grid();

    grid->GroupBy(TProductListModel::UniversalColumn);
    QApplication::processEvents();
    form->UpdateActions();
    const QModelIndex focused = ProductView()->currentIndex();
    ASSERT_TRUE(focused.isValid());
    // The focus is on a row, but on that of a group, which is why the current index is valid while
    // no product counts as focused.
    EXPECT_TRUE(grid->IsGroupRow(focused));
    EXPECT_FALSE(ProductView()->isExpanded(focused)) << "a new grouping starts closed";
    ExpectNoneShown();

    grid->Ungroup(TProductListModel::UniversalColumn);
    QApplication::processEvents();
    form->UpdateActions();
    // Whichever product is listed first, read from the list itself, so the test does not depend on
    // the order the ungrouping leaves.
    ExpectShown(ListedPartNumbers().value(0));
}

// Switching the advanced grid options on brings back the filter kept while
// they were off: it hides the product shown as any filter does.
TEST_F(MainFormDetailsTest, TheAdvancedGridSwitchTakesTheShownProductAwayAsItsFilterDoes)
{
    Open(3);
    const QStringList all = ListedPartNumbers();
    SwitchAdvancedGrids(true);
    FilterPartNumbers({QStringLiteral("NW-525C"), QStringLiteral("NW-TW1")});
    SwitchAdvancedGrids(false);
    // The filter has no effect while the options are off but is not forgotten, which the last part
    // shows by finding it back in force.
    EXPECT_EQ(ListedPartNumbers(), all) << "off, the filter hides nothing";
    Click("NW-69C");
    ExpectShown("NW-69C");

    SwitchAdvancedGrids(true);
    form->UpdateActions();
    EXPECT_EQ(ListedPartNumbers(), QStringList({"NW-525C", "NW-TW1"}));
    // NW-69C was clicked while the list was whole and is hidden now. The first row of the filtered
    // list takes its place as with a filter set by hand.
    ExpectShown("NW-525C");
}

// A filter or a grouping that would take away a product with unsaved
// changes asks first, as leaving it any other way does. Cancel keeps the
// product and its changes in sight; No discards them and lets the change
// happen.
TEST_F(MainFormDetailsTest, HidingAProductWithUnsavedChangesAsksFirst)
{
    Open(3);
    SwitchAdvancedGrids(true);
    Click("NW-69C");
    TGrid* grid = form->Products().Grid();

    Grid().EditValue("DescriptionRow", "Edited before the filter");
    prompts->questions.clear();
    prompts->answers = {TYesNoCancel::Cancel};
    FilterPartNumbers({QStringLiteral("NW-525C")});
    EXPECT_EQ(prompts->questions, QStringList({SaveQuestion}));
    // After Cancel the filter is taken back altogether. Kept with the product hidden, it would
    // leave unsaved changes out of sight.
    EXPECT_TRUE(grid->Filter().IsEmpty());
    EXPECT_EQ(FocusedPartNumber(), "NW-69C");
    EXPECT_EQ(Row("DescriptionRow"), "Edited before the filter");
    EXPECT_TRUE(form->Editor().IsModified());

    prompts->answers = {TYesNoCancel::Cancel};
    grid->GroupBy(TProductListModel::UniversalColumn);
    QApplication::processEvents();
    form->UpdateActions();
    EXPECT_EQ(prompts->questions.size(), 2);
    EXPECT_EQ(FocusedPartNumber(), "NW-69C") << "its group opens instead";
    // A row in a closed group has an empty rectangle. One that is not empty therefore means that
    // the group was opened around the product.
    EXPECT_FALSE(ProductView()->visualRect(ProductView()->currentIndex()).isEmpty());
    EXPECT_TRUE(form->Editor().IsModified());
    // Asks nothing, since the product stays in sight when the groups go. The list of questions is
    // checked again below with just one more in it.
    grid->Ungroup(TProductListModel::UniversalColumn);

    prompts->answers = {TYesNoCancel::No};
    FilterPartNumbers({QStringLiteral("NW-525C")});
    EXPECT_EQ(prompts->questions.size(), 3);
    // The changes are discarded first and the filter applied after, so the product shown now is an
    // unchanged one.
    ExpectShown("NW-525C");
    EXPECT_FALSE(form->Editor().IsModified());
    EXPECT_EQ(Calls("SetProduct8"), 0);
}

// The vehicles' own filter: a focused vehicle it hides takes its solutions
// with it.
TEST_F(MainFormDetailsTest, AFilterThatHidesTheFocusedVehicleTakesItsSolutionsAway)
{
    Open(11);
    SwitchAdvancedGrids(true);
    Click("NW-HU700BT");
    ASSERT_GE(form->Vehicles().FocusedRecord(), 0);
    ASSERT_TRUE(Solutions()->isEnabled());
    ASSERT_FALSE(Checked().isEmpty());

    TGrid* grid = form->Vehicles().Grid();
    // The year of the focused vehicle, so that "not equal" to it is certain to hide that vehicle
    // and may leave others.
    const int year = form->Data()->ProductVehicles()->GetItems(form->Vehicles().FocusedRecord())->Year();
    const QString key = grid->ColumnKey(TVehicleListModel::YearColumn);
    const zrVehicleArray& vehicles = *form->Data()->ProductVehicles();
    for (const TFilterOperator op : {TFilterOperator::NotEquals, TFilterOperator::Equals}) {
        SCOPED_TRACE(int(op));
        // Other years: the first of them takes the focus, with its own
        // solutions, under its group opened; then no vehicle at all.
        grid->SetColumnFilter(TVehicleListModel::YearColumn,
                              TFilterNode::Condition(key, op, {op == TFilterOperator::Equals ? 1900 : year}));
        QApplication::processEvents();
        form->UpdateActions();
        const int focused = form->Vehicles().FocusedRecord();
        if (op == TFilterOperator::NotEquals) {
            // There must be a vehicle of another year for this case. It has the focus now, and the
            // year check proves that it is not the hidden one.
            ASSERT_GE(focused, 0);
            EXPECT_NE(vehicles.GetItems(focused)->Year(), year);
            EXPECT_TRUE(Solutions()->isEnabled());
            QList<int> stored;
            // The ids the server gave are translated into positions in the check list and sorted,
            // as Checked returns ascending positions. The marks must belong to the vehicle focused
            // now.
            for (const QString& id : form->Vehicles().StoredSolutionIds())
                stored.append(SolutionIndexOfId(id.toInt()));
            std::sort(stored.begin(), stored.end());
            EXPECT_EQ(Checked(), stored);
            EXPECT_TRUE(Action("RemoveVehicleAction")->isEnabled());
        } else {
            EXPECT_LT(focused, 0);
            EXPECT_FALSE(Solutions()->isEnabled());
            EXPECT_TRUE(Checked().isEmpty());
            EXPECT_FALSE(Action("RemoveVehicleAction")->isEnabled());
        }
    }
}

// The solutions go with their vehicle grid: while the grid may not be
// worked on (two products selected) neither may they, whatever vehicle the
// grid focuses meanwhile; and the Apply and Cancel links then look as
// disabled as the rest of the panel, in every look.
TEST_F(MainFormDetailsTest, TheSolutionsAreDisabledWithTheirGrid)
{
    Open(11);
    Click("NW-HU900");
    // The product with vehicles joins the selection from the keyboard and
    // is shown, its vehicles in a grid that is off.
    QTest::keyClick(ProductView(), Qt::Key_Up, Qt::ShiftModifier);
    QApplication::processEvents();
    form->UpdateActions();
    // Shift and Up extends the selection from NW-HU900 to the row above and moves the focus there,
    // so two products are selected and the upper one is shown.
    ASSERT_EQ(FocusedPartNumber(), "NW-HU700BT");
    ASSERT_EQ(form->Products().SelectedRowCount(), 2);
    EXPECT_FALSE(form->Vehicles().IsEnabled());
    // A vehicle has the focus even in the disabled grid. The solutions therefore cannot go by the
    // focus alone but have to ask whether the grid is enabled.
    EXPECT_GE(form->Vehicles().FocusedRecord(), 0);
    EXPECT_FALSE(Solutions()->isEnabled());
    EXPECT_FALSE(form->findChild<QWidget*>("SolutionsPanel")->isEnabled());
    EXPECT_TRUE(Checked().isEmpty());

    // Moves the focus by program, which works in a disabled grid too. The solutions must not wake
    // up because of it.
    form->Vehicles().Grid()->FocusSourceRow(1);
    QApplication::processEvents();
    EXPECT_FALSE(Solutions()->isEnabled());
    EXPECT_TRUE(Checked().isEmpty());

    const auto* header = form->findChild<QLabel*>("ChangesHeader");
    for (const char* look : {"Office11Action", "StandardAction", "Office10Action"}) {
        SCOPED_TRACE(look);
        Trigger(look);
        QApplication::processEvents();
        for (const char* name : {"ApplyLink", "CancelLink"}) {
            const auto* link = form->findChild<QLabel*>(name);
            ASSERT_FALSE(link->isEnabled());
            // Each look sets its own colours, and a link has a colour of its own besides. In the
            // disabled state it has to be the same as that of the header next to it.
            EXPECT_EQ(link->palette().color(QPalette::Disabled, link->foregroundRole()).name().toStdString(),
                      header->palette().color(QPalette::Disabled, QPalette::WindowText).name().toStdString())
                << name;
        }
    }

    // The product alone: grid and solutions are on again.
    Click("NW-HU700BT");
    EXPECT_TRUE(form->Vehicles().IsEnabled());
    EXPECT_TRUE(Solutions()->isEnabled());
    EXPECT_FALSE(Checked().isEmpty());
}

// At the window's own size the solutions panel shows whole in every look,
// its last link clear of the bottom of the page as the links are of each
// other: pressed against the page's frame, "Cancel Changes" lost the bottom
// of its text.
TEST_F(MainFormDetailsTest, TheSolutionLinksShowWholeAtTheWindowsOwnSize)
{
    Open(11);
    form->showNormal();
    // Start makes the window larger than this. The size is set before the product is chosen, so
    // the layout is settled when it is measured.
    form->resize(1024, 740);
    form->findChild<QTabWidget*>("PageControl")->setCurrentWidget(form->findChild<QWidget*>("VehicleSheet"));
    Click("NW-HU700BT");
    const QWidget* page = form->findChild<QWidget*>("VehicleSheet");
    // The gap between the links, used below as the least distance to the bottom edge of the page.
    const int room = form->findChild<QWidget*>("SolutionsPanel")->layout()->spacing();
    const std::pair<const char*, std::function<void()>> looks[] = {
        {"Standard", [this] { form->Look().SetLookKind(TLookKind::Standard); }},
        {"Office XP", [this] { form->Look().SetLookKind(TLookKind::UltraFlat); }},
        {"Office 2003", [this] { form->Look().SetLookKind(TLookKind::Office11); }},
        {"Caramel", [this] { form->Look().ApplySkin("Caramel"); }},
    };
    for (const auto& [look, apply] : looks) {
        SCOPED_TRACE(look);
        apply();
        QApplication::processEvents();
        // The page and the widgets are both translated into the window's coordinates, since their
        // own positions are relative to different parents.
        const QRect shown(page->mapTo(form.get(), QPoint()), page->size());
        for (const char* name : {"SolutionsHeader", "SolutionCheckListBox", "ChangesHeader", "ApplyLink", "CancelLink"}) {
            const QWidget* widget = form->findChild<QWidget*>(name);
            const QRect rect(widget->mapTo(form.get(), QPoint()), widget->size());
            EXPECT_TRUE(widget->isVisible()) << name;
            // The page's rectangle is shortened at the bottom by the gap. A link that merely
            // touches the lower edge would be inside the page but outside this.
            EXPECT_TRUE(shown.adjusted(0, 0, 0, -room).contains(rect)) << name;
        }
        const auto* cancel = form->findChild<QLabel*>("CancelLink");
        // The link may be placed well and still be squeezed by the layout. Its height must be
        // enough for one line of its text.
        EXPECT_GE(cancel->height(), cancel->fontMetrics().height());
    }
}

TEST_F(MainFormDetailsTest, CollapseAllTakesTheFocusToTheGroup)
{
    Open(11);
    Click("NW-HU700BT");
    const int first = form->Vehicles().FocusedRecord();
    ASSERT_GE(first, 0);
    const QList<int> stored = Checked();

    Check(Amplifier, !stored.contains(Amplifier));
    prompts->questions.clear();
    prompts->answers = {TYesNoCancel::Cancel};
    Trigger("CollapseAction");
    // The question comes before anything is collapsed, so Cancel leaves focus, marks and groups
    // exactly as they were.
    EXPECT_EQ(prompts->questions, QStringList({SolutionsQuestion}));
    EXPECT_EQ(form->Vehicles().FocusedRecord(), first);
    EXPECT_TRUE(form->Vehicles().SolutionsChanged());
    EXPECT_TRUE(Action("CollapseAction")->isEnabled());

    prompts->answers = {TYesNoCancel::No};
    Trigger("CollapseAction");
    EXPECT_FALSE(Action("CollapseAction")->isEnabled());
    EXPECT_LT(form->Vehicles().FocusedRecord(), 0);
    EXPECT_FALSE(form->findChild<QWidget*>("SolutionsPanel")->isEnabled());
    // No vehicle is focused, so no mark may stay visible: it would belong to a vehicle the user
    // can no longer see.
    EXPECT_TRUE(Checked().isEmpty());
    EXPECT_FALSE(Action("RemoveVehicleAction")->isEnabled());
    EXPECT_EQ(Calls("ReplaceVehicleProductGroups2"), 0);
}

TEST_F(MainFormDetailsTest, SolutionsAreAppliedToTheVehiclesInTheOrderSelected)
{
    Open(11);
    Click("NW-HU700BT");
    const zrVehicleArray* vehicles = form->Data()->ProductVehicles();
    ASSERT_GE(vehicles->Count(), 2);
    VehicleView()->expandAll();
    // The lower row first, then the upper one with Ctrl.
    QList<QModelIndex> rows;
    for (int record = 0; record < vehicles->Count(); ++record)
        rows.append(form->Vehicles().Grid()->IndexOfSourceRow(record, TVehicleListModel::ModelColumn));
    // Sorted by the position on the screen, as the grouping puts the records in another order than
    // the data has them.
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
        return VehicleView()->visualRect(a).top() < VehicleView()->visualRect(b).top();
    });
    const QModelIndex upper = rows.first(), lower = rows.last();
    QItemSelectionModel* selection = VehicleView()->selectionModel();
    selection->select(lower, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->select(upper, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The lower one was selected first and must come first. A result in the order of the rows or
    // of the records would be the other way round.
    EXPECT_EQ(form->Vehicles().SelectedRecords(),
              QList<int>({form->Vehicles().Grid()->SourceRow(lower), form->Vehicles().Grid()->SourceRow(upper)}));
}

TEST_F(MainFormDetailsTest, AddingAndRemovingVehicles)
{
    Open(11);
    Click("NW-HU700BT");
    const int productId = form->CurrentProductId();
    zrVehicleArray* vehicles = form->Data()->ProductVehicles();
    const int count = vehicles->Count();
    // A vehicle the product already has is needed below, to show that it is not added a second
    // time.
    ASSERT_GT(count, 0);
    const int known = vehicles->GetItems(0)->VehicleID();

    // Real vehicles of another product to pick.
    const std::unique_ptr<zrProduct5> other = form->Data()->FindProductByPartNumber("00123");
    ASSERT_TRUE(other);
    // Loads the other product's vehicles into the same place in the data module that the window
    // uses. They are noted down and the window's own product has to be loaded again afterwards.
    form->Data()->LoadProductVehicles(other->ProductID());
    std::vector<std::pair<int, std::string>> others;
    for (const zrVehicle* vehicle : *form->Data()->ProductVehicles())
        others.emplace_back(vehicle->VehicleID(), vehicle->Model()->Model());
    // The pane takes its product as already loaded and would not read it again. Forgetting that
    // makes the next call fetch the right vehicles.
    form->Vehicles().ForgetLoaded();
    form->ShowProductVehicles(*form->Products().FocusedProduct());
    // Asked for again, because the loads in between may have replaced the array the old pointer
    // led to.
    vehicles = form->Data()->ProductVehicles();
    ASSERT_EQ(vehicles->Count(), count);

    // Puts a picker in place that returns the given ids without showing a dialog. The ids are
    // captured by value, as the picker is called later, when the vector of the caller could be
    // gone.
    const auto pick = [](std::vector<int> ids, const QString& make = " Toyota ") {
        SetVehiclePicker([ids, make](QWidget*) -> std::optional<TPickedVehicles> {
            TPickedVehicles picked;
            picked.Make = make;
            picked.Vehicles = std::make_unique<zrVehicleBrowseArray>();
            for (int id : ids) {
                zrVehicleBrowse* vehicle = picked.Vehicles->AddNew();
                vehicle->setVehicleID(id);
                vehicle->setModel("Picked");
                vehicle->setYear(2020);
            }
            return picked;
        });
    };
    // Only vehicles the product has: nothing is sent.
    pick({known});
    Trigger("AddVehicleAction");
    // The product has this vehicle, so nothing remains to be sent, and the call is left out rather
    // than made with an empty list.
    EXPECT_EQ(Calls("AddVehicleProductGroups2"), 0);
    EXPECT_EQ(vehicles->Count(), count);

    std::vector<int> newIds;
    for (const auto& [id, model] : others)
        if (id != known && newIds.size() < 2)
            newIds.push_back(id);
    ASSERT_FALSE(newIds.empty());
    std::vector<int> ids = newIds;
    // New vehicles and a known one together. The known one must be left out while the others are
    // added, so the count grows by the number of new ids alone.
    ids.push_back(known);
    pick(ids);
    Trigger("AddVehicleAction");
    EXPECT_EQ(Calls("AddVehicleProductGroups2"), 1);
    ASSERT_EQ(vehicles->Count(), count + int(newIds.size()));
    // Records count from 0, so the first one added has the old count as its index: with 4 vehicles
    // before, it is number 4.
    EXPECT_EQ(form->Vehicles().FocusedRecord(), count) << "the first vehicle added is focused";
    // The picker gave the make with spaces around it. It arrives trimmed and in capitals, as this
    // product has no vehicle of that make whose spelling it could take over.
    EXPECT_EQ(QString::fromStdString(vehicles->GetItems(count)->Make()->Make()), "TOYOTA");
    EXPECT_EQ(form->StatusText(2), QString("%1 Vehicle(s)").arg(vehicles->Count()));

    // Remove: No keeps them, Yes removes the selected association.
    form->UpdateActions();
    EXPECT_TRUE(Action("RemoveVehicleAction")->isEnabled());
    prompts->yesNo = {false};
    Trigger("RemoveVehicleAction");
    EXPECT_EQ(Calls("RemoveVehicleProducts2"), 0);
    prompts->yesNo = {true};
    Trigger("RemoveVehicleAction");
    EXPECT_EQ(prompts->questions.last(), "Delete the currently selected vehicle association(s)?");
    EXPECT_EQ(Calls("RemoveVehicleProducts2"), 1);
    // One association went, the one focused and selected since the adding.
    EXPECT_EQ(vehicles->Count(), count + int(newIds.size()) - 1);
    EXPECT_EQ(form->Vehicles().Model()->RecordCount(), vehicles->Count());

    // A make the product has already keeps the product's spelling, so that
    // the new vehicle joins its group (the browser knows makes in capitals).
    int extra = -1;
    // Looks for a vehicle that is neither the product's first nor among those picked before. The
    // last one that fits is kept.
    for (const auto& [id, model] : others)
        if (id != known && std::find(newIds.begin(), newIds.end(), id) == newIds.end())
            extra = id;
    ASSERT_GE(extra, 0);
    const std::string spelled = vehicles->GetItems(0)->Make()->Make();
    const QString spelledText = form->Vehicles().Grid()->IndexOfSourceRow(0, TVehicleListModel::MakeColumn).data().toString();
    ASSERT_NE(spelledText, spelledText.toUpper()) << "the demo's makes are not in capitals";
    pick({extra}, spelledText.toUpper());
    Trigger("AddVehicleAction");
    const int added = vehicles->Count() - 1;
    ASSERT_EQ(vehicles->GetItems(added)->VehicleID(), extra);
    EXPECT_EQ(vehicles->GetItems(added)->Make()->Make(), spelled);
    // Two rows in the same group have the same parent. A differing spelling of the make would have
    // opened a second group for it.
    EXPECT_EQ(form->Vehicles().Grid()->IndexOfSourceRow(added).parent(), form->Vehicles().Grid()->IndexOfSourceRow(0).parent());

    // The server agrees.
    form->Data()->LoadProductVehicles(productId);
    // The new ones added, one removed and one more added: count + n - 1 + 1, which is count + n.
    // It is read from the server again, so the window's own bookkeeping is not what is being
    // checked.
    EXPECT_EQ(form->Data()->ProductVehicles()->Count(), count + int(newIds.size()));
}

// No update runs on its own: each change below reaches the actions through
// the signal of the view or list it happened in.
TEST_F(MainFormDetailsTest, ActionsFollowTheirPanesWithoutAnUpdateRun)
{
    Open(11);
    Click("NW-HU700BT");
    ClickVehicle(0);
    ASSERT_GT(form->Vehicles().Model()->RecordCount(), 0);
    QItemSelectionModel* vehicles = VehicleView()->selectionModel();

    // From here on the test changes the views directly and leaves out the helpers that run the
    // update of the actions, so a missing signal is not covered up.
    vehicles->clearSelection();
    EXPECT_FALSE(Action("RemoveVehicleAction")->isEnabled());
    VehicleView()->selectAll();
    EXPECT_TRUE(Action("RemoveVehicleAction")->isEnabled());

    VehicleView()->collapseAll();
    EXPECT_TRUE(Action("ExpandAction")->isEnabled());
    EXPECT_FALSE(Action("CollapseAction")->isEnabled());
    VehicleView()->expandAll();
    EXPECT_FALSE(Action("ExpandAction")->isEnabled());
    EXPECT_TRUE(Action("CollapseAction")->isEnabled());

    ClickVehicle(0);
    ASSERT_FALSE(Action("ApplySolutionsAction")->isEnabled());
    QListWidgetItem* amplifier = Solutions()->item(Amplifier);
    // Set on the item itself, since Check would update the actions afterwards.
    amplifier->setCheckState(amplifier->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    EXPECT_TRUE(Action("ApplySolutionsAction")->isEnabled());
    EXPECT_TRUE(Action("CancelSolutionsAction")->isEnabled());
    amplifier->setCheckState(amplifier->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    // Turned back, the marks are the stored ones again. The comparison is with what is stored and
    // not a note that something was touched.
    EXPECT_FALSE(Action("ApplySolutionsAction")->isEnabled());

    ASSERT_FALSE(Action("SaveAction")->isEnabled());
    // Goes through the model, as an editor in the row does when it posts its value.
    Grid().GridModel()->SetValue("UPCRow", "999");
    EXPECT_TRUE(Action("SaveAction")->isEnabled());
    EXPECT_TRUE(Action("CancelAction")->isEnabled());
}

TEST_F(MainFormDetailsTest, TheVehiclePaneSaysItsCountAndWhenItsSolutionsMayHaveChanged)
{
    Open(11);
    Click("NW-HU900");
    TVehiclePane& pane = form->Vehicles();
    // Attached while another product is shown, so the next click is sure to bring a change of
    // product and with it a count.
    QSignalSpy counted(&pane, &TVehiclePane::CountChanged);
    QSignalSpy solutions(&pane, &TVehiclePane::SolutionsStateChanged);
    Click("NW-HU700BT");
    ASSERT_FALSE(counted.isEmpty());
    const int vehicles = form->Data()->ProductVehicles()->Count();
    EXPECT_EQ(counted.last().at(0).toInt(), vehicles);
    EXPECT_EQ(form->StatusText(2), QString("%1 Vehicle(s)").arg(vehicles));
    EXPECT_EQ(pane.Model()->RecordCount(), vehicles);

    ClickVehicle(0);
    // The click on the vehicle may send the signal itself. Cleared here, what comes next is due to
    // the mark alone.
    solutions.clear();
    QListWidgetItem* amplifier = Solutions()->item(Amplifier);
    amplifier->setCheckState(amplifier->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    EXPECT_FALSE(solutions.isEmpty()) << "a changed mark";
    EXPECT_TRUE(pane.SolutionsChanged());
    Trigger("CancelSolutionsAction");
    EXPECT_FALSE(pane.SolutionsChanged());

    // A universal product has no vehicles to count.
    form->Categories().SelectCategory(5);
    form->SelectCategory(form->Categories().SelectedCategoryId());
    Click("NW-SUB10");
    // -1 tells that there is nothing to count, which is different from a product with 0 vehicles:
    // the status text is empty instead of naming a number.
    EXPECT_EQ(counted.last().at(0).toInt(), -1);
    EXPECT_TRUE(form->StatusText(2).isEmpty());
}

TEST_F(MainFormDetailsTest, TheDetailTabsSayWhenTheirCommandsMayHaveChanged)
{
    Open(3);
    Click("NW-525C");
    QSignalSpy changed(&form->DetailTabs(), &TDetailTabs::StateChanged);
    form->findChild<QTabWidget*>("AccessoryPageControl")->setCurrentIndex(1);
    EXPECT_FALSE(changed.isEmpty()) << "the accessory page shown";
    // Emptied so that the second part is not satisfied by the signal from the change of page.
    changed.clear();
    Click("NW-69C");
    EXPECT_FALSE(changed.isEmpty()) << "the frames show another product";
}

TEST_F(MainFormDetailsTest, AnEditInATabsGridOffersSaveAndCancelAtOnce)
{
    // A check box or a name edited in place is no command of the window.
    const struct {
        const char* frame;
        const char* what;
    } cases[] = {{"ProductAccessories", "a Required check box"}, {"ProductImages", "a picture's name"}};
    for (const auto& c : cases) {
        form.reset();
        Open(10);
        Click("NW-HU100");
        ASSERT_FALSE(Action("SaveAction")->isEnabled()) << c.what;
        QAbstractItemModel* model = nullptr;
        QModelIndex cell;
        // findChild looks for the name and the type together. For the pictures' name there is no
        // accessories frame, so the result is null and the other branch is taken.
        if (auto* accessories = form->findChild<TProductAccessoriesFrame*>(c.frame)) {
            TDataTableModel& records = accessories->ProductView()->Records();
            ASSERT_GT(records.rowCount(), 0);
            model = &records;
            cell = records.index(0, records.ColumnOf("Required"));
            // The check box is set to the opposite of what it shows. Setting the value it has
            // already would be no edit.
            const bool required = cell.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            ASSERT_TRUE(model->setData(cell, required ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole));
        } else {
            auto* images = form->findChild<TProductImagesFrame*>(c.frame);
            ASSERT_TRUE(images);
            model = images->DocumentsView()->model();
            ASSERT_GT(model->rowCount(), 0);
            cell = model->index(0, TDocumentRecordsModel::DocumentNameColumn);
            ASSERT_TRUE(model->setData(cell, QStringLiteral("Renamed"), Qt::EditRole));
        }
        // Only the events are handled; no update of the actions is run by the test, so the edit
        // itself must have led to it.
        QApplication::processEvents();
        EXPECT_TRUE(Action("SaveAction")->isEnabled()) << c.what;
        EXPECT_TRUE(Action("CancelAction")->isEnabled()) << c.what;
    }
}

TEST_F(MainFormDetailsTest, TabActionsNeedAShownProduct)
{
    // Opens without a category, so there is no product the commands could work on.
    Open(-1);
    form->UpdateActions();
    for (const char* name : {"AddProductAccessoryAction", "AddAccessoryProductAction", "AddNoteAction",
                             "AddProductFeatureAction", "NewImageAction", "AddVehicleAction", "RemoveProductFeature"})
        EXPECT_FALSE(Action(name)->isEnabled()) << name;
    form.reset();
    Open(3);
    Click("NW-525C");
    for (const char* name :
         {"AddProductAccessoryAction", "AddAccessoryProductAction", "AddNoteAction", "AddProductFeatureAction",
          "NewImageAction", "AddVehicleAction", "ToggleRequiredAction"})
        EXPECT_TRUE(Action(name)->isEnabled()) << name;
}

} // namespace

// Insert and Delete on a grid run its add and remove commands; with a
// modifier held they do nothing.
TEST_F(MainFormDetailsTest, InsertAndDeleteKeysRunTheGridsCommands)
{
    Open(11);
    Click("NW-HU700BT");
    ClickVehicle(0);

    struct Case {
        TGridView* view;
        QString question;
        const char* removal;
    };
    // The vehicles and the products run through the same steps, each with its own question and its
    // own call to the server.
    for (const Case& c : {Case{VehicleView(), "Delete the currently selected vehicle association(s)?", "RemoveVehicleProducts2"},
                          Case{ProductView(), "Delete the currently selected product(s)?", "DeleteProducts"}}) {
        const int asked = prompts->questions.size();
        // With Shift held the key must do nothing. The number of questions is compared with the
        // one before, as the list keeps those of the earlier round.
        QTest::keyClick(c.view, Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_EQ(prompts->questions.size(), asked) << c.removal;
        prompts->yesNo = {false};
        QTest::keyClick(c.view, Qt::Key_Delete);
        ASSERT_EQ(prompts->questions.size(), asked + 1) << c.removal;
        EXPECT_EQ(prompts->questions.last(), c.question);
        // The answer was No, so the question was all that happened; both grids can be tried
        // without losing rows.
        EXPECT_EQ(Calls(c.removal), 0);
    }

    QTest::keyClick(ProductView(), Qt::Key_Insert);
    EXPECT_TRUE(form->Editor().IsNew());
}

// What is typed counts as typed: closing the window while a row editor still
// holds the text asks the save question, and Yes stores what was typed.
TEST_F(MainFormDetailsTest, ClosingWithTextStillInARowEditorAsksAndSavesIt)
{
    Open(3);
    Click("NW-525C");
    const int productId = form->FocusedProduct()->ProductID();
    const struct {
        const char* row;
        const char* typed;
        // In the memo with several lines the End key goes to the end of the line, and it takes
        // Ctrl to get to the end of the text.
        Qt::KeyboardModifiers toEnd;
    } rows[] = {{"PartNumberRow", "X", Qt::NoModifier},
                {"DescriptionRow", " (edited)", Qt::NoModifier},
                {"LargeDescriptionRow", " More text.", Qt::ControlModifier}};
    QMap<QString, QString> stored;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        const QString before = Row(r.row);
        stored.insert(r.row, before);
        Grid().FocusRow(r.row, true);
        QApplication::processEvents();
        QWidget* editor = Grid().RowEditor(r.row);
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End, r.toEnd);
        QTest::keyClicks(editor, r.typed);
        QApplication::processEvents();

        prompts->questions.clear();
        prompts->answers = {TYesNoCancel::Cancel};
        // The text is still in the editor and not posted. The window has to take it over before it
        // decides whether there is something to ask about.
        EXPECT_FALSE(form->close()) << "Cancel keeps the window";
        EXPECT_EQ(prompts->questions, QStringList{SaveQuestion});
        // Cancel keeps the text, so the edits of the three rounds add up and the Yes at the end
        // has to store them together.
        EXPECT_EQ(Row(r.row), before + r.typed);
    }

    prompts->questions.clear();
    prompts->answers = {TYesNoCancel::Yes};
    // Asks as closing does but leaves the window open, because it is still needed to put the old
    // values back.
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_EQ(prompts->questions, QStringList{SaveQuestion});
    const std::unique_ptr<zrProduct10> saved = Stored(productId);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->PartNumber(), "NW-525CX");
    // What the product had, whatever an earlier test of the suite stored.
    EXPECT_EQ(QString::fromStdString(saved->Description()), stored.value("DescriptionRow") + " (edited)");
    EXPECT_TRUE(QString::fromStdString(saved->LargeDescription()).endsWith(" More text."));

    // The product as the other tests know it.
    for (auto row = stored.cbegin(); row != stored.cend(); ++row)
        Grid().EditValue(row.key(), row.value());
    // The values were noted before each row was changed, and writing them back is one more
    // ordinary save.
    EXPECT_TRUE(form->Editor().Save());
}

// Ctrl+S while a row editor still holds the typed text saves that text:
// the save is not left disabled until the editor is closed.
TEST_F(MainFormDetailsTest, CtrlSWithTextStillInARowEditorSavesIt)
{
    Open(3);
    Click("NW-525C");
    const int productId = form->FocusedProduct()->ProductID();
    form->activateWindow();
    // Shortcuts work in the active window only. If the platform does not activate it, the test
    // ends here and not with a misleading failure at the save.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const struct {
        const char* row;
        Qt::KeyboardModifiers toEnd;
        // Says which field of the stored product belongs to the row. The lambdas capture nothing
        // and so convert to plain function pointers.
        std::string (*field)(const zrProduct10&);
    } rows[] = {{"PartNumberRow", Qt::NoModifier, [](const zrProduct10& p) { return p.PartNumber(); }},
                {"DescriptionRow", Qt::NoModifier, [](const zrProduct10& p) { return p.Description(); }},
                {"LargeDescriptionRow", Qt::ControlModifier,
                 [](const zrProduct10& p) { return p.LargeDescription(); }}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        const QString before = Row(r.row);
        Grid().FocusRow(r.row, true);
        QApplication::processEvents();
        QWidget* editor = Grid().RowEditor(r.row);
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End, r.toEnd);
        // A capital letter, so it is the same in the part number, which turns its input into
        // capitals, as in the other two rows.
        QTest::keyClicks(editor, "K");
        QApplication::processEvents();

        prompts->questions.clear();
        // Sent to the editor, where the focus is. It must work as the shortcut for saving and not
        // be swallowed as a key typed into the text.
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        QApplication::processEvents();
        const std::unique_ptr<zrProduct10> saved = Stored(productId);
        ASSERT_TRUE(saved);
        EXPECT_EQ(QString::fromStdString(r.field(*saved)), before + "K");
        EXPECT_FALSE(form->Editor().IsModified());
        EXPECT_TRUE(prompts->questions.isEmpty());

        // Put back before the next round, so that each round begins from the stored values and has
        // only its own letter to save.
        Grid().EditValue(r.row, before);
        EXPECT_TRUE(form->Editor().Save());
    }
}

// With the server out of reach the user can still leave: Yes fails and
// keeps the window, No drops the edits and the window closes.
TEST_F(MainFormDetailsTest, NoClosesTheWindowEvenWhenTheStoredProductCannotBeFetched)
{
    Open(3);
    Click("NW-525C");
    Grid().EditValue("DescriptionRow", QStringLiteral("Edited while the server is away"));
    ASSERT_TRUE(form->Editor().IsModified());
    Fail("SetProduct8");
    prompts->answers = {TYesNoCancel::Yes};
    EXPECT_FALSE(form->close());
    EXPECT_EQ(prompts->questions, QStringList{SaveQuestion});
    // One message for the failed save and none besides for the window that did not close.
    EXPECT_EQ(prompts->messages.size(), 1) << "the failed save is reported";
    EXPECT_EQ(Row("DescriptionRow"), "Edited while the server is away");

    // Discarding the edits would normally read the stored product back. That fails too now, and it
    // must not keep the user from leaving.
    Fail("GetProduct2");
    prompts->questions.clear();
    prompts->answers = {TYesNoCancel::No};
    EXPECT_TRUE(form->close());
    EXPECT_EQ(prompts->questions, QStringList{SaveQuestion});
    EXPECT_EQ(Calls("SetProduct8"), 1) << "only the failed save";
}

// Two editors at the same vehicle note, the other one saving first: this
// one's save put its note over the other's and said nothing.
TEST_F(MainFormDetailsTest, ANoteAnotherEditorSavedMeanwhileIsShownAgainAndNotWrittenOver)
{
    Open(10);
    Click("NW-HU100");
    const int id = form->CurrentProductId();
    auto* notes = form->findChild<TVehicleNotesFrame*>("VehicleNotes");
    ASSERT_TRUE(notes);
    auto& memo = *static_cast<QPlainTextEdit*>(notes->NoteMemoWidget());
    TDataGridView& grid = *notes->VehicleView();
    const auto vehicleOf = [&](int record) {
        // The edit role gives the value itself, independent of how the grid would display it.
        return grid.Records().index(record, grid.Records().ColumnOf("VehicleId")).data(Qt::EditRole).toInt();
    };
    const std::vector<int> records = grid.RecordsInDisplayOrder();
    ASSERT_GE(records.size(), 3u);
    // Three notes with three fates, in the order shown: one that both editors change, one that
    // only this editor writes, and one the other editor removes.
    const int changed = vehicleOf(records[0]), mine = vehicleOf(records[1]), removed = vehicleOf(records[2]);

    // This editor writes two notes; another one meanwhile changes the
    // first of them and removes a third.
    grid.FocusRecord(records[1]);
    memo.setPlainText(QStringLiteral("This editor's other note"));
    grid.FocusRecord(records[0]);
    memo.setPlainText(QStringLiteral("This editor's note"));
    form->UpdateActions();
    ASSERT_TRUE(form->Editor().IsModified());
    // Changed in the database after the window has loaded its rows, so the window does not know of
    // either change until it saves.
    SetStoredNote(id, changed, "The other editor's note");
    SetStoredNote(id, removed, nullptr);
    grid.FocusRecord(records[2]);
    // The row is gone from the server but still listed here. Editing it makes the save meet a row
    // that was deleted and not just one that was changed.
    memo.setPlainText(QStringLiteral("A note for a removed row"));
    // The focus goes back to the note both have changed, because the memo shows the focused note
    // and is checked after the save.
    grid.FocusRecord(records[0]);

    Trigger("SaveAction");
    const QString message = prompts->messages.last();
    EXPECT_TRUE(message.contains(QStringLiteral("has been changed by another user"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("has been deleted by another user"))) << message.toStdString();
    EXPECT_TRUE(message.contains(conflict_text::DetailsRefusedAdvice(true, true, true))) << message.toStdString();
    // Said once: "save again" is not repeated for the rest.
    EXPECT_EQ(message.count(QStringLiteral("save again"), Qt::CaseInsensitive), 1) << message.toStdString();
    // The focused note shows what is stored, the removed one is gone, and
    // the other note is still this editor's, waiting for the next save.
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("The other editor's note"));
    EXPECT_EQ(grid.RecordCount(), int(records.size()) - 1);
    // The two refused rows have been settled with what the server holds. What is left to save is
    // this editor's other note.
    EXPECT_TRUE(form->Editor().IsModified());

    Trigger("SaveAction");
    EXPECT_FALSE(form->Editor().IsModified());
    // Going to another category and back has the product's notes read from the server again, so
    // the map below holds what was stored and not what the window remembered.
    form->CategoryChosen(9);
    form->CategoryChosen(10);
    Click("NW-HU100");
    std::map<int, QString> stored;
    for (int r = 0; r < grid.RecordCount(); ++r)
        stored[vehicleOf(r)] = grid.Records().index(r, grid.Records().ColumnOf("ApplicationNotes")).data().toString();
    // Two rows are left of the three. The other editor's note stands as it was saved, and the one
    // only this editor has written arrived with the second save.
    EXPECT_EQ(stored, (std::map<int, QString>{{changed, QStringLiteral("The other editor's note")},
                                              {mine, QStringLiteral("This editor's other note")}}));
}

// The pictures page keeps a list of its own: after a save refused for a
// picture another editor renamed, it showed this editor's name while the
// table held the stored one.
TEST_F(MainFormDetailsTest, APictureAnotherEditorRenamedMeanwhileShowsItsStoredName)
{
    Open(10);
    Click("NW-HU100");
    auto* images = form->findChild<TProductImagesFrame*>("ProductImages");
    ASSERT_TRUE(images);
    QAbstractItemModel* model = images->DocumentsView()->model();
    ASSERT_GT(model->rowCount(), 0);
    const QModelIndex cell = model->index(0, TDocumentRecordsModel::DocumentNameColumn);
    // The stored name, read before the edit replaces it in the list. The change in the database
    // finds its row by it.
    const std::string name = cell.data().toString().toStdString();
    ASSERT_TRUE(model->setData(cell, QStringLiteral("This editor's name"), Qt::EditRole));
    QApplication::processEvents();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* update = nullptr;
        // Within an SQL string two apostrophes stand for one, so the stored name is "The other
        // editor's name".
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE document_details SET name = 'The other editor''s name' WHERE name = ?",
                                     -1, &update, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(update, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        // Exactly one row must have had the name. Had it matched none, no conflict would arise and
        // the save would simply go through.
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    Trigger("SaveAction");
    EXPECT_TRUE(prompts->messages.last().contains(QStringLiteral("has been changed by another user")))
        << prompts->messages.last().toStdString();
    EXPECT_EQ(model->index(0, TDocumentRecordsModel::DocumentNameColumn).data().toString(),
              QStringLiteral("The other editor's name"));
    // The one edit was refused and replaced by the stored name, so there is nothing left to save.
    EXPECT_FALSE(form->Editor().IsModified());
}
