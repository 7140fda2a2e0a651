// Two editors at the same products, each with its window and session
// against the real server, as two users would work: what one stores is
// never replaced by the other without a word, a product or vehicle one
// removes is named and leaves the other's window, and each refusal tells
// the user, in the words he knows, what happened and what to do. The
// database is looked at after every step.
#include "WindowAtServer.h"

#include "main/Conflicts.h"
#include "main/VehicleListModel.h"
#include "main/VehiclePane.h"

#include "appdata/ApplicationData.h"
#include "constants/Constants.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>

#include <sqlite3.h>

#include <set>

namespace {

class TwoEditorsTest : public WindowAtServer {
protected:
    // Each test starts from the demo's NW-HU100, which fits the Tacomas of
    // 2015 with Radio, and NW-HU200, not deleted: the tests of the suite
    // share one server.
    void SetUp() override
    {
        WindowAtServer::SetUp();
        Execute("UPDATE products SET deleted = 0 WHERE part_number = 'NW-HU200'");
        const std::string tacomas = "(SELECT id FROM vehicles WHERE model_id = 203 AND year = 2015)";
        const std::string hu100 = "(SELECT id FROM products WHERE part_number = 'NW-HU100')";
        Execute("DELETE FROM vehicle_products WHERE product_id = " + hu100 + " AND vehicle_id IN " + tacomas);
        Execute("INSERT INTO vehicle_products(vehicle_id, product_id, attribute_group_id) SELECT id, " + hu100 +
                ", 3027 FROM vehicles WHERE id IN " + tacomas);
    }

    static void Execute(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // What the database holds, read as another program would.
    static std::vector<std::vector<std::string>> Query(const std::string& sql)
    {
        std::vector<std::vector<std::string>> rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2((server->directory() / "catalogue.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const auto* text = sqlite3_column_text(statement, c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }
    static int ProductId(const std::string& partNumber)
    {
        const auto rows = Query("SELECT id FROM products WHERE part_number = '" + partNumber + "'");
        return rows.empty() ? -1 : std::stoi(rows[0][0]);
    }
    static bool Deleted(int productId)
    {
        const auto rows = Query("SELECT deleted FROM products WHERE id = " + std::to_string(productId));
        return !rows.empty() && rows[0][0] == "1";
    }
    // The solutions stored for the association, by name; none when the
    // vehicle is not associated.
    static std::optional<std::set<std::string>> StoredSolutions(int productId, int vehicleId)
    {
        const auto rows = Query("SELECT attribute_group_id FROM vehicle_products WHERE product_id = " +
                                std::to_string(productId) + " AND vehicle_id = " + std::to_string(vehicleId));
        if (rows.empty())
            return std::nullopt;
        std::set<std::string> names;
        for (const auto& row : rows)
            for (const TSolution& solution : IntegrationSolutions)
                if (solution.Id == std::stoi(row[0]))
                    names.insert(std::string(solution.Name));
        return names;
    }
    using Names = std::set<std::string>;

    // The first listed vehicle of the shown product of that model and year,
    // and its name as the user sees it.
    struct Vehicle {
        int record = -1;
        int id = 0;
        QString name;
    };
    static Vehicle FindVehicle(TMainForm& form, const char* model, int year)
    {
        const zrVehicleArray* vehicles = form.Data()->ProductVehicles();
        for (int i = 0; vehicles && i < vehicles->Count(); ++i) {
            const zrVehicle* v = vehicles->GetItems(i);
            if (!v || fromWire(v->Model()->Model()) != QLatin1String(model) || v->Year() != year)
                continue;
            QString name = QStringLiteral("%1 %2 %3")
                               .arg(v->Year())
                               .arg(fromWire(v->Make()->Make()), fromWire(v->Model()->Model()));
            if (const QString trim = fromWire(v->Trim()).trimmed(); !trim.isEmpty())
                name += QLatin1Char(' ') + trim;
            return {i, v->VehicleID(), name};
        }
        return {};
    }
    static void ClickVehicle(TMainForm& form, int record)
    {
        TGridView* view = form.Vehicles().View();
        view->expandAll();
        const QModelIndex index = form.Vehicles().Grid()->IndexOfSourceRow(record, TVehicleListModel::ModelColumn);
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QApplication::processEvents();
        form.UpdateActions();
    }
    static bool HasVehicle(TMainForm& form, int vehicleId)
    {
        const zrVehicleArray* vehicles = form.Data()->ProductVehicles();
        for (int i = 0; vehicles && i < vehicles->Count(); ++i)
            if (vehicles->GetItems(i) && vehicles->GetItems(i)->VehicleID() == vehicleId)
                return true;
        return false;
    }
    static QListWidget& Solutions(TMainForm& form) { return *form.findChild<QListWidget*>("SolutionCheckListBox"); }
    static void Check(TMainForm& form, const std::string& name, bool checked)
    {
        QListWidget& list = Solutions(form);
        for (int i = 0; i < list.count(); ++i)
            if (list.item(i)->text().toStdString() == name)
                list.item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        form.UpdateActions();
    }
    static Names Marks(TMainForm& form)
    {
        Names names;
        QListWidget& list = Solutions(form);
        for (int i = 0; i < list.count(); ++i)
            if (list.item(i)->checkState() == Qt::Checked)
                names.insert(list.item(i)->text().toStdString());
        return names;
    }
    static bool Listed(TMainForm& form, int productId) { return form.Products().RecordOfProductId(productId) >= 0; }

    // Both windows show NW-HU100 with its Tacoma of 2015 focused.
    Vehicle OpenTwoAtTheTacoma()
    {
        Vehicle tacoma;
        for (int i = 0; i < 2; ++i) {
            TMainForm& form = *Open(10).form;
            ClickProductRow(form, "NW-HU100");
            form.findChild<QTabWidget*>("PageControl")->setCurrentWidget(form.findChild<QWidget*>("VehicleSheet"));
            tacoma = FindVehicle(form, "Tacoma", 2015);
            EXPECT_GE(tacoma.record, 0);
            ClickVehicle(form, tacoma.record);
        }
        return tacoma;
    }
};

// The second apply was made against what the first replaced: it is
// refused, the marks stay, and the stored ones are a command away. Applied
// again then, knowingly, it is stored.
TEST_F(TwoEditorsTest, SolutionsAnotherEditorAppliedAreNotReplacedUnseen)
{
    const Vehicle tacoma = OpenTwoAtTheTacoma();
    ASSERT_GE(tacoma.record, 0);
    TMainForm& e1 = *windows[0]->form;
    TMainForm& e2 = *windows[1]->form;
    WindowPrompts& told2 = *windows[1]->prompts;
    const int product = ProductId("NW-HU100");
    ASSERT_EQ(StoredSolutions(product, tacoma.id), Names({"Radio"}));

    Check(e1, "Mechanical", true);
    Trigger(e1, "ApplySolutionsAction");
    EXPECT_TRUE(windows[0]->prompts->messages.isEmpty()) << windows[0]->prompts->messages.join("\n").toStdString();
    EXPECT_EQ(StoredSolutions(product, tacoma.id), Names({"Mechanical", "Radio"}));

    ASSERT_EQ(Marks(e2), Names({"Radio"}));
    Check(e2, "Front Speakers", true);
    Trigger(e2, "ApplySolutionsAction");
    ASSERT_EQ(told2.messages.size(), 1);
    EXPECT_EQ(told2.messages.takeLast(), conflict_text::SolutionsChanged(tacoma.name, "NW-HU100"));
    EXPECT_TRUE(tacoma.name.startsWith("2015 Toyota Tacoma")) << tacoma.name.toStdString();
    EXPECT_EQ(StoredSolutions(product, tacoma.id), Names({"Mechanical", "Radio"}));
    EXPECT_EQ(Marks(e2), Names({"Front Speakers", "Radio"}));
    EXPECT_TRUE(Action(e2, "ApplySolutionsAction")->isEnabled());

    // Cancel Changes shows what is stored; the marks made again over it go.
    Trigger(e2, "CancelSolutionsAction");
    EXPECT_EQ(Marks(e2), Names({"Mechanical", "Radio"}));
    Check(e2, "Front Speakers", true);
    Trigger(e2, "ApplySolutionsAction");
    EXPECT_TRUE(told2.messages.isEmpty()) << told2.messages.join("\n").toStdString();
    EXPECT_EQ(StoredSolutions(product, tacoma.id), Names({"Front Speakers", "Mechanical", "Radio"}));

    // The first editor is now the one behind.
    Check(e1, "Rear Speakers", true);
    Trigger(e1, "ApplySolutionsAction");
    ASSERT_EQ(windows[0]->prompts->messages.size(), 1);
    EXPECT_EQ(windows[0]->prompts->messages.last(), conflict_text::SolutionsChanged(tacoma.name, "NW-HU100"));
    EXPECT_EQ(StoredSolutions(product, tacoma.id), Names({"Front Speakers", "Mechanical", "Radio"}));
}

// Where the server does not compare (an older one), the editor compares
// before it replaces, and refuses alike.
TEST_F(TwoEditorsTest, WithoutTheServersCheckTheEditorComparesItself)
{
    const Vehicle tacoma = OpenTwoAtTheTacoma();
    ASSERT_GE(tacoma.record, 0);
    TMainForm& e1 = *windows[0]->form;
    TMainForm& e2 = *windows[1]->form;
    const int product = ProductId("NW-HU100");
    Hook("/_test/unanswered", "ReplaceVehicleProductGroups2");
    Check(e1, "Mechanical", true);
    Trigger(e1, "ApplySolutionsAction");
    EXPECT_EQ(StoredSolutions(product, tacoma.id), Names({"Mechanical", "Radio"}));
    EXPECT_EQ(Calls("ReplaceVehicleProductGroups"), 1);

    Check(e2, "Front Speakers", true);
    Trigger(e2, "ApplySolutionsAction");
    ASSERT_EQ(windows[1]->prompts->messages.size(), 1);
    EXPECT_EQ(windows[1]->prompts->messages.last(), conflict_text::SolutionsChanged(tacoma.name, "NW-HU100"));
    EXPECT_EQ(StoredSolutions(product, tacoma.id), Names({"Mechanical", "Radio"}));
    EXPECT_EQ(Calls("ReplaceVehicleProductGroups"), 1);
}

// The vehicle another editor removed is named as the user knows it, leaves
// the list, and is not associated again.
TEST_F(TwoEditorsTest, AVehicleAnotherEditorRemovedIsNamedAndLeavesTheList)
{
    const Vehicle tacoma = OpenTwoAtTheTacoma();
    ASSERT_GE(tacoma.record, 0);
    TMainForm& e1 = *windows[0]->form;
    TMainForm& e2 = *windows[1]->form;
    const int product = ProductId("NW-HU100");
    const int before = e2.Data()->ProductVehicles()->Count();

    windows[0]->prompts->yesNo = {true};
    Trigger(e1, "RemoveVehicleAction");
    EXPECT_EQ(StoredSolutions(product, tacoma.id), std::nullopt);

    Check(e2, "Front Speakers", true);
    Trigger(e2, "ApplySolutionsAction");
    ASSERT_EQ(windows[1]->prompts->messages.size(), 1);
    const QString message = windows[1]->prompts->messages.last();
    EXPECT_EQ(message, conflict_text::VehicleRemoved(tacoma.name, "NW-HU100", false));
    EXPECT_FALSE(message.contains(QString::number(tacoma.id))) << message.toStdString();
    EXPECT_EQ(StoredSolutions(product, tacoma.id), std::nullopt);
    EXPECT_EQ(e2.Data()->ProductVehicles()->Count(), before - 1);
    EXPECT_FALSE(HasVehicle(e2, tacoma.id));
    EXPECT_EQ(e2.StatusText(2).toStdString(), std::to_string(before - 1) + " Vehicle(s)");
}

// Whichever way the second editor finds out, the product the first one
// deleted is named by its part number, leaves the list and the panes, and
// nothing of it can be saved any more.
TEST_F(TwoEditorsTest, AProductAnotherEditorDeletedIsNamedAndLeavesTheList)
{
    const int product = ProductId("NW-HU200");
    struct Case {
        const char* how;
        std::function<void(TMainForm&)> act;
        bool whileSaving;
    };
    const std::vector<Case> cases = {
        {"saving an edit",
         [](TMainForm& form) {
             form.Editor().Grid()->EditValue("DescriptionRow", "Edited by the second editor");
             Trigger(form, "SaveAction");
         },
         true},
        {"cancelling an edit",
         [](TMainForm& form) {
             form.Editor().Grid()->EditValue("DescriptionRow", "Edited by the second editor");
             Trigger(form, "CancelAction");
         },
         false},
        {"showing it again",
         [](TMainForm& form) {
             ClickProductRow(form, "NW-HU100");
             ClickProductRow(form, "NW-HU200");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        windows.clear();
        Execute("UPDATE products SET deleted = 0 WHERE id = " + std::to_string(product));
        TMainForm& e1 = *Open(10).form;
        TMainForm& e2 = *Open(10).form;
        ClickProductRow(e1, "NW-HU200");
        ClickProductRow(e2, "NW-HU200");
        const int listed = e2.Products().ShownCount();
        windows[0]->prompts->yesNo = {true};
        Trigger(e1, "DeleteProductAction");
        EXPECT_TRUE(Deleted(product));

        c.act(e2);
        QApplication::processEvents();
        e2.UpdateActions();
        WindowPrompts& told = *windows[1]->prompts;
        ASSERT_EQ(told.messages.size(), 1) << told.messages.join("\n").toStdString();
        EXPECT_EQ(told.messages.last(), conflict_text::ProductDeleted("NW-HU200", c.whileSaving));
        EXPECT_FALSE(Listed(e2, product));
        EXPECT_EQ(e2.Products().ShownCount(), listed - 1);
        EXPECT_NE(e2.CurrentProductId(), product);
        EXPECT_NE(e2.Editor().Grid()->Text("PartNumberRow").toStdString(), "NW-HU200");
        EXPECT_FALSE(e2.Editor().IsModified());
        EXPECT_TRUE(Deleted(product));
    }
}

// The server no longer knows the session and will not revive it: the login
// comes up and the search goes on; cancelled, the user is told what
// happened and what to do.
TEST_F(TwoEditorsTest, AnEndedSessionLeadsToTheLoginAndTheCommandGoesOn)
{
    for (const bool logIn : {true, false}) {
        SCOPED_TRACE(logIn ? "logged in again" : "login cancelled");
        windows.clear();
        int dialogs = 0;
        TMainForm& form = *Open(10, [&](TMainFormOptions& options) {
                               // The first login starts the window.
                               options.showLoginDialog = [&dialogs, logIn](TLoginLogic& logic) {
                                   TLoginField focus = TLoginField::None;
                                   return (dialogs++ == 0 || logIn) &&
                                          logic.Accept("editor", ServerProcess::EditorPassword, false, focus);
                               };
                           }).form;
        const int opened = dialogs;
        ClickProductRow(form, "NW-HU100");
        Hook("/_test/forget");
        auto* search = form.findChild<QLineEdit*>("SearchEdit");
        ASSERT_TRUE(search);
        search->setFocus();
        QTest::keyClicks(search, "NW-HU200");
        Trigger(form, "SearchAction");
        WindowPrompts& told = *windows.back()->prompts;
        EXPECT_EQ(dialogs, opened + 1);
        if (logIn) {
            EXPECT_TRUE(told.messages.isEmpty()) << told.messages.join("\n").toStdString();
            EXPECT_EQ(FocusedPartNumber(form).toStdString(), "NW-HU200");
        } else {
            ASSERT_EQ(told.messages.size(), 1);
            EXPECT_TRUE(told.messages.last().startsWith("Your session on the server has ended"))
                << told.messages.last().toStdString();
            EXPECT_EQ(FocusedPartNumber(form).toStdString(), "NW-HU100");
        }
    }
}

} // namespace
