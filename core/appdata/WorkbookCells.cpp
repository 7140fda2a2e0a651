/*
 * Fills worksheet cells with a value and, for the styled kinds, a look and a column wide enough to
 * show it. The styled writers store the value, then the style, then call widen, which measures the
 * text the cell now displays. SetSheetCellText skips style and width and only trims.
 */
#include "appdata/WorkbookCells.h"

#include <QFont>
#include <QFontMetrics>

namespace appdata {

namespace {

constexpr int WidthMargin = 20;

void widen(TWorkbookSheet& sheet, int column, int row, const TextWidthFunction& measure)
{
    // The text as read back from the cell, as the cell shows it.
    const int width = measure(sheet.DisplayText(column, row)) + WidthMargin;
    // Grows only, so the column ends up as wide as its widest cell needs: a text of 60 pixels asks
    // for 80, and a column already at 100 stays.
    if (sheet.ColumnWidth(column) < width)
        sheet.SetColumnWidth(column, width);
}

TCellStyle bodyStyle(bool highlight)
{
    TCellStyle style;
    style.AlignLeft = true;
    if (highlight)
        style.Background = PaletteLightYellow;
    return style;
}

} // namespace

int MeasureCellText(const QString& text)
{
    // Built once, on the first call, and reused for later measurements; the GUI application has to
    // exist by then.
    static const QFont font = [] {
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(13);
        f.setBold(true);
        return f;
    }();
    return QFontMetrics(font).horizontalAdvance(text);
}

void WriteHeaderCell(TWorkbookSheet& sheet, int column, int row, const QString& text, const TextWidthFunction& measure)
{
    TCellStyle style;
    style.AlignLeft = true;
    style.Background = PaletteNavy;
    style.Bold = true;
    style.FontColor = PaletteWhite;
    sheet.SetText(column, row, text);
    sheet.SetStyle(column, row, style);
    widen(sheet, column, row, measure);
}

void WriteCell(TWorkbookSheet& sheet, int column, int row, const QString& text, bool highlight,
               const TextWidthFunction& measure)
{
    sheet.SetText(column, row, text);
    sheet.SetStyle(column, row, bodyStyle(highlight));
    widen(sheet, column, row, measure);
}

void WriteNumberCell(TWorkbookSheet& sheet, int column, int row, double value, bool highlight,
                     const TextWidthFunction& measure)
{
    sheet.SetNumber(column, row, value);
    sheet.SetStyle(column, row, bodyStyle(highlight));
    widen(sheet, column, row, measure);
}

void SetSheetCellText(TWorkbookSheet& sheet, int column, int row, const QString& text)
{
    sheet.SetText(column, row, text.trimmed());
}

} // namespace appdata
