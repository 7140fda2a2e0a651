// The grid component over a small vehicle table: filtering, grouping,
// group rows, the column drop-down, the filter bar and builder, the layout
// and filter files and the grid routines.
#include "common/Grid.h"
#include "common/GridFilterDialogs.h"
#include "common/GridFuncs.h"
#include "common/GridModels.h"

#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProxyStyle>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QVBoxLayout>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

enum Column { Make, Model, Year, Trim, Universal, ColumnCount };

struct Vehicle {
    const char* make;
    const char* model;
    int year;
    QVariant trim;
    bool universal;
};

// Rows 0..5; makes differ in case and accents on purpose.
const std::vector<Vehicle> Vehicles = {
    {"FORD", "Focus", 2004, QStringLiteral("LX"), false},
    {"Ford", "Fiesta", 2001, QStringLiteral(" "), true},
    {"GMC", "Sierra", 1999, QStringLiteral(""), false},
    {"Citro\u00ebn", "C4", 2010, QStringLiteral("VTR"), false},
    {"BMW", "330i", 2004, QVariant(), true},
    {"Citroen", "Berlingo", 2004, QStringLiteral("XTR"), false},
};

std::unique_ptr<QStandardItemModel> makeModel()
{
    auto model = std::make_unique<QStandardItemModel>(0, ColumnCount);
    model->setHorizontalHeaderLabels({"Make", "Model", "Year", "Trim Level", "Universal"});
    for (const Vehicle& v : Vehicles) {
        QList<QStandardItem*> items;
        items << new QStandardItem(QString::fromUtf8(v.make)) << new QStandardItem(QString::fromUtf8(v.model));
        auto* year = new QStandardItem;
        year->setData(v.year, Qt::EditRole);
        auto* trim = new QStandardItem;
        trim->setData(v.trim, Qt::EditRole);
        auto* universal = new QStandardItem;
        universal->setData(v.universal ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        items << year << trim << universal;
        model->appendRow(items);
    }
    return model;
}

struct GridFixture {
    std::unique_ptr<QStandardItemModel> model = makeModel();
    TGrid grid;

    GridFixture()
    {
        grid.SetSourceModel(model.get());
        TGridOptions options;
        options.Filtering = options.Grouping = options.Sorting = options.ColumnMoving = options.ColumnHiding = true;
        grid.SetOptions(options);
        grid.resize(600, 400);
    }

    std::vector<int> Shown() const { return grid.SourceRowsInOrder(); }
    std::vector<int> ShownSorted() const
    {
        std::vector<int> rows = Shown();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    QStringList GroupCaptions(const QModelIndex& parent = {}) const
    {
        QStringList captions;
        for (int r = 0; r < grid.Rows()->rowCount(parent); ++r)
            captions << grid.Rows()->index(r, 0, parent).data().toString();
        return captions;
    }
    TFilterNode Cond(Column column, TFilterOperator op, QVariantList values = {}) const
    {
        return TFilterNode::Condition(grid.ColumnKey(column), op, values);
    }
    void Filter(const TFilterNode& node)
    {
        TGridFilter filter;
        filter.root = TFilterNode::Group(false, {node});
        grid.SetFilter(filter);
    }
};

} // namespace

TEST(GridFilter, EachOperatorAndGroupsSelectTheRightRows)
{
    using Op = TFilterOperator;
    GridFixture f;
    struct Case {
        const char* why;
        TFilterNode node;
        std::vector<int> rows;
    };
    const std::vector<Case> cases = {
        {"text equality ignores case, not accents", f.Cond(Make, Op::Equals, {"ford"}), {0, 1}},
        {"not equals keeps the blanks", f.Cond(Trim, Op::NotEquals, {"LX"}), {1, 2, 3, 4, 5}},
        {"numbers compare as numbers", f.Cond(Year, Op::Less, {2004}), {1, 2}},
        {"typed text against a number column", f.Cond(Year, Op::Greater, {"2004"}), {3}},
        {"between holds both ends", f.Cond(Year, Op::Between, {2001, 2004}), {0, 1, 4, 5}},
        {"like with % and _", f.Cond(Model, Op::Like, {"F_e%"}), {1}},
        {"blank: null, empty and a lone space", f.Cond(Trim, Op::Blank), {1, 2, 4}},
        {"non blank", f.Cond(Trim, Op::NonBlank), {0, 3, 5}},
        {"in list", f.Cond(Make, Op::InList, {"gmc", "BMW"}), {2, 4}},
        {"check boxes as Booleans", f.Cond(Universal, Op::Equals, {true}), {1, 4}},
        {"null cells never less than", f.Cond(Trim, Op::Less, {"Z"}), {0, 1, 2, 3, 5}},
        {"an OR group inside the AND group",
         TFilterNode::Group(false, {TFilterNode::Group(true, {f.Cond(Make, Op::Equals, {"FORD"}),
                                                              f.Cond(Make, Op::Equals, {"GMC"})}),
                                    f.Cond(Year, Op::Greater, {2000})}),
         {0, 1}},
        {"a condition on an unknown column lets rows pass", TFilterNode::Condition("Colour", Op::Equals, {"Red"}),
         {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        f.Filter(c.node);
        EXPECT_EQ(f.ShownSorted(), c.rows) << c.why;
        EXPECT_EQ(f.grid.FilteredRecordCount(), int(c.rows.size())) << c.why;
    }
    // Switched off, the filter stays but every row shows.
    f.Filter(f.Cond(Make, Op::Equals, {"GMC"}));
    f.grid.SetFilterActive(false);
    EXPECT_EQ(f.grid.FilteredRecordCount(), 6);
    EXPECT_FALSE(f.grid.Filter().IsEmpty());
    f.grid.SetFilterActive(true);
    EXPECT_EQ(f.ShownSorted(), std::vector<int>{2});
}

TEST(GridFilter, LikeMatchesTheWholeTextAsTheExpressionDoes)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool caseInsensitive;
        bool match;
    };
    const std::vector<Case> cases = {
        {"%amp%", "Amplifier 20 W", true, true},
        {"%amp%", "Amplifier 20 W", false, false},
        {"%Amp%", "Power amp", false, false},
        {"amp", "AMP", true, true},
        {"amp", "amp ", true, false},
        {"F%", "Focus", true, true},
        {"F%", "A Ford", true, false},
        {"%s", "Focus", true, true},
        {"%s", "Focus ", true, false},
        {"a%b%c", "abc", true, true},
        {"a%b%c", "a-c-b-c", true, true},
        {"a%b%c", "a-c-b", true, false},
        {"ab%ba", "aba", true, false},
        {"%ab%ab%", "xxabyyab", true, true},
        {"%ab%ab%", "xxab", true, false},
        {"%", "", true, true},
        {"%%", "anything", true, true},
        {"", "", true, true},
        {"", "x", true, false},
        {"%ë%", "CITROËN", true, true},
        {"F_e%", "Fiesta", true, true},
        {"F_e%", "Focus", true, false},
        {"%.*%", "a.*b", true, true},
        {"%.*%", "ab", true, false},
    };
    for (const Case& c : cases) {
        const QString pattern = QString::fromUtf8(c.pattern), text = QString::fromUtf8(c.text);
        EXPECT_EQ(TLikeMatcher(pattern, c.caseInsensitive).Matches(text), c.match) << c.pattern << " " << c.text;
        EXPECT_EQ(LikePattern(pattern, c.caseInsensitive).match(text).hasMatch(), c.match) << c.pattern << " " << c.text;
    }
}

TEST(GridFilter, TextNamesCaptionsOperatorsAndValues)
{
    GridFixture f;
    f.Filter(TFilterNode::Group(false, {f.Cond(Make, TFilterOperator::Equals, {"O'Neil"}),
                                        TFilterNode::Group(true, {f.Cond(Year, TFilterOperator::Between, {1999, 2004}),
                                                                  f.Cond(Trim, TFilterOperator::Blank)})}));
    EXPECT_EQ(f.grid.FilterBar()->TextLabel()->text(),
              "[Make] = 'O''Neil' And ([Year] between 1999 and 2004 Or [Trim Level] is blank)");
}

TEST(GridGrouping, GroupsFollowTheFilterCaseAndSortOrder)
{
    GridFixture f;
    f.grid.SetSortKeys({{Model, Qt::AscendingOrder}});
    f.grid.SetGroupColumns({Make});
    // "FORD" and "Ford" are one group; "Citroen" and "Citroën" are two.
    EXPECT_EQ(f.GroupCaptions(), (QStringList{"Make: BMW", "Make: Citroen", "Make: Citro\u00ebn", "Make: Ford",
                                              "Make: GMC"}));
    const QModelIndex ford = f.grid.Rows()->index(3, 0);
    EXPECT_EQ(f.grid.Rows()->GroupRecordCount(ford), 2);
    EXPECT_EQ(f.Shown(), (std::vector<int>{4, 5, 3, 1, 0, 2}));
    EXPECT_TRUE(ford.data(Qt::FontRole).value<QFont>().bold());

    // A descending key on the grouping column turns the groups round.
    f.grid.SetSortKeys({{Make, Qt::DescendingOrder}, {Model, Qt::AscendingOrder}});
    EXPECT_EQ(f.GroupCaptions().first(), "Make: GMC");

    // Filtered rows leave their groups; empty groups go.
    f.Filter(f.Cond(Year, TFilterOperator::Greater, {2003}));
    EXPECT_EQ(f.GroupCaptions(), (QStringList{"Make: FORD", "Make: Citro\u00ebn", "Make: Citroen", "Make: BMW"}));

    // Two levels.
    f.grid.ClearFilter();
    f.grid.SetGroupColumns({Year, Universal});
    EXPECT_EQ(f.GroupCaptions(), (QStringList{"Year: 1999", "Year: 2001", "Year: 2004", "Year: 2010"}));
    const QModelIndex year2004 = f.grid.Rows()->index(2, 0);
    EXPECT_EQ(f.GroupCaptions(year2004), (QStringList{"Universal: Unchecked", "Universal: Checked"}));
    EXPECT_EQ(f.grid.Rows()->GroupRecordCount(year2004), 3);
}

TEST(GridGrouping, GroupingByTheOnlyShownColumnLeavesTheGroupsInSight)
{
    // Rows without a shown column have no height: hiding the last column for
    // its grouping would leave a blank grid with no header to undo it from.
    QTemporaryDir dir;
    const auto groupsInSight = [](GridFixture& g) {
        QApplication::processEvents();
        const QModelIndex first = g.grid.Rows()->index(0, Make);
        return !g.grid.Header()->isSectionHidden(Make) && g.grid.View()->visualRect(first).height() > 0;
    };
    GridFixture f;
    for (const int column : {Model, Year, Trim, Universal})
        f.grid.Header()->setSectionHidden(column, true);
    f.grid.show();
    f.grid.GroupBy(Make);
    EXPECT_EQ(f.GroupCaptions().first(), "Make: BMW");
    EXPECT_TRUE(groupsInSight(f));

    ASSERT_TRUE(f.grid.SaveLayoutFile(dir.filePath("VehicleView.dat")));
    GridFixture g;
    g.grid.show();
    ASSERT_TRUE(g.grid.LoadLayoutFile(dir.filePath("VehicleView.dat")));
    EXPECT_EQ(g.grid.GroupColumns(), QList<int>{Make});
    EXPECT_TRUE(groupsInSight(g)) << "after a load";

    f.grid.Ungroup(Make);
    EXPECT_FALSE(f.grid.Header()->isSectionHidden(Make));
    // With another column shown, the grouped one goes from the header as before.
    f.grid.Header()->setSectionHidden(Model, false);
    f.grid.GroupBy(Make);
    EXPECT_TRUE(f.grid.Header()->isSectionHidden(Make));
    f.grid.Ungroup(Make);
    EXPECT_FALSE(f.grid.Header()->isSectionHidden(Make));
}

TEST(GridGrouping, EachLevelInTheGroupByBoxSitsBelowTheOneBefore)
{
    // From the third level on, the buttons sat on the row of the second, and
    // the connector to each was drawn through the caption before it.
    GridFixture f;
    f.grid.SetGroupByBoxVisible(true);
    f.grid.SetGroupColumns({Make, Year, Universal, Trim});
    f.grid.show();
    QApplication::processEvents();
    auto* box = f.grid.findChild<TGridGroupBox*>(QStringLiteral("GroupByBox"));
    ASSERT_TRUE(box);
    for (int level = 1; level < 4; ++level) {
        SCOPED_TRACE(level);
        EXPECT_GT(box->ItemRect(level).top(), box->ItemRect(level - 1).top());
        EXPECT_GE(box->ItemRect(level).left(), box->ItemRect(level - 1).right());
    }
    EXPECT_LE(box->ItemRect(3).bottom(), box->height()) << "the box holds every level";
    // Back to one level, the box takes its usual height again.
    const int tall = box->height();
    f.grid.SetGroupColumns({Make});
    QApplication::processEvents();
    EXPECT_LT(box->height(), tall);
}

TEST(GridGrouping, GroupRowsOpenAndCloseByArrowDoubleClickAndKeys)
{
    GridFixture f;
    f.grid.SetGroupColumns({Make});
    f.grid.show();
    TGridView* view = f.grid.View();
    const QModelIndex bmw = f.grid.Rows()->index(0, 0);
    ASSERT_TRUE(f.grid.IsGroupRow(bmw));
    EXPECT_TRUE(f.grid.CanExpandOrCollapse(true));
    EXPECT_FALSE(f.grid.CanExpandOrCollapse(false));

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->ArrowRect(bmw).center());
    EXPECT_TRUE(view->isExpanded(bmw)) << "arrow";
    EXPECT_TRUE(f.grid.CanExpandOrCollapse(false));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(bmw).center() + QPoint(60, 0));
    EXPECT_FALSE(view->isExpanded(bmw)) << "double click";

    view->setCurrentIndex(bmw);
    view->setFocus();
    struct Key {
        Qt::Key key;
        bool expanded;
    };
    for (const Key& k : {Key{Qt::Key_Right, true}, Key{Qt::Key_Left, false}, Key{Qt::Key_Plus, true},
                         Key{Qt::Key_Minus, false}, Key{Qt::Key_Return, true}, Key{Qt::Key_Space, false}}) {
        QTest::keyClick(view, k.key);
        EXPECT_EQ(view->isExpanded(bmw), k.expanded) << QTest::toString(k.key);
    }

    f.grid.ExpandAll();
    EXPECT_FALSE(f.grid.CanExpandOrCollapse(true));
    f.grid.CollapseAll();
    EXPECT_FALSE(f.grid.CanExpandOrCollapse(false));
    f.grid.FocusFirstRecord();
    EXPECT_EQ(f.grid.FocusedSourceRow(), 4);
    EXPECT_TRUE(view->isExpanded(bmw));
}

TEST(GridGrouping, SelectionAndFocusSurviveChangesOfTheSource)
{
    GridFixture f;
    f.grid.SetGroupColumns({Make});
    f.grid.SetSortKeys({{Model, Qt::AscendingOrder}});
    f.grid.FocusSourceRow(3);
    const QModelIndex citroen = f.grid.IndexOfSourceRow(3).parent();
    f.grid.View()->expand(f.grid.IndexOfSourceRow(0).parent());

    f.model->insertRow(0, {new QStandardItem("Audi"), new QStandardItem("A4")});
    f.model->removeRow(3); // GMC, now at row 3
    f.model->item(1, Model)->setText("Aspire"); // a sort key changes

    EXPECT_EQ(f.grid.FocusedSourceRow(), 3) << "the Citro\u00ebn C4, now at row 3";
    EXPECT_EQ(f.grid.SelectedSourceRows(), std::vector<int>{3});
    EXPECT_TRUE(f.grid.View()->isExpanded(f.grid.IndexOfSourceRow(1).parent())) << "Ford stays open";
    EXPECT_EQ(f.grid.RecordCount(), 6);
    Q_UNUSED(citroen);
}

// An edit that leaves a row's sort keys as they were (another column, or
// the same text in other letter case) leaves the rows where they are: no
// new layout, which on a long list means sorting it all again and the view
// laying out every row. An edit that moves the row, or one under groups
// (whose caption is their first row's text), is laid out anew.
// Text sorts as the locale's collation orders it, without regard to case:
// under the C locale by code point, so that a character beyond U+FFFF
// comes after U+FF21 although its first UTF-16 unit is smaller.
TEST(GridSorting, TextFollowsTheLocalesCollation)
{
    const QStringList texts = {QStringLiteral("b"),      QStringLiteral("A"),          QStringLiteral("a-b"),
                               QStringLiteral("ab"),     QString::fromUtf8("\xef\xbc\xa1"), // U+FF21
                               QString::fromUtf8("\xf0\x9f\x98\x80"), // U+1F600
                               QStringLiteral("Z"),      QString::fromUtf8("\xc3\xa9"), QStringLiteral("a"),
                               QStringLiteral("B2"),     QStringLiteral("b10")};
    const QLocale previous;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        QStandardItemModel source(int(texts.size()), 1);
        for (int row = 0; row < texts.size(); ++row)
            source.setItem(row, 0, new QStandardItem(texts[row]));
        TGridGroupModel rows;
        rows.SetSortKeys({{0, Qt::AscendingOrder}});
        rows.SetSourceModel(&source);

        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<int> expected(size_t(texts.size()));
        std::iota(expected.begin(), expected.end(), 0);
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            return collator.sortKey(texts[a].toCaseFolded()).compare(collator.sortKey(texts[b].toCaseFolded())) < 0;
        });
        EXPECT_EQ(rows.SourceRowsInOrder(), expected) << locale.name().toStdString();
    }
    QLocale::setDefault(previous);
}

TEST(GridSorting, OnlyEditsThatChangeTheSortKeysLayTheRowsOutAgain)
{
    struct Case {
        const char* what;
        bool grouped;
        Column column;
        QVariant value;
        int layouts;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"another column", false, Year, 1990, 0, {4, 5, 3, 1, 0, 2}},
        {"the key in other letter case", false, Model, QStringLiteral("FIESTA"), 0, {4, 5, 3, 1, 0, 2}},
        {"a key that moves the row", false, Model, QStringLiteral("Aspire"), 1, {4, 1, 5, 3, 0, 2}},
        {"the key of a grouped row", true, Model, QStringLiteral("FIESTA"), 1, {4, 5, 3, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        GridFixture f;
        f.grid.SetSortKeys({{Model, Qt::AscendingOrder}});
        if (c.grouped)
            f.grid.SetGroupColumns({Universal});
        QSignalSpy layouts(f.grid.Rows(), &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(f.grid.Rows(), &QAbstractItemModel::dataChanged);
        f.model->item(1, c.column)->setData(c.value, Qt::EditRole);

        EXPECT_EQ(layouts.count(), c.layouts) << c.what;
        if (c.grouped) {
            std::vector<int> order = f.Shown();
            std::erase_if(order, [](int row) { return row != 1 && row != 4; });
            EXPECT_EQ(order, (std::vector<int>{4, 1})) << c.what;
        } else {
            EXPECT_EQ(f.Shown(), c.order) << c.what;
        }
        if (c.layouts == 0)
            EXPECT_EQ(changed.count(), 1) << c.what;
        EXPECT_EQ(f.grid.Rows()->data(f.grid.IndexOfSourceRow(1, c.column), Qt::EditRole), c.value) << c.what;
    }
}

// An edit of the grouping column moves the focused record into another
// group, here one that did not exist before: the record stays in sight, its
// new group open, instead of being focused and selected (for the commands
// and panes that follow it) inside a closed group.
TEST(GridGrouping, AFocusedRecordMovedToAnotherGroupByAnEditStaysInSight)
{
    GridFixture f;
    f.grid.SetGroupColumns({Year});
    f.grid.show();
    f.grid.ExpandAll();
    f.grid.FocusSourceRow(2); // the GMC of 1999
    ASSERT_EQ(f.grid.FocusedSourceRow(), 2);

    for (const int year : {2020, 2004}) { // a new group, then one that was open
        f.model->item(2, Year)->setData(year, Qt::EditRole);
        const QModelIndex record = f.grid.IndexOfSourceRow(2);
        ASSERT_TRUE(record.isValid());
        EXPECT_EQ(f.grid.FocusedSourceRow(), 2) << year;
        EXPECT_EQ(f.grid.Rows()->data(record.parent(), TGridGroupModel::GroupValueRole).toInt(), year);
        EXPECT_TRUE(f.grid.View()->isExpanded(record.parent())) << year;
        EXPECT_FALSE(f.grid.View()->visualRect(record).isEmpty()) << year;
    }
}

// The selection outlives sorting, regrouping and changes of the source as
// runs of neighbouring rows: one range per group of selected rows, not one
// per row (each range is two persistent indexes that every later change
// moves, and every look at the selection walks them all).
// What follows a grid's focused record (a product's details, a vehicle's
// solutions) must never go on showing a record the grid no longer shows.
// A filter that hides the focused row gives the focus to the first row
// shown, selected; one that hides every row says the focus is lost. A new
// grouping, whose groups start closed, gives it to the group the record is
// under. Each asks the view's owner first (its unsaved changes) and does
// nothing, or opens the record's groups, when refused.
TEST(GridFocus, ARowTakenOutOfSightTakesTheFocusWithIt)
{
    struct Case {
        const char* name;
        std::function<void(GridFixture&)> change;
        bool allowed;
        // The focused source row afterwards; -1 for a group row, -2 for none.
        int focused;
        bool lost;
        int asked;
    };
    const auto filter = [](Column column, TFilterOperator op, QVariantList values) {
        return [=](GridFixture& f) { f.Filter(f.Cond(column, op, values)); };
    };
    const Case cases[] = {
        {"a filter that keeps it", filter(Year, TFilterOperator::Equals, {2004}), true, 4, false, 0},
        // Sorted by model: 330i (4), Berlingo (5), C4 (3), ...
        {"a filter that hides it", filter(Make, TFilterOperator::Like, {"C%"}), true, 5, false, 1},
        {"a filter refused", filter(Make, TFilterOperator::Like, {"C%"}), false, 4, false, 1},
        {"a filter that hides every row", filter(Year, TFilterOperator::Equals, {1900}), true, -2, true, 1},
        {"a new grouping", [](GridFixture& f) { f.grid.GroupBy(Make); }, true, -1, false, 1},
        {"a new grouping refused", [](GridFixture& f) { f.grid.GroupBy(Make); }, false, 4, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridFixture f;
        f.grid.SetSortKeys({{Model, Qt::AscendingOrder}});
        f.grid.show();
        f.grid.FocusSourceRow(4); // the BMW 330i, first shown
        int asked = 0;
        f.grid.View()->CanFocusRecord = [&](const QModelIndex&, const QModelIndex&) {
            ++asked;
            return c.allowed;
        };
        QSignalSpy lost(&f.grid, &TGrid::FocusLost);
        c.change(f);
        QApplication::processEvents();
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(lost.count(), c.lost ? 1 : 0);
        const QModelIndex current = f.grid.View()->currentIndex();
        const int focused = !current.isValid() ? -2 : f.grid.IsGroupRow(current) ? -1 : f.grid.SourceRow(current);
        EXPECT_EQ(focused, c.focused);
        if (current.isValid()) {
            EXPECT_EQ(f.grid.View()->SelectedRows(), QModelIndexList{current.siblingAtColumn(0)});
            EXPECT_FALSE(f.grid.View()->visualRect(current.siblingAtColumn(Model)).isEmpty()) << "in sight";
        }
    }
}

// Switched on again, the grid's filter options bring back a filter kept
// meanwhile: one that would hide a focused record its owner may not leave
// stays switched off instead.
TEST(GridFocus, FilteringSwitchedOnKeepsARecordItsOwnerMayNotLeave)
{
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        GridFixture f;
        f.grid.show();
        const TGridOptions all = f.grid.Options();
        f.Filter(f.Cond(Make, TFilterOperator::Equals, {"GMC"}));
        f.grid.SetOptions({});
        f.grid.FocusSourceRow(0);
        f.grid.View()->CanFocusRecord = [allowed](const QModelIndex&, const QModelIndex&) { return allowed; };
        f.grid.SetOptions(all);
        EXPECT_EQ(f.grid.Filter().active, allowed);
        EXPECT_EQ(f.grid.FocusedSourceRow(), allowed ? 2 : 0);
        EXPECT_EQ(f.grid.FilterBar()->ActiveBox()->isChecked(), allowed);
    }
}

// A view that gets the keyboard focus with no row focused focuses its first
// row itself: that row is selected too, as the record the window now shows.
TEST(GridFocus, TheRowFocusedWithTheKeyboardFocusIsSelected)
{
    GridFixture f;
    f.grid.show();
    f.grid.View()->selectionModel()->clear();
    ASSERT_FALSE(f.grid.View()->currentIndex().isValid());
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(f.grid.View(), &in);
    const QModelIndex current = f.grid.View()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(f.grid.View()->SelectedRows(), QModelIndexList{current.siblingAtColumn(0)});
}

TEST(GridGrouping, ASelectionStaysAsRunsOfRowsThroughLayoutChanges)
{
    auto model = std::make_unique<QStandardItemModel>(0, ColumnCount);
    const int makes = 10, perMake = 200;
    for (int i = 0; i < makes * perMake; ++i) {
        auto* year = new QStandardItem;
        year->setData(1990 + i % 30, Qt::EditRole);
        model->appendRow({new QStandardItem(QStringLiteral("Make %1").arg(i % makes)),
                          new QStandardItem(QStringLiteral("Model %1").arg(i, 5, 10, QChar('0'))), year,
                          new QStandardItem, new QStandardItem});
    }
    TGrid grid;
    grid.SetSourceModel(model.get());
    grid.SetGroupColumns({Make});
    grid.SelectAll();
    grid.View()->selectionModel()->select(grid.Rows()->index(2, 0), QItemSelectionModel::Select |
                                                                         QItemSelectionModel::Rows);
    grid.View()->selectionModel()->setCurrentIndex(grid.IndexOfSourceRow(17, Year), QItemSelectionModel::NoUpdate);
    const QItemSelectionModel* selection = grid.View()->selectionModel();
    auto selectedGroups = [&] {
        QStringList groups;
        for (int r = 0; r < grid.Rows()->rowCount(); ++r)
            if (selection->isRowSelected(r, {}))
                groups << grid.Rows()->index(r, 0).data(TGridGroupModel::GroupValueRole).toString();
        return groups;
    };

    // Those who hear of a change (the commands' states) find the selection.
    std::vector<size_t> heard;
    std::vector<qsizetype> ranges;
    QObject::connect(grid.Rows(), &QAbstractItemModel::layoutChanged, &grid, [&] {
        heard.push_back(grid.SelectedSourceRows().size());
        ranges.push_back(selection->selection().size());
    });
    // What the change has to move: not an index per selected row or cell.
    struct Peek : QAbstractItemModel {
        using QAbstractItemModel::persistentIndexList;
    };
    const auto persistentIndexes = &Peek::persistentIndexList;
    qsizetype moving = -1;
    QObject::connect(grid.Rows(), &QAbstractItemModel::layoutAboutToBeChanged, &grid,
                     [&] { moving = (grid.Rows()->*persistentIndexes)().size(); });

    grid.SetSortKeys({{Model, Qt::DescendingOrder}});
    EXPECT_LE(moving, makes + 1) << "the open groups and the focus, not the selection";
    EXPECT_EQ(heard, std::vector<size_t>{size_t(makes * perMake)});
    EXPECT_EQ(int(grid.SelectedSourceRows().size()), makes * perMake);
    EXPECT_EQ(selection->selection().size(), makes + 1) << "a range per group, and the group row";
    EXPECT_EQ(selectedGroups(), QStringList{"Make 2"});
    EXPECT_EQ(grid.FocusedSourceRow(), 17);
    EXPECT_EQ(grid.View()->currentIndex().column(), int(Year));

    // Rows come and go in the source; the selected ones are followed.
    model->insertRow(0, {new QStandardItem("Make 3"), new QStandardItem("Model 99999")});
    model->removeRows(1, 10); // the first ten of the rows selected
    EXPECT_EQ(int(grid.SelectedSourceRows().size()), makes * perMake - 10);
    EXPECT_FALSE(selection->isSelected(grid.IndexOfSourceRow(0))) << "the new row";
    EXPECT_TRUE(selection->isSelected(grid.IndexOfSourceRow(1)));
    EXPECT_EQ(grid.FocusedSourceRow(), 8);
    EXPECT_EQ(selection->selection().size(), makes + 1) << "the new row leads its group";

    // Grouped by another column: the old groups are gone, the rows stay
    // selected through the change. Its groups start closed: the focus then
    // goes to the focused record's group, and no row out of sight stays
    // selected.
    heard.clear();
    ranges.clear();
    grid.SetGroupColumns({Year});
    EXPECT_EQ(heard, std::vector<size_t>{size_t(makes * perMake - 10)});
    EXPECT_EQ(ranges, std::vector<qsizetype>{30}) << "one range per year";
    const QModelIndex yearOf8 = grid.IndexOfSourceRow(8).parent();
    EXPECT_EQ(grid.View()->currentIndex().siblingAtColumn(0), yearOf8);
    EXPECT_TRUE(grid.SelectedSourceRows().empty());

    // A filter that hides some selected rows: the rest stay selected. (A
    // grid filters only while it offers filtering.)
    grid.SelectAll();
    std::vector<int> early;
    for (int row = 1; row < model->rowCount(); ++row)
        if (model->index(row, Year).data(Qt::EditRole).toInt() < 2000)
            early.push_back(row);
    ASSERT_FALSE(early.empty());
    grid.View()->selectionModel()->setCurrentIndex(grid.IndexOfSourceRow(early.front()), QItemSelectionModel::NoUpdate);
    TGridOptions filtering;
    filtering.Filtering = true;
    grid.SetOptions(filtering);
    grid.SetFilter([&] {
        TGridFilter filter;
        filter.root = TFilterNode::Group(
            false, {TFilterNode::Condition(grid.ColumnKey(Year), TFilterOperator::Less, {2000})});
        return filter;
    }());
    std::vector<int> before2000;
    for (int row = 1; row < model->rowCount(); ++row)
        if (model->index(row, Year).data(Qt::EditRole).toInt() < 2000)
            before2000.push_back(row);
    std::vector<int> selected = grid.SelectedSourceRows();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, before2000);
}

TEST(GridGrouping, TypeAheadFindsRecordsInClosedGroups)
{
    GridFixture f;
    f.grid.SetGroupColumns({Make});
    f.grid.SetFindColumn(Model);
    f.grid.show();
    f.grid.View()->keyboardSearch("sie");
    EXPECT_EQ(f.grid.FocusedSourceRow(), 2);
    EXPECT_TRUE(f.grid.View()->isExpanded(f.grid.IndexOfSourceRow(2).parent()));
}

TEST(GridPreview, RecordsWithAPreviewTextGetASecondLine)
{
    GridFixture f;
    f.grid.SetPreviewColumn(Trim);
    f.grid.show();
    TGridView* view = f.grid.View();
    EXPECT_TRUE(view->header()->isSectionHidden(Trim));
    const int withPreview = view->visualRect(f.grid.IndexOfSourceRow(0)).height();
    const int without = view->visualRect(f.grid.IndexOfSourceRow(2)).height();
    EXPECT_EQ(withPreview, without + view->PreviewHeight());
    EXPECT_EQ(view->CellRect(f.grid.IndexOfSourceRow(0)).height(), view->LineHeight());
    // A lone space keeps the line, as the trims of vehicles without one do.
    EXPECT_EQ(view->visualRect(f.grid.IndexOfSourceRow(1)).height(), withPreview);
}

TEST(GridColumnFilter, DropDownOffersValuesWithCountsAndSetsTheFilter)
{
    GridFixture f;
    f.Filter(f.Cond(Year, TFilterOperator::Greater, {2000}));
    TGridFilterPopup popup(&f.grid, Make);
    const auto& entries = popup.Entries()->Entries();
    QStringList texts;
    for (int r = 0; r < popup.Entries()->rowCount(); ++r)
        texts << popup.Entries()->index(r).data().toString();
    // Counted among the rows that pass the other columns' filters (GMC 1999 does not).
    EXPECT_EQ(texts, (QStringList{"(All)", "(Custom...)", "(Blanks)", "(Non blanks)", "BMW (1)", "Citroen (1)",
                                  "Citro\u00ebn (1)", "FORD (2)"}));

    popup.Choose(7);
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(f.grid.Filter().HasColumnFilter("Make"));
    EXPECT_TRUE(f.grid.Filter().HasColumnFilter("Year")) << "other columns keep theirs";

    TGridFilterPopup again(&f.grid, Make);
    EXPECT_TRUE(again.Entries()->Entries()[7].checked);
    again.Choose(4, Qt::ControlModifier); // BMW too
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{0, 1, 4}));
    again.Choose(7, Qt::ControlModifier); // FORD no more
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{4}));

    TGridFilterPopup trims(&f.grid, Trim);
    trims.Choose(2); // (Blanks)
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{4}));
    TGridFilterPopup all(&f.grid, Make);
    all.Choose(0); // (All)
    EXPECT_FALSE(f.grid.Filter().HasColumnFilter("Make"));
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{1, 4}));
    Q_UNUSED(entries);
}

TEST(GridFilterBar, ShowsTheFilterAndSwitchesItOffAndClearsIt)
{
    GridFixture f;
    f.grid.show();
    EXPECT_FALSE(f.grid.FilterBar()->isVisible());
    f.Filter(f.Cond(Make, TFilterOperator::Equals, {"GMC"}));
    TGridFilterBar* bar = f.grid.FilterBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->TextLabel()->text(), "[Make] = 'GMC'");
    EXPECT_TRUE(bar->ActiveBox()->isChecked());
    bar->ActiveBox()->click();
    EXPECT_EQ(f.grid.FilteredRecordCount(), 6);
    EXPECT_TRUE(bar->isVisible());
    bar->ActiveBox()->click();
    EXPECT_EQ(f.grid.FilteredRecordCount(), 1);
    bar->ClearButton()->click();
    EXPECT_TRUE(f.grid.Filter().IsEmpty());
    EXPECT_FALSE(bar->isVisible());

    // A grid without filtering shows no bar whatever its filter.
    f.grid.SetOptions({});
    f.Filter(f.Cond(Make, TFilterOperator::Equals, {"GMC"}));
    EXPECT_FALSE(bar->isVisible());
}

// Filtering taken away while a filter holds (the advanced grid options
// switched off): with no bar left to tell or clear it, the filter must not
// go on hiding rows. It is kept, and hides them again once filtering is back.
TEST(GridFilterBar, AFilterHidesRowsOnlyWhileTheGridOffersFiltering)
{
    GridFixture f;
    f.grid.show();
    f.Filter(f.Cond(Make, TFilterOperator::Equals, {"GMC"}));
    ASSERT_EQ(f.grid.FilteredRecordCount(), 1);
    const TGridOptions all = f.grid.Options();

    f.grid.SetOptions({});
    EXPECT_FALSE(f.grid.FilterBar()->isVisible());
    EXPECT_EQ(f.grid.FilteredRecordCount(), 6);
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(f.grid.Filter().IsEmpty()) << "kept, and saved with the layout";

    f.grid.SetOptions(all);
    EXPECT_TRUE(f.grid.FilterBar()->isVisible());
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{2}));
}

TEST(GridFilterBuilder, BuildsAndOrGroupsOnAnyColumn)
{
    GridFixture f;
    TGridFilterBuilder builder(&f.grid, -1, &f.grid);
    EXPECT_EQ(builder.windowTitle(), "Filter Builder");
    builder.AddCondition({});
    builder.SetCondition({0}, Year, TFilterOperator::Between, {"2001", "2004"});
    builder.AddGroup({});
    builder.SetGroupKind({1}, true);
    builder.SetCondition({1, 0}, Make, TFilterOperator::Equals, {"bmw"});
    builder.AddCondition({1});
    builder.SetCondition({1, 1}, Model, TFilterOperator::Like, {"F%"});
    EXPECT_EQ(builder.FilterText()->text(), "[Year] between 2001 and 2004 And ([Make] = 'bmw' Or [Model] like 'F%')");
    builder.Apply();
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{0, 1, 4}));
    // Typed numbers became numbers.
    EXPECT_EQ(f.grid.Filter().root.children[0].values[0].typeId(), QMetaType::LongLong);

    // Through its widgets: the operator of the first condition becomes "is any of".
    const QList<QComboBox*> editors = builder.Tree()->findChildren<QComboBox*>("OperatorBox");
    ASSERT_FALSE(editors.empty());
    editors.front()->setCurrentIndex(editors.front()->findText("is any of"));
    emit editors.front()->activated(editors.front()->currentIndex());
    QApplication::processEvents();
    auto* value = builder.Tree()->findChildren<QLineEdit*>("ValueEdit").front();
    value->setText("1999; 2010");
    emit value->textEdited(value->text());
    builder.Apply();
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{}));
    builder.RemoveNode({1});
    builder.Apply();
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{2, 3}));

    // For one column: its conditions only, the others kept.
    TGridFilterBuilder forYear(&f.grid, Year, &f.grid);
    EXPECT_EQ(forYear.Root().children.size(), 1u);
    forYear.SetCondition({0}, Make, TFilterOperator::Greater, {"2005"});
    EXPECT_EQ(forYear.Root().children[0].column, "Year") << "the column is fixed";
    forYear.Apply();
    EXPECT_EQ(f.ShownSorted(), (std::vector<int>{3}));
}

TEST(GridFilterBuilder, ChoosingInItsBoxesRebuildsTheEditorsSafely)
{
    // A choice rebuilds every editor, the box that was chosen in among them;
    // the box must first finish telling of the choice.
    GridFixture f;
    TGridFilterBuilder builder(&f.grid, -1, &f.grid);
    builder.AddCondition({});
    builder.SetCondition({0}, Make, TFilterOperator::Equals, {"GMC"});
    builder.show();
    const auto box = [&builder](const char* name) {
        const QList<QComboBox*> boxes = builder.Tree()->findChildren<QComboBox*>(name);
        return boxes.empty() ? nullptr : boxes.front();
    };
    const struct {
        const char* box;
        QString expected;
    } steps[] = {
        {"OperatorBox", "[Make] <> 'GMC'"},
        {"ColumnBox", "[Model] <> 'GMC'"},
        {"GroupKind", "[Model] <> 'GMC'"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.box);
        QComboBox* chosen = box(step.box);
        ASSERT_TRUE(chosen);
        chosen->setFocus();
        QTest::keyClick(chosen, Qt::Key_Down);
        QApplication::processEvents();
        EXPECT_EQ(builder.FilterText()->text(), step.expected);
        EXPECT_EQ(builder.Tree()->findChildren<QComboBox*>(step.box).size(), 1) << "the editors were rebuilt";
    }
    EXPECT_TRUE(builder.Root().orGroup);
}

TEST(GridFiles, LayoutAndFilterSurviveARoundTrip)
{
    QTemporaryDir dir;
    GridFixture f;
    f.grid.Header()->moveSection(f.grid.Header()->visualIndex(Year), 0);
    f.grid.Header()->resizeSection(Model, 177);
    f.grid.Header()->resizeSection(Universal, 61);
    f.grid.Header()->setSectionHidden(Universal, true);
    f.grid.SetSortKeys({{Model, Qt::DescendingOrder}, {Year, Qt::AscendingOrder}});
    f.grid.GroupBy(Make);
    f.grid.SetGroupByBoxVisible(true);
    TGridFilter filter;
    filter.active = false;
    filter.root = TFilterNode::Group(
        false, {f.Cond(Make, TFilterOperator::InList, {"FORD", 2004, 2.5, true, QVariant()}),
                TFilterNode::Group(true, {f.Cond(Trim, TFilterOperator::Blank),
                                          TFilterNode::Condition("Created", TFilterOperator::Between,
                                                                 {QDate(2020, 1, 31),
                                                                  QDateTime(QDate(2021, 2, 3), QTime(4, 5, 6, 7))})})});
    f.grid.SetFilter(filter);
    ASSERT_TRUE(f.grid.SaveLayoutFile(dir.filePath("VehicleView.dat")));
    ASSERT_TRUE(f.grid.SaveFilterFile(dir.filePath("VehicleFilter.dat")));

    const std::optional<TGridFilter> read = TGridFilter::Load(ReadGridFile(dir.filePath("VehicleFilter.dat")).value());
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == f.grid.Filter());

    GridFixture g;
    ASSERT_TRUE(g.grid.LoadLayoutFile(dir.filePath("VehicleView.dat")));
    ASSERT_TRUE(g.grid.LoadFilterFile(dir.filePath("VehicleFilter.dat")));
    EXPECT_EQ(g.grid.Layout(), f.grid.Layout());
    EXPECT_EQ(g.grid.Header()->visualIndex(Year), 0);
    EXPECT_EQ(g.grid.Header()->sectionSize(Model), 177);
    EXPECT_TRUE(g.grid.Header()->isSectionHidden(Universal));
    EXPECT_TRUE(g.grid.Header()->isSectionHidden(Make)) << "grouped";
    EXPECT_EQ(g.grid.GroupColumns(), QList<int>{Make});
    EXPECT_TRUE(g.grid.GroupByBoxVisible());
    // "Created" is no column of this grid: its condition is dropped.
    EXPECT_EQ(g.grid.Filter().Text([](const QString& key) { return key; }),
              "[Make] in ('FORD', 2004, 2.5, 'Checked', '') And [Trim Level] is blank");
    EXPECT_FALSE(g.grid.Filter().active);

    // Ungrouping shows the column again.
    g.grid.Ungroup(Make);
    EXPECT_FALSE(g.grid.Header()->isSectionHidden(Make));
    // A column hidden when the layout was saved comes back at its own width.
    g.grid.Header()->setSectionHidden(Universal, false);
    EXPECT_EQ(g.grid.Header()->sectionSize(Universal), 61);
}

TEST(GridFiles, AStretchedLastColumnStillFitsTheGridAfterALoad)
{
    // The width saved for a last column that fills the grid is only what was
    // left over then; taken as the column's own width it would keep the
    // column that wide, and the grid scrolling sideways, from then on.
    QTemporaryDir dir;
    const auto fitsWithoutScrolling = [](GridFixture& g) {
        QApplication::processEvents();
        return g.grid.View()->horizontalScrollBar()->maximum() == 0 &&
               g.grid.Header()->length() <= g.grid.View()->viewport()->width();
    };
    const auto saved = [&](int width, bool grouped) {
        GridFixture f;
        f.grid.Header()->setStretchLastSection(true);
        f.grid.resize(width, 400);
        if (grouped)
            f.grid.GroupBy(Trim);
        f.grid.show();
        QApplication::processEvents();
        const QString path = dir.filePath(QStringLiteral("VehicleView.dat"));
        EXPECT_TRUE(f.grid.SaveLayoutFile(path));
        return path;
    };
    {
        SCOPED_TRACE("saved in a wider window");
        const QString path = saved(1200, false);
        GridFixture g;
        g.grid.Header()->setStretchLastSection(true);
        g.grid.show();
        ASSERT_TRUE(g.grid.LoadLayoutFile(path));
        EXPECT_TRUE(fitsWithoutScrolling(g));
        g.grid.resize(800, 400);
        EXPECT_TRUE(fitsWithoutScrolling(g));
        EXPECT_EQ(g.grid.Header()->length(), g.grid.View()->viewport()->width()) << "the last column fills the grid";
    }
    {
        SCOPED_TRACE("saved while a grouped column made room");
        const QString path = saved(600, true);
        GridFixture g;
        g.grid.Header()->setStretchLastSection(true);
        g.grid.show();
        ASSERT_TRUE(g.grid.LoadLayoutFile(path));
        EXPECT_TRUE(fitsWithoutScrolling(g));
        g.grid.Ungroup(Trim);
        EXPECT_TRUE(fitsWithoutScrolling(g));
    }
}

// A last column that fills the grid has only what is left over as its
// width: the layout keeps none for it (a window saved maximized held the
// column at some 1,500 pixels from then on), the other columns keep theirs.
TEST(GridFiles, AStretchedLastColumnKeepsNoWidthOfItsOwn)
{
    GridFixture f;
    f.grid.Header()->setStretchLastSection(true);
    f.grid.resize(1500, 400);
    f.grid.show();
    QApplication::processEvents();
    ASSERT_GT(f.grid.Header()->sectionSize(Universal), 1000);
    for (const TGridLayout::Column& column : f.grid.Layout().columns) {
        if (column.key == f.grid.ColumnKey(Universal))
            EXPECT_EQ(column.width, 0);
        else
            EXPECT_EQ(column.width, f.grid.Header()->sectionSize(f.grid.ColumnOfKey(column.key))) << column.key.toStdString();
    }
}

TEST(GridFiles, DamagedOrForeignFilesAreSkipped)
{
    QTemporaryDir dir;
    GridFixture f;
    f.grid.SetGroupColumns({Year});
    f.Filter(f.Cond(Make, TFilterOperator::Equals, {"GMC"}));
    const TGridLayout layoutBefore = f.grid.Layout();
    const TGridFilter filterBefore = f.grid.Filter();

    QByteArray deep;
    for (int i = 0; i < 40; ++i)
        deep += R"({"group":"and","items":[)";
    deep += QByteArray(40, ']').replace("]", "]}");
    const QByteArray filterHead = R"({"format":"catalogue-grid-filter","version":1,"active":true,"filter":)";
    QFile damagedXls(QStringLiteral(IMPORT_FIXTURES "/damaged-xls/heap-overread.xls"));
    ASSERT_TRUE(damagedXls.open(QIODevice::ReadOnly)) << qPrintable(damagedXls.fileName());
    const QByteArray foreign = damagedXls.readAll();
    struct Case {
        const char* why;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"another program's binary file", foreign},
        {"an ini file of another grid library", "[Main]\nVersion=1\n[Column0]\nWidth=80\n"},
        {"cut short", R"({"format":"catalogue-grid-layout","version":1,"columns":[{"key":"Make","posi)"},
        {"another JSON document", R"({"columns":[],"sort":[],"group":[],"groupByBox":true})"},
        {"a newer version", R"({"format":"catalogue-grid-layout","version":2,"columns":[],"sort":[],"group":[],"groupByBox":true})"},
        {"a width of the wrong kind",
         R"({"format":"catalogue-grid-layout","version":1,"columns":[{"key":"Make","position":0,"width":"80","hidden":false}],"sort":[],"group":[],"groupByBox":true})"},
        {"an absurd place",
         R"({"format":"catalogue-grid-layout","version":1,"columns":[{"key":"Make","position":-5,"width":80,"hidden":false}],"sort":[],"group":[],"groupByBox":true})"},
        {"an unknown sort order",
         R"({"format":"catalogue-grid-layout","version":1,"columns":[],"sort":[{"key":"Make","order":"up"}],"group":[],"groupByBox":true})"},
        {"an unknown operator", filterHead + R"({"group":"and","items":[{"column":"Make","op":"sounds like","values":["x"]}]}})"},
        {"between with one value", filterHead + R"({"group":"and","items":[{"column":"Year","op":"between","values":[1]}]}})"},
        {"a date that is none", filterHead + R"({"group":"and","items":[{"column":"Year","op":"equals","values":[{"date":"2020-13-45"}]}]}})"},
        {"groups nested too deep", filterHead + deep + "}"},
        {"larger than a grid file", QByteArray(2 << 20, ' ') + "{}"},
    };
    for (const Case& c : cases) {
        QFile file(dir.filePath("Test.dat"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_FALSE(f.grid.LoadLayoutFile(file.fileName())) << c.why;
        EXPECT_FALSE(f.grid.LoadFilterFile(file.fileName())) << c.why;
        EXPECT_EQ(f.grid.Layout(), layoutBefore) << c.why;
        EXPECT_TRUE(f.grid.Filter() == filterBefore) << c.why;
    }
    EXPECT_FALSE(f.grid.LoadLayoutFile(dir.filePath("Missing.dat")));
}

TEST(GridFuncs, DeleteSelectedGridRecordsPassesOverGroupRows)
{
    GridFixture f;
    f.grid.SetGroupColumns({Make});
    f.grid.ExpandAll();
    QItemSelectionModel* selection = f.grid.View()->selectionModel();
    const auto rows = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    for (int row : {0, 2, 4})
        selection->select(f.grid.IndexOfSourceRow(row), rows);
    selection->select(f.grid.Rows()->index(0, 0), rows); // a group row
    EXPECT_TRUE(HasSelectedDataRows(f.grid));
    EXPECT_EQ(DeleteSelectedGridRecords(f.grid), 3);
    QStringList left;
    for (int r = 0; r < f.model->rowCount(); ++r)
        left << f.model->item(r, Model)->text();
    EXPECT_EQ(left, (QStringList{"Fiesta", "C4", "Berlingo"}));

    selection->clearSelection();
    selection->select(f.grid.Rows()->index(0, 0), rows);
    EXPECT_FALSE(HasSelectedDataRows(f.grid)) << "only a group row";
    EXPECT_EQ(DeleteSelectedGridRecords(f.grid), 0);
}

TEST(GridFuncs, DeleteSelectedGridRecordsRemovesNeighboursInOneStep)
{
    GridFixture f;
    f.grid.SetSortKeys({{Model, Qt::DescendingOrder}}); // shown in another order than the rows
    QItemSelectionModel* selection = f.grid.View()->selectionModel();
    for (int row : {0, 1, 2, 4})
        selection->select(f.grid.IndexOfSourceRow(row), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QSignalSpy removed(f.model.get(), &QAbstractItemModel::rowsRemoved);

    EXPECT_EQ(DeleteSelectedGridRecords(f.grid), 4);

    ASSERT_EQ(removed.count(), 2) << "rows 4, then 0 to 2";
    EXPECT_EQ(removed[0][1].toInt(), 4);
    EXPECT_EQ(removed[1][1].toInt(), 0);
    EXPECT_EQ(removed[1][2].toInt(), 2);
    QStringList left;
    for (int r = 0; r < f.model->rowCount(); ++r)
        left << f.model->item(r, Model)->text();
    EXPECT_EQ(left, (QStringList{"C4", "Berlingo"}));
}

TEST(GridFuncs, PopupMenusAreOnePerGridAndGoWithIt)
{
    auto first = std::make_unique<TGrid>();
    TGrid second;
    TGridPopupMenu* menu = GetGridPopupMenu(first.get());
    EXPECT_EQ(GetGridPopupMenu(first.get()), menu);
    EXPECT_NE(GetGridPopupMenu(&second), menu);
    QPointer<TGridPopupMenu> gone(menu);
    first.reset();
    EXPECT_TRUE(gone.isNull());

    // The header menu offers what the options allow.
    GridFixture f;
    TGridPopupMenu* popup = GetGridPopupMenu(&f.grid);
    std::unique_ptr<QMenu> header(popup->CreateHeaderMenu(Model, nullptr));
    QStringList items;
    for (QAction* action : header->actions())
        if (!action->isSeparator())
            items << action->text();
    EXPECT_EQ(items, (QStringList{"Sort Ascending", "Sort Descending", "Clear Sorting", "Group By This Field",
                                  "Group By Box", "Remove This Column", "Field Chooser", "Best Fit",
                                  "Best Fit (all columns)", "Filter Editor..."}));
    f.grid.SetOptions({});
    header.reset(popup->CreateHeaderMenu(Model, nullptr));
    items.clear();
    for (QAction* action : header->actions())
        if (!action->isSeparator())
            items << action->text();
    EXPECT_EQ(items, (QStringList{"Best Fit", "Best Fit (all columns)"}));
    FreeGridPopupMenus();
}

// Pictures for a look by eye (GRID_SCREENSHOTS=folder): a grid grouped in
// two levels with its group-by box, a filter and previews.
TEST(GridLook, Screenshot)
{
    const QByteArray dir = qgetenv("GRID_SCREENSHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "GRID_SCREENSHOTS not set";
    GridFixture f;
    f.grid.SetPreviewColumn(Trim);
    f.grid.View()->SetRowLines(TGridView::RowLines::Separators);
    f.grid.SetSortKeys({{Model, Qt::AscendingOrder}});
    f.grid.GroupBy(Make);
    f.grid.GroupBy(Year);
    f.grid.SetGroupByBoxVisible(true);
    f.Filter(f.Cond(Year, TFilterOperator::Greater, {2000}));
    f.grid.resize(640, 420);
    f.grid.show();
    f.grid.ExpandAll();
    f.grid.View()->collapse(f.grid.Rows()->index(0, 0));
    f.grid.FocusSourceRow(3);
    QApplication::processEvents();
    EXPECT_TRUE(f.grid.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/grid.png")));
    TGridFilterPopup popup(&f.grid, Make);
    popup.resize(220, 260);
    popup.show();
    QApplication::processEvents();
    EXPECT_TRUE(popup.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/grid-popup.png")));
    TGridFilterBuilder builder(&f.grid, -1, &f.grid);
    builder.AddGroup({});
    builder.SetGroupKind({1}, true);
    builder.SetCondition({1, 0}, Make, TFilterOperator::InList, {"FORD", "BMW"});
    builder.show();
    QApplication::processEvents();
    EXPECT_TRUE(builder.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/grid-builder.png")));
}

TEST(GridHeader, ACaptionTooWideForItsColumnIsCutShortWithAnEllipsis)
{
    // Clipped in the middle, a narrow column showed a piece of its caption
    // ("ode" of "Model") as if it were the caption.
    class Recorder : public QProxyStyle {
    public:
        Recorder() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
        void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                          const QString& text, QPalette::ColorRole role) const override
        {
            drawn.append(text);
            QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
        }
        mutable QStringList drawn;
    };
    GridFixture f;
    auto style = std::make_unique<Recorder>();
    f.grid.Header()->setStyle(style.get());
    f.grid.Header()->resizeSection(Model, 40);
    f.grid.show();
    QApplication::processEvents();
    style->drawn.clear();
    f.grid.Header()->viewport()->grab();
    EXPECT_FALSE(style->drawn.contains(QStringLiteral("Model"))) << style->drawn.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(std::any_of(style->drawn.begin(), style->drawn.end(), [](const QString& text) {
        return text.endsWith(QChar(0x2026)) && QStringLiteral("Model").startsWith(text.chopped(1));
    })) << style->drawn.join(QLatin1Char('|')).toStdString();
    // Captions that fit are drawn whole.
    EXPECT_TRUE(style->drawn.contains(QStringLiteral("Year")));
    f.grid.Header()->setStyle(nullptr);
}

// The filter button a column gains takes no room from its caption: a
// column just wide enough for its caption before is widened.
TEST(GridHeader, TheFilterButtonsLeaveEveryCaptionWhole)
{
    class Recorder : public QProxyStyle {
    public:
        Recorder() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
        void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                          const QString& text, QPalette::ColorRole role) const override
        {
            drawn.append(text);
            QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
        }
        mutable QStringList drawn;
    };
    GridFixture f;
    auto style = std::make_unique<Recorder>();
    f.grid.Header()->setStyle(style.get());
    const TGridOptions all = f.grid.Options();
    f.grid.SetOptions({});
    for (int column = 0; column < ColumnCount; ++column)
        f.grid.Header()->resizeSection(column, f.grid.Header()->sectionSizeHint(column));
    f.grid.SetOptions(all);
    f.grid.show();
    QApplication::processEvents();
    style->drawn.clear();
    f.grid.Header()->viewport()->grab();
    for (const char* caption : {"Make", "Model", "Year", "Trim Level", "Universal"})
        EXPECT_TRUE(style->drawn.contains(QString::fromLatin1(caption)))
            << caption << ": " << style->drawn.join(QLatin1Char('|')).toStdString();
    f.grid.Header()->setStyle(nullptr);
}

TEST(GridHeader, ClicksSortDropsGroupAndTheFilterButtonOpensTheDropDown)
{
    GridFixture f;
    f.grid.show();
    TGridHeader* header = f.grid.Header();
    auto clickSection = [&](int column, Qt::KeyboardModifiers modifiers = {}) {
        const QPoint at(header->sectionViewportPosition(column) + 6, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, modifiers, at);
    };
    clickSection(Year);
    EXPECT_EQ(f.grid.SortKeys(), (std::vector<TGridSortKey>{{Year, Qt::AscendingOrder}}));
    clickSection(Year);
    EXPECT_EQ(f.grid.SortKeys(), (std::vector<TGridSortKey>{{Year, Qt::DescendingOrder}}));
    clickSection(Model, Qt::ShiftModifier);
    EXPECT_EQ(f.grid.SortKeys(),
              (std::vector<TGridSortKey>{{Year, Qt::DescendingOrder}, {Model, Qt::AscendingOrder}}));
    EXPECT_EQ(f.Shown(), (std::vector<int>{3, 4, 5, 0, 1, 2}));
    clickSection(Year, Qt::ControlModifier);
    EXPECT_EQ(f.grid.SortKeys(), (std::vector<TGridSortKey>{{Model, Qt::AscendingOrder}}));

    // A column dropped on the group-by box groups; dropped back on the header it does not.
    f.grid.SetGroupByBoxVisible(true);
    auto drop = [](QWidget* target, const char* type, const QByteArray& data) {
        QMimeData mime;
        mime.setData(QString::fromLatin1(type), data);
        const QPoint at(target->width() - 5, target->height() / 2);
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent dropped(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    };
    const QByteArray make = QByteArray::number(quintptr(&f.grid)) + " " + QByteArray::number(int(Make));
    EXPECT_TRUE(drop(f.grid.GroupBox(), GridColumnMimeType, make));
    EXPECT_EQ(f.grid.GroupColumns(), QList<int>{Make});
    EXPECT_TRUE(header->isSectionHidden(Make));
    const QByteArray other = QByteArray::number(quintptr(&f)) + " " + QByteArray::number(int(Year));
    EXPECT_FALSE(drop(f.grid.GroupBox(), GridColumnMimeType, other)) << "another grid's column";
    EXPECT_TRUE(drop(header->viewport(), GridGroupMimeType, make));
    EXPECT_TRUE(f.grid.GroupColumns().isEmpty());
    EXPECT_FALSE(header->isSectionHidden(Make));

    // The funnel of a column opens its values.
    const QRect button = header->FilterButtonRect(Model);
    ASSERT_TRUE(button.isValid());
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, button.center());
    auto* popup = f.grid.findChild<TGridFilterPopup*>("ColumnFilterPopup");
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->Entries()->rowCount(), 4 + 6);
    EXPECT_TRUE(f.grid.SortKeys() == (std::vector<TGridSortKey>{{Model, Qt::AscendingOrder}})) << "no sort";
    popup->close();
}

TEST(GridAround, TakesTheViewsPlaceInALayoutOrASplitter)
{
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* above = new QLabel("above", &form);
    auto* view = new TGridView(&form);
    view->setObjectName("ProductView");
    auto* below = new QLabel("below", &form);
    layout->addWidget(above);
    layout->addWidget(view);
    layout->addWidget(below);
    TGrid* grid = TGrid::Around(view, "ProductGrid");
    EXPECT_EQ(grid->objectName(), "ProductGrid");
    EXPECT_EQ(grid->View(), view);
    EXPECT_EQ(layout->indexOf(grid), 1);
    EXPECT_EQ(layout->indexOf(view), -1);
    EXPECT_EQ(form.findChild<TGridView*>("ProductView"), view);
    EXPECT_EQ(view->model(), grid->Rows());

    QSplitter splitter;
    auto* first = new TGridView;
    splitter.addWidget(first);
    splitter.addWidget(new QLabel("notes"));
    TGrid* inSplitter = TGrid::Around(first, "VehicleGrid");
    EXPECT_EQ(splitter.indexOf(inSplitter), 0);
    EXPECT_EQ(splitter.count(), 2);
}
