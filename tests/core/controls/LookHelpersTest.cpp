// The look helpers on real widgets: the form font, and what a grid set up
// here paints and lets the user do.
#include "controls/LookHelpers.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTreeView>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A table of rows x columns with empty, editable cells.
std::unique_ptr<QStandardItemModel> EmptyCells(int rows, int columns)
{
    auto model = std::make_unique<QStandardItemModel>(rows, columns);
    // Every cell gets an item of its own, which the model takes over and deletes.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            model->setItem(r, c, new QStandardItem(QString()));
    return model;
}

// Pixels of the image that differ from its top-left corner's colour.
int Ink(const QImage& image, const QRect& area)
{
    // The corner pixel must itself be blank: if something were drawn there, the count would be of
    // the wrong pixels. The area has to lie within the image.
    const QRgb background = image.pixel(area.topLeft());
    int count = 0;
    // QRect's bottom() and right() are the last pixels inside, hence <=. A band 60 high from 0
    // ends at 59.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) != background;
    return count;
}

QImage Viewport(QAbstractItemView& view)
{
    // The viewport alone, without frame, headers and scroll bars, so its pixels match the
    // coordinates that visualRect gives.
    return view.viewport()->grab().toImage();
}

QColor GridColor(const QAbstractItemView& view)
{
    // The style is asked with the view's own state, so the tests compare with the colour the style
    // would give this view and name none themselves. The hint comes back as an int holding an ARGB
    // value.
    QStyleOption option;
    option.initFrom(&view);
    return QColor::fromRgba(static_cast<QRgb>(view.style()->styleHint(QStyle::SH_Table_GridLineColor, &option, &view)));
}

// The viewport rectangle of a cell.
QRect Cell(QAbstractItemView& view, int row, int column)
{
    // The view needs its model first, as the index is taken from it.
    return view.visualRect(view.model()->index(row, column));
}

using MakeView = std::function<std::unique_ptr<QAbstractItemView>()>;
// Functions that make a view, not views, so each test and each row starts with one that no set-up
// has touched.
const std::pair<const char*, MakeView> ViewKinds[] = {
    {"table", [] { return std::unique_ptr<QAbstractItemView>(new QTableView); }},
    {"tree", [] { return std::unique_ptr<QAbstractItemView>(new QTreeView); }},
};

} // namespace

TEST(SetVistaFontsTest, SwitchesToSegoeUiOnePointLargerOnlyWhereItApplies)
{
    const QStringList withSegoe{QStringLiteral("Tahoma"), QStringLiteral("Segoe UI")};
    // The system and the font list are passed in, so each case can be played through on any
    // machine. Where the switch applies, 8 points become 9; a form already in Segoe UI keeps its
    // 9, whatever the letter case of the name.
    const struct {
        const char* name;
        bool vista;
        QStringList families;
        const char* family;
        int points;
        const char* expectedFamily;
        int expectedPoints;
    } rows[] = {
        {"Windows XP", false, withSegoe, "Tahoma", 8, "Tahoma", 8},
        {"Windows 7", true, withSegoe, "Tahoma", 8, "Segoe UI", 9},
        {"font list in other letter case", true, {QStringLiteral("segoe ui")}, "Tahoma", 8, "Segoe UI", 9},
        {"no Segoe UI installed", true, {QStringLiteral("Tahoma")}, "Tahoma", 8, "Tahoma", 8},
        {"already Segoe UI", true, withSegoe, "segoe ui", 9, "segoe ui", 9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget form;
        form.setFont(QFont(QString::fromUtf8(row.family), row.points));
        // The label has no font of its own and so inherits the form's; setting the form's font is
        // enough to change it.
        QLabel child(QStringLiteral("follows the form"), &form);
        SetVistaFonts(&form, row.vista, row.families);
        // family() gives the name that was asked for, not the font found for it, so Segoe UI need
        // not be installed here.
        EXPECT_EQ(form.font().family(), QString::fromUtf8(row.expectedFamily));
        EXPECT_EQ(form.font().pointSize(), row.expectedPoints);
        EXPECT_EQ(child.font().family(), form.font().family());
        EXPECT_EQ(child.font().pointSize(), form.font().pointSize());

        // A second call changes nothing.
        SetVistaFonts(&form, row.vista, row.families);
        // Segoe UI at 9 points must not grow to 10 when the form is set up again.
        EXPECT_EQ(form.font().pointSize(), row.expectedPoints);
    }
    // A null form is allowed and does nothing that throws.
    EXPECT_NO_THROW(SetVistaFonts(nullptr, true, withSegoe));
}

TEST(SetVistaFontsTest, OnlyWindowsSixAndLaterCounts)
{
#ifdef Q_OS_WIN
    EXPECT_TRUE(IsWindowsVista());
#else
    EXPECT_FALSE(IsWindowsVista());
    QWidget form;
    const QFont before = form.font();
    // Called without the system and the fonts, so the function finds them out itself; off Windows
    // that has to leave the font as it was.
    SetVistaFonts(&form);
    EXPECT_EQ(form.font(), before);
#endif
}

TEST(GridSetupTest, AnEmptyGridSaysSoUntilItHasRows)
{
    for (const auto& [kind, make] : ViewKinds) {
        SCOPED_TRACE(kind);
        auto model = EmptyCells(0, 2);
        // The view without set-up shows that the text comes from SetupGridView and not from Qt.
        auto plain = make();
        auto view = make();
        for (QAbstractItemView* v : {plain.get(), view.get()}) {
            v->setModel(model.get());
            v->resize(400, 200);
        }
        SetupGridView(view.get());
        // The cells hold no text, so ink in this band can only be the notice. Asking for more than
        // 20 pixels keeps a few stray ones from passing as text.
        const QRect band(0, 0, 300, 60);
        EXPECT_EQ(Ink(Viewport(*plain), band), 0) << "Qt's view shows nothing by itself";
        EXPECT_GT(Ink(Viewport(*view), band), 20);

        // The row goes in through the model, with no further call on the view: the notice has to
        // follow the row count by itself, and come back once the row is removed.
        model->appendRow({new QStandardItem(), new QStandardItem()});
        EXPECT_EQ(Ink(Viewport(*view), band), 0);
        model->removeRow(0);
        EXPECT_GT(Ink(Viewport(*view), band), 20);
    }
}

TEST(GridSetupTest, TableViewsHaveLinesBetweenRowsOnlyAndListsNone)
{
    for (const auto& [kind, make] : ViewKinds) {
        SCOPED_TRACE(kind);
        auto model = EmptyCells(3, 2);
        auto view = make();
        view->setModel(model.get());
        view->resize(400, 200);
        SetupGridTableView(view.get(), false);
        const QColor grid = GridColor(*view);
        const QRect first = Cell(*view, 0, 0);
        // A cell in another row and another column, to show that the line runs on past the first
        // column.
        const QRect second = Cell(*view, 1, 1);

        QImage image = Viewport(*view);
        EXPECT_EQ(image.pixelColor(first.center().x(), first.bottom()), grid) << "line under a row";
        EXPECT_EQ(image.pixelColor(second.center().x(), second.bottom()), grid) << "across every column";
        // The pixel left of column 1 is where a line between the columns would be; at half the
        // row's height no line under a row can be mistaken for it.
        EXPECT_NE(image.pixelColor(second.left() - 1, second.center().y()), grid) << "no line between columns";
        EXPECT_NE(image.pixelColor(first.center()), grid);
        if (auto* table = qobject_cast<QTableView*>(view.get())) {
            EXPECT_FALSE(table->verticalHeader()->isVisible());
        }

        // The same view is set up a second time, so the lines from the first set-up must be taken
        // away again.
        SetupGridView(view.get());
        image = Viewport(*view);
        EXPECT_NE(image.pixelColor(first.center().x(), first.bottom()), grid) << "a list has no lines";
    }
}

TEST(GridSetupTest, EditingFollowsAllowEditing)
{
    const std::pair<const char*, std::function<void(QAbstractItemView&, QPoint)>> ways[] = {
        {"double click",
         [](QAbstractItemView& view, QPoint cell) {
             // The single click comes first, as in a real double click, and makes the cell the
             // current one.
             QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell);
             QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell);
         }},
        {"F2",
         [](QAbstractItemView& view, QPoint cell) {
             // F2 edits the current cell, so one has to be made current first.
             view.setCurrentIndex(view.indexAt(cell));
             QTest::keyClick(&view, Qt::Key_F2);
         }},
    };
    for (const auto& [kind, make] : ViewKinds) {
        for (const auto& [way, edit] : ways) {
            for (const bool allow : {true, false}) {
                SCOPED_TRACE(std::string(kind) + ", " + way + (allow ? ", editable" : ", read-only"));
                auto model = EmptyCells(2, 2);
                auto view = make();
                view->setModel(model.get());
                view->resize(400, 200);
                SetupGridTableView(view.get(), allow);
                view->show();
                edit(*view, Cell(*view, 1, 1).center());
                // Qt's default delegate opens a line edit for a text cell, so the number of such
                // children tells whether an editor is open.
                EXPECT_EQ(view->findChildren<QLineEdit*>().size(), allow ? 1 : 0);
                EXPECT_EQ(view->property("AllowEditing").toBool(), allow);
            }
        }
    }
}

TEST(GridSetupTest, AListSelectsRowsAndSortsWithoutRegardToCase)
{
    QStandardItemModel source;
    for (const char* name : {"beta", "Alpha", "gamma", "Delta"})
        source.appendRow({new QStandardItem(QString::fromUtf8(name)), new QStandardItem()});
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&source);
    QTableView view;
    view.setModel(&sorted);
    view.resize(400, 200);
    // The set-up gets only the view, so the proxy has to be its model by now for the sorting and
    // filtering to be changed through it.
    SetupGridView(&view);

    sorted.sort(0);
    QStringList order;
    for (int row = 0; row < sorted.rowCount(); ++row)
        order << sorted.index(row, 0).data().toString();
    // Sorting by character code would put the capitals first: Alpha Delta beta gamma.
    EXPECT_EQ(order.join(QLatin1Char(' ')), QStringLiteral("Alpha beta Delta gamma"));

    // The filter is in capitals and finds Alpha only if the letter case is ignored.
    sorted.setFilterFixedString(QStringLiteral("ALPHA"));
    EXPECT_EQ(sorted.rowCount(), 1);
    // An empty filter lets all four rows back in; the click below needs row 2.
    sorted.setFilterFixedString(QString());

    view.show();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Cell(view, 2, 1).center());
    // The click hit column 1 only, while isRowSelected asks for every column of the row.
    EXPECT_TRUE(view.selectionModel()->isRowSelected(2, QModelIndex()));
}

TEST(GridSetupTest, AVerticalGridGivesHalfItsWidthToTheCaptions)
{
    for (const auto& [kind, make] : ViewKinds) {
        SCOPED_TRACE(kind);
        // Thirty rows are more than 200 pixels can hold, so the grid really has to scroll
        // downwards.
        auto model = EmptyCells(30, 2);
        auto grid = make();
        grid->setModel(model.get());
        grid->resize(301, 200);
        SetupVerticalGrid(grid.get());
        const QHeaderView* header = qobject_cast<QTableView*>(grid.get())
                                        ? qobject_cast<QTableView*>(grid.get())->horizontalHeader()
                                        : qobject_cast<QTreeView*>(grid.get())->header();
        // Half of the view's full width with the fraction dropped: 301 / 2 = 150. Neither frame
        // nor scroll bar is taken off first.
        EXPECT_EQ(header->sectionSize(0), 150);
        // The second column takes whatever is left, so nothing needs scrolling sideways.
        EXPECT_TRUE(header->stretchLastSection());
        EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
}
