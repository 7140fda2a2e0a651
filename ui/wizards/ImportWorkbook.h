#pragma once

#include "ImportNumberFormat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// A workbook or sheet that cannot be read: not a workbook, damaged, or
// larger than the import takes.
class ImportWorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The number formats of a workbook; index 0 is General.
struct TImportFormats {
    std::vector<TImportNumberFormat> Formats;
    bool Date1904 = false;
};

// One sheet as the import sees it: cell texts by column and row (both from
// 0), as the spreadsheet shows them. Numbers keep their value and format,
// and are drawn when asked for.
class TImportSheet {
public:
    // A sheet of the newest workbooks; a legacy one holds fewer.
    static constexpr int MaxRows = 1048576;
    static constexpr int MaxColumns = 16384;
    // Cells one sheet may hold, which bounds its memory.
    static constexpr qint64 MaxCells = 16'000'000;
    // Characters of the texts a sheet holds beside its shared strings.
    static constexpr qint64 MaxTextCharacters = 128LL * 1024 * 1024;

    explicit TImportSheet(QString name = {});

    const QString& Name() const { return name_; }
    // The data area: from the first column holding a cell to the last one,
    // and rows 0 to the last row holding a cell. All 0 for an empty sheet.
    int FirstColumn() const { return cells_.empty() ? 0 : firstColumn_; }
    int ColumnCount() const { return cells_.empty() ? 0 : lastColumn_ - firstColumn_ + 1; }
    int RowCount() const { return cells_.empty() ? 0 : lastRow_ + 1; }
    // The cell's text; empty for a cell that holds nothing.
    QString CellText(int column, int row) const;
    // The number a cell holds; none for text and empty cells.
    std::optional<double> CellNumber(int column, int row) const;
    int CellCount() const { return int(cells_.size()); }

    // Building, by the readers. Texts and strings shared by many cells are
    // kept once; empty texts are not kept. Each raises ImportWorkbookError
    // outside the sheet limits.
    void SetFormats(std::shared_ptr<const TImportFormats> formats) { formats_ = std::move(formats); }
    void SetSharedStrings(std::shared_ptr<const std::vector<QString>> strings) { shared_ = std::move(strings); }
    void SetCell(int column, int row, const QString& text);
    void SetSharedCell(int column, int row, int sharedIndex);
    void SetNumber(int column, int row, double value, int format = 0);
    // Orders the cells for look-ups; called once all are set.
    void Seal();

private:
    struct Cell {
        quint32 row;
        quint16 column;
        quint16 format; // TextCell, or the number's format
        quint32 value;  // text id, or index into numbers_
    };
    static constexpr quint16 TextCell = 0xFFFF;

    void add(int column, int row, quint16 format, quint32 value);
    const Cell* find(int column, int row) const;
    QString textOf(quint32 id) const;

    QString name_;
    std::vector<Cell> cells_;
    std::vector<QString> texts_;
    std::vector<double> numbers_;
    std::vector<quint32> rowStart_;
    std::shared_ptr<const TImportFormats> formats_;
    std::shared_ptr<const std::vector<QString>> shared_;
    int firstColumn_ = MaxColumns;
    int lastColumn_ = -1;
    int lastRow_ = -1;
    qint64 textCharacters_ = 0;
    bool sorted_ = true;
};

// The workbook the import wizard reads: an Excel file (.xlsx, or a legacy
// .xls read by a helper process), told apart by its content. Files come
// from anywhere, so every size and count is checked before use. An .xlsx
// sheet is read when it is first asked for, so that the limits apply to
// the sheets the user takes, not to every sheet of the file.
class TImportWorkbook {
public:
    // Largest file read.
    static constexpr qint64 MaxFileBytes = 64LL * 1024 * 1024;

    TImportWorkbook();
    ~TImportWorkbook();
    TImportWorkbook(TImportWorkbook&&) noexcept;
    TImportWorkbook& operator=(TImportWorkbook&&) noexcept;

    // Replaces the content with the file's sheets; on error the content is
    // left as it was.
    void LoadFromFile(const QString& fileName);
    // Releases all sheets.
    void Clear();

    int SheetCount() const;
    QStringList SheetNames() const;
    // Shared, so that a preview can keep showing a sheet after the
    // workbook let it go. Null outside 0..SheetCount-1; raises
    // ImportWorkbookError when that sheet cannot be read.
    std::shared_ptr<const TImportSheet> Sheet(int index) const;
    // The sheet the file opens on.
    std::shared_ptr<const TImportSheet> ActiveSheet() const;
    int ActiveSheetIndex() const;

    // Reads .xlsx bytes, public for the tests and the benchmarks.
    static TImportWorkbook FromXlsx(const QByteArray& data);

    // The legacy-workbook reader's program and how long it may take;
    // tests point it elsewhere. An empty path: the one beside the editor.
    static void SetXlsReaderProgram(const QString& path, int seconds = 60);

private:
    struct Content;
    std::unique_ptr<Content> content_;
};
