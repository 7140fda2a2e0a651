#pragma once

#include <QStringList>

class QAbstractItemView;
class QWidget;

// The same look and grid behaviour for every window of the client.

// True on Windows 6 (Vista) and later, whose user-interface font is
// "Segoe UI"; false on every other system.
bool IsWindowsVista();

// Called first by every form's set-up: on Windows Vista and later, a form
// whose font is not "Segoe UI" yet gets "Segoe UI", one point larger, when
// that font is installed; controls that take their font from the form
// follow. Elsewhere the form keeps the platform's own font.
void SetVistaFonts(QWidget* form);
// The same with the system and the installed font families given.
void SetVistaFonts(QWidget* form, bool isVista, const QStringList& fontFamilies);

// Shown by a grid set up here while it has no rows.
inline constexpr const char* GridNoDataText = "There are no items to show in this view.";

// The standard options of a data grid (a QTableView or a QTreeView):
// - "There are no items to show in this view." while the view has no rows;
// - grid lines between rows only (none between columns);
// - no row header (QTableView);
// - locale-aware sorting when the model is a QSortFilterProxyModel;
// - keyboard (incremental) search, which Qt's views always have;
// - with allowEditing, editing on double click, F2 or a click on the
//   current cell; without it no editing; the view's property
//   "AllowEditing" tells forms whether to offer adding and deleting rows.
// Grouping, relative date filters, group-row styles, row separators and
// preview rows have no counterpart in Qt's views.
void SetupGridTableView(QAbstractItemView* view, bool allowEditing);

// A read-only list: SetupGridTableView without editing, then whole-row
// selection, case-insensitive sorting and filtering (QSortFilterProxyModel;
// Qt cannot sort both locale-aware and without regard to case, and a list
// needs the latter) and no grid lines at all.
void SetupGridView(QAbstractItemView* view);

// A property grid whose first column holds the row captions: that column
// takes half the grid's width (fractions dropped), the last column the
// rest; only the vertical scroll bar shows. Call it once the model is set.
void SetupVerticalGrid(QAbstractItemView* grid);
