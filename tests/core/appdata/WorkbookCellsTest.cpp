/*
 * Writes workbooks through TWorkbook and its cell-writing helpers, then checks what came out. Most
 * tests save into a temporary directory and read the .xlsx back with xlsx::read, so they judge the
 * XML in the file and not the object that wrote it. Others ask the workbook in memory for names,
 * widths, counts or refusals, which needs no file. Cells are addressed as column, then row, both
 * from 0. Widths are in pixels and come from a fake measure passed to the helpers, which keeps
 * them independent of the fonts installed.
 */
#include "WorkbookTestReader.h"

#include "appdata/Workbook.h"
#include "appdata/WorkbookCells.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

using namespace appdata;

namespace {

// Ten pixels a character: widths that a test can work out by hand.
int tenPerCharacter(const QString& text)
{
    // "abc" measures 30, so with the 20 px the helpers add it asks for a column of 50.
    return int(text.size()) * 10;
}

// The returned book is a copy in memory and no longer needs the file. A failed save or an
// unreadable package throws, which ends the calling test as a failure.
xlsx::Book saveAndRead(const TWorkbook& book, const QTemporaryDir& dir, const QString& name = "book.xlsx")
{
    const QString file = dir.filePath(name);
    book.SaveToFile(file);
    return xlsx::read(file);
}

} // namespace

TEST(WorkbookCells, HeaderCellIsBoldWhiteOnNavyAndLeftAligned)
{
    QTemporaryDir dir;
    TWorkbook book;
    WriteHeaderCell(book.ActiveSheet(), 0, 0, "Part Number", tenPerCharacter);

    // Copied by value: the book is a temporary that is gone at the end of this statement, so a
    // reference to its sheet would dangle.
    const xlsx::Sheet sheet = saveAndRead(book, dir).sheets.at(0);
    const xlsx::Cell* cell = sheet.at(0, 0);
    // An ASSERT, not an EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isString());
    EXPECT_EQ(cell->text, "Part Number");
    EXPECT_TRUE(cell->format.bold);
    EXPECT_EQ(cell->format.fontColor, "FFFFFF");
    EXPECT_EQ(cell->format.pattern, "solid");
    // The reader drops the alpha byte, so FF000080 in the file compares as 000080.
    EXPECT_EQ(cell->format.fillColor, "000080");
    EXPECT_EQ(cell->format.horizontal, "left");
}

TEST(WorkbookCells, BodyCellIsYellowOnlyWhenHighlighted)
{
    QTemporaryDir dir;
    TWorkbook book;
    // Column 0, row 1 is cell A2; the flag after the text asks for the highlight.
    WriteCell(book.ActiveSheet(), 0, 1, "A-100", true, tenPerCharacter);
    WriteCell(book.ActiveSheet(), 1, 1, "Amplifier", false, tenPerCharacter);

    const xlsx::Sheet sheet = saveAndRead(book, dir).sheets.at(0);
    const xlsx::Cell* highlighted = sheet.at(0, 1);
    const xlsx::Cell* plain = sheet.at(1, 1);
    ASSERT_TRUE(highlighted && plain);
    EXPECT_EQ(highlighted->format.pattern, "solid");
    EXPECT_EQ(highlighted->format.fillColor, "FFFFCC");
    EXPECT_EQ(highlighted->format.horizontal, "left");
    EXPECT_FALSE(highlighted->format.bold);
    // The reader gives an empty pattern for a cell without a solid or other visible fill, so this
    // says that the plain cell got no background.
    EXPECT_EQ(plain->format.pattern, "");
    EXPECT_EQ(plain->format.horizontal, "left");
    EXPECT_FALSE(plain->format.bold);
}

// Texts that a spreadsheet would take for numbers, dates, amounts or
// Booleans when typed stay exactly the text written.
TEST(WorkbookCells, TextsThatReadAsValuesStayText)
{
    // The padded entry is here because surrounding spaces must survive too; trimming belongs to
    // SetSheetCellText, not to these two helpers.
    const QStringList texts{"00123", "12345", "1E5", "0x1F", "3/4/2009", "$5.00", "TRUE", "False", "=A1+1",
                            "-7", "1,234", "012345678905", "  padded  "};
    QTemporaryDir dir;
    TWorkbook book;
    for (int i = 0; i < texts.size(); ++i) {
        // Text i goes into row i twice, as body cell in column 0 and as header in column 1, so
        // both helpers face the same list.
        WriteCell(book.ActiveSheet(), 0, i, texts[i], false, tenPerCharacter);
        WriteHeaderCell(book.ActiveSheet(), 1, i, texts[i], tenPerCharacter);
    }
    const xlsx::Sheet sheet = saveAndRead(book, dir).sheets.at(0);
    for (int i = 0; i < texts.size(); ++i) {
        for (int column : {0, 1}) {
            SCOPED_TRACE(texts[i].toStdString() + " in column " + std::to_string(column));
            const xlsx::Cell* cell = sheet.at(column, i);
            ASSERT_NE(cell, nullptr);
            // The text comparison alone would not do: 12345 stored as a number reads back with the
            // same characters, and only the cell type tells the two apart.
            EXPECT_TRUE(cell->isString()) << cell->type.toStdString();
            EXPECT_EQ(cell->text, texts[i]);
        }
    }
}

TEST(WorkbookCells, NumberCellIsANumberWithBodyLook)
{
    QTemporaryDir dir;
    TWorkbook book;
    WriteNumberCell(book.ActiveSheet(), 3, 1, 2009, true, tenPerCharacter);
    // Asked of the sheet in memory, before any save; the checks below repeat it on the file.
    EXPECT_EQ(book.ActiveSheet().DisplayText(3, 1), "2009");

    const xlsx::Sheet sheet = saveAndRead(book, dir).sheets.at(0);
    const xlsx::Cell* cell = sheet.at(3, 1);
    ASSERT_NE(cell, nullptr);
    // The reader also reports "n" when the file gives the cell no type attribute, which is how
    // numbers are usually stored.
    EXPECT_EQ(cell->type, "n");
    EXPECT_EQ(cell->text, "2009");
    EXPECT_EQ(cell->format.fillColor, "FFFFCC");
}

// Each step writes one cell into column 0 and gives the width the column
// has afterwards; widths are text width + 20 and never shrink.
TEST(WorkbookCells, ColumnsWidenToTextPlusTwentyAndNeverShrink)
{
    // The steps build on each other: step i writes row i of the same column, so each expected
    // width depends on the steps before it and their order matters.
    struct Step {
        bool header;
        QString text;
        int widthAfter;
    };
    // The fourth text has 18 characters, 180 + 20 = 200. The last two ask for 60 and 20 and must
    // leave the 200 alone.
    const std::vector<Step> steps{
        {false, "abc", 64},              // 50 px fits the standard width
        {true, "Part Number", 130},      // 110 + 20
        {false, "A-1", 130},             // narrower: unchanged
        {false, "Longer part number", 200},
        {true, "Part", 200},
        {false, "", 200},
    };
    QTemporaryDir dir;
    TWorkbook book;
    TWorkbookSheet& sheet = book.ActiveSheet();
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].text.toStdString());
        if (steps[i].header)
            WriteHeaderCell(sheet, 0, int(i), steps[i].text, tenPerCharacter);
        else
            WriteCell(sheet, 0, int(i), steps[i].text, false, tenPerCharacter);
        EXPECT_EQ(sheet.ColumnWidth(0), steps[i].widthAfter);
    }
    WriteCell(sheet, 1, 0, "short", false, tenPerCharacter); // 70 px
    WriteCell(sheet, 2, 0, "tiny", false, tenPerCharacter);  // 60 px: standard

    const xlsx::Sheet read = saveAndRead(book, dir).sheets.at(0);
    EXPECT_EQ(read.pixels(0), 200);
    EXPECT_EQ(read.pixels(1), 70);
    // A column still at the standard width is expected to have no entry of its own in the file,
    // which the reader reports as -1.
    EXPECT_EQ(read.pixels(2), -1);
}

TEST(WorkbookCells, NumberCellsWidenByTheirShownText)
{
    TWorkbook book;
    WriteNumberCell(book.ActiveSheet(), 0, 0, 123456789, false, tenPerCharacter);
    // Nine digits, 90 + 20. Two thousands separators in the shown text would make it 130.
    EXPECT_EQ(book.ActiveSheet().ColumnWidth(0), 110);
}

TEST(WorkbookCells, MeasureUsesABoldFontThatGrowsWithTheText)
{
    // The real measure depends on the fonts of the machine, so apart from the empty text the
    // checks are comparisons and wide bounds: ten characters have to land between 40 and 120 px.
    EXPECT_EQ(MeasureCellText(""), 0);
    EXPECT_GT(MeasureCellText("WWWW"), MeasureCellText("iiii"));
    EXPECT_GT(MeasureCellText("Trim Level"), 40);
    EXPECT_LT(MeasureCellText("Trim Level"), 120);
}

TEST(WorkbookCells, SetSheetCellTextTrimsAndLeavesLookAndWidth)
{
    QTemporaryDir dir;
    TWorkbook book;
    // Forty characters are far more than a standard column shows, so a helper that widened columns
    // would be caught here.
    const QString wide = QString(40, QLatin1Char('x'));
    SetSheetCellText(book.ActiveSheet(), 0, 0, "  00123 \t");
    SetSheetCellText(book.ActiveSheet(), 1, 0, wide);
    EXPECT_EQ(book.ActiveSheet().ColumnWidth(1), TWorkbookSheet::StandardColumnWidth);

    const xlsx::Sheet sheet = saveAndRead(book, dir).sheets.at(0);
    ASSERT_NE(sheet.at(0, 0), nullptr);
    EXPECT_TRUE(sheet.at(0, 0)->isString());
    EXPECT_EQ(sheet.text(0, 0), "00123");
    // Empty alignment and pattern mean that the cell keeps the default look, where WriteCell would
    // have set it to the left.
    EXPECT_EQ(sheet.at(0, 0)->format.horizontal, "");
    EXPECT_EQ(sheet.at(0, 0)->format.pattern, "");
    EXPECT_EQ(sheet.text(1, 0), wide);
    EXPECT_EQ(sheet.pixels(1), -1);
}

TEST(Workbook, SheetNamesAreMadeValidAndUnique)
{
    struct Case {
        QStringList captions;
        QStringList names;
    };
    // Characters not allowed in a sheet name each become a hyphen. Names end at 31 characters, and
    // a suffix counts: the last case cuts its second name to 27 characters to fit the four of "
    // (2)". Uniqueness ignores case, so AMPS collides with Amps. History is reserved by Excel and
    // is treated as taken. An empty caption is named by its position, so the second sheet wants
    // Sheet2, finds it in use and becomes "Sheet2 (2)".
    const std::vector<Case> cases{
        {{""}, {"Sheet1"}},
        {{"Audio/Video: Amps [12V]*?"}, {"Audio-Video- Amps -12V---"}},
        {{"Mobile Electronics - Remote Starters - Two Way"}, {"Mobile Electronics - Remote Sta"}},
        {{"Amps", "AMPS", "amps"}, {"Amps", "AMPS (2)", "amps (3)"}},
        {{"History"}, {"History (2)"}},
        {{"'Quoted'"}, {"Quoted"}},
        {{"Sheet2", ""}, {"Sheet2", "Sheet2 (2)"}},
        {{"Mobile Electronics - Remote Starters", "Mobile Electronics - Remote Starter Kits"},
         {"Mobile Electronics - Remote Sta", "Mobile Electronics - Remote (2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.captions.join('|').toStdString());
        TWorkbook book;
        // A new workbook already has one sheet; the first caption renames it and the loop adds the
        // others from index 1.
        book.ActiveSheet().SetCaption(c.captions[0]);
        for (int i = 1; i < c.captions.size(); ++i)
            book.AddSheet(c.captions[i]);
        const std::vector<QString> names = book.SheetNames();
        EXPECT_EQ(QStringList(names.begin(), names.end()), c.names);
    }
}

TEST(Workbook, SavedSheetsKeepOrderNamesAndUnicodeText)
{
    QTemporaryDir dir;
    TWorkbook book;
    book.ActiveSheet().SetCaption("Audio - Amplifiers");
    book.AddSheet("Größe & Maß");
    // Holds markup characters and a ready-made &amp; entity. Both must be escaped once when
    // written, so that the text read back is the same and not one level decoded.
    book.Sheet(1).SetText(0, 0, QString::fromUtf8("Citroën 5½″ <b>&amp;</b>"));
    // Compares addresses: the lookup ignores case and returns the workbook's own sheet, not a
    // copy.
    EXPECT_EQ(book.FindSheet("audio - AMPLIFIERS"), &book.Sheet(0));
    EXPECT_EQ(book.FindSheet("none"), nullptr);

    const xlsx::Book read = saveAndRead(book, dir);
    ASSERT_EQ(read.sheets.size(), 2u);
    EXPECT_EQ(read.sheets[0].name, "Audio - Amplifiers");
    EXPECT_EQ(read.sheets[1].name, QString::fromUtf8("Größe & Maß"));
    EXPECT_EQ(read.sheets[1].text(0, 0), QString::fromUtf8("Citroën 5½″ <b>&amp;</b>"));
}

// Escapes may share an underscore: in _x0041_x0042_ the middle one closes the first and opens the
// second, and both need escaping. The last case stays as it is because it has too few digits,
// digits that are not hexadecimal, and no closing underscore.
TEST(Workbook, TextsThatReadAsEscapedCharactersAreWrittenEscaped)
{
    // A spreadsheet reads _xHHHH_ as one character; such a text of the
    // catalogue's own has its "_x" written as _x005F_x.
    const struct {
        QString text;
        // The reader does not decode these escapes, so this is the raw form in the file. A
        // spreadsheet turns _x005F_ into an underscore and gets _x0041_ back as plain text.
        QString written;
    } cases[] = {
        {"literal _x0041_ end", "literal _x005F_x0041_ end"},
        {"_x0041_x0042_", "_x005F_x0041_x005F_x0042_"},
        {"lower _x00e9_", "lower _x005F_x00e9_"},
        {"no escape: _x12_ _xZZZZ_ _x0041", "no escape: _x12_ _xZZZZ_ _x0041"},
    };
    QTemporaryDir dir;
    TWorkbook book;
    for (int i = 0; i < int(std::size(cases)); ++i)
        book.ActiveSheet().SetText(0, i, cases[i].text);
    const xlsx::Sheet sheet = saveAndRead(book, dir).sheets.at(0);
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(sheet.text(0, i).toStdString(), cases[i].written.toStdString());
}

TEST(Workbook, DefaultFontAndColumnWidthApplyToTheFile)
{
    QTemporaryDir dir;
    TWorkbook book;
    // Set before any cell is written; the header cell further down must take the font over and add
    // only its bold.
    book.SetDefaultFont("Arial", 10);
    TWorkbookSheet& sheet = book.ActiveSheet();
    sheet.SetDefaultColumnWidth(150);
    sheet.SetText(0, 0, "plain");
    WriteHeaderCell(sheet, 2, 0, "Header", tenPerCharacter); // 80 px: narrower than the default
    // An explicit width may go below the default of 150, whereas the header's 80 px in column 2
    // must not.
    sheet.SetColumnWidth(4, 90);

    const xlsx::Sheet read = saveAndRead(book, dir).sheets.at(0);
    for (int column : {0, 2}) {
        const xlsx::Cell* cell = read.at(column, 0);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->format.fontName, "Arial");
        EXPECT_EQ(cell->format.fontSize, 10);
    }
    EXPECT_TRUE(read.at(2, 0)->format.bold);
    EXPECT_EQ(read.pixels(0), 150);
    EXPECT_EQ(read.pixels(2), 150);
    EXPECT_EQ(read.pixels(3), 150);
    EXPECT_EQ(read.pixels(4), 90);
    // A column far from any cell. The reader knows widths only from column ranges in the file, so
    // this passes only if the default is written as a range that reaches this far.
    EXPECT_EQ(read.pixels(5000), 150);
}

// A column widened for a long text (a 300-character description) is
// saved at the widest width Excel allows, not at a width that wrapped
// round to a narrow or hidden column.
TEST(Workbook, ColumnsWiderThanExcelAllowsAreSavedAtTheWidest)
{
    QTemporaryDir dir;
    TWorkbook book;
    TWorkbookSheet& sheet = book.ActiveSheet();
    // 1790 px is the limit itself: 255 characters of 7 px plus 5 px of padding. It must come
    // through unchanged and the three above it must come down to it.
    const int widths[] = {1790, 1800, 2000, 5400};
    for (int column = 0; column < 4; ++column) {
        sheet.SetText(column, 0, "x");
        sheet.SetColumnWidth(column, widths[column]);
    }
    const xlsx::Sheet read = saveAndRead(book, dir).sheets.at(0);
    for (int column = 0; column < 4; ++column)
        EXPECT_EQ(read.pixels(column), 1790) << widths[column];
}

// Where the user's locale writes a decimal comma, the file still holds the
// notation its format asks for.
TEST(Workbook, NumbersAreWrittenWithAPointWhateverTheLocale)
{
    // Puts the numeric locale back on every way out, including the skip and a failed ASSERT; it
    // belongs to the whole process, and later tests would inherit the comma. The old name is
    // copied into a string because a later setlocale call may overwrite the buffer it returns.
    struct NumericLocale {
        std::string previous = setlocale(LC_NUMERIC, nullptr);
        ~NumericLocale() { setlocale(LC_NUMERIC, previous.c_str()); }
    } restore;
    bool comma = false;
    // Locale names differ between systems. setlocale returns null for one that is not installed
    // and changes nothing; the first that gives a comma stays active for the save below.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8", "de_DE", "fr_FR"})
        if (setlocale(LC_NUMERIC, name) && *localeconv()->decimal_point == ',') {
            comma = true;
            break;
        }
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    QTemporaryDir dir;
    TWorkbook book;
    TWorkbookSheet& sheet = book.ActiveSheet();
    sheet.SetNumber(0, 0, 12.5);
    // 150 px is about 21.43 characters in the file, so the column width is a second number with a
    // fraction, next to the 12.5 in the cell.
    sheet.SetColumnWidth(1, 150);
    const QString file = dir.filePath("book.xlsx");
    book.SaveToFile(file);

    const QByteArray xml = xlsx::Package(file).part("xl/worksheets/sheet1.xml");
    // Matches a number with a comma only when it fills a whole quoted attribute or a whole element
    // text, such as "21,43" or >12,5<. Searching the raw XML covers numbers the reader does not
    // look at.
    const QRegularExpression decimalComma(QStringLiteral("\"-?[0-9]+,[0-9]+\"|>-?[0-9]+,[0-9]+<"));
    EXPECT_FALSE(decimalComma.match(QString::fromUtf8(xml)).hasMatch()) << xml.toStdString();
    const xlsx::Sheet read = xlsx::read(file).sheets.at(0);
    ASSERT_NE(read.at(0, 0), nullptr);
    EXPECT_EQ(read.at(0, 0)->text, "12.5");
    EXPECT_EQ(read.pixels(1), 150);
}

TEST(Workbook, RowCountIsTheFirstFreeRow)
{
    TWorkbook book;
    TWorkbookSheet& sheet = book.ActiveSheet();
    EXPECT_EQ(sheet.RowCount(), 0);
    WriteHeaderCell(sheet, 3, 0, "Universal", tenPerCharacter);
    EXPECT_EQ(sheet.RowCount(), 1);
    WriteCell(sheet, 0, 4, "x", false, tenPerCharacter);
    // Gaps count: row 4 is the last one used, so the result is 5 although rows 1 to 3 are empty.
    EXPECT_EQ(sheet.RowCount(), 5);
    // Column 3 still decides this; the later cell in column 0 does not lower it.
    EXPECT_EQ(sheet.ColumnCount(), 4);
}

TEST(Workbook, CellsOutsideTheSheetOrTooLongAreRefused)
{
    TWorkbook book;
    TWorkbookSheet& sheet = book.ActiveSheet();
    EXPECT_THROW(sheet.SetText(-1, 0, "x"), WorkbookError);
    EXPECT_THROW(sheet.SetText(0, TWorkbookSheet::MaxRows, "x"), WorkbookError);
    EXPECT_THROW(sheet.SetText(TWorkbookSheet::MaxColumns, 0, "x"), WorkbookError);
    // The last valid column and row, one below each limit refused above.
    EXPECT_NO_THROW(sheet.SetText(TWorkbookSheet::MaxColumns - 1, TWorkbookSheet::MaxRows - 1, "corner"));
    // Caught by hand because the message is examined: it has to name the cell as a user sees it,
    // and column 1, row 6 is B7.
    try {
        sheet.SetText(1, 6, QString(TWorkbookSheet::MaxTextLength + 1, QLatin1Char('a')));
        FAIL() << "a text longer than a cell holds was taken";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("B7"), std::string::npos) << e.what();
    }
    // A refused text must not leave an empty cell behind.
    EXPECT_FALSE(sheet.HasCell(1, 6));
}

TEST(Workbook, SavingReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("replace.xlsx");
    {
        // The inner scope closes the file, and so flushes it, before the save replaces it.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a workbook");
    }
    TWorkbook book;
    book.ActiveSheet().SetText(0, 0, "new");
    book.SaveToFile(file);
    EXPECT_EQ(xlsx::read(file).sheets.at(0).text(0, 0), "new");
    // Hidden files are listed as well, so a temporary file left beside the workbook would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"replace.xlsx"});
}

TEST(Workbook, FailedSaveRaisesNamingTheFileAndLeavesNothingBehind)
{
    QTemporaryDir dir;
    TWorkbook book;
    book.ActiveSheet().SetText(0, 0, "x");

    const QString missingFolder = dir.filePath("no such folder/book.xlsx");
    try {
        book.SaveToFile(missingFolder);
        FAIL() << "saved into a missing folder";
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find(missingFolder.toStdString()), std::string::npos) << e.what();
        // The reason, not the writer library's guess at one.
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
        // The permissions wording would send the user the wrong way when the folder simply does
        // not exist.
        EXPECT_EQ(std::string(e.what()).find("permissions"), std::string::npos) << e.what();
    }
    EXPECT_THROW(book.SaveToFile(""), WorkbookError);

    // A name so long that the file written beside it cannot be created:
    // the old file stays.
    const QString longName = dir.filePath(QString(240, QLatin1Char('n')) + ".xlsx");
    {
        QFile old(longName);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    EXPECT_THROW(book.SaveToFile(longName), WorkbookError);
    QFile old(longName);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");
    // Just the old file: neither the failed saves above nor this one may leave anything in the
    // directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
