#pragma once

#include "ProductRow.h"

#include <QString>
#include <QVariant>

class TDetailGridModel;
class zrProduct13;

// The product the detail grid shows: the record shown and its rows, named
// by ProductRow. It fills the rows of the record's own fields, tells
// whether they differ from the record and writes them into a record to be
// saved. The rows edited through dialogs (category, sizes, values, wires,
// specifications) show texts the editor works out from its own copies.
class TProductModel {
public:
    explicit TProductModel(TDetailGridModel& rows) : rows_(rows) {}

    // The record shown; null when none. The editor owns it.
    zrProduct13* Record() const { return record_; }
    void SetRecord(zrProduct13* record) { record_ = record; }

    QVariant Value(ProductRow row) const;
    QString Text(ProductRow row) const { return Value(row).toString(); }
    // Written by the program: not an edit.
    void SetValue(ProductRow row, const QVariant& value);
    void SetButtonEnabled(ProductRow row, int button, bool enabled);
    QString RowError(ProductRow row) const;
    void SetRowError(ProductRow row, const QString& error);

    // The rows of the record's own fields show the record.
    void ShowFields();
    // Whether a row of the record's own fields differs from the record.
    bool FieldsDiffer() const;
    // The rows the user edits, into the record to be saved. The picture
    // and instructions rows are not among them: their files are.
    void WriteFields(zrProduct13& record) const;

private:
    TDetailGridModel& rows_;
    zrProduct13* record_ = nullptr;
};
