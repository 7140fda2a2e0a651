#pragma once

#include "common/DataTableModel.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QSet>
#include <QStringList>
#include <QTreeView>

#include <vector>

// The rows of a TDataTableModel as a grid shows them: sorted by a list of
// keys and, with a grouping column, below one group row per distinct value
// of that column. Group rows are the top level then, data rows their
// children; without grouping the data rows are the top level.
class TGroupedRecordsModel : public QAbstractItemModel {
    Q_OBJECT

public:
    struct SortKey {
        int column = -1;
        Qt::SortOrder order = Qt::AscendingOrder;
    };

    explicit TGroupedRecordsModel(QObject* parent = nullptr);

    void SetSource(TDataTableModel* source);
    TDataTableModel* Source() const { return source_; }
    // -1: no grouping.
    void SetGroupColumn(int column);
    int GroupColumn() const { return groupColumn_; }
    void SetSortKeys(std::vector<SortKey> keys);
    const std::vector<SortKey>& SortKeys() const { return sortKeys_; }

    bool IsGroupRow(const QModelIndex& index) const;
    // The row of the flat model behind a data row; -1 for a group row.
    int SourceRow(const QModelIndex& index) const;
    QModelIndex IndexOfSourceRow(int sourceRow, int column = 0) const;
    // The grouping value of a group row, as text.
    QString GroupKey(const QModelIndex& index) const;
    QModelIndex GroupIndex(const QString& key) const;
    int GroupCount() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Group {
        QString key;
        std::vector<int> rows;
    };

    void Rebuild();
    void Build();
    void SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    bool LessThan(int left, int right) const;

    TDataTableModel* source_ = nullptr;
    int groupColumn_ = -1;
    std::vector<SortKey> sortKeys_;
    // Without grouping, one group holds every row.
    std::vector<Group> groups_;
    std::vector<std::pair<int, int>> positions_; // per source row: group, position in it
};

// A grid over one data table: a tree view on a TDataTableModel through a
// TGroupedRecordsModel, configured by field names. Its focused row follows
// the table's cursor and moves it, as a data-aware grid does; selection,
// focus and collapsed groups survive the table's refills. Data rows can
// carry a preview: a field's text on a line of its own under the cells.
class TDataGridView : public QTreeView {
    Q_OBJECT

public:
    explicit TDataGridView(QWidget* parent = nullptr);
    ~TDataGridView() override;

    TDataTableModel& Records() { return records_; }
    const TDataTableModel& Records() const { return records_; }
    TGroupedRecordsModel& Rows() { return rows_; }
    const TGroupedRecordsModel& Rows() const { return rows_; }

    // Binds the grid; the configuration below stays.
    void SetTable(data::DataTable* table);
    data::DataTable* Table() const { return records_.Table(); }

    // ---- configuration, by field name
    // The columns shown, in this order; every other field is hidden.
    void SetVisibleFields(const QStringList& fields);
    void SetCaption(const QString& field, const QString& caption);
    void SetPreviewField(const QString& field);
    void SetGroupField(const QString& field);
    void SetSortFields(const std::vector<std::pair<QString, Qt::SortOrder>>& fields);
    // The only fields that may be edited; none when empty.
    void SetEditableFields(const QStringList& fields);
    // Type-ahead find looks in this field.
    void SetFindField(const QString& field);
    // This column takes the width the others leave; the others keep theirs.
    void SetStretchField(const QString& field);
    // Initial widths in characters.
    void SetColumnWidth(const QString& field, int characters);

    // ---- state
    int RecordCount() const;
    bool HasGroupingColumn() const;
    bool IsGroupRow(const QModelIndex& index) const { return rows_.IsGroupRow(index); }
    // True when a selected row is not a group row.
    bool HasSelectedDataRows() const;
    // The table rows of the selected data rows, in selection order.
    std::vector<int> SelectedRecIds() const;
    // The record of the focused row; 0 for none or a group row.
    int FocusedRecId() const;
    // The record index of the focused data row (its table row); -1 otherwise.
    int FocusedRecordIndex() const;

    // The record indexes of the data rows in the order shown, groups
    // included whether open or not.
    std::vector<int> RecordsInDisplayOrder() const;
    // Where a cell's own content is drawn: its row's upper line when the row
    // carries a preview.
    QRect CellRect(const QModelIndex& index) const;

    // ---- commands
    void SelectAllRecords();
    void ExpandAllGroups();
    void CollapseAllGroups();
    // Clears the selection, focuses the row of the record (its groups
    // expanded, scrolled into view) and selects it.
    void FocusRecord(int recordIndex);

    // Type-ahead: finds a data row whose find field starts with what was typed.
    void keyboardSearch(const QString& search) override;

    // One update: the table holds its notifications back until the last
    // EndUpdate, the grid its painting.
    void BeginUpdate();
    void EndUpdate();

signals:
    // The focused row changed, to a data row, a group row or none.
    void FocusedRecordChanged();
    // The grid took over a change of the table's data.
    void DataChanged();
    // Moving the table's cursor failed (a row being edited was refused).
    void MoveFailed(const QString& message);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    friend class TPreviewDelegate;
    struct Saved {
        QList<int> selected;
        int current = 0;
        QString currentGroup;
        bool groupFocused = false;
        int currentColumn = -1;
    };

    void ApplyColumns();
    void SaveState();
    void RestoreState();
    void TableMoved();
    void SetCurrentSilently(const QModelIndex& index, bool select);
    int ColumnOf(const QString& field) const;
    QString PreviewText(const QModelIndex& index) const;
    int LineHeight() const;
    int PreviewHeight() const;
    void ApplyGroupSpans();

    TDataTableModel records_;
    TGroupedRecordsModel rows_;
    QStringList visibleFields_;
    QHash<QString, QString> captions_;
    QString previewField_;
    QString groupField_;
    std::vector<std::pair<QString, Qt::SortOrder>> sortFields_;
    QStringList editableFields_;
    QString findField_;
    QString stretchField_;
    QHash<QString, int> widths_;
    std::vector<data::DataTable*> disabled_;
    QSet<QString> collapsedGroups_;
    Saved saved_;
    bool syncing_ = false;
    bool restoring_ = false;
    QString search_;
    QElapsedTimer searchTimer_;
};

// HasSelectedDataRows of any view whose group rows have children and data
// rows none.
bool HasSelectedDataRows(const QAbstractItemView& view);
