// A save refused because another user saved the product, or changed one of
// its rows, after this editor loaded it: the real server refuses, and the
// user is told what, by whom and how to see what is stored, while the
// edits stay on screen.
#include "WindowAtServer.h"

#include "ServerClient.h"

#include "frames/DataGridView.h"
#include "frames/ProductAccessoriesFrame.h"
#include "frames/ProductFeatureValuesFrame.h"
#include "frames/VehicleNotesFrame.h"

#include "zrProducts_Intf.h"

#include <QPlainTextEdit>
#include <QTabWidget>

#include <sqlite3.h>

#include <functional>

namespace {

class SaveConflictTest : public WindowAtServer {
protected:
    TMainForm& form() const { return *windows.front()->form; }
    WindowPrompts& prompts() const { return *windows.front()->prompts; }

    // Another editor, at another desk, saves the product with a new
    // description, as its own window would.
    void OtherEditorSaves(int productId, const std::string& description)
    {
        ServerClient other(*server);
        const std::string session = other.login("editor", ServerProcess::EditorPassword);
        ASSERT_FALSE(session.empty());
        auto products = CozrProductServices::Create(other.message, other.channel);
        std::unique_ptr<zrProduct10> stored;
        products->GetProduct2(session, productId, stored);
        ASSERT_TRUE(stored);
        zrProduct13 record;
        record.Assign(stored.get());
        record.setDescription(description);
        products->SetProduct8(session, &record, nullptr, nullptr);
    }

    // What another client stores in the database behind the editor's back.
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

    TVehicleNotesFrame& Notes() const { return *form().findChild<TVehicleNotesFrame*>("VehicleNotes"); }
    QPlainTextEdit& Memo() const { return *static_cast<QPlainTextEdit*>(Notes().NoteMemoWidget()); }
    // The note of the first vehicle, typed by the user.
    void TypeFirstNote(const QString& text)
    {
        TDataGridView& grid = *Notes().VehicleView();
        const std::vector<int> records = grid.RecordsInDisplayOrder();
        ASSERT_GE(records.size(), 2u);
        grid.FocusRecord(records[1]);
        grid.FocusRecord(records[0]);
        Memo().setPlainText(text);
        QApplication::processEvents();
    }
    // A check box of the first row of a tab's grid, clicked by the user.
    static QModelIndex FirstCheck(TDataGridView& grid, const char* field)
    {
        TDataTableModel& records = grid.Records();
        return records.index(0, records.ColumnOf(field));
    }
    static bool Checked(const QModelIndex& cell) { return cell.data(Qt::CheckStateRole).toInt() == Qt::Checked; }
    static void Toggle(const QModelIndex& cell)
    {
        const_cast<QAbstractItemModel*>(cell.model())
            ->setData(cell, Checked(cell) ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        QApplication::processEvents();
    }
    TDataGridView& Accessories() const
    {
        return *form().findChild<TProductAccessoriesFrame*>("ProductAccessories")->ProductView();
    }
    TDataGridView& Features() const
    {
        return *form().findChild<TProductFeaturesValues*>("ProductFeaturesValues")->ProductFeatureValuesView();
    }
};

// Whatever page the edits are on, the product's save is refused as a whole
// once another user has saved it: the message names the product by its part
// number, says who changed it and how to see it, and nothing of the edits is
// lost until the user cancels them.
TEST_F(SaveConflictTest, ARefusedSaveSaysWhatAnotherUserChangedAndKeepsTheEdits)
{
    Open(10);
    // What the pages show of the product as loaded.
    struct Shown {
        QString notes, note;
        bool accessoryRequired = false;
        int features = 0;
    };
    const auto shown = [this] {
        return Shown{form().Editor().Grid()->Text("NotesRow"), Memo().toPlainText(),
                     Checked(FirstCheck(Accessories(), "Required")), Features().RecordCount()};
    };
    struct Case {
        const char* page;
        // The tab the user is on: only the first has the bar with the
        // Cancel Changes command, which the message names there as it is.
        const char* sheet;
        std::function<void()> edit;
        std::function<bool(const Shown& loaded, const Shown& now)> edited;
    };
    const std::vector<Case> cases = {
        {"product details", "DetailSheet",
         [this] { form().Editor().Grid()->EditValue("NotesRow", "This editor's notes"); },
         [](const Shown&, const Shown& now) { return now.notes == "This editor's notes"; }},
        {"vehicle notes", "VehicleNotesSheet", [this] { TypeFirstNote("This editor's note"); },
         [](const Shown&, const Shown& now) { return now.note == "This editor's note"; }},
        {"product accessories", "AccessoriesSheet", [this] { Toggle(FirstCheck(Accessories(), "Required")); },
         [](const Shown& loaded, const Shown& now) { return now.accessoryRequired != loaded.accessoryRequired; }},
        {"product features", "ProductFeatureValuesSheet",
         [this] {
             Features().FocusRecord(Features().RecordsInDisplayOrder().front());
             Trigger(form(), "RemoveProductFeature");
         },
         [](const Shown& loaded, const Shown& now) { return now.features == loaded.features - 1; }},
    };
    int saves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        prompts().messages.clear();
        ClickProductRow(form(), "NW-HU100");
        const int id = form().CurrentProductId();
        form().findChild<QTabWidget*>("PageControl")->setCurrentWidget(form().findChild<QWidget*>(c.sheet));
        const Shown loaded = shown();
        c.edit();
        form().UpdateActions();
        ASSERT_TRUE(form().Editor().IsModified());

        const std::string theirs = "Saved by the other editor " + std::to_string(++saves);
        OtherEditorSaves(id, theirs);
        Hook("/_test/reset");
        Trigger(form(), "SaveAction");

        // One message, in the user's words: the product by its part number,
        // what happened and the command that shows what is stored, as it is
        // named where the user is.
        ASSERT_EQ(prompts().messages.size(), 1);
        const QString message = prompts().messages.takeLast();
        const bool onBar = std::string(c.sheet) == "DetailSheet";
        EXPECT_EQ(message.toStdString(),
                  std::string("Another user has saved the product NW-HU100 since you loaded it, so your changes "
                              "have not been saved. They are still shown; ") +
                      (onBar ? "Cancel Changes" : "Cancel Changes under Tools > Product Details") +
                      " shows what is stored now in their place.");
        // Nothing went with the refused record, and the edits wait.
        EXPECT_EQ(Calls("UpdateData"), 0);
        EXPECT_TRUE(form().Editor().IsModified());
        EXPECT_TRUE(c.edited(loaded, shown()));

        // Cancel Changes shows what the other user stored, in the list too.
        Trigger(form(), "CancelAction");
        EXPECT_FALSE(form().Editor().IsModified());
        EXPECT_EQ(form().Editor().Grid()->Text("DescriptionRow").toStdString(), theirs);
        const zrProduct13* listed = form().Products().FocusedProduct();
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->Description(), theirs);
        const Shown stored = shown();
        EXPECT_EQ(stored.notes, loaded.notes);
        EXPECT_EQ(stored.note, loaded.note);
        EXPECT_EQ(stored.accessoryRequired, loaded.accessoryRequired);
        EXPECT_EQ(stored.features, loaded.features);
    }
}

// A row another client changed without saving the product: the refusal
// names the product by its part number and the row by what the user sees.
TEST_F(SaveConflictTest, ARefusedRowIsNamedAsTheUserKnowsIt)
{
    Open(10);
    ClickProductRow(form(), "NW-HU100");
    const int id = form().CurrentProductId();
    TDataGridView& grid = *Notes().VehicleView();
    TDataTableModel& records = grid.Records();
    const int first = grid.RecordsInDisplayOrder().front();
    const auto field = [&](const char* name) { return records.index(first, records.ColumnOf(name)).data(); };
    QString vehicle = QStringLiteral("%1 %2 %3")
                          .arg(field("Year").toInt())
                          .arg(field("Make").toString(), field("Model").toString());
    if (!field("TrimLevel").toString().isEmpty())
        vehicle += QLatin1Char(' ') + field("TrimLevel").toString();
    TypeFirstNote("This editor's note");
    Execute("UPDATE product_vehicle_notes SET notes = 'Another client''s note' WHERE product_id = " +
            std::to_string(id) + " AND vehicle_id = " + std::to_string(field("VehicleId").toInt()));

    Trigger(form(), "SaveAction");
    ASSERT_FALSE(prompts().messages.isEmpty());
    const QString message = prompts().messages.last();
    EXPECT_TRUE(message.contains("The note of the product NW-HU100 for the vehicle " + vehicle +
                                 " has been changed by another user since it was loaded"))
        << message.toStdString();
    EXPECT_EQ(Memo().toPlainText(), QStringLiteral("Another client's note"));
}

} // namespace
