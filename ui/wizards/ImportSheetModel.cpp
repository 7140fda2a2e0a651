/*
 * Presents a window of a shared, read-only sheet to a table view by translating grid positions to
 * sheet positions: one extra column on the left for row numbers and, on request, one extra record
 * on top for the mapping choices. Fill swaps in a sheet and sizes the choice list, whose length
 * then serves as the column count. Cell texts are read from the sheet when a view asks, so the
 * choices are the one thing stored per column. User edits arrive through setData, which stores the
 * choice and then raises MappingChanged; SetMapping stores without that signal, so a handler can
 * adjust other columns without being called again.
 */
#include "ImportSheetModel.h"

const QStringList& ImportMappingChoices()
{
    // "Ignore" has to stay first, because ImportIgnoreChoice takes the first entry as the neutral
    // choice.
    static const QStringList choices{
        QStringLiteral("Ignore"),          QStringLiteral("Part Number"),
        QStringLiteral("Description"),     QStringLiteral("Large Description"),
        QStringLiteral("Application Notes"), QStringLiteral("Website Link"),
        QStringLiteral("Universal Flag"),  QStringLiteral("UPC"),
        QStringLiteral("Show in Vehicle Guides"), QStringLiteral("Show in Fit Guides"),
        QStringLiteral("Show on Order Forms"), QStringLiteral("MSRP Price"),
        QStringLiteral("MAP Price"),       QStringLiteral("Store Price"),
        QStringLiteral("Online Price"),    QStringLiteral("Special Price")};
    return choices;
}

QString ImportIgnoreChoice()
{
    return ImportMappingChoices().first();
}

QString ImportTrimText(const QString& text)
{
    // Narrows a half-open range from both ends: "  AB " gives start 2 and end 4, so mid(2, 2)
    // returns "AB". A text of blanks alone lets start reach end and gives an empty string.
    qsizetype start = 0, end = text.size();
    while (start < end && text.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(start, end - start);
}

TImportSheetModel::TImportSheetModel(QObject* parent) : QAbstractTableModel(parent) {}

void TImportSheetModel::Fill(std::shared_ptr<const TImportSheet> sheet, bool showRowNumbers, bool withMappingRow,
                             int firstRow)
{
    // The column count changes along with mapping_, so the whole exchange sits inside one reset.
    beginResetModel();
    sheet_ = std::move(sheet);
    showRowNumbers_ = showRowNumbers;
    withMappingRow_ = withMappingRow;
    firstRow_ = std::max(0, firstRow);
    mapping_.clear();
    const int columns = sheet_ ? sheet_->ColumnCount() : 0;
    // Filled even without a mapping row, with empty strings, since columnCount is derived from the
    // list's size.
    for (int c = 0; c < columns; ++c)
        mapping_ << (withMappingRow_ ? ImportIgnoreChoice() : QString());
    endResetModel();
}

void TImportSheetModel::Clear()
{
    Fill(nullptr, showRowNumbers_, withMappingRow_, 0);
}

int TImportSheetModel::DataRecordCount() const
{
    // A starting row past the sheet's end leaves no records.
    return sheet_ ? std::max(0, sheet_->RowCount() - firstRow_) : 0;
}

QString TImportSheetModel::Mapping(int sheetColumn) const
{
    return withMappingRow_ ? mapping_.value(sheetColumn) : QString();
}

void TImportSheetModel::SetMapping(int sheetColumn, const QString& choice)
{
    // The unchanged case returns early, so setting "Ignore" on a column that has it repaints
    // nothing.
    if (!withMappingRow_ || sheetColumn < 0 || sheetColumn >= mapping_.size() || mapping_[sheetColumn] == choice)
        return;
    mapping_[sheetColumn] = choice;
    // The record's cell and the column's grey both change.
    emit dataChanged(index(0, sheetColumn + 1), index(rowCount() - 1, sheetColumn + 1));
}

std::optional<double> TImportSheetModel::ReadCellNumber(int sheetColumn, int row) const
{
    if (!sheet_)
        return std::nullopt;
    // Callers count columns from the data area's left edge: with FirstColumn() at 2, column 0 here
    // is the sheet's column 2. The row is passed on as it is.
    return sheet_->CellNumber(sheet_->FirstColumn() + sheetColumn, row);
}

QString TImportSheetModel::ReadCellText(int sheetColumn, int row) const
{
    if (!sheet_)
        return {};
    return ImportTrimText(sheet_->CellText(sheet_->FirstColumn() + sheetColumn, row));
}

void TImportSheetModel::SetColors(const QColor& ignoredText, const QColor& indicatorFace, const QColor& content)
{
    ignoredText_ = ignoredText;
    indicatorFace_ = indicatorFace;
    content_ = content;
}

int TImportSheetModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !sheet_)
        return 0;
    // With a mapping row, one record remains even when the starting row lies past the last row.
    return DataRecordCount() + (withMappingRow_ ? 1 : 0);
}

int TImportSheetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1 + int(mapping_.size());
}

QVariant TImportSheetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !sheet_)
        return {};
    const bool mappingRecord = withMappingRow_ && index.row() == 0;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // SheetRow counts from 0, the display from 1: with first row 4 and a mapping row, record 1
        // is sheet row 4 and shows as 5.
        if (column == 0)
            return mappingRecord ? QVariant() : QVariant(SheetRow(index.row()) + 1);
        if (mappingRecord)
            return mapping_.value(column - 1);
        return ReadCellText(column - 1, SheetRow(index.row()));
    case Qt::ForegroundRole:
        if (withMappingRow_ && !mappingRecord && column > 0 && ignoredText_.isValid() &&
            mapping_.value(column - 1).compare(ImportIgnoreChoice(), Qt::CaseInsensitive) == 0)
            return ignoredText_;
        return {};
    case Qt::BackgroundRole:
        if (column == 0 && indicatorFace_.isValid())
            return indicatorFace_;
        if (content_.isValid())
            return content_;
        return {};
    default:
        return {};
    }
}

bool TImportSheetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const int sheetColumn = index.column() - 1;
    QString choice = value.toString();
    // No choice counts as the first one.
    if (choice.isEmpty())
        choice = ImportIgnoreChoice();
    SetMapping(sheetColumn, choice);
    // Raised after the choice is stored, and also when it did not change, so a listener reads the
    // current value through Mapping.
    emit MappingChanged(sheetColumn);
    return true;
}

Qt::ItemFlags TImportSheetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (withMappingRow_ && index.row() == 0 && index.column() > 0)
        flags |= Qt::ItemIsEditable;
    return flags;
}
