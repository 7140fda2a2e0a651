#pragma once

#include "appdata/Workbook.h"

#include <QString>

#include <functional>

namespace appdata {

// Width in pixels of a text as a cell shows it.
using TextWidthFunction = std::function<int(const QString& text)>;

// The measure of header and body cells alike: Arial 10 bold, at the
// 13-pixel height it has on a 96-dpi screen. Needs a Qt GUI application.
int MeasureCellText(const QString& text);

// Header cell: bold white text on navy, left-aligned, as text; the column
// is widened to the text's width + 20 pixels, never narrowed.
void WriteHeaderCell(TWorkbookSheet& sheet, int column, int row, const QString& text,
                     const TextWidthFunction& measure = MeasureCellText);

// Body cell: left-aligned, light yellow when highlighted, else the sheet's
// own background; widened like a header cell. The text is always stored as
// text: part numbers, UPCs and ids keep their leading zeros.
void WriteCell(TWorkbookSheet& sheet, int column, int row, const QString& text, bool highlight,
               const TextWidthFunction& measure = MeasureCellText);

// Body cell holding a number, for values that are quantities (a year);
// looks and widens like WriteCell.
void WriteNumberCell(TWorkbookSheet& sheet, int column, int row, double value, bool highlight,
                     const TextWidthFunction& measure = MeasureCellText);

// The text without surrounding blanks, as text; no style, no widening.
void SetSheetCellText(TWorkbookSheet& sheet, int column, int row, const QString& text);

} // namespace appdata
