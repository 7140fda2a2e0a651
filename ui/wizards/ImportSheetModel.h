#pragma once

#include "ImportWorkbook.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

#include <memory>
#include <optional>

// The mapping choices of a sheet column, in the order the drop-down lists
// show them.
const QStringList& ImportMappingChoices();
QString ImportIgnoreChoice();

// A sheet shown in one of the import wizard's grids, from a first row on:
// column 0 the row number as the spreadsheet shows it, column c + 1 sheet
// column c of the data area. With a mapping row, record 0 holds each sheet
// column's mapping choice and is the only editable record.
class TImportSheetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TImportSheetModel(QObject* parent = nullptr);

    // Rebuilds the records; a rebuilt mapping row maps every column to
    // "Ignore". A null sheet leaves the model empty.
    void Fill(std::shared_ptr<const TImportSheet> sheet, bool showRowNumbers, bool withMappingRow, int firstRow);
    void Clear();

    bool ShowRowNumbers() const { return showRowNumbers_; }
    bool HasMappingRow() const { return withMappingRow_; }
    int FirstRow() const { return firstRow_; }
    const TImportSheet* Sheet() const { return sheet_.get(); }
    // Sheet columns shown (the grid has one more, the row numbers).
    int SheetColumnCount() const { return mapping_.size(); }
    // Sheet rows shown as records (the mapping row not counted).
    int DataRecordCount() const;

    // The choice of a sheet column (from 0); empty without a mapping row.
    QString Mapping(int sheetColumn) const;
    // Sets the choice without the one-column-per-choice rule.
    void SetMapping(int sheetColumn, const QString& choice);
    // The trimmed text of a cell (control characters count as blanks).
    QString ReadCellText(int sheetColumn, int row) const;
    // The number a cell holds, whatever its format shows; none for text.
    std::optional<double> ReadCellNumber(int sheetColumn, int row) const;
    // Sheet row of a data record (records counted as the grid counts them).
    int SheetRow(int record) const { return firstRow_ + record - (withMappingRow_ ? 1 : 0); }

    // The grey of cells whose column is ignored, and the row numbers' face.
    void SetColors(const QColor& ignoredText, const QColor& indicatorFace, const QColor& content);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A choice was made in the mapping row (by the user, through setData).
    void MappingChanged(int sheetColumn);

private:
    std::shared_ptr<const TImportSheet> sheet_;
    bool showRowNumbers_ = false;
    bool withMappingRow_ = false;
    int firstRow_ = 0;
    QStringList mapping_;
    QColor ignoredText_;
    QColor indicatorFace_;
    QColor content_;
};

// Text without leading and trailing blanks and control characters.
QString ImportTrimText(const QString& text);
