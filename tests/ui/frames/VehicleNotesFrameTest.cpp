// The vehicle notes frame against the real server: rows grouped by make,
// the memo that follows the focused vehicle, adding picked vehicles,
// removing, and what a save sends.
#include "FramesTestSupport.h"
#include "GridDescription.h"

#include "frames/VehicleNotesFrame.h"

#include "zrVehicles_Intf.h"

#include <QClipboard>
#include <QPlainTextEdit>
#include <QSplitter>

#include <algorithm>
#include <map>

using framestest::Program;
using framestest::ScriptedPrompts;

namespace {

struct Vehicle {
    int id = 0;
    std::string make, model, body, trim;
    int year = 0;
    std::string note;
};

QString Cell(const TDataGridView& grid, int record, const char* field)
{
    return grid.Records().index(record, grid.Records().ColumnOf(field)).data(Qt::EditRole).toString();
}

int RecordOfVehicle(const TDataGridView& grid, int vehicleId)
{
    for (int r = 0; r < grid.Records().rowCount(); ++r)
        if (Cell(grid, r, "VehicleId").toInt() == vehicleId)
            return r;
    return -1;
}

class VehicleNotesFrameTest : public testing::Test {
protected:
    void SetUp() override { frame.SetPrompts(prompts); }

    void Load(int productId)
    {
        program.Load(productId);
        frame.BindData();
    }

    // The vehicles of receiver 12's demo notes, as the picker would list them.
    std::vector<Vehicle> DemoVehicles()
    {
        program.Load(12);
        std::vector<Vehicle> vehicles;
        auto& notes = program.Tables().GetProductVehicleNotes();
        for (notes.first(); !notes.eof(); notes.next())
            vehicles.push_back({notes.GetVehicleId(), notes.GetMake(), notes.GetModel(), notes.GetBodyType(),
                                notes.GetTrimLevel(), notes.GetYear(), notes.GetApplicationNotes()});
        // Bound after the walk, as the program binds right after the load.
        frame.BindData();
        return vehicles;
    }

    static std::unique_ptr<zrVehicleBrowseArray> Browse(const std::vector<Vehicle>& vehicles)
    {
        auto array = std::make_unique<zrVehicleBrowseArray>();
        for (const Vehicle& v : vehicles) {
            zrVehicleBrowse* element = array->AddNew();
            element->setVehicleID(v.id);
            element->setModel(v.model);
            element->setYear(v.year);
            element->setBodyType(v.body);
            element->setTrim(v.trim);
        }
        return array;
    }

    QPlainTextEdit& Memo() { return *static_cast<QPlainTextEdit*>(frame.NoteMemoWidget()); }
    TDataGridView& Grid() { return *frame.VehicleView(); }

    Program program;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    TVehicleNotesFrame frame;
};

} // namespace

TEST_F(VehicleNotesFrameTest, RowsAreGroupedByMakeAndTheMemoShowsTheFocusedNote)
{
    framestest::Show(frame, 720, 300);
    const std::vector<Vehicle> vehicles = DemoVehicles();
    ASSERT_EQ(vehicles.size(), 3u);
    framestest::Screenshot(frame, QStringLiteral("vehicle-notes"));
    std::map<std::string, int> perMake;
    for (const Vehicle& v : vehicles)
        ++perMake[v.make];

    TDataGridView& grid = Grid();
    ASSERT_TRUE(grid.HasGroupingColumn());
    const TGridGroupModel& rows = *grid.Rows();
    EXPECT_EQ(rows.rowCount(), int(perMake.size()));
    for (int g = 0; g < rows.rowCount(); ++g) {
        const QModelIndex group = rows.index(g, 0);
        EXPECT_EQ(rows.rowCount(group),
                  perMake[group.data(TGridGroupModel::GroupValueRole).toString().toStdString()]);
        // The first group is opened to focus its first vehicle; the others stay closed.
        EXPECT_EQ(grid.View()->isExpanded(group), g == 0);
    }
    EXPECT_EQ(frame.CanExpand(), rows.rowCount() > 1);
    EXPECT_TRUE(frame.CanCollapse());

    // The first vehicle shown is focused, and its note is in the memo.
    const int first = grid.RecordsInDisplayOrder().front();
    EXPECT_EQ(grid.FocusedRecordIndex(), first);
    EXPECT_TRUE(Memo().isEnabled());
    EXPECT_TRUE(frame.NoteMemoBound());
    EXPECT_EQ(Memo().toPlainText(), Cell(grid, first, "ApplicationNotes"));

    // Each vehicle row shows its own note.
    for (const Vehicle& v : vehicles) {
        grid.FocusRecord(RecordOfVehicle(grid, v.id));
        EXPECT_EQ(Memo().toPlainText(), QString::fromStdString(v.note));
    }

    // A group row: nothing to show or edit.
    grid.View()->selectionModel()->setCurrentIndex(grid.Rows()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(Memo().isEnabled());
    EXPECT_FALSE(frame.NoteMemoBound());
    EXPECT_TRUE(Memo().toPlainText().isEmpty());
    // A vehicle again: bound again.
    grid.FocusRecord(RecordOfVehicle(grid, vehicles[0].id));
    EXPECT_TRUE(Memo().isEnabled());
    EXPECT_EQ(Memo().toPlainText(), QString::fromStdString(vehicles[0].note));
}

TEST_F(VehicleNotesFrameTest, TheGridHasItsDesignsOptions)
{
    Load(12);
    EXPECT_EQ(DescribeGrid(Grid()), "may: filter sort group move hide | group: Make (hidden) | sort: Model asc, "
                                    "Year desc, Body Type asc, Trim Level asc | preview: Trim Level | find: Model | "
                                    "box: hidden");
}

TEST_F(VehicleNotesFrameTest, TypedNotesGoToTheFocusedVehicleAndAreSaved)
{
    framestest::Show(frame);
    const std::vector<Vehicle> vehicles = DemoVehicles();
    TDataGridView& grid = Grid();
    grid.FocusRecord(RecordOfVehicle(grid, vehicles[2].id));
    Memo().setFocus();
    Memo().moveCursor(QTextCursor::End);
    QTest::keyClicks(&Memo(), "Check the fuse first.");
    EXPECT_EQ(Cell(grid, RecordOfVehicle(grid, vehicles[2].id), "ApplicationNotes"),
              QString::fromStdString(vehicles[2].note) + "Check the fuse first.");
    // Posted as typed: the change log holds it, the other rows are untouched.
    EXPECT_EQ(program.Tables().ProductVehicleNotesTable.state(), data::TableState::Browse);
    EXPECT_EQ(program.Tables().ProductVehicleNotesTable.changeCount(), 1);
    EXPECT_EQ(Cell(grid, RecordOfVehicle(grid, vehicles[0].id), "ApplicationNotes"),
              QString::fromStdString(vehicles[0].note));

    // The table keeps no more than 750 characters.
    Memo().setPlainText(QString(800, QLatin1Char('x')));
    EXPECT_EQ(Cell(grid, RecordOfVehicle(grid, vehicles[2].id), "ApplicationNotes").size(), 750);
    Memo().setPlainText(QString::fromStdString(vehicles[2].note) + "Check the fuse first.");

    program.Save(12);
    Load(12);
    grid.FocusRecord(RecordOfVehicle(grid, vehicles[2].id));
    EXPECT_EQ(Memo().toPlainText(), QString::fromStdString(vehicles[2].note) + "Check the fuse first.");
}

TEST_F(VehicleNotesFrameTest, AFullNoteRefusesWhatIsTypedInsteadOfDroppingItsEnd)
{
    framestest::Show(frame);
    const std::vector<Vehicle> vehicles = DemoVehicles();
    TDataGridView& grid = Grid();
    const int record = RecordOfVehicle(grid, vehicles[0].id);
    grid.FocusRecord(record);
    const QString full = QString(747, QLatin1Char('a')) + QStringLiteral("END");
    Memo().setPlainText(full);
    ASSERT_EQ(Cell(grid, record, "ApplicationNotes"), full);

    Memo().setFocus();
    Memo().moveCursor(QTextCursor::Start);
    QTest::keyClicks(&Memo(), "XY");
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    Memo().paste();
    EXPECT_EQ(Memo().toPlainText(), full);
    EXPECT_EQ(Cell(grid, record, "ApplicationNotes"), full);

    // Room for two in the middle: the start of the paste goes in, the end stays.
    Memo().moveCursor(QTextCursor::End);
    QTest::keyClick(&Memo(), Qt::Key_Backspace);
    QTest::keyClick(&Memo(), Qt::Key_Backspace);
    QTextCursor cursor = Memo().textCursor();
    cursor.setPosition(10);
    Memo().setTextCursor(cursor);
    Memo().paste();
    const QString expected = full.left(10) + QStringLiteral("pa") + full.mid(10, 738);
    EXPECT_EQ(Memo().toPlainText(), expected);
    EXPECT_EQ(Memo().textCursor().position(), 12);
    EXPECT_EQ(Cell(grid, record, "ApplicationNotes"), expected);

    // A note that came in longer than the table keeps: a key typed into it
    // is refused and the note keeps its start, not a gap before the cursor.
    const QString longer = QString(380, QLatin1Char('b')) + QString(380, QLatin1Char('c'));
    data::DataTable& table = *grid.Table();
    table.edit();
    table.field("ApplicationNotes").setString(longer.toStdString());
    table.post();
    ASSERT_EQ(Memo().toPlainText(), longer);
    cursor = Memo().textCursor();
    cursor.setPosition(100);
    Memo().setTextCursor(cursor);
    QTest::keyClicks(&Memo(), "Z");
    EXPECT_EQ(Memo().toPlainText(), longer.left(750));
    EXPECT_EQ(Cell(grid, record, "ApplicationNotes"), longer.left(750));
}

TEST_F(VehicleNotesFrameTest, ANoteTheCatalogueCannotStoreIsWarnedOnceAndNotPosted)
{
    framestest::Show(frame);
    const std::vector<Vehicle> vehicles = DemoVehicles();
    TDataGridView& grid = Grid();
    const int record = RecordOfVehicle(grid, vehicles[0].id);
    grid.FocusRecord(record);
    Memo().setFocus();
    Memo().moveCursor(QTextCursor::End);

    // One warning for the character, however much is typed after it.
    Memo().insertPlainText(QString::fromUtf8(" \u2713"));
    QTest::keyClicks(&Memo(), " then the fuse");
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].second,
              QString::fromUtf8("The vehicle note holds characters the catalogue cannot store: \"\u2713\". Please replace them."));
    EXPECT_EQ(Cell(grid, record, "ApplicationNotes"), QString::fromStdString(vehicles[0].note));
    EXPECT_EQ(program.Tables().ProductVehicleNotesTable.changeCount(), 0);

    // Mended, the note is posted; the character typed again is warned about again.
    Memo().setPlainText(QString::fromStdString(vehicles[0].note) + " ok");
    EXPECT_EQ(Cell(grid, record, "ApplicationNotes"), QString::fromStdString(vehicles[0].note) + " ok");
    Memo().insertPlainText(QString::fromUtf8("\u2713"));
    EXPECT_EQ(prompts->messages.size(), 2u);
}

TEST_F(VehicleNotesFrameTest, PickedVehiclesAreAddedOnceWithTheirMakeFirstOneFocused)
{
    const std::vector<Vehicle> vehicles = DemoVehicles();
    Load(13); // no notes yet
    TDataGridView& grid = Grid();
    EXPECT_EQ(grid.RecordCount(), 0);
    // An empty table leaves nothing to write in.
    EXPECT_FALSE(Memo().isEnabled());

    int picks = 0;
    SetVehiclePicker([&](QWidget*) -> std::optional<TPickedVehicles> {
        ++picks;
        if (picks == 1)
            return TPickedVehicles{QStringLiteral("DEMO MAKE"), Browse({vehicles[1], vehicles[0]})};
        return TPickedVehicles{QStringLiteral("DEMO MAKE"), Browse({vehicles[0], vehicles[2]})};
    });
    frame.AddNotes();
    ASSERT_EQ(grid.RecordCount(), 2);
    // The first picked is focused and alone selected.
    EXPECT_EQ(Cell(grid, grid.FocusedRecordIndex(), "VehicleId").toInt(), vehicles[1].id);
    EXPECT_EQ(grid.SelectedRecIds(), (std::vector<int>{grid.FocusedRecId()}));
    EXPECT_TRUE(Memo().isEnabled());

    frame.AddNotes(); // vehicles[0] again, and one new
    EXPECT_EQ(picks, 2);
    ASSERT_EQ(grid.RecordCount(), 3);
    EXPECT_EQ(Cell(grid, grid.FocusedRecordIndex(), "VehicleId").toInt(), vehicles[2].id);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Cell(grid, r, "Make"), QStringLiteral("DEMO MAKE"));
        EXPECT_EQ(Cell(grid, r, "ProductId").toInt(), 13);
        EXPECT_TRUE(Cell(grid, r, "ApplicationNotes").isEmpty());
    }
    const int added = RecordOfVehicle(grid, vehicles[2].id);
    EXPECT_EQ(Cell(grid, added, "Model"), QString::fromStdString(vehicles[2].model));
    EXPECT_EQ(Cell(grid, added, "Year").toInt(), vehicles[2].year);
    EXPECT_EQ(Cell(grid, added, "TrimLevel"), QString::fromStdString(vehicles[2].trim));

    // A note for one of them, then the save.
    Memo().setPlainText(QStringLiteral("Use the short bracket."));
    program.Save(13);
    Load(13);
    ASSERT_EQ(grid.RecordCount(), 3);
    grid.FocusRecord(RecordOfVehicle(grid, vehicles[2].id));
    EXPECT_EQ(Memo().toPlainText(), QStringLiteral("Use the short bracket."));
    // The make's name now comes from the server's vehicle.
    EXPECT_EQ(Cell(grid, RecordOfVehicle(grid, vehicles[2].id), "Make"), QString::fromStdString(vehicles[2].make));
}

TEST_F(VehicleNotesFrameTest, RemoveAsksFirstAndRemovesTheSelectedRows)
{
    const std::vector<Vehicle> vehicles = DemoVehicles();
    const struct {
        bool answer;
        size_t left;
    } cases[] = {{false, 3}, {true, 1}};
    for (const auto& c : cases) {
        Load(12);
        TDataGridView& grid = Grid();
        grid.View()->selectionModel()->clearSelection();
        for (int i : {0, 1})
            grid.View()->selectionModel()->select(grid.IndexOfSourceRow(RecordOfVehicle(grid, vehicles[size_t(i)].id)),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        ASSERT_TRUE(frame.CanRemoveNotes());
        prompts->answers = {c.answer};
        prompts->confirmations.clear();
        frame.RemoveNotes();
        EXPECT_EQ(prompts->confirmations, (std::vector<QString>{"Remove the selected vehicle notes?"}));
        EXPECT_EQ(size_t(grid.RecordCount()), c.left);
        program.Save(12);
        Load(12);
        EXPECT_EQ(size_t(grid.RecordCount()), c.left);
    }
    EXPECT_EQ(RecordOfVehicle(Grid(), vehicles[2].id), 0);
}

TEST_F(VehicleNotesFrameTest, ExpandCollapseAndSelectFollowTheGroups)
{
    Load(13);
    EXPECT_TRUE(frame.CanAddNotes());
    EXPECT_FALSE(frame.CanSelectAll());
    EXPECT_FALSE(frame.CanExpand());
    EXPECT_FALSE(frame.CanCollapse());

    Load(12);
    EXPECT_TRUE(frame.CanSelectAll());
    // The first group is open, the others closed.
    EXPECT_TRUE(frame.CanCollapse());
    EXPECT_EQ(frame.CanExpand(), Grid().Rows()->rowCount() > 1);
    frame.CollapseAll();
    EXPECT_TRUE(frame.CanExpand());
    EXPECT_FALSE(frame.CanCollapse());
    // The focus closed into its group: no hidden vehicle's note is shown,
    // edited or removed.
    EXPECT_LT(Grid().FocusedRecordIndex(), 0);
    EXPECT_FALSE(Memo().isEnabled());
    EXPECT_FALSE(frame.NoteMemoBound());
    EXPECT_FALSE(frame.CanRemoveNotes());
    // Collapsed groups stay collapsed when the table changes.
    data::DataTable& table = *Grid().Table();
    table.edit();
    table.field("ApplicationNotes").setString("x");
    table.post();
    EXPECT_FALSE(frame.CanCollapse());
    frame.ExpandAll();
    EXPECT_TRUE(frame.CanCollapse());

    Grid().View()->selectionModel()->clearSelection();
    EXPECT_FALSE(frame.CanRemoveNotes());
    frame.SelectAll();
    EXPECT_EQ(Grid().SelectedRecIds().size(), 3u);
    EXPECT_TRUE(frame.CanRemoveNotes());

    // The notes panel cannot be closed with the splitter.
    EXPECT_FALSE(frame.SplitterBeforeClose());
    auto* splitter = frame.findChild<QSplitter*>(QStringLiteral("Splitter"));
    ASSERT_NE(splitter, nullptr);
    EXPECT_FALSE(splitter->childrenCollapsible());
}

TEST_F(VehicleNotesFrameTest, TypeAheadFindsAVehicleByModel)
{
    framestest::Show(frame);
    const std::vector<Vehicle> vehicles = DemoVehicles();
    TDataGridView& grid = Grid();
    const Vehicle& wanted = vehicles[1];
    grid.View()->setFocus();
    QTest::keyClicks(grid.View(), QString::fromStdString(wanted.model).left(3));
    EXPECT_EQ(Cell(grid, grid.FocusedRecordIndex(), "Model").left(3), QString::fromStdString(wanted.model).left(3));
}
