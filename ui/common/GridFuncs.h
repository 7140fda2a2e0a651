#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPoint>

class QMenu;
class TGrid;

// The header and group-row menus of one grid: sorting, grouping, the
// group-by box, the columns shown, best fit and the filter builder, each
// as far as the grid's options allow. The menus are built when they open.
class TGridPopupMenu : public QObject {
    Q_OBJECT

public:
    explicit TGridPopupMenu(TGrid* grid);

    TGrid* Grid() const { return grid_; }
    // Off: neither menu opens.
    void SetBuiltInMenus(bool on) { builtIn_ = on; }
    bool BuiltInMenus() const { return builtIn_; }

    // The menus as they would open now; the caller owns them.
    QMenu* CreateHeaderMenu(int column, QWidget* parent) const;
    QMenu* CreateGroupRowMenu(const QModelIndex& index, QWidget* parent) const;

private:
    void PopupHeader(int column, const QPoint& globalPos);
    void PopupGroupRow(const QModelIndex& index, const QPoint& globalPos);

    TGrid* grid_;
    bool builtIn_ = true;
};

// The grid's menu, made and attached on first use. One list holds the
// menus of all grids; a grid's menu goes with the grid.
TGridPopupMenu* GetGridPopupMenu(TGrid* grid);
// Frees every menu (also done when the application ends).
void FreeGridPopupMenus();

// The standard options of a grid (see SetupGridTableView of a view) and
// its header and group-row menus.
void SetupGridTableView(TGrid* grid, bool allowEditing);
// The same for a read-only list: no editing, whole rows selected, text
// compared without regard to case, no grid lines.
void SetupGridView(TGrid* grid);

// True when a selected row is not a group row.
bool HasSelectedDataRows(const TGrid& grid);
// Deletes the source rows of the selected data rows (group rows are passed
// over), from the last to the first, in one update of the grid; returns
// how many were deleted.
int DeleteSelectedGridRecords(TGrid& grid);
