#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

// A workbook that cannot be read: not a workbook, damaged, or larger than
// the import takes.
class ImportWorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One sheet as the import sees it: cell texts by column and row (both from
// 0), as the spreadsheet would show them.
class TImportSheet {
public:
    // Rows and columns of a sheet the import takes; a legacy workbook
    // holds no more.
    static constexpr int MaxRows = 65536;
    static constexpr int MaxColumns = 256;

    explicit TImportSheet(QString name = {}) : name_(std::move(name)) {}

    const QString& Name() const { return name_; }
    // The data area: from the first column holding a cell to the last one,
    // and rows 0 to the last row holding a cell. All 0 for an empty sheet.
    int FirstColumn() const { return cells_.isEmpty() ? 0 : firstColumn_; }
    int ColumnCount() const { return cells_.isEmpty() ? 0 : lastColumn_ - firstColumn_ + 1; }
    int RowCount() const { return cells_.isEmpty() ? 0 : lastRow_ + 1; }
    // The cell's text; empty for a cell that holds nothing.
    QString CellText(int column, int row) const;

    // Empty texts are not kept. Raises ImportWorkbookError outside the
    // sheet limits.
    void SetCell(int column, int row, const QString& text);
    int CellCount() const { return int(cells_.size()); }

private:
    static quint64 Key(int column, int row) { return quint64(quint32(row)) << 16 | quint32(column); }

    QString name_;
    QHash<quint64, QString> cells_;
    int firstColumn_ = MaxColumns;
    int lastColumn_ = -1;
    int lastRow_ = -1;
};

// The workbook the import wizard reads: an Excel file (.xls, or .xlsx as
// the editor's own exports write them), told apart by its content. Files
// come from anywhere, so every size and count is checked before use.
class TImportWorkbook {
public:
    // Largest file read, and the most cells of all sheets together.
    static constexpr qint64 MaxFileBytes = 64LL * 1024 * 1024;
    static constexpr int MaxCells = 2'000'000;

    // Replaces the content with the file's sheets; on error the content is
    // left as it was.
    void LoadFromFile(const QString& fileName);
    // Releases all sheets.
    void Clear() { sheets_.clear(); }

    int SheetCount() const { return int(sheets_.size()); }
    QStringList SheetNames() const;
    // Shared, so that a preview can keep showing a sheet after the
    // workbook let it go. Null outside 0..SheetCount-1.
    std::shared_ptr<const TImportSheet> Sheet(int index) const;
    // The sheet the file opens on.
    std::shared_ptr<const TImportSheet> ActiveSheet() const;

    // Readers, public for the tests; each raises ImportWorkbookError.
    static std::vector<std::shared_ptr<TImportSheet>> ReadXlsx(const QByteArray& data, int* activeSheet = nullptr);
    static std::vector<std::shared_ptr<TImportSheet>> ReadXls(const QString& fileName);

private:
    std::vector<std::shared_ptr<TImportSheet>> sheets_;
    int activeSheet_ = 0;
};
