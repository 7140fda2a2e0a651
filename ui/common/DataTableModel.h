#pragma once

#include "data/DataTable.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <memory>
#include <string_view>
#include <vector>

// A flat model over a data::DataTable: one row per visible row of the
// table, in the table's order, and one column per field definition, in
// position order, headed by the field's display label.
//
// A table hands out only its current row, so the model keeps a copy of the
// rows and refreshes it whenever the table reports a change: in browse
// state by walking the rows (with the table's controls disabled and the
// cursor put back), while a row is being edited or inserted by reading that
// row alone, so that nothing posts it behind the editor's back. Edits go
// through the table: move to the row, edit, set the value, post.
//
// Booleans show as check boxes (Qt::CheckStateRole), date-times as
// QDateTime, text is converted from the tables' Windows-1252. The table's
// own event handlers are kept: the model chains behind them and lets go
// when it is freed or bound to another table.
class TDataTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Roles {
        RecIdRole = Qt::UserRole + 1, // the row's stable identifier in the table
        FieldNameRole,                // the column's field name (header data)
    };

    explicit TDataTableModel(QObject* parent = nullptr);
    ~TDataTableModel() override;

    // Binds the model to the table (null: none). Binding the same table
    // again only refreshes.
    void SetTable(data::DataTable* table);
    data::DataTable* Table() const { return table_; }

    // The column of a field, -1 when the table has none of that name.
    int ColumnOf(std::string_view fieldName) const;
    const data::FieldDef* FieldOf(int column) const;
    // The field's Hidden flag: what default grids leave out.
    bool IsHiddenColumn(int column) const;

    // Header text in place of the field's label.
    void SetColumnCaption(int column, const QString& caption);
    // Editing is allowed in columns that are neither read-only fields nor
    // marked here, and nowhere while the whole model is read-only.
    void SetColumnReadOnly(int column, bool readOnly);
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool IsReadOnly() const { return readOnly_; }
    // Whether an edit is posted at once (the default) or left for the
    // table's next post.
    void SetPostOnEdit(bool post) { postOnEdit_ = post; }

    int RecIdOfRow(int row) const;
    int RowOfRecId(int recId) const;
    // The row of the table's current record; -1 when there is none.
    int CurrentRow() const;
    // Puts the table's cursor on the row. A row already current is left
    // alone (moving would post it while it is being edited).
    bool MoveToRow(int row);
    // A field's value in a row as the table holds it.
    data::Value RowValue(int row, int column) const;

    // Reads the table again now.
    void Refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Deletes the rows from the table, the last first; a row the table no
    // longer has is passed over. Errors of the table pass to the caller.
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    // Conversions between table values and what views show and edit.
    static QString ToText(const data::Value& value);
    static QVariant ToVariant(const data::Value& value, data::FieldType type);
    static data::Value FromVariant(const QVariant& value, data::FieldType type);
    static QDateTime ToDateTime(double days);
    static double FromDateTime(const QDateTime& dateTime);

signals:
    // The table's cursor moved (not while the model reads the rows).
    void CurrentChanged();
    // The model took over a change of the table.
    void TableChanged();
    // An edit through the model was refused by the table; the row keeps
    // its previous values.
    void EditFailed(const QString& message);

private:
    struct Row {
        int recId = 0;
        std::vector<data::Value> values;
    };
    struct Hooks;

    void Attach();
    void Detach();
    void OnTableChanged();
    void OnTableScrolled();
    std::vector<Row> ReadRows(bool& complete);
    void Apply(std::vector<Row> rows);
    void ReadFields();

    data::DataTable* table_ = nullptr;
    std::shared_ptr<Hooks> hooks_;
    std::vector<data::FieldDef> fields_;
    std::vector<Row> rows_;
    QHash<int, QString> captions_;
    QHash<int, bool> readOnlyColumns_;
    bool readOnly_ = false;
    bool postOnEdit_ = true;
    bool reading_ = false;
    bool editing_ = false;
};
