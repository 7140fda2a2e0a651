#pragma once

#include <QRgb>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace appdata {

// A workbook that cannot be written, a cell outside the sheet, a text too
// long for a cell. The message names the file or the cell.
class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Colours of Excel's standard palette that the program uses.
inline constexpr QRgb PaletteWhite = qRgb(255, 255, 255);
inline constexpr QRgb PaletteLightYellow = qRgb(255, 255, 204);
inline constexpr QRgb PaletteNavy = qRgb(0, 0, 128);

struct TCellStyle {
    bool Bold = false;
    bool AlignLeft = false; // else the format's general alignment
    std::optional<QRgb> FontColor;
    std::optional<QRgb> Background; // a solid fill

    bool operator==(const TCellStyle&) const = default;
    auto operator<=>(const TCellStyle&) const = default;
};

// One sheet held in memory until the workbook is saved, so that its cells
// and column widths can be read back and its caption changed. Columns and
// rows count from 0; column widths are in pixels.
class TWorkbookSheet {
public:
    static constexpr int MaxRows = 1048576;
    static constexpr int MaxColumns = 16384;
    static constexpr int MaxTextLength = 32767;
    // Excel's width for a sheet of Calibri 11.
    static constexpr int StandardColumnWidth = 64;

    explicit TWorkbookSheet(QString caption = QString()) : caption_(std::move(caption)) {}

    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption) { caption_ = caption; }

    // Stored as text, whatever it reads like. Raises WorkbookError for a
    // cell outside the sheet or a text longer than a cell holds.
    void SetText(int column, int row, const QString& text);
    void SetNumber(int column, int row, double value);
    // Style of the cell; its content stays.
    void SetStyle(int column, int row, const TCellStyle& style);

    bool HasCell(int column, int row) const;
    bool IsNumber(int column, int row) const;
    TCellStyle Style(int column, int row) const;
    // As the cell shows it: the text, or the number in general format.
    QString DisplayText(int column, int row) const;

    // One past the last row holding a cell; the first free row.
    int RowCount() const;
    int ColumnCount() const;

    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int pixels);
    // Width of every column not set on its own.
    int DefaultColumnWidth() const { return defaultColumnWidth_; }
    void SetDefaultColumnWidth(int pixels) { defaultColumnWidth_ = pixels; }
    const std::map<int, int>& ColumnWidths() const { return widths_; }

    struct Cell {
        enum class Kind { Blank, Text, Number } kind = Kind::Blank;
        QString text;
        double number = 0;
        TCellStyle style;
    };
    // Keyed by (row, column), so iteration goes row by row.
    const std::map<std::pair<int, int>, Cell>& Cells() const { return cells_; }

private:
    Cell& At(int column, int row);
    const Cell* Find(int column, int row) const;

    QString caption_;
    std::map<std::pair<int, int>, Cell> cells_;
    std::map<int, int> widths_;
    int defaultColumnWidth_ = StandardColumnWidth;
};

// A workbook of sheets, written as an Excel workbook (.xlsx) by SaveToFile.
// It starts with one sheet whose caption is empty.
class TWorkbook {
public:
    TWorkbook();

    int SheetCount() const { return int(sheets_.size()); }
    TWorkbookSheet& Sheet(int index) const { return *sheets_.at(size_t(index)); }
    TWorkbookSheet& ActiveSheet() const { return Sheet(0); }
    TWorkbookSheet& AddSheet(const QString& caption);
    // By caption, in any letter case; null when there is none.
    TWorkbookSheet* FindSheet(const QString& caption) const;

    // Font of every written cell; empty keeps the format's own (Calibri 11).
    void SetDefaultFont(const QString& name, double size);

    // Writes the file, replacing an existing one only when writing
    // succeeded. Sheet captions are made valid and unique for the format
    // (SheetNames). Raises WorkbookError with the file name and the reason.
    void SaveToFile(const QString& fileName) const;

    // The names the sheets are saved under: at most 31 characters, none of
    // []:*?/\, no leading or trailing apostrophe, not empty, and unique in
    // any letter case ("Sheet" + number when empty, " (2)" and so on when taken).
    std::vector<QString> SheetNames() const;

private:
    std::vector<std::unique_ptr<TWorkbookSheet>> sheets_;
    QString fontName_;
    double fontSize_ = 0;
};

} // namespace appdata
