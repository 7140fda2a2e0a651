#pragma once

#include "common/DataTableModel.h"
#include "common/Grid.h"

#include <QStringList>

#include <utility>
#include <vector>

// A grid over one data table: the grid component on a TDataTableModel,
// configured by field names (the fields are also the column keys of its
// layout and filter). Its focused row follows the table's cursor and moves
// it, as a data-aware grid does; selection, focus and open groups survive
// the table's refills.
class TDataGridView : public TGrid {
    Q_OBJECT

public:
    explicit TDataGridView(QWidget* parent = nullptr);
    ~TDataGridView() override;

    TDataTableModel& Records() { return records_; }
    const TDataTableModel& Records() const { return records_; }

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
    // The table rows of the selected data rows, in the order shown.
    std::vector<int> SelectedRecIds() const;
    // The record of the focused row; 0 for none or a group row.
    int FocusedRecId() const;
    // The record index of the focused data row (its table row); -1 otherwise.
    int FocusedRecordIndex() const { return FocusedSourceRow(); }
    // The record indexes of the data rows in the order shown, groups
    // included whether open or not.
    std::vector<int> RecordsInDisplayOrder() const { return SourceRowsInOrder(); }
    QRect CellRect(const QModelIndex& index) const { return View()->CellRect(index); }

    // ---- commands
    void SelectAllRecords() { SelectAll(); }
    void ExpandAllGroups() { ExpandAll(); }
    void CollapseAllGroups() { CollapseAll(); }
    // Clears the selection, focuses the row of the record (its groups
    // opened, scrolled into view) and selects it.
    void FocusRecord(int recordIndex) { FocusSourceRow(recordIndex); }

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

private:
    struct Saved {
        QList<int> selected;
        int current = 0;
        QVariantList currentGroup;
        bool groupFocused = false;
        int currentColumn = -1;
    };

    void ApplyColumns();
    void SaveState();
    void RestoreState();
    void TableMoved();
    void CurrentChanged(const QModelIndex& current);
    void SetCurrentSilently(const QModelIndex& index, bool select);
    int ColumnOf(const QString& field) const;

    TDataTableModel records_;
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
    Saved saved_;
    bool syncing_ = false;
    bool restoring_ = false;
};
