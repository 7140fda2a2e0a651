/*
 * Gives each grid one object that answers its menu signals, and has helpers to set up a grid and
 * delete its selected records. The objects live in one list for the whole program:
 * GetGridPopupMenu adds to it on first request, and an entry goes when its grid is destroyed or
 * when the application shuts down. Each menu is built afresh from the grid's options and state
 * when it is asked for, so its checks and enabled items are current.
 */
#include "GridFuncs.h"

#include "Grid.h"

#include "controls/LookHelpers.h"

#include <QCoreApplication>
#include <QMenu>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The list owns the objects, and callers get plain pointers. Being a local static, it is created
// on first use.
std::vector<std::unique_ptr<TGridPopupMenu>>& menus()
{
    static std::vector<std::unique_ptr<TGridPopupMenu>> list;
    return list;
}

} // namespace

TGridPopupMenu::TGridPopupMenu(TGrid* grid) : grid_(grid)
{
    connect(grid, &TGrid::HeaderMenuRequested, this, &TGridPopupMenu::PopupHeader);
    connect(grid, &TGrid::GroupRowMenuRequested, this, &TGridPopupMenu::PopupGroupRow);
}

// A negative column means that no particular column is concerned, and the items that need one are
// left out. The actions capture the grid and not this object. The menu belongs to the parent, and
// the caller decides when it goes.
QMenu* TGridPopupMenu::CreateHeaderMenu(int column, QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("GridHeaderMenu"));
    const TGridOptions& options = grid_->Options();
    TGrid* grid = grid_;
    bool sorted = false;
    // A grid can be sorted by several columns; "Clear Sorting" is enabled only if this one is
    // among them.
    for (const TGridSortKey& key : grid->SortKeys())
        sorted = sorted || key.column == column;
    if (options.Sorting && column >= 0) {
        menu->addAction(QStringLiteral("Sort Ascending"), grid,
                        [grid, column] { grid->SortByColumn(column, Qt::AscendingOrder, false); });
        menu->addAction(QStringLiteral("Sort Descending"), grid,
                        [grid, column] { grid->SortByColumn(column, Qt::DescendingOrder, false); });
        menu->addAction(QStringLiteral("Clear Sorting"), grid, [grid, column] { grid->ClearSorting(column); })
            ->setEnabled(sorted);
        menu->addSeparator();
    }
    if (options.Grouping) {
        if (column >= 0) {
            if (grid->GroupColumns().contains(column))
                menu->addAction(QStringLiteral("Ungroup"), grid, [grid, column] { grid->Ungroup(column); });
            else
                menu->addAction(QStringLiteral("Group By This Field"), grid, [grid, column] { grid->GroupBy(column); });
        }
        QAction* box = menu->addAction(QStringLiteral("Group By Box"), grid,
                                       [grid] { grid->SetGroupByBoxVisible(!grid->GroupByBoxVisible()); });
        box->setCheckable(true);
        box->setChecked(grid->GroupByBoxVisible());
        menu->addSeparator();
    }
    QHeaderView* header = grid->View()->header();
    if (options.ColumnHiding) {
        // Counts the visible columns, so that the last one cannot be hidden. With one of three
        // shown, "Remove This Column" and that column's entry in the chooser are disabled, while
        // the two hidden ones can still be brought back.
        int shown = 0;
        for (int c = 0; c < header->count(); ++c)
            shown += header->isSectionHidden(c) ? 0 : 1;
        if (column >= 0)
            menu->addAction(QStringLiteral("Remove This Column"), grid, [header, column] {
                header->setSectionHidden(column, true);
            })->setEnabled(shown > 1 && !header->isSectionHidden(column));
        QMenu* chooser = menu->addMenu(QStringLiteral("Field Chooser"));
        for (int c = 0; c < header->count(); ++c) {
            // The preview column and the grouped columns are not the chooser's to show or hide.
            if (c == grid->PreviewColumn() || grid->GroupColumns().contains(c))
                continue;
            QAction* item = chooser->addAction(grid->ColumnCaption(c));
            item->setCheckable(true);
            item->setChecked(!header->isSectionHidden(c));
            item->setEnabled(header->isSectionHidden(c) || shown > 1);
            // Connected after setChecked, so that setting the initial state does not count as a
            // change.
            connect(item, &QAction::toggled, grid, [grid, header, c](bool on) {
                header->setSectionHidden(c, !on);
                grid->View()->UpdateTreePosition();
            });
        }
        menu->addSeparator();
    }
    if (column >= 0) {
        menu->addAction(QStringLiteral("Best Fit"), grid, [grid, column] {
            grid->View()->resizeColumnToContents(column);
        });
    }
    menu->addAction(QStringLiteral("Best Fit (all columns)"), grid, [grid, header] {
        for (int c = 0; c < header->count(); ++c)
            if (!header->isSectionHidden(c))
                grid->View()->resizeColumnToContents(c);
    });
    if (options.Filtering) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Filter Editor..."), grid, [grid] { grid->ShowFilterBuilder(); });
    }
    return menu;
}

// The menu acts on the grid as a whole, so the row it was opened on makes no difference.
QMenu* TGridPopupMenu::CreateGroupRowMenu(const QModelIndex&, QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("GridGroupRowMenu"));
    TGrid* grid = grid_;
    menu->addAction(QStringLiteral("Full Expand"), grid, [grid] { grid->ExpandAll(); })
        ->setEnabled(grid->CanExpandOrCollapse(true));
    menu->addAction(QStringLiteral("Full Collapse"), grid, [grid] { grid->CollapseAll(); })
        ->setEnabled(grid->CanExpandOrCollapse(false));
    if (grid->Options().Grouping) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Clear Grouping"), grid, [grid] {
            for (int column : grid->GroupColumns())
                grid->Ungroup(column);
        });
    }
    return menu;
}

void TGridPopupMenu::PopupHeader(int column, const QPoint& globalPos)
{
    // With the built-in menus turned off the signal is ignored here, which leaves it to other
    // receivers.
    if (!builtIn_)
        return;
    QMenu* menu = CreateHeaderMenu(column, grid_);
    // popup returns at once, so the menu cannot be deleted here. Without this attribute each one
    // would stay as a child of the grid until the grid goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void TGridPopupMenu::PopupGroupRow(const QModelIndex& index, const QPoint& globalPos)
{
    if (!builtIn_)
        return;
    QMenu* menu = CreateGroupRowMenu(index, grid_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// Finds the grid's object or makes it, so repeated calls do not connect a grid twice. The list
// keeps ownership; the pointer is good until the grid is destroyed or FreeGridPopupMenus runs. A
// null grid gives null.
TGridPopupMenu* GetGridPopupMenu(TGrid* grid)
{
    if (!grid)
        return nullptr;
    std::vector<std::unique_ptr<TGridPopupMenu>>& list = menus();
    for (const auto& menu : list)
        if (menu->Grid() == grid)
            return menu.get();
    // Post routines run as the application object is destroyed, so the objects go then and not
    // with the statics at program exit.
    if (list.empty())
        qAddPostRoutine(FreeGridPopupMenus);
    list.push_back(std::make_unique<TGridPopupMenu>(grid));
    TGridPopupMenu* menu = list.back().get();
    // A grid's menu goes with it, so that no later grid finds it.
    QObject::connect(grid, &QObject::destroyed, [menu] {
        std::vector<std::unique_ptr<TGridPopupMenu>>& all = menus();
        all.erase(std::remove_if(all.begin(), all.end(), [menu](const auto& item) { return item.get() == menu; }),
                  all.end());
    });
    return menu;
}

// Deletes all the objects, which also ends their connections. A later GetGridPopupMenu starts a
// new list.
void FreeGridPopupMenus()
{
    menus().clear();
}

void SetupGridTableView(TGrid* grid, bool allowEditing)
{
    if (!grid)
        return;
    SetupGridTableView(grid->View(), allowEditing);
    GetGridPopupMenu(grid);
}

// Besides the view's settings and the menus, this makes the grid ignore case, which
// SetupGridTableView leaves alone.
void SetupGridView(TGrid* grid)
{
    if (!grid)
        return;
    SetupGridView(grid->View());
    grid->SetCaseInsensitive(true);
    GetGridPopupMenu(grid);
}

bool HasSelectedDataRows(const TGrid& grid)
{
    return grid.HasSelectedDataRows();
}

// Removes the selected records from the source model and returns how many rows it actually lost,
// which can be fewer than were selected if the model refuses some.
int DeleteSelectedGridRecords(TGrid& grid)
{
    QAbstractItemModel* source = grid.SourceModel();
    if (!source)
        return 0;
    std::vector<int> rows = grid.SelectedSourceRows();
    // From the highest row down, since a removal shifts only the rows after it and the numbers
    // still to come stay right. Sorting also puts duplicates side by side, as unique needs.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const int before = source->rowCount();
    // Every BeginBatch needs its EndBatch, so the catch below ends the batch before passing an
    // exception on.
    grid.Rows()->BeginBatch();
    try {
        // Each run of neighbouring rows in one call: the grid's filter model
        // walks all its rows on every removal it hears of.
        for (size_t i = 0; i < rows.size();) {
            size_t j = i + 1;
            // For 7, 6, 5, 2 the first run stops at j = 3 and removes three rows from 5; the
            // second removes row 2 alone.
            while (j < rows.size() && rows[j] == rows[j - 1] - 1)
                ++j;
            const int first = rows[j - 1];
            // The row count is read again for each run, in case the model has become shorter than
            // expected. A run wholly past the end is skipped.
            const int last = std::min(rows[i], source->rowCount() - 1);
            if (first <= last)
                source->removeRows(first, last - first + 1);
            i = j;
        }
    } catch (...) {
        grid.Rows()->EndBatch();
        throw;
    }
    grid.Rows()->EndBatch();
    return before - source->rowCount();
}
