#pragma once

#include "GridFilter.h"
#include "GridLayout.h"
#include "GridModels.h"
#include "GridView.h"

#include <QHeaderView>
#include <QIcon>
#include <QHash>
#include <QSet>
#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class TGrid;

// What the user may do with a grid's columns. Every option is off until a
// window turns it on, as its design says.
struct TGridOptions {
    // Each column's filter drop-down, the filter bar and the filter builder.
    // Without it a filter the grid holds (set before, or read from a file)
    // is kept but hides no row.
    bool Filtering = false;
    // Grouping by dragging headers into the group-by box, or from the menu.
    bool Grouping = false;
    // Moving columns by their headers.
    bool ColumnMoving = false;
    // Sorting by clicking headers (Shift adds a key, Ctrl removes one).
    bool Sorting = false;
    // Showing and hiding columns from the header menu.
    bool ColumnHiding = false;
};

// The header of a grid: a sort mark on every sort key, the filter button
// of each column (marked while the column is filtered) and headers that can
// be dragged into the group-by box.
class TGridHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit TGridHeader(TGrid* grid);

    // The filter button of a section, in header coordinates.
    QRect FilterButtonRect(int logical) const;

signals:
    void FilterButtonClicked(int logical);
    void SortClicked(int logical, Qt::KeyboardModifiers modifiers);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override;
    QSize sectionSizeFromContents(int logical) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TGrid* grid_;
    int pressed_ = -1;
    QPoint pressPos_;
    bool dragging_ = false;
};

// The box above a grid that its grouping columns are dragged into.
class TGridGroupBox : public QWidget {
    Q_OBJECT

public:
    explicit TGridGroupBox(TGrid* grid);

    static constexpr const char* EmptyText = "Drag a column header here to group by that column";
    // Where each grouping column's button is.
    QRect ItemRect(int position) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int ItemAt(const QPoint& pos) const;
    int DropPosition(const QPoint& pos) const;
    int LevelStep() const;

    TGrid* grid_;
    int pressed_ = -1;
    QPoint pressPos_;
};

// The line under a grid that shows its filter: a button that clears it, a
// check box that switches it off and on, its text and "Customize...".
class TGridFilterBar : public QWidget {
    Q_OBJECT

public:
    explicit TGridFilterBar(TGrid* grid);
    void Update();

    QToolButton* ClearButton() const { return clear_; }
    QCheckBox* ActiveBox() const { return active_; }
    QLabel* TextLabel() const { return text_; }
    QPushButton* CustomizeButton() const { return customize_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TGrid* grid_;
    QToolButton* clear_;
    QCheckBox* active_;
    QLabel* text_;
    QPushButton* customize_;
};

// The one grid of the editor: a record view over a flat table model,
// through a filter model and a sort-and-group model, with a header offering
// each column's filter, a group-by box, a filter bar and the filter
// builder, as far as its options allow. Group rows open and close by their
// arrow, a double click and the keys (Left, Right, +, -, Enter, Space).
// The layout (columns, sorting, grouping, the group-by box) and the filter
// can be saved to files and read back.
class TGrid : public QWidget {
    Q_OBJECT

public:
    struct DistinctValue {
        QVariant value;
        QString text;
        int count = 0;
    };

    explicit TGrid(QWidget* parent = nullptr);
    ~TGrid() override;
    // A grid around a view that a form's design placed: the grid takes the
    // view's place (in its splitter or layout) and shows the view.
    static TGrid* Around(TGridView* view, const QString& name);

    void SetSourceModel(QAbstractItemModel* model);
    QAbstractItemModel* SourceModel() const { return source_; }
    TGridView* View() const { return view_; }
    TGridHeader* Header() const { return header_; }
    TGridFilterModel* FilterModel() const { return filterModel_; }
    TGridGroupModel* Rows() const { return rows_; }
    TGridGroupBox* GroupBox() const { return groupBox_; }
    TGridFilterBar* FilterBar() const { return filterBar_; }

    void SetOptions(const TGridOptions& options);
    const TGridOptions& Options() const { return options_; }
    // Text compared without regard to case when filtering, sorting and
    // grouping (the default).
    void SetCaseInsensitive(bool caseInsensitive);
    void SetGroupByBoxVisible(bool visible);
    bool GroupByBoxVisible() const { return groupByBoxVisible_; }

    // ---- columns
    // Keys name the columns in the layout and filter files; unset, a
    // column's key is its caption.
    void SetColumnKeys(const QStringList& keys);
    QString ColumnKey(int column) const;
    int ColumnOfKey(const QString& key) const;
    QString ColumnCaption(int column) const;
    void SetPreviewColumn(int column);
    int PreviewColumn() const { return view_->PreviewColumn(); }
    void SetFindColumn(int column) { view_->SetFindColumn(column); }
    // The column's first value that is not blank; invalid when none.
    QVariant SampleValue(int column) const;

    // ---- grouping and sorting
    void SetGroupColumns(const QList<int>& columns);
    // The grouping the grid's design gives it, which it shows while it
    // offers no grouping.
    void SetDesignGroupColumns(const QList<int>& columns);
    QList<int> GroupColumns() const { return rows_->GroupColumns(); }
    bool HasGroupingColumn() const { return !rows_->GroupColumns().isEmpty(); }
    // The user's grouping: the column is hidden while it groups.
    void GroupBy(int column, int position = -1);
    void Ungroup(int column);
    void SetSortKeys(const std::vector<TGridSortKey>& keys);
    const std::vector<TGridSortKey>& SortKeys() const { return rows_->SortKeys(); }
    // The sort of a header click: the only key, or (add) one more key; a
    // key already there turns round.
    void SortByColumn(int column, Qt::SortOrder order, bool add);
    void ToggleSort(int column, bool add);
    void ClearSorting(int column = -1);

    // ---- filtering
    const TGridFilter& Filter() const { return filter_; }
    void SetFilter(const TGridFilter& filter);
    void SetColumnFilter(int column, const std::optional<TFilterNode>& node);
    void SetFilterActive(bool active);
    void ClearFilter();
    // The column's values among the records that pass the filter without
    // the column's own part, each once, in order, with how many have it.
    std::vector<DistinctValue> DistinctValues(int column) const;
    // The filter builder as a modal window; with a column, for that
    // column's filter only. It takes the icon of the grid's window, or the
    // one given here. True when the user chose OK.
    bool ShowFilterBuilder(int column = -1);
    void SetFilterDialogIcon(const QIcon& icon) { filterDialogIcon_ = icon; }
    // The column's drop-down.
    void ShowColumnFilterPopup(int column);

    // ---- records (rows of the source model)
    int RecordCount() const;
    int FilteredRecordCount() const;
    bool IsGroupRow(const QModelIndex& index) const { return rows_->IsGroupRow(index); }
    // The source row of a data row of the view; -1 otherwise.
    int SourceRow(const QModelIndex& index) const;
    QModelIndex IndexOfSourceRow(int row, int column = 0) const;
    // The selected data rows, in the order shown.
    std::vector<int> SelectedSourceRows() const;
    bool HasSelectedDataRows() const;
    // The focused data row; -1 for none or a group row.
    int FocusedSourceRow() const { return SourceRow(view_->currentIndex()); }
    // Clears the selection, focuses the record (its groups opened, scrolled
    // into view) and selects it.
    void FocusSourceRow(int row);
    std::vector<int> SourceRowsInOrder() const;

    // ---- commands
    void ExpandAll();
    void CollapseAll();
    // Some group can be opened (expand) or closed (not expand).
    bool CanExpandOrCollapse(bool expand) const;
    // Opens the leading groups and focuses and selects the first record.
    void FocusFirstRecord();
    // Every record, its groups opened.
    void SelectAll();

    // ---- layout and filter files
    TGridLayout Layout() const;
    void ApplyLayout(const TGridLayout& layout);
    // False (and nothing changed) when the file is missing, damaged or not
    // a grid file.
    bool LoadLayoutFile(const QString& path);
    bool SaveLayoutFile(const QString& path) const;
    bool LoadFilterFile(const QString& path);
    bool SaveFilterFile(const QString& path) const;

signals:
    void FilterChanged();
    void GroupingChanged();
    void SortingChanged();
    // The records shown changed: the filter, the grouping or the data.
    void RowsChanged();
    // A filter or a grouping took the focused row away and left no row to
    // focus in its place. The selection model says nothing of a focus that goes with
    // its row.
    void FocusLost();
    void HeaderMenuRequested(int column, const QPoint& globalPos);
    void GroupRowMenuRequested(const QModelIndex& index, const QPoint& globalPos);

private:
    TGrid(QWidget* parent, TGridView* view);
    void ApplyOptions();
    void ApplyFilter();
    // What a filter lets pass in this grid: everything while the grid
    // offers no filtering.
    TFilterEvaluator EvaluatorOf(const TGridFilter& filter) const;
    // Whether the evaluator may be applied: it keeps the focused record,
    // or the view's owner lets that record go (it may ask the user).
    bool MayFilter(const TFilterEvaluator& evaluator);
    // The focused record went into a group the change left closed: the
    // focus goes to the group row it shows under, or (open) the groups
    // open around it.
    void KeepFocusedRecordInSight(bool open);
    // After a change that took the focused row away: the first row shown
    // is focused and selected (the keyboard focus stays where it is), or
    // FocusLost tells that none is.
    void RefocusLostRow();
    // Grouping no longer offered: the user's grouping waits aside, the
    // design's is shown. Offered again: it comes back.
    void SetGroupingAside();
    void BringGroupingBack();
    // Sections narrower than their caption with its buttons are widened.
    void FitCaptions();
    // The column that fills what is left of the grid's width; -1 for none.
    int StretchedColumn() const;
    void UpdateKeys();
    QString CaptionOfKey(const QString& key) const;

    QAbstractItemModel* source_ = nullptr;
    TGridFilterModel* filterModel_;
    TGridGroupModel* rows_;
    TGridView* view_;
    TGridHeader* header_;
    TGridGroupBox* groupBox_;
    TGridFilterBar* filterBar_;
    TGridOptions options_;
    TGridFilter filter_;
    // The grouping at the rows' last relayout: a new one starts closed.
    QList<int> lastGrouping_;
    QList<int> designGroups_;
    std::optional<QList<int>> asideGroups_;
    QStringList keys_;
    bool keysSet_ = false;
    bool groupByBoxVisible_ = false;
    QSet<int> hiddenByGrouping_;
    // The width each hidden column had, which the header keeps but does not tell.
    QHash<int, int> hiddenWidths_;
    QIcon filterDialogIcon_;
};

// The grid's mime type while a header or a group-by button is dragged.
inline constexpr const char* GridColumnMimeType = "application/x-catalogue-grid-column";
inline constexpr const char* GridGroupMimeType = "application/x-catalogue-grid-group";
