// The product list's filter and grouping against the real server: whatever
// hides the focused product leaves a row in its place focused and selected,
// and the panes, the commands and the status bar's count follow it.
#include "WindowAtServer.h"

#include "common/GridFilter.h"
#include "common/GridFilterDialogs.h"
#include "main/VehicleListModel.h"
#include "main/VehiclePane.h"

#include <functional>

namespace {

class ProductListFilterTest : public WindowAtServer {
protected:
    TMainForm& form() const { return *windows.front()->form; }
    TGrid& grid() const { return *form().Products().Grid(); }

    void Settle()
    {
        QApplication::processEvents();
        form().UpdateActions();
    }

    void SwitchAdvancedGrids(bool on)
    {
        settings::Write(form().Data()->GetSettings(), settings::AdvancedGrids, on);
        form().RunCommand([this] { form().Look().ApplyGridOptions(); });
        Settle();
    }

    // The row of a part number, in whatever group it is.
    static QModelIndex Find(const QAbstractItemModel& model, const QString& part, const QModelIndex& parent = {})
    {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, TProductListModel::PartNumberColumn, parent);
            if (index.data().toString() == part)
                return index;
            if (const QModelIndex below = Find(model, part, index); below.isValid())
                return below;
        }
        return {};
    }

    void Click(const QString& part)
    {
        TGridView* view = ProductView(form());
        const QModelIndex index = Find(*view->model(), part);
        ASSERT_TRUE(index.isValid()) << part.toStdString();
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        Settle();
    }

    // A click on a value of the part number's filter drop-down, as the user
    // makes it (with Ctrl: one value more or less in the list).
    void Choose(const QString& part, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        TGridFilterPopup popup(&grid(), TProductListModel::PartNumberColumn);
        const auto& entries = popup.Entries()->Entries();
        for (size_t row = 0; row < entries.size(); ++row)
            if (entries[row].text == part) {
                popup.Choose(int(row), modifiers);
                Settle();
                return;
            }
        ADD_FAILURE() << "no filter value " << part.toStdString();
    }

    // The product focused, selected alone and shown, with its commands and
    // the count of the products shown.
    void ExpectShown(const QString& part, int shown)
    {
        TMainForm& f = form();
        EXPECT_EQ(FocusedPartNumber(f).toStdString(), part.toStdString());
        EXPECT_EQ(f.Products().SelectedRecordIndexes(), QList<int>{f.Products().FocusedRecordIndex()});
        EXPECT_EQ(f.Editor().Grid()->Text("PartNumberRow").toStdString(), part.toStdString());
        EXPECT_EQ(f.StatusText(0).toStdString(), std::to_string(shown) + " Product(s)");
        EXPECT_EQ(f.StatusText(1).toStdString(), part.toStdString());
        EXPECT_TRUE(f.findChild<QWidget*>("DetailArea")->isEnabled());
        EXPECT_TRUE(Action(f, "DeleteProductAction")->isEnabled());
        EXPECT_TRUE(Action(f, "AddVehicleAction")->isEnabled());
    }

    // A group row focused and selected in place of the product: no product
    // is shown, and no product command is offered.
    void ExpectGroupFocused(int shown)
    {
        TMainForm& f = form();
        const QModelIndex current = ProductView(f)->currentIndex();
        ASSERT_TRUE(current.isValid());
        EXPECT_TRUE(grid().IsGroupRow(current));
        EXPECT_TRUE(ProductView(f)->selectionModel()->isRowSelected(current.row(), current.parent()));
        EXPECT_FALSE(f.Editor().HasProduct());
        EXPECT_EQ(f.StatusText(0).toStdString(), std::to_string(shown) + " Product(s)");
        EXPECT_TRUE(f.StatusText(1).isEmpty());
        EXPECT_FALSE(Action(f, "DeleteProductAction")->isEnabled());
        EXPECT_FALSE(Action(f, "AddVehicleAction")->isEnabled());
    }
};

// Category 3 lists 00123, NW-4C, NW-525C, NW-69C and NW-TW1, none of them
// universal (one group when grouped by that column).
TEST_F(ProductListFilterTest, WhatHidesTheFocusedProductLeavesTheRowInItsPlaceWithEverythingFollowing)
{
    Open(3);
    SwitchAdvancedGrids(true);
    ASSERT_EQ(form().StatusText(0).toStdString(), "5 Product(s)");

    struct Case {
        const char* why;
        std::function<void()> before; // from the whole list, NW-69C clicked
        std::function<void()> hide;
        QString shown;                // empty: a group row takes the place
        int count;
    };
    const std::vector<Case> cases = {
        {"one value picked in the drop-down", [] {}, [this] { Choose("NW-525C"); }, "NW-525C", 1},
        {"the focused value taken out of a list of two",
         [this] {
             Choose("NW-69C");
             Choose("NW-TW1", Qt::ControlModifier);
         },
         [this] { Choose("NW-69C", Qt::ControlModifier); }, "NW-TW1", 1},
        {"the filter kept while the advanced options were off comes back with them",
         [this] {
             Choose("NW-4C");
             Choose("NW-525C", Qt::ControlModifier);
             SwitchAdvancedGrids(false);
             Click("NW-69C");
             ExpectShown("NW-69C", 5);
         },
         [this] { SwitchAdvancedGrids(true); }, "NW-4C", 2},
        {"the filter bar's box switching a filter on again",
         [this] {
             Choose("NW-TW1");
             grid().SetFilterActive(false);
             Settle();
             Click("NW-69C");
             ExpectShown("NW-69C", 5);
         },
         [this] {
             grid().SetFilterActive(true);
             Settle();
         },
         "NW-TW1", 1},
        {"a filter under an open grouping",
         [this] {
             grid().GroupBy(TProductListModel::UniversalColumn);
             grid().ExpandAll();
             Settle();
             Click("NW-69C");
         },
         [this] { Choose("NW-525C"); }, "NW-525C", 1},

        {"a new grouping, whose groups start closed",
         [] {},
         [this] {
             grid().GroupBy(TProductListModel::UniversalColumn);
             Settle();
         },
         QString(), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        grid().ClearFilter();
        grid().Ungroup(TProductListModel::UniversalColumn);
        Settle();
        Click("NW-69C");
        c.before();
        ExpectShown("NW-69C", form().Products().ShownCount());
        c.hide();
        if (c.shown.isEmpty())
            ExpectGroupFocused(c.count);
        else
            ExpectShown(c.shown, c.count);
    }

    // The count follows a filter that keeps the focused product too, and
    // one that hides every product.
    grid().ClearFilter();
    grid().Ungroup(TProductListModel::UniversalColumn);
    Settle();
    Click("NW-4C");
    Choose("NW-4C");
    Choose("00123", Qt::ControlModifier);
    ExpectShown("NW-4C", 2);
    grid().SetColumnFilter(TProductListModel::PartNumberColumn,
                           TFilterNode::Condition(grid().ColumnKey(TProductListModel::PartNumberColumn),
                                                  TFilterOperator::Equals, {QStringLiteral("NO-SUCH-PART")}));
    Settle();
    EXPECT_EQ(form().StatusText(0).toStdString(), "0 Product(s)");
    EXPECT_FALSE(form().Editor().HasProduct());
    // Rows back from none: the first one is shown.
    grid().ClearFilter();
    Settle();
    ExpectShown("00123", 5);
}

// Plain grids offer no grouping: the user's grouping is set aside as the
// filter is, the rows grouped as designed and every column shown, and it
// comes back with the advanced options.
TEST_F(ProductListFilterTest, PlainGridsSetTheUsersGroupingAside)
{
    Open(3);
    SwitchAdvancedGrids(true);
    TGrid& vehicles = *form().Vehicles().Grid();
    const QList<int> designed = vehicles.GroupColumns();
    ASSERT_EQ(designed, QList<int>{TVehicleListModel::MakeColumn});
    struct Case {
        const char* grid;
        TGrid* grouped;
        int column;
        QList<int> plain;
    };
    const Case cases[] = {
        {"products", &grid(), TProductListModel::UniversalColumn, {}},
        {"vehicles", &vehicles, TVehicleListModel::YearColumn, designed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid);
        Click("NW-69C");
        c.grouped->GroupBy(c.column);
        Settle();
        const QList<int> users = c.grouped->GroupColumns();
        ASSERT_TRUE(users.contains(c.column));
        ASSERT_TRUE(c.grouped->View()->header()->isSectionHidden(c.column));

        SwitchAdvancedGrids(false);
        EXPECT_EQ(c.grouped->GroupColumns(), c.plain);
        EXPECT_FALSE(c.grouped->View()->header()->isSectionHidden(c.column));
        Click("NW-69C");
        ExpectShown("NW-69C", 5);

        SwitchAdvancedGrids(true);
        EXPECT_EQ(c.grouped->GroupColumns(), users);
        EXPECT_TRUE(c.grouped->View()->header()->isSectionHidden(c.column));
        c.grouped->Ungroup(c.column);
        Settle();
    }
}

} // namespace
