// The product import wizard: its workbook reader on files written here
// (good ones with libxlsxwriter, broken ones by hand), and the wizard itself
// importing into the real server's demo catalogue.
#include "dialogs/UiTestSupport.h"
#include "LegacyWorkbook.h"

#include "wizards/ImportSheetModel.h"
#include "wizards/ImportWizard.h"
#include "wizards/ImportWorkbook.h"

#include "appdata/Workbook.h"
#include "common/MainWindowAccess.h"
#include "trees/CategoryList.h"

#include "zrCommon_Intf.h"

#include "remoting/Charset.h"

#include <xlsxwriter.h>
#include <zlib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <map>
#include <string>
#include <vector>

namespace {

using uitest::FakePrompts;

// A sheet to write: cells as texts; "n:12.5" writes a number, "b:1" a
// Boolean, "" nothing.
struct ImportSheetData {
    // Goes into both file formats. importXlsBytes stores its length in one byte and marks it as
    // single-byte characters, so a name for a legacy file must stay within 255 such characters.
    std::string name;
    // Outer index is the sheet row, inner the column, both from 0. Rows may differ in length, and
    // an empty inner vector leaves a blank row that still counts towards the position of the rows
    // after it.
    std::vector<std::vector<std::string>> rows;
};

// The function returns void because the ASSERT macros need that. A failed ASSERT leaves this
// helper and not the calling test, which then goes on with a file that is missing or incomplete.
void writeImportXlsx(const QString& path, const std::vector<ImportSheetData>& sheets)
{
    lxw_workbook* book = workbook_new(path.toLocal8Bit().constData());
    ASSERT_NE(book, nullptr);
    for (const ImportSheetData& data : sheets) {
        lxw_worksheet* sheet = workbook_add_worksheet(book, data.name.c_str());
        for (size_t r = 0; r < data.rows.size(); ++r)
            for (size_t c = 0; c < data.rows[r].size(); ++c) {
                // The prefix decides the cell type: "n:12.5" loses two characters and is written
                // as the number 12.5, "b:1" is true, and "b:" with anything else is false. A text
                // that itself begins with "n:" or "b:" cannot be written this way, and "n:" before
                // something that is no number makes std::stod throw.
                const std::string& cell = data.rows[r][c];
                if (cell.empty())
                    continue;
                if (cell.rfind("n:", 0) == 0)
                    worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), std::stod(cell.substr(2)), nullptr);
                else if (cell.rfind("b:", 0) == 0)
                    worksheet_write_boolean(sheet, lxw_row_t(r), lxw_col_t(c), cell == "b:1", nullptr);
                else
                    worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), cell.c_str(), nullptr);
            }
    }
    // libxlsxwriter puts the file together in workbook_close and frees the book there, so the book
    // and its sheets must not be touched afterwards, and the path holds no usable file before this
    // line.
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

// One part as a zip package holds it: its bytes as they lie in the file,
// and what the directory says of them.
struct ImportZipEntry {
    QString name;
    // The data exactly as stored, so already deflated when method is 8. The packed size in both
    // headers is taken from here, whereas crc and size are written as given, which lets a test
    // declare something that does not fit the bytes.
    QByteArray bytes;
    quint16 method = 0; // 0 stored, 8 deflated
    // Checksum of the inflated data, also for a deflated part. importZip does not check it.
    quint32 crc = 0;
    quint32 size = 0;   // inflated
};

// A zip package of such parts, to hand the reader what no spreadsheet
// program would write.
QByteArray importZip(const std::vector<ImportZipEntry>& entries)
{
    // Two buffers grow side by side: out takes each part's local header, name and bytes, directory
    // takes the matching directory entry. The directory is appended once all parts are in,
    // followed by the end record that tells a reader where it begins.
    QByteArray out, directory;
    // Zip numbers are little-endian: 0x1234 becomes the bytes 34 12. The shift binds tighter than
    // the mask, so v >> 8 & 0xFF is the second byte.
    auto u16 = [](QByteArray& b, quint32 v) { b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    // Low half first, so that 0x04034b50 comes out as 50 4B 03 04, the "PK" signature of a local
    // header.
    auto u32 = [&](QByteArray& b, quint32 v) { u16(b, v & 0xFFFF); u16(b, v >> 16); };
    for (const ImportZipEntry& entry : entries) {
        const QByteArray fileName = entry.name.toUtf8();
        const quint32 packed = quint32(entry.bytes.size());
        // Must be taken before the header is appended, since the directory entry has to point at
        // the first byte of the local header. For the first part it is 0.
        const quint32 offset = quint32(out.size());
        // The local header is 30 bytes before the name: signature, version, flags, method, time
        // and date, then checksum, packed size, inflated size and the lengths of name and extra
        // field. Time and date stay 0. The order and widths are fixed by the format, so a field
        // left out here would shift all that follow.
        u32(out, 0x04034b50); u16(out, 20); u16(out, 0); u16(out, entry.method); u16(out, 0); u16(out, 0);
        u32(out, entry.crc); u32(out, packed); u32(out, entry.size);
        u16(out, quint32(fileName.size())); u16(out, 0);
        out += fileName;
        out += entry.bytes;
        // The directory entry repeats method, checksum and sizes from the local header, with the
        // same values, and adds the offset. It takes 46 bytes before the name; the zeros are
        // flags, time, date, extra field, comment, disk number and attributes.
        u32(directory, 0x02014b50); u16(directory, 20); u16(directory, 20); u16(directory, 0);
        u16(directory, entry.method);
        u16(directory, 0); u16(directory, 0); u32(directory, entry.crc); u32(directory, packed);
        u32(directory, entry.size); u16(directory, quint32(fileName.size())); u16(directory, 0);
        u16(directory, 0); u16(directory, 0); u16(directory, 0); u32(directory, 0); u32(directory, offset);
        directory += fileName;
    }
    // Read before the directory is appended, as the end record needs the position where it starts
    // and not where it ends.
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    // The end record closes the package. Its two entry counts (this disk and in total) are 16 bits
    // wide, which limits this writer to 65,535 parts, and the last zero says that no comment
    // follows.
    u32(out, 0x06054b50); u16(out, 0); u16(out, 0);
    u16(out, quint32(entries.size())); u16(out, quint32(entries.size()));
    u32(out, quint32(directory.size())); u32(out, directoryOffset); u16(out, 0);
    return out;
}

quint32 importCrc(const QByteArray& data)
{
    // The zlib checksum that zip uses, started from 0. Empty data gives 0.
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

ImportZipEntry importStoredPart(const QString& name, const QByteArray& data)
{
    // Stored means that the bytes in the file are the data itself, so packed and inflated size
    // agree and the checksum can be computed straight from it. Tests can also find and change the
    // text of such a part inside the finished package.
    return {name, data, 0, importCrc(data), quint32(data.size())};
}

// A zip package of stored parts.
QByteArray importStoredZip(const std::vector<std::pair<QString, QByteArray>>& parts)
{
    // The parts keep the order in which they are given, both in the data and in the directory.
    std::vector<ImportZipEntry> entries;
    for (const auto& [name, data] : parts)
        entries.push_back(importStoredPart(name, data));
    return importZip(entries);
}

// The smallest workbook around one sheet part.
QByteArray importWorkbookWithSheet(const QByteArray& sheetXml, const QByteArray& sharedStrings = {})
{
    // A reader gets to the sheet in two steps: the sheet entry in workbook.xml carries r:id
    // "rId1", and the relationship with that Id gives the target worksheets/sheet1.xml, relative
    // to xl/. The ids in the two parts must agree. There is no styles part, so numbers in such a
    // workbook carry no format.
    std::vector<std::pair<QString, QByteArray>> parts{
        {"xl/workbook.xml",
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"Only\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", sheetXml}};
    // Added only when given, so that a test can refer to a shared string that the workbook does
    // not have. The relationships part stays the same in either case and names the sheet alone;
    // the shared strings are found by their usual path.
    if (!sharedStrings.isEmpty())
        parts.push_back({"xl/sharedStrings.xml", sharedStrings});
    return importStoredZip(parts);
}

QString writeImportFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    // Opening for writing truncates, so a test may reuse a name and each call replaces the earlier
    // content. The QFile is closed when it goes out of scope, which puts the whole content on disk
    // before the caller uses the returned path.
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(data);
    return path;
}

// A legacy workbook of string cells: the workbook stream (globals with the
// shared strings and one sheet entry per sheet, then the sheets' cells) in
// a compound file of 512-byte sectors, as small as a reader accepts.
QByteArray importXlsBytes(const std::vector<ImportSheetData>& sheets)
{
    auto u16 = [](QByteArray& b, quint32 v) { b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    auto u32 = [&](QByteArray& b, quint32 v) { u16(b, v & 0xFFFF); u16(b, v >> 16); };
    // A workbook stream is a run of records: 16-bit type, 16-bit body length, body. No
    // continuation records are written, so each body, the shared strings included, has to be small
    // enough for one record.
    auto record = [&](QByteArray& b, quint32 type, const QByteArray& body) {
        u16(b, type);
        u16(b, quint32(body.size()));
        b += body;
    };
    // Opens a substream: 0x0005 is used for the globals and 0x0010 for a sheet. 0x0600 marks the
    // BIFF8 layout, which the string encodings below rely on.
    auto bof = [&](quint32 kind) {
        QByteArray body;
        u16(body, 0x0600); u16(body, kind); u16(body, 0x0DBB); u16(body, 0x07CC); u32(body, 0); u32(body, 0x0206);
        return body;
    };
    // Each distinct text once, in order of first appearance. A cell stores only its index in this
    // list, so the list must be complete before the first cell record is written and must keep its
    // order.
    QStringList strings;
    QByteArray sst;
    int total = 0;
    for (const auto& sheet : sheets)
        for (const auto& row : sheet.rows)
            for (const auto& cell : row)
                if (!cell.empty()) {
                    // Counts every cell that holds text, repeats included, while the list holds
                    // distinct texts. A table with "a", "b", "a" gives total 3 and two strings;
                    // the shared string record starts with these two numbers in this order.
                    ++total;
                    if (!strings.contains(QString::fromStdString(cell)))
                        strings << QString::fromStdString(cell);
                }
    u32(sst, quint32(total));
    u32(sst, quint32(strings.size()));
    for (const QString& text : strings) {
        // One byte per character, announced by the zero flag byte after the length. The texts
        // passed in therefore have to be Latin-1; toLatin1 would replace other characters, and the
        // cell would read back differently.
        const QByteArray latin = text.toLatin1();
        u16(sst, quint32(latin.size()));
        sst.append('\0');
        sst += latin;
    }
    QByteArray globals;
    record(globals, 0x0809, bof(0x0005));
    record(globals, 0x0042, QByteArray::fromHex("E404")); // code page 1252
    // Where each sheet entry keeps the position of its sheet, counted from the start of the
    // stream. The positions are known only when the sheets are written, after the globals.
    std::vector<qsizetype> offsets;
    for (const auto& sheet : sheets) {
        QByteArray body;
        u32(body, 0); // patched below
        // Two zero bytes for visibility and sheet type (a visible worksheet), the name's length,
        // and a zero flag for single-byte characters.
        body.append('\0').append('\0').append(char(sheet.name.size())).append('\0');
        body += QByteArray::fromStdString(sheet.name);
        // The 4 skips the record header (type and length) that record() is about to write, so this
        // is the first byte of the body, where the placeholder lies. It has to be computed before
        // the record is appended.
        offsets.push_back(globals.size() + 4);
        record(globals, 0x0085, body);
    }
    record(globals, 0x00FC, sst);
    record(globals, 0x000A, {});
    QByteArray stream = globals;
    for (size_t i = 0; i < sheets.size(); ++i) {
        // The sheet begins where the stream ends now. The loop writes that position over the
        // placeholder, lowest byte first: 0x0123 becomes 23 01 00 00. This works in the copy of
        // the globals because they stand at the start of the stream, so the saved offsets still
        // hold.
        const quint32 at = quint32(stream.size());
        for (int k = 0; k < 4; ++k)
            stream[offsets[i] + k] = char(at >> (8 * k) & 0xFF);
        QByteArray part;
        record(part, 0x0809, bof(0x0010));
        // The dimensions record gives the used area as first row, row after the last, first column
        // and column after the last. With rows of 2, 1 and 3 cells this is 0, 3, 0, 3; the widest
        // row decides the columns.
        quint32 rows = quint32(sheets[i].rows.size()), columns = 0;
        for (const auto& row : sheets[i].rows)
            columns = std::max(columns, quint32(row.size()));
        QByteArray dimensions;
        u32(dimensions, 0); u32(dimensions, rows); u16(dimensions, 0); u16(dimensions, columns); u16(dimensions, 0);
        record(part, 0x0200, dimensions);
        for (quint32 r = 0; r < rows; ++r)
            for (quint32 c = 0; c < sheets[i].rows[r].size(); ++c) {
                const std::string& cell = sheets[i].rows[r][c];
                // An empty text gets no record at all. It was left out of the string list too, so
                // looking it up there would give -1.
                if (cell.empty())
                    continue;
                QByteArray body;
                // Row, column and format index, each 16 bits, followed by the string's index. The
                // lookup succeeds for each text that gets here, as the list was filled from the
                // same cells.
                u16(body, r); u16(body, c); u16(body, 0x0F);
                u32(body, quint32(strings.indexOf(QString::fromStdString(cell))));
                record(part, 0x00FD, body);
            }
        record(part, 0x000A, {});
        stream += part;
    }
    const quint32 streamSize = quint32(stream.size());
    // Streams under 4096 bytes would live in the mini stream.
    QByteArray padded = stream;
    // The data must fill whole sectors: 5,000 bytes round up to 5,120, which is 10 sectors, and a
    // shorter stream is extended to 4,096 bytes, which is 8. The added bytes are zeros.
    padded.resize(std::max<qsizetype>(4096, (stream.size() + 511) / 512 * 512), '\0');
    const quint32 streamSectors = quint32(padded.size() / 512);

    // The compound file header fills exactly 512 bytes: 76 bytes of fields and 109 sector numbers
    // of 4 bytes each. Sector 0 follows right after it, so sector n lies at (n + 1) * 512.
    QByteArray header;
    header += QByteArray::fromHex("D0CF11E0A1B11AE1");
    header += QByteArray(16, '\0');
    // Minor and major version, the byte order mark, then the sector sizes as powers of two: 9
    // gives 512 bytes, 6 gives mini sectors of 64.
    u16(header, 0x003E); u16(header, 0x0003); u16(header, 0xFFFE); u16(header, 9); u16(header, 6);
    header += QByteArray(6, '\0');
    // One FAT sector, the directory at sector 1, and 4,096 as the size below which a stream
    // belongs in the mini stream. The following line says that there is neither a mini FAT nor a
    // further list of FAT sectors.
    u32(header, 0); u32(header, 1); u32(header, 1); u32(header, 0); u32(header, 4096);
    u32(header, 0xFFFFFFFE); u32(header, 0); u32(header, 0xFFFFFFFE); u32(header, 0);
    u32(header, 0); // the FAT is sector 0
    // The header has 109 places for FAT sector numbers. The first is taken, and the other 108 are
    // marked unused, which also brings the header to its full size.
    for (int i = 1; i < 109; ++i)
        u32(header, 0xFFFFFFFF);

    // One 4-byte entry per sector, telling which sector comes next. A single FAT sector holds 128
    // entries; two go to the FAT itself and the directory, so the stream can have at most 126
    // sectors (64,512 bytes). A longer one would lose the end of its chain in the resize below.
    QByteArray fat;
    u32(fat, 0xFFFFFFFD); // sector 0: the FAT
    u32(fat, 0xFFFFFFFE); // sector 1: the directory
    // The stream occupies sectors 2 onwards without gaps. With 8 sectors the entries read 3, 4, 5,
    // 6, 7, 8, 9 and then the end mark: sector 2 points to 3, and sector 9 ends the chain.
    for (quint32 s = 0; s < streamSectors; ++s)
        u32(fat, s + 1 < streamSectors ? 2 + s + 1 : 0xFFFFFFFE);
    // Filling with FF bytes makes each remaining entry 0xFFFFFFFF, the mark of a free sector.
    fat.resize(512, '\xFF');

    // A directory entry has exactly 128 bytes, four to a sector: 64 for the name, its length, type
    // and colour, three links to other entries, 36 bytes left at zero, then start sector and size.
    // The length is in bytes and counts the closing zero, so "Workbook" gives 18. Names can have
    // up to 31 characters.
    auto entry = [&](const QString& name, int type, quint32 child, quint32 start, quint32 size) {
        QByteArray e;
        for (QChar ch : name)
            u16(e, ch.unicode());
        e.resize(64, '\0');
        u16(e, quint32((name.size() + 1) * 2));
        e.append(char(type)).append(char(1));
        u32(e, 0xFFFFFFFF); u32(e, 0xFFFFFFFF); u32(e, child);
        e += QByteArray(16 + 4 + 16, '\0');
        u32(e, start); u32(e, size); u32(e, 0);
        return e;
    };
    // The root's child link 1 is the index of the "Workbook" entry, right behind it. The stream
    // starts at sector 2, which must agree with the chain in the FAT.
    QByteArray directory = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0) + entry("Workbook", 2, 0xFFFFFFFF, 2, streamSize);
    // Two entries make 256 bytes, so two unused ones are added to fill the sector.
    while (directory.size() < 512)
        directory += entry("", 0, 0xFFFFFFFF, 0, 0);
    // The order gives the sector numbers used above: the FAT becomes sector 0, the directory 1 and
    // the stream 2 onwards.
    return header + fat + directory + padded;
}

// Sets Qt's default locale for the length of a test. The destructor goes back to US English, not
// to the locale that was set before, so two of them in one scope still end in US English whatever
// the inner one chose.
class ImportLocale {
public:
    explicit ImportLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ImportLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

} // namespace

// ---- the workbook reader

TEST(ImportWorkbook, ReadsSheetsCellsAndNumbersAsTheSpreadsheetShowsThem)
{
    ImportLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    writeImportXlsx(path, {{"Products", {{"Part", "Price", "Flag"}, {"  NW-1\t", "n:12.5", "b:1"}, {}, {"n:12345", "n:1234567", "b:0"}}},
                           {"Second sheet", {{"", "", "x"}}}});
    // Sheets count from 0. CellText takes the column first and then the row, both from 0, so
    // CellText(0, 3) is the first cell of the fourth row. The empty third row counts in RowCount.
    TImportWorkbook book;
    book.LoadFromFile(path);
    ASSERT_EQ(book.SheetNames(), QStringList({"Products", "Second sheet"}));
    const auto first = book.Sheet(0);
    EXPECT_EQ(first->RowCount(), 4);
    EXPECT_EQ(first->ColumnCount(), 3);
    EXPECT_EQ(first->CellText(0, 1), "  NW-1\t"); // trimming is the wizard's
    EXPECT_EQ(first->CellText(1, 1), "12.5");
    EXPECT_EQ(first->CellText(2, 1), "TRUE");
    EXPECT_EQ(first->CellText(0, 3), "12345"); // no thousands separators in identifiers
    EXPECT_EQ(first->CellText(1, 3), "1234567");
    EXPECT_EQ(first->CellText(2, 3), "FALSE");
    EXPECT_EQ(first->CellText(0, 2), "");
    // The data area starts at the first column holding a cell.
    const auto second = book.Sheet(1);
    // Column numbers stay those of the sheet, so the lone "x" in column C gives FirstColumn 2 and
    // a ColumnCount of 1, counted from there.
    EXPECT_EQ(second->FirstColumn(), 2);
    EXPECT_EQ(second->ColumnCount(), 1);
    // An index past the last sheet gives null and does not throw, unlike a sheet that is present
    // but damaged.
    EXPECT_EQ(book.Sheet(2), nullptr);

    // A number reads in the user's notation, so that prices convert back.
    ImportLocale german(QLocale(QLocale::German, QLocale::Germany));
    // A second workbook, so that loading and reading the cell both happen under the German locale.
    TImportWorkbook again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.Sheet(0)->CellText(1, 1), "12,5");
}

TEST(ImportWorkbook, ReadsInlineAndRichStringsAndCellsWithoutReferences)
{
    // The second string consists of two formatted runs, "ri" and "ch", which have to be joined.
    // The rPh part is a pronunciation hint and not text, so its "x" must not show up: the expected
    // result is "rich".
    const QByteArray shared = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                              "<si><t>plain</t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>x</t></rPh></si></sst>";
    // Cells without a reference follow one another from column A, and the first row without a
    // number is row 1. The second row skips to row 5, and B5 becomes column 1, row 4. Its formula
    // is not evaluated; the stored value "formula" is what reads.
    const QByteArray sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                             "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"inlineStr\"><is><t>in</t></is></c></row>"
                             "<row r=\"5\"><c r=\"B5\" t=\"str\"><f>A1</f><v>formula</v></c></row>"
                             "</sheetData></worksheet>";
    QTemporaryDir dir;
    TImportWorkbook book;
    book.LoadFromFile(writeImportFile(dir, "rich.xlsx", importWorkbookWithSheet(sheet, shared)));
    const auto only = book.ActiveSheet();
    EXPECT_EQ(only->Name(), "Only");
    EXPECT_EQ(only->CellText(0, 0), "plain");
    EXPECT_EQ(only->CellText(1, 0), "rich");
    EXPECT_EQ(only->CellText(2, 0), "in");
    EXPECT_EQ(only->CellText(1, 4), "formula");
    // The three missing rows in between count: the last row with a cell is number 5.
    EXPECT_EQ(only->RowCount(), 5);
}

TEST(ImportWorkbook, ReadsEscapedCharactersAsTheSpreadsheetShowsThem)
{
    // What XML cannot hold is written _xHHHH_, in shared, inline and
    // formula strings alike; a "_x" of the text itself is written _x005F_x.
    const struct {
        // The text as it stands in the XML. It goes in unescaped, so a case must not contain
        // characters that XML reserves.
        const char* written;
        // What CellText must return. The cases cover an escaped carriage return before a plain
        // line feed, control characters, an escaped underscore that protects a literal "_x0041_",
        // lower-case hex digits, and near misses (too few digits, a bad digit, a sign, no closing
        // underscore) that must stay as written.
        QString shown;
    } cases[] = {
        {"Line one_x000D_\nLine two", "Line one\r\nLine two"},
        {"Tab_x0009_stop_x0007_", "Tab\tstop\a"},
        {"literal _x005F_x0041_", "literal _x0041_"},
        {"lower case _x00e9_ and _X0041_", QString::fromUtf8("lower case \xC3\xA9 and _X0041_")},
        {"no escapes: _x12_ _x00G1_ _x+041_ _x0041", "no escapes: _x12_ _x00G1_ _x+041_ _x0041"},
    };
    // Each case becomes one row with the same text in three columns: as a shared string, as an
    // inline string and as the stored value of a formula. Row number, string index and position in
    // the cases array are the same number.
    QByteArray shared = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    QByteArray sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    int index = 0;
    for (const auto& c : cases) {
        shared += QByteArray("<si><t>") + c.written + "</t></si>";
        sheet += "<row><c t=\"s\"><v>" + QByteArray::number(index++) + "</v></c><c t=\"inlineStr\"><is><t>" + c.written +
                 "</t></is></c><c t=\"str\"><f>A1</f><v>" + c.written + "</v></c></row>";
    }
    shared += "</sst>";
    sheet += "</sheetData></worksheet>";
    QTemporaryDir dir;
    TImportWorkbook book;
    book.LoadFromFile(writeImportFile(dir, "escaped.xlsx", importWorkbookWithSheet(sheet, shared)));
    const auto only = book.ActiveSheet();
    int row = 0;
    // Walks the cases in the order in which the rows were written, so row needs no lookup.
    for (const auto& c : cases) {
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(only->CellText(column, row), c.shown) << c.written << " in column " << column;
        ++row;
    }

    // What the editor's own export writes comes back as it was.
    const QString texts[] = {"Line one\r\nLine two", "literal _x0041_ and _x0041_x0042_", "Bell\a"};
    // The second text holds something that looks like an escape already. It survives only when the
    // export escapes its underscore and the import undoes exactly that one step; two rounds of
    // decoding would turn "_x0041_" into "A".
    appdata::TWorkbook exported;
    for (int i = 0; i < int(std::size(texts)); ++i)
        exported.ActiveSheet().SetText(0, i, texts[i]);
    const QString exportedFile = dir.filePath("exported.xlsx");
    exported.SaveToFile(exportedFile);
    TImportWorkbook again;
    again.LoadFromFile(exportedFile);
    for (int i = 0; i < int(std::size(texts)); ++i)
        EXPECT_EQ(again.ActiveSheet()->CellText(0, i), texts[i]);
}

TEST(ImportWorkbook, RefusesWhatIsNotAReadableWorkbookAndKeepsWhatItHad)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.xlsx");
    writeImportXlsx(good, {{"Sheet1", {{"a"}}}});
    // The bytes of a real workbook are the raw material for the cut and the scrambled case below.
    QFile goodFile(good);
    goodFile.open(QIODevice::ReadOnly);
    const QByteArray goodBytes = goodFile.readAll();
    // The XOR changes each byte from position 200 up to the middle. The start of the file and the
    // directory at its end stay as they are, so the package still opens, and the damage shows in
    // the deflated data.
    QByteArray corrupted = goodBytes;
    for (qsizetype i = 200; i < corrupted.size() / 2; ++i)
        corrupted[i] = char(corrupted[i] ^ 0x5A);
    // The eight bytes with which a compound file begins, followed by filler that is no valid
    // header, so that the file looks like a legacy workbook and fails further on.
    QByteArray xls = QByteArray::fromHex("D0CF11E0A1B11AE1");
    xls += QByteArray(600, '\x07');
    const QByteArray sheetStart = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // Well-formed still, but not the bytes the package declares.
    QByteArray checksumBroken =
        importWorkbookWithSheet(sheetStart + "<row><c><v>1</v></c></row></sheetData></worksheet>");
    // Works on the finished package because its parts are stored, not deflated. The replacement
    // has the same length, so sizes and offsets still hold, and only the checksum tells that the
    // sheet was changed.
    checksumBroken.replace("<v>1</v>", "<v>2</v>");

    // Row 1,048,577 in "A1048577" is one past the last row of a sheet, and the reference "12" has
    // a row but no column letters. In the entity case the document is well formed, and it is the
    // declaration itself that must be refused.
    const struct {
        const char* why;
        QByteArray bytes;
    } cases[] = {
        {"empty file", {}},
        {"text file", "Part,Description\nNW-1,Speaker\n"},
        {"zip cut in half", goodBytes.left(goodBytes.size() / 2)},
        {"deflated parts scrambled", corrupted},
        {"zip without a workbook part", importStoredZip({{"hello.txt", "hi"}})},
        {"malformed XML", importWorkbookWithSheet(sheetStart + "<row><c><v>1</v></row>")},
        {"entity declarations", importWorkbookWithSheet("<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + sheetStart +
                                                        "<row><c t=\"inlineStr\"><is><t>&a;</t></is></c></row>"
                                                        "</sheetData></worksheet>")},
        {"shared string that does not exist", importWorkbookWithSheet(sheetStart + "<row><c t=\"s\"><v>7</v></c></row>"
                                                                                   "</sheetData></worksheet>")},
        {"cell beyond the sheet limits", importWorkbookWithSheet(sheetStart + "<row><c r=\"A1048577\"><v>1</v></c>"
                                                                              "</row></sheetData></worksheet>")},
        {"bad cell reference", importWorkbookWithSheet(sheetStart + "<row><c r=\"12\"><v>1</v></c></row>"
                                                                    "</sheetData></worksheet>")},
        {"part that does not match its checksum", checksumBroken},
        {"legacy workbook that is damaged", xls},
    };
    for (const auto& c : cases) {
        TImportWorkbook book;
        // Each round starts from a workbook that is already loaded, so that a refused file can be
        // seen to leave it in place.
        book.LoadFromFile(good);
        // One name for all cases, whatever the bytes are. writeImportFile overwrites it each time.
        const QString path = writeImportFile(dir, "case.xls", c.bytes);
        // A damaged sheet is found when it is read, which the wizard does
        // before it takes the workbook.
        bool loaded = false;
        // The exception may come from either call. The flag tells which one: it is set only when
        // LoadFromFile has returned, so the checks below can tell a refused file from a refused
        // sheet.
        EXPECT_THROW(
            {
                book.LoadFromFile(path);
                loaded = true;
                book.Sheet(0);
            },
            ImportWorkbookError)
            << c.why;
        // The new workbook was taken and only its sheet refused, so the good one is rightly gone
        // and there is nothing more to compare.
        if (loaded)
            continue;
        ASSERT_EQ(book.SheetCount(), 1) << c.why;
        EXPECT_EQ(book.Sheet(0)->CellText(0, 0), "a") << c.why;
    }
    TImportWorkbook book;
    EXPECT_THROW(book.LoadFromFile(dir.filePath("missing.xls")), ImportWorkbookError);
}

TEST(ImportWorkbook, RefusesAPartThatInflatesPastItsLimit)
{
    // Shared strings of blanks, past the 256 MiB that a part other than a
    // sheet may inflate to, deflated into a file of about a megabyte.
    const QByteArray head = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    // One mebibyte of spaces. Written 257 times it comes to 257 MiB, one more than the limit, and
    // blanks deflate to almost nothing.
    const QByteArray blanks(1 << 20, ' ');
    QByteArray packed;
    quint32 crc = 0;
    quint64 size = 0;
    z_stream z{};
    // The negative window size asks zlib for a raw deflate stream without its own header and
    // checksum, which is what a zip entry with method 8 holds.
    ASSERT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // Checksum and size run over the data before deflating, as the package has to declare them.
    // The inner loop repeats while the output buffer comes back full, because zlib may then hold
    // more output; stopping early would lose bytes.
    const auto add = [&](const QByteArray& data, int flush) {
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        size += quint64(data.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        z.avail_in = uInt(data.size());
        char out[65536];
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            packed.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    };
    add(head, Z_NO_FLUSH);
    for (int i = 0; i < 257; ++i)
        add(blanks, Z_NO_FLUSH);
    // Z_FINISH writes out what zlib still holds and closes the stream, so it belongs to the last
    // piece only.
    add("</sst>", Z_FINISH);
    deflateEnd(&z);
    ASSERT_LT(packed.size(), 2 << 20);

    const QByteArray sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                             "<sheetData/></worksheet>";
    // The same package each time except for the inflated size declared for the shared strings. The
    // packed bytes and their checksum are right in both cases.
    const auto package = [&](quint32 declaredSize) {
        return importZip(
            {importStoredPart("xl/workbook.xml",
                              "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                              "<sheet name=\"Only\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"),
             importStoredPart("xl/_rels/workbook.xml.rels",
                              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                              "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
             importStoredPart("xl/worksheets/sheet1.xml", sheet),
             {"xl/sharedStrings.xml", packed, 8, crc, declaredSize}});
    };

    QTemporaryDir dir;
    const struct {
        const char* why;
        // The first case declares the true size, which can be refused from the number alone. The
        // second declares 4,096 bytes, so the reader has to notice the excess while inflating.
        quint32 declaredSize;
        const char* message; // null: refused as damaged or too large
    } cases[] = {
        {"declaring its size", quint32(size), "The workbook is too large to import."},
        {"declaring a small size", 4096, nullptr},
    };
    for (const auto& c : cases) {
        TImportWorkbook book;
        // A try block instead of EXPECT_THROW, because the message has to be compared too.
        // Reaching ADD_FAILURE means that the load went through.
        try {
            book.LoadFromFile(writeImportFile(dir, "bomb.xlsx", package(c.declaredSize)));
            ADD_FAILURE() << c.why << ": read";
        } catch (const ImportWorkbookError& error) {
            if (c.message) {
                EXPECT_STREQ(error.what(), c.message) << c.why;
            }
        }
        // The workbook was empty before the load and must still be empty after it.
        EXPECT_EQ(book.SheetCount(), 0) << c.why;
    }
}

TEST(ImportWorkbook, ReadsLegacyWorkbooks)
{
    QTemporaryDir dir;
    // The last row of "Parts" begins with an empty text, for which importXlsBytes writes no cell.
    // It must read as "" without moving "Amp only" out of column 1.
    const QString path = writeImportFile(
        dir, "legacy.xls",
        importXlsBytes({{"Parts", {{"Part", "Description"}, {"NW-1", "Speaker"}, {"", "Amp only"}}}, {"Notes", {{"n"}}}}));
    TImportWorkbook book;
    book.LoadFromFile(path);
    ASSERT_EQ(book.SheetNames(), QStringList({"Parts", "Notes"}));
    const auto parts = book.Sheet(0);
    EXPECT_EQ(parts->RowCount(), 3);
    EXPECT_EQ(parts->ColumnCount(), 2);
    EXPECT_EQ(parts->CellText(0, 1), "NW-1");
    EXPECT_EQ(parts->CellText(1, 2), "Amp only");
    EXPECT_EQ(parts->CellText(0, 2), "");
    EXPECT_EQ(book.Sheet(1)->CellText(0, 0), "n");
}

TEST(ImportWorkbook, TrimsBlanksAndControlCharactersOnly)
{
    // Spaces, tabs, line ends and control characters go at both ends, and the space inside stays.
    // The next check shows that a no-break space is text and is kept.
    EXPECT_EQ(ImportTrimText(" \t\r\n NW 1 \x01"), "NW 1");
    EXPECT_EQ(ImportTrimText(QString::fromUtf8("\u00A0x")), QString::fromUtf8("\u00A0x"));
}

// The two tests are separate. "yes", "TRUE" and "1" pass both, "Universal" in either spelling
// passes only the second, and "y" passes neither, so an abbreviation counts as false just as an
// empty cell does.
TEST(ImportWizardTexts, BooleanColumnsAcceptTheirWordsInAnyCase)
{
    const struct {
        const char* text;
        bool isTrue, isUniversal;
    } cases[] = {
        {"yes", true, true},   {"TRUE", true, true},  {"1", true, true},      {"Universal", false, true},
        {"0", false, false},   {"no", false, false},  {"x", false, false},    {"", false, false},
        {"universal", false, true}, {"y", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TImportForm::IsTrueText(c.text), c.isTrue) << c.text;
        EXPECT_EQ(TImportForm::IsUniversalText(c.text), c.isUniversal) << c.text;
    }
}

// ---- legacy workbooks are read in a process of their own

namespace {

// Puts a stand-in for the legacy reader in place for one test.
class FakeXlsReader {
public:
    // Writes a shell script and makes it the program that reads legacy workbooks. The setting is
    // static and applies to each TImportWorkbook while this object lives. The directory belongs to
    // the caller and has to outlive the object.
    FakeXlsReader(const QTemporaryDir& dir, const QByteArray& script, int seconds = 60)
    {
        const QString path = dir.filePath("fake-xls-reader");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + script);
        // Closed before it is used: the script must be complete on disk, and Linux refuses to
        // execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TImportWorkbook::SetXlsReaderProgram(path, seconds);
    }
    // Clears the program again, so that later tests do not call a script whose directory is gone.
    ~FakeXlsReader() { TImportWorkbook::SetXlsReaderProgram({}); }
};

} // namespace

// ---- the wizard on the demo server

namespace {

// Stands in for the main window behind MainForm(). It counts how often its refresh action is
// triggered and reports whatever category the test sets. It lives on the test's stack, so
// MainForm() must not keep pointing at it once the test body ends.
class ImportFakeMainWindow : public IMainWindow {
public:
    ImportFakeMainWindow()
    {
        QObject::connect(&refresh, &QAction::triggered, [this] { ++refreshed; });
    }
    QAction* RefreshAction() const override { return &refresh; }
    int CurrentCategoryId() const override { return category; }
    int CurrentProductId() const override { return -1; }
    QWidget* PopupParent() const override { return nullptr; }

    // Mutable because RefreshAction() is const yet hands out a pointer through which callers
    // trigger the action.
    mutable QAction refresh;
    // Set by the test before the wizard opens; -1 stands until then.
    int category = -1;
    int refreshed = 0;
};

// Must match the demo catalogue's id for the category shown as "Marine"; the first import test
// checks that name.
constexpr int MarineCategoryId = 25;

} // namespace

// One server process serves all tests of the suite, while the client, the wizard, the prompts and
// the directory are new for each test. Products that one test imports can therefore meet those of
// another on the server, which is why the tests mostly use part numbers of their own.
class ImportWizardOnServer : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // Prices and numbers are read in the default locale, so it is set here and not left to
        // whatever ran before.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        app = std::make_unique<uitest::ServerApp>(*server);
        app->data->RefreshCategories();
        // Comes after the category load, so that a test starts from the state the reset leaves and
        // the set-up traffic lies before it.
        uitest::hook(*server, "/_test/reset");
    }
    void TearDown() override
    {
        // A fake main window was a local of the test body and is already destroyed here. The
        // pointer is cleared before the form goes, because the ProductsChanged handler asks
        // MainForm() and would otherwise reach a dead object.
        SetMainForm(nullptr);
        form.reset();
    }

    // Builds a wizard wired to the fixture: messages go to prompts, pauses take no time, and the
    // file dialog is replaced. A second call in the same test replaces the earlier wizard, so
    // references returned before are no longer valid.
    TImportForm& open()
    {
        TWizardOptions options;
        options.Prompts = &prompts;
        options.Pause = [](int) {};
        form = std::make_unique<TImportForm>(*app->data, nullptr, options);
        // Zero leaves the wizard its own number of products per call.
        if (productsPerCall > 0)
            form->SetProductsPerCall(productsPerCall);
        // As the main window does: its list is reloaded when the wizard closes.
        QObject::connect(form.get(), &TWizardFrame::ProductsChanged, [] {
            // Most tests have no main window, so null is an ordinary case here.
            if (IMainWindow* main = MainForm())
                main->RefreshAction()->trigger();
        });
        // Notes the folder that the dialog would open in and answers at once with dialogAnswer, so
        // no window comes up and a test can check both directions.
        form->SetOpenDialog([this](QWidget*, const QString& folder) {
            dialogFolders.push_back(folder);
            return dialogAnswer;
        });
        return *form;
    }
    // Goes through the action like a user's click. Triggering a disabled QAction does nothing, so
    // a test that calls this while Next is disabled stays on its page.
    void next() { form->NextAction()->trigger(); }
    void back() { form->BackAction()->trigger(); }
    QString page() const { return form->ActivePage()->objectName(); }
    // Writes a workbook into the test's own directory and returns its full path, ready for
    // chooseFile or runImport.
    QString xlsx(const QString& name, const std::vector<ImportSheetData>& sheets)
    {
        const QString path = dir.filePath(name);
        writeImportXlsx(path, sheets);
        return path;
    }
    // From the welcome page through the file page.
    void chooseFile(const QString& path)
    {
        // Also works when the wizard is already on the file page, for instance after Back. From
        // any other page the ASSERT ends this helper only, so tests check the page afterwards.
        if (form->ActivePage() == form->WelcomeSheet())
            next();
        ASSERT_EQ(page(), "SelectFileSheet");
        form->FileEdit()->setText(path);
        next();
    }
    // A whole run: the file, the default destination, the starting row and
    // one choice per sheet column from the first.
    void runImport(const QString& path, const QStringList& choices, int startRow = 1)
    {
        // The five steps are file, destination, starting row, mapping and start. The last Next
        // runs the whole import before it returns, so the caller finds the wizard on the finish
        // page, or on the progress page after a fault. The Next that finishes the wizard is left
        // to the caller.
        open();
        chooseFile(path);
        ASSERT_EQ(page(), "DestinationSheet");
        next();
        form->RowEdit()->setValue(startRow);
        next();
        ASSERT_EQ(page(), "MappingSheet");
        for (int c = 0; c < choices.size(); ++c)
            form->ChooseMapping(c, choices.at(c));
        next();
        next();
    }
    // Items without a parent are passed over, since the top item "My Products" is no category and
    // its data must not be taken for an id. Gives null when the id is not in the tree.
    QTreeWidgetItem* categoryItem(int id) const
    {
        for (QTreeWidgetItemIterator it(form->CategoryTreeView()); *it; ++it)
            if ((*it)->parent() && (*it)->data(0, Qt::UserRole).toInt() == id)
                return *it;
        return nullptr;
    }
    // One choice per sheet column, in order, with "Ignore" for a column that is not mapped.
    QStringList mapping() const
    {
        QStringList out;
        for (int c = 0; c < form->MappingModel().SheetColumnCount(); ++c)
            out << form->MappingModel().Mapping(c);
        return out;
    }
    // Record r's text in a view's column c (the row numbers are column 0).
    static QString cell(QTableView* view, int record, int column)
    {
        return view->model()->index(record, column).data().toString();
    }
    // Reloads the category from the server first, so the answer shows what was stored and not what
    // the client remembers. The result is a copy, because the array belongs to the client data and
    // a later load may replace it. Null means that the category has no such part number; the
    // comparison is exact, case included.
    std::unique_ptr<zrProduct13> importedProduct(const std::string& partNumber, int categoryId)
    {
        app->data->LoadManufacturerProducts(categoryId);
        zrProduct13Array* products = app->data->Products();
        for (int i = 0; products && i < products->Count(); ++i)
            if (products->GetItems(i)->PartNumber() == partNumber) {
                auto copy = std::make_unique<zrProduct13>();
                copy->Assign(products->GetItems(i));
                return copy;
            }
        return nullptr;
    }

    static ServerProcess* server;
    std::unique_ptr<uitest::ServerApp> app;
    // Declared before form. Members are destroyed in reverse order, so the wizard, which holds a
    // pointer to this object, goes first.
    FakePrompts prompts;
    std::unique_ptr<TImportForm> form;
    QTemporaryDir dir;
    QString dialogAnswer;
    QStringList dialogFolders;
    // Read by open(), so it has to be set before open() or runImport() is called.
    int productsPerCall = 0;
};

ServerProcess* ImportWizardOnServer::server = nullptr;

TEST_F(ImportWizardOnServer, ImportsTheRowsOfASheetIntoTheChosenCategory)
{
    ImportFakeMainWindow main;
    main.category = MarineCategoryId;
    SetMainForm(&main);
    // The fourth row has text only in a column that stays ignored; it must neither import nor
    // count as skipped. The price is a text in one row, a number in the next and empty in the
    // last. The blanks around " Marine amp " have to disappear on the way.
    const QString path = xlsx("products.xlsx",
                              {{"Products",
                                {{"Part", "Description", "Vehicle", "Fit", "MSRP", "Universal", "Notes"},
                                 {"IMP-100", "Marine speaker", "yes", "0", "12.5", "Universal", "ignored"},
                                 {"IMP-101", " Marine amp ", "TRUE", "1", "n:99.95", "no", ""},
                                 {"", "", "", "", "", "", "only an ignored cell"},
                                 {"IMP-102", "", "x", "Yes", "", "1", ""}}}});
    TImportForm& wizard = open();
    EXPECT_EQ(wizard.windowTitle(), "Product Import Wizard");
    EXPECT_EQ(wizard.HeaderCaption(), "   Welcome");
    chooseFile(path);
    // One sheet: straight on to the destination, Uncategorized by default.
    ASSERT_EQ(page(), "DestinationSheet");
    EXPECT_EQ(wizard.CategoryEdit()->text(), "Uncategorized");
    EXPECT_TRUE(wizard.NextAction()->isEnabled());
    // "My Products" is no category: Next waits and the field keeps its text.
    wizard.CategoryTreeViewMouseUp(wizard.CategoryTreeView()->topLevelItem(0));
    EXPECT_FALSE(wizard.NextAction()->isEnabled());
    EXPECT_EQ(wizard.CategoryEdit()->text(), "Uncategorized");
    wizard.CategoryTreeViewMouseUp(categoryItem(MarineCategoryId));
    EXPECT_EQ(wizard.CategoryEdit()->text(), "Marine");
    EXPECT_TRUE(wizard.NextAction()->isEnabled());
    EXPECT_EQ(cell(wizard.DestinationView(), 0, 1), "Part");
    next();
    ASSERT_EQ(page(), "HeadersSheet");
    wizard.RowEdit()->setValue(2);
    EXPECT_EQ(cell(wizard.HeadersView(), 0, 0), "2");
    EXPECT_EQ(cell(wizard.HeadersView(), 0, 1), "IMP-100");
    next();
    ASSERT_EQ(page(), "MappingSheet");
    EXPECT_EQ(wizard.MappingModel().rowCount(), 5); // the mapping row and sheet rows 2 to 5

    // Next needs the part number, and nothing else.
    EXPECT_FALSE(wizard.NextAction()->isEnabled());
    wizard.ChooseMapping(2, "Show in Vehicle Guides");
    // The choice is given in small letters on purpose: it is matched whatever its case, as the
    // imported FitGuides values show further down.
    wizard.ChooseMapping(3, "show in fit guides");
    EXPECT_FALSE(wizard.NextAction()->isEnabled());
    wizard.ChooseMapping(0, "Part Number");
    EXPECT_TRUE(wizard.NextAction()->isEnabled());
    wizard.ChooseMapping(1, "Description");
    wizard.ChooseMapping(4, "MSRP Price");
    wizard.ChooseMapping(5, "Universal Flag");
    next();
    ASSERT_EQ(page(), "StartSheet");
    next();
    ASSERT_EQ(page(), "FinishSheet") << (prompts.shown.empty() ? "" : prompts.shown.front().text.toStdString());
    EXPECT_TRUE(prompts.shown.empty());

    // Three products go out in a single request.
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.AddUpdateProductsByPart5"), 1u);
    // The products are on the server already, yet the main window is refreshed only when the
    // wizard is finished, one line further on.
    EXPECT_EQ(main.refreshed, 0);
    next(); // Finish
    EXPECT_EQ(main.refreshed, 1);
    EXPECT_EQ(wizard.SummaryLabel()->text(), "Products added: 3\nProducts updated: 0\nRows skipped: 0");
    const auto speaker = importedProduct("IMP-100", MarineCategoryId);
    const auto amp = importedProduct("IMP-101", MarineCategoryId);
    const auto third = importedProduct("IMP-102", MarineCategoryId);
    ASSERT_TRUE(speaker && amp && third);
    EXPECT_EQ(speaker->Description(), "Marine speaker");
    EXPECT_TRUE(speaker->VehicleGuides());
    EXPECT_FALSE(speaker->FitGuides());
    EXPECT_TRUE(speaker->Universal());
    // Prices are held as whole numbers of ten-thousandths: 12.5 gives 125000 and 99.95 gives
    // 999500.
    EXPECT_EQ(speaker->MSRPPrice().raw, 125000);
    EXPECT_EQ(amp->Description(), "Marine amp");
    EXPECT_EQ(amp->MSRPPrice().raw, 999500);
    EXPECT_FALSE(amp->Universal());
    // "x" is not among the accepted words, so it counts as false.
    EXPECT_FALSE(third->VehicleGuides());
    EXPECT_TRUE(third->FitGuides());
    EXPECT_TRUE(third->Universal());

    // The run left a wizard ready for the next file.
    EXPECT_TRUE(wizard.FileEdit()->text().isEmpty());
    EXPECT_TRUE(wizard.LoadedFileName().isEmpty());
    EXPECT_EQ(wizard.CategoryEdit()->text(), "Uncategorized");
    EXPECT_EQ(wizard.RowEdit()->value(), 1);
}

// A long category name shows whole in the drop-down, which stays on the screen.
TEST_F(ImportWizardOnServer, TheCategoryDropDownIsWideEnoughForItsNames)
{
    TImportForm& wizard = open();
    QTreeWidget* tree = wizard.CategoryTreeView();
    QTreeWidgetItem* marine = categoryItem(MarineCategoryId);
    ASSERT_NE(marine, nullptr);
    // Longer than the drop-down's usual names, so the list has to widen to pass. It is set on the
    // tree item only and does not reach the server.
    const QString name = "Marine speakers, amplifiers and head units for boats of every size and kind";
    marine->setText(0, name);
    wizard.ShowCategoryDropDown();
    QApplication::processEvents();
    ASSERT_TRUE(tree->isVisible());
    // The item's left edge includes its indentation, so the check is that indentation plus text
    // fit into the visible width, without scrolling.
    const QRect shown = tree->visualItemRect(marine);
    EXPECT_LE(shown.left() + tree->fontMetrics().horizontalAdvance(name), tree->viewport()->width());
    const QRect area = tree->screen()->availableGeometry();
    EXPECT_LE(tree->window()->width(), area.width());
    // The drop-down is a window of its own and would otherwise stay open after the test.
    tree->window()->hide();
}

TEST_F(ImportWizardOnServer, RefreshesTheMainWindowWhenTheRunChangedProducts)
{
    // An updated product keeps its own category, so whatever category the
    // main window shows may have changed; a run that sent nothing leaves it.
    const struct {
        // The category that the fake main window shows, independent of the import's destination,
        // which is Marine in all three rounds. The order matters: the second case is an update
        // only because the first has added IMP-R1.
        int shown;
        const char* part;
        int refreshed;
    } cases[] = {
        {MarineCategoryId, "IMP-R1", 1}, // added to the category shown
        {3, "IMP-R1", 1},                // updated, wherever it is
        {MarineCategoryId, "", 0},       // a row skipped: nothing changed
    };
    int round = 0;
    for (const auto& c : cases) {
        ImportFakeMainWindow main;
        main.category = c.shown;
        SetMainForm(&main);
        // A new file name for each round. The third round's row has no part number, so the wizard
        // finishes without having changed a product.
        const QString path =
            xlsx(QString("refresh%1.xlsx").arg(++round), {{"S", {{"Part", "V", "F"}, {c.part, "yes", "yes"}}}});
        TImportForm& wizard = open();
        chooseFile(path);
        wizard.CategoryTreeViewMouseUp(categoryItem(MarineCategoryId));
        next();
        wizard.RowEdit()->setValue(2);
        next();
        wizard.ChooseMapping(0, "Part Number");
        wizard.ChooseMapping(1, "Show in Vehicle Guides");
        wizard.ChooseMapping(2, "Show in Fit Guides");
        next();
        next();
        ASSERT_EQ(page(), "FinishSheet") << round;
        next(); // Finish
        EXPECT_EQ(main.refreshed, c.refreshed) << round;
        // The fake window is local to the loop, so the pointer must be cleared before the round
        // ends.
        SetMainForm(nullptr);
    }
}

TEST_F(ImportWizardOnServer, AWorkbookOfSeveralSheetsAsksForTheSheet)
{
    const QString path = xlsx("two.xlsx", {{"First", {{"A1"}}}, {"Second", {{"h1", "h2"}, {"B-1", "B-2"}}}});
    TImportForm& wizard = open();
    chooseFile(path);
    ASSERT_EQ(page(), "SelectSheetSheet");
    EXPECT_EQ(wizard.SheetComboBox()->count(), 2);
    EXPECT_EQ(wizard.SheetComboBox()->currentText(), "First");
    EXPECT_EQ(cell(wizard.SelectSheetView(), 0, 1), "A1");
    // Choosing another sheet replaces the preview and the mapping columns at once, before Next:
    // "Second" has two columns, where "First" has one.
    wizard.SheetComboBox()->setCurrentIndex(1);
    EXPECT_EQ(cell(wizard.SelectSheetView(), 1, 2), "B-2");
    EXPECT_EQ(wizard.MappingModel().SheetColumnCount(), 2);
    next();
    ASSERT_EQ(page(), "DestinationSheet");
    EXPECT_EQ(cell(wizard.DestinationView(), 0, 1), "h1");

    // A workbook of one sheet afterwards: it never shows the sheet page, so
    // Back from the destination returns to the file.
    back();
    // Two steps, from the destination over the sheet page to the file page. After the one-sheet
    // workbook below, a single Back covers the same way.
    back();
    ASSERT_EQ(page(), "SelectFileSheet");
    chooseFile(writeImportFile(dir, "one.xls", importXlsBytes({{"Lonely", {{"L1"}}}})));
    ASSERT_EQ(page(), "DestinationSheet");
    EXPECT_EQ(cell(wizard.DestinationView(), 0, 1), "L1");
    back();
    EXPECT_EQ(page(), "SelectFileSheet");
    EXPECT_EQ(wizard.FileEdit()->text(), dir.filePath("one.xls"));
    next();
    EXPECT_EQ(page(), "DestinationSheet");
}

TEST_F(ImportWizardOnServer, ASheetThatCannotBeReadIsRefusedAloneOnTheSheetPage)
{
    const QByteArray sheetStart = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // The first sheet is complete, the second ends inside an open cell. The workbook as a whole
    // loads, since a sheet is parsed only when it is read.
    const std::vector<std::pair<QString, QByteArray>> parts{
        {"xl/workbook.xml",
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"Good\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Broken\" sheetId=\"2\" r:id=\"rId2\"/>"
         "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Target=\"worksheets/sheet2.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml",
         sheetStart + "<row><c t=\"inlineStr\"><is><t>G-1</t></is></c></row></sheetData></worksheet>"},
        {"xl/worksheets/sheet2.xml", sheetStart + "<row><c><v>1</v></row>"}};
    TImportForm& wizard = open();
    chooseFile(writeImportFile(dir, "half.xlsx", importStoredZip(parts)));
    ASSERT_EQ(page(), "SelectSheetSheet");
    EXPECT_TRUE(wizard.NextAction()->isEnabled());
    wizard.SheetComboBox()->setCurrentIndex(1);
    // Selecting the broken sheet is enough to bring the message; Next has not been pressed.
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown.front().kind, TMessageKind::Error);
    EXPECT_FALSE(wizard.NextAction()->isEnabled());
    EXPECT_EQ(wizard.MappingModel().SheetColumnCount(), 0); // nothing of the good sheet stays behind
    wizard.SheetComboBox()->setCurrentIndex(0);
    EXPECT_TRUE(wizard.NextAction()->isEnabled());
    EXPECT_EQ(cell(wizard.SelectSheetView(), 0, 1), "G-1");
}

TEST_F(ImportWizardOnServer, ADamagedSheetIsNamedEveryTimeAndAnotherCanBeChosen)
{
    // A workbook whose first sheet's part is cut short, as a broken copy
    // or download leaves it.
    const QByteArray sheetStart = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    const QByteArray goodSheet = sheetStart + "<row><c t=\"inlineStr\"><is><t>G-1</t></is></c></row></sheetData></worksheet>";
    // Cuts the XML straight after "G-1", inside the open text element, so that the parser runs
    // into the end of the data.
    const QByteArray cutSheet = goodSheet.left(goodSheet.indexOf("</t>"));
    // Numbers the sheets from 1 and uses the same number in the sheet id, the relationship id and
    // the part's file name, so the three always fit together for any list of sheets.
    const auto workbook = [&](const QList<std::pair<QByteArray, QByteArray>>& sheets) {
        QByteArray list, relationships;
        std::vector<std::pair<QString, QByteArray>> parts;
        for (int i = 0; i < sheets.size(); ++i) {
            const QByteArray n = QByteArray::number(i + 1);
            list += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
            relationships += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
            parts.push_back({"xl/worksheets/sheet" + n + ".xml", sheets[i].second});
        }
        parts.push_back({"xl/workbook.xml",
                         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
                             list + "</sheets></workbook>"});
        parts.push_back({"xl/_rels/workbook.xml.rels",
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                             relationships + "</Relationships>"});
        return importStoredZip(parts);
    };
    const QString damagedMessage = "The sheet \"Prices\" is damaged and cannot be read.";
    // The text of the newest message, or an empty string when there has been none.
    const auto lastMessage = [&] { return prompts.shown.empty() ? QString() : prompts.shown.back().text; };

    TImportForm& wizard = open();
    chooseFile(writeImportFile(dir, "cut.xlsx", workbook({{"Prices", cutSheet}, {"Other", goodSheet}})));
    // On the sheet page, where another sheet can be chosen; none is.
    ASSERT_EQ(page(), "SelectSheetSheet");
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown.back().kind, TMessageKind::Error);
    EXPECT_EQ(lastMessage(), damagedMessage + "  Please choose another sheet of the workbook.");
    // No sheet is current, though both are listed. With the damaged sheet still selected, choosing
    // it again would change no index and bring no message.
    EXPECT_EQ(wizard.SheetComboBox()->currentIndex(), -1);
    EXPECT_EQ(wizard.SheetComboBox()->count(), 2);
    EXPECT_FALSE(wizard.NextAction()->isEnabled());

    // Every time the wizard comes to it again, or it is chosen again.
    back();
    ASSERT_EQ(page(), "SelectFileSheet");
    next();
    ASSERT_EQ(page(), "SelectSheetSheet");
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_TRUE(lastMessage().startsWith(damagedMessage));
    wizard.SheetComboBox()->setCurrentIndex(1);
    // A readable sheet adds no message; the count stays at 2.
    EXPECT_EQ(prompts.shown.size(), 2u);
    EXPECT_TRUE(wizard.NextAction()->isEnabled());
    EXPECT_EQ(cell(wizard.SelectSheetView(), 0, 1), "G-1");
    wizard.SheetComboBox()->setCurrentIndex(0);
    ASSERT_EQ(prompts.shown.size(), 3u);
    EXPECT_TRUE(lastMessage().startsWith(damagedMessage));
    EXPECT_FALSE(wizard.NextAction()->isEnabled());
    wizard.SheetComboBox()->setCurrentIndex(1);
    next();
    EXPECT_EQ(page(), "DestinationSheet");
    EXPECT_EQ(cell(wizard.DestinationView(), 0, 1), "G-1");

    // A workbook of that sheet alone leaves nothing else to choose: the
    // wizard stays on the file page, and says why at every Next.
    back();
    back();
    ASSERT_EQ(page(), "SelectFileSheet");
    const QString alone = writeImportFile(dir, "alone.xlsx", workbook({{"Prices", cutSheet}}));
    // Three messages have been shown so far, so the next two attempts bring the fourth and the
    // fifth. A file that was refused once is tried again and not quietly accepted or ignored.
    for (size_t shown : {4u, 5u}) {
        form->FileEdit()->setText(alone);
        next();
        EXPECT_EQ(page(), "SelectFileSheet");
        ASSERT_EQ(prompts.shown.size(), shown);
        EXPECT_EQ(lastMessage(), damagedMessage);
    }
}

TEST_F(ImportWizardOnServer, ALongSheetImportsEachPartNumberOnceInParts)
{
    // A new user's price list: part numbers typed in small letters, one of
    // them twice, descriptions in Greek, two products the editor stored
    // before, and rows with the details a price list has. A price list of
    // 60,000 rows is more than one request may carry in SOAP, which this
    // editor talks, and goes in parts of 500; here 600 rows go in parts of
    // five.
    app = std::make_unique<uitest::ServerApp>(*server, "editor", ServerProcess::EditorPassword, "/SOAP");
    // The fixture's client was replaced by one that talks SOAP, so the categories have to be
    // loaded again for it.
    app->data->RefreshCategories();
    // Stores a product as the editor would and returns its id. The -1 marks it as new; SaveProduct
    // writes the assigned id back into the object, so the id is read only after the call.
    const auto stored = [&](const std::string& partNumber, const std::string& description) {
        zrProduct13 product;
        product.setProductID(-1);
        product.setManufacturerID(app->data->GetManufacturer().ManufacturerID());
        product.setCategoryID(24);
        product.setPartNumber(partNumber);
        product.setDescription(description);
        product.setActive(true);
        app->data->SaveProduct(product, nullptr, nullptr);
        return product.ProductID();
    };
    const int caseProduct = stored("NW-CASE-1", "Stored by the editor");
    const int greekProduct = stored("NW-GREEK-1", "Speaker, stored by the editor");
    ASSERT_GT(caseProduct, 0);
    ASSERT_GT(greekProduct, 0);

    constexpr int Rows = 600;
    // Must come before runImport, whose open() hands it to the wizard.
    productsPerCall = 5;
    const QString path = dir.filePath("price-list.xlsx");
    {
        lxw_workbook* book = workbook_new(path.toLocal8Bit().constData());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Prices");
        worksheet_write_string(sheet, 0, 0, "Part", nullptr);
        worksheet_write_string(sheet, 0, 1, "Description", nullptr);
        worksheet_write_string(sheet, 0, 2, "MSRP", nullptr);
        worksheet_write_string(sheet, 0, 3, "Details", nullptr);
        worksheet_write_string(sheet, 0, 4, "Link", nullptr);
        worksheet_write_string(sheet, 0, 5, "Notes", nullptr);
        const std::string details = "Two-way coaxial speakers with polypropylene cones, rubber surrounds and "
                                    "silk-dome tweeters; grilles, screws and wiring harness adapters included; "
                                    "rated from -40 to 85 degrees for doors, dashes and rear decks.";
        const char* greek = "\xCE\x97\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF"; // "Ηχείο"
        for (int r = 1; r <= Rows; ++r) {
            // Adding 100000 and dropping the first digit pads the number to five places: row 7
            // gives "100007" and then "00007".
            std::string part = "imp-big-" + std::to_string(100000 + r).substr(1);
            std::string description = "Speaker " + std::to_string(r);
            // The first four data rows are the special ones, in sheet rows 2 to 5 because of the
            // header: an update in small letters, the same part in another spelling, a new part
            // with a description that cannot be sent, and a stored part with such a description.
            if (r == 1) {
                part = "nw-case-1";
                description = "Updated from the sheet";
            } else if (r == 2) {
                part = "NW-Case-1"; // the same part again
                description = "Updated twice";
            } else if (r == 3) {
                part = "imp-greek-new";
                description = greek;
            } else if (r == 4) {
                part = "nw-greek-1";
                description = greek;
            }
            worksheet_write_string(sheet, lxw_row_t(r), 0, part.c_str(), nullptr);
            worksheet_write_string(sheet, lxw_row_t(r), 1, description.c_str(), nullptr);
            // The price repeats every hundred rows. Row r = 4 gets 14, which is the 140000 checked
            // at the end for NW-GREEK-1.
            worksheet_write_number(sheet, lxw_row_t(r), 2, 10 + r % 100, nullptr);
            worksheet_write_string(sheet, lxw_row_t(r), 3, details.c_str(), nullptr);
            worksheet_write_string(sheet, lxw_row_t(r), 4, ("https://example.com/products/" + part).c_str(), nullptr);
            worksheet_write_string(sheet, lxw_row_t(r), 5, "Fits most vehicles from 1995 on", nullptr);
        }
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    }
    // Clears the recorded calls, so that the count below covers the import alone.
    uitest::hook(*server, "/_test/reset");
    runImport(path, {"Part Number", "Description", "MSRP Price", "Large Description", "Website Link", "Application Notes"},
              2);
    ASSERT_EQ(page(), "FinishSheet") << (prompts.shown.empty() ? "" : prompts.shown.back().text.toStdString());
    EXPECT_TRUE(prompts.shown.empty());
    // 599 products, five a call.
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.AddUpdateProductsByPart5"), 120u);
    // The numbers add up to the 600 data rows: 596 added, 2 updated and 2 skipped. The cell that
    // could not be sent is listed apart, since its row was still imported without it. Rows are
    // named by their number in the sheet, part numbers in capitals.
    EXPECT_EQ(form->SummaryLabel()->text(),
              "Products added: 596\n"
              "Products updated: 2\n"
              "Rows skipped: 2\n"
              "    Row 3: the part number \"NW-CASE-1\" is in row 2 already; only its first row is imported\n"
              "    Row 4: the Description holds characters that cannot be sent: \u0397\u03C7\u03B5\u03AF\u03BF; a new "
              "product is not added without one\n"
              "Cells not imported because they hold characters that cannot be sent: 1\n"
              "    Row 5, Description: \u0397\u03C7\u03B5\u03AF\u03BF");

    // One product per part number, in capitals as the editor stores them,
    // and none without the description it was given. (Read back in the
    // binary message, which is quicker about it.)
    form.reset();
    // The wizard was destroyed first because it works on the data object of the old client, which
    // this assignment deletes.
    app = std::make_unique<uitest::ServerApp>(*server);
    app->data->LoadManufacturerProducts(24);
    const zrProduct13Array* products = app->data->Products();
    ASSERT_TRUE(products);
    // The keys are converted from Windows-1252 and put in capitals, so that two products differing
    // only in case fall on one key and show up as a count of 2.
    std::map<QString, int> seen;
    for (const zrProduct13* p : *products)
        ++seen[QString::fromStdString(remoting::cp1252ToUtf8(p->PartNumber())).toUpper()];
    int big = 0;
    for (const auto& [part, count] : seen) {
        EXPECT_EQ(count, 1) << part.toStdString();
        if (part.startsWith("IMP-BIG-"))
            ++big;
    }
    // All rows but the four special ones carry an IMP-BIG part number.
    EXPECT_EQ(big, Rows - 4);
    EXPECT_EQ(seen.count("IMP-GREEK-NEW"), 0u);
    const auto caseAfter = importedProduct("NW-CASE-1", 24);
    ASSERT_TRUE(caseAfter);
    // The id is the one from before the import: the product was updated in place although the
    // sheet writes its part number in small letters.
    EXPECT_EQ(caseAfter->ProductID(), caseProduct);
    EXPECT_EQ(caseAfter->Description(), "Updated from the sheet");
    const auto greekAfter = importedProduct("NW-GREEK-1", 24);
    ASSERT_TRUE(greekAfter);
    // The description that could not be sent left the stored one alone, while the price from the
    // same row was taken.
    EXPECT_EQ(greekAfter->Description(), "Speaker, stored by the editor");
    EXPECT_EQ(greekAfter->MSRPPrice().raw, 140000);
    EXPECT_TRUE(importedProduct("IMP-BIG-00007", 24));
}

TEST_F(ImportWizardOnServer, StartingRowAndMappingFollowTheirRules)
{
    std::vector<std::vector<std::string>> rows;
    for (int r = 1; r <= 10; ++r)
        rows.push_back({"P-" + std::to_string(r), "d", "1", "1"});
    const QString path = xlsx("ten.xlsx", {{"Ten", rows}});
    TImportForm& wizard = open();
    chooseFile(path);
    next();
    ASSERT_EQ(page(), "HeadersSheet");
    // Ten rows from row 3 on leave 8 in the preview, numbered 3 to 10 as in the sheet. The mapping
    // page shows 9, with the mapping row on top.
    wizard.RowEdit()->setValue(3);
    ASSERT_EQ(wizard.HeadersView()->model()->rowCount(), 8);
    EXPECT_EQ(cell(wizard.HeadersView(), 0, 0), "3");
    EXPECT_EQ(cell(wizard.HeadersView(), 7, 0), "10");
    EXPECT_FALSE(wizard.HeadersView()->isColumnHidden(0));
    EXPECT_TRUE(wizard.MappingView()->isColumnHidden(0));
    next();
    ASSERT_EQ(page(), "MappingSheet");
    EXPECT_EQ(wizard.MappingModel().rowCount(), 9);

    // One column per choice: the latest wins.
    wizard.ChooseMapping(0, "Part Number");
    wizard.ChooseMapping(1, "Part Number");
    EXPECT_EQ(mapping(), QStringList({"Ignore", "Part Number", "Ignore", "Ignore"}));
    // An empty choice is the same as "Ignore".
    wizard.ChooseMapping(2, "");
    EXPECT_EQ(mapping().at(2), "Ignore");
    // Only the mapping row is editable.
    EXPECT_TRUE(wizard.MappingModel().flags(wizard.MappingModel().index(0, 1)) & Qt::ItemIsEditable);
    // Column 0 holds the row numbers, so sheet column c is model column c + 1 and the cell (0, 0)
    // is not a mapping either.
    EXPECT_FALSE(wizard.MappingModel().flags(wizard.MappingModel().index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(wizard.MappingModel().flags(wizard.MappingModel().index(0, 0)) & Qt::ItemIsEditable);
    // Ignored columns show grey; mapped ones do not.
    EXPECT_TRUE(wizard.MappingModel().index(1, 1 + 1).data(Qt::ForegroundRole).isNull());
    // Sheet column 0 is ignored at this point, because its "Part Number" was taken over by column
    // 1; it gets a colour of its own, while the mapped column reports none.
    EXPECT_FALSE(wizard.MappingModel().index(1, 1 + 0).data(Qt::ForegroundRole).isNull());

    // Back to the file page and on with the same file keeps start row and
    // mapping.
    back();
    // Three steps in all: mapping to headers, headers to destination, destination to file.
    back();
    back();
    ASSERT_EQ(page(), "SelectFileSheet");
    next();
    ASSERT_EQ(page(), "DestinationSheet");
    EXPECT_EQ(wizard.RowEdit()->value(), 3);
    EXPECT_EQ(mapping().at(1), "Part Number");

    // A new starting row maps everything back to "Ignore".
    wizard.RowEdit()->setValue(12);
    EXPECT_EQ(mapping(), QStringList({"Ignore", "Ignore", "Ignore", "Ignore"}));
    // Row 12 lies behind the ten rows of the sheet. This is allowed and simply leaves no data
    // rows.
    EXPECT_EQ(wizard.MappingModel().rowCount(), 1); // past the last row: the mapping row alone

    // Another file starts at row 1 again.
    back();
    ASSERT_EQ(page(), "SelectFileSheet");
    chooseFile(xlsx("other.xlsx", {{"Other", {{"O-1"}}}}));
    EXPECT_EQ(wizard.RowEdit()->value(), 1);
}

TEST_F(ImportWizardOnServer, TheBrowseButtonRemembersTheFolder)
{
    const QString path = xlsx("browse.xlsx", {{"S", {{"x"}}}});
    TImportForm& wizard = open();
    next();
    dialogAnswer = path;
    wizard.FileBrowseButton()->click();
    EXPECT_EQ(wizard.FileEdit()->text(), path);
    EXPECT_TRUE(wizard.NextAction()->isEnabled());
    // This file does not exist. Picking it leaves the earlier path in the field, and the second
    // dialog still opened in the folder of the first file.
    dialogAnswer = dir.filePath("gone.xlsx");
    wizard.FileBrowseButton()->click();
    EXPECT_EQ(wizard.FileEdit()->text(), path);
    ASSERT_EQ(dialogFolders.size(), 2);
    EXPECT_EQ(dialogFolders.at(1), dir.path() + "/");
    wizard.FileEdit()->setText(dir.filePath("nothing-here.xls"));
    // Typing a path of a missing file disables Next, without any message.
    EXPECT_FALSE(wizard.NextAction()->isEnabled());
}

TEST_F(ImportWizardOnServer, AnUnreadableFileKeepsTheWizardOnTheFilePage)
{
    const QString good = xlsx("good.xlsx", {{"S", {{"G-1"}}}});
    const QString bad = writeImportFile(dir, "bad.xls", "not a workbook at all");
    TImportForm& wizard = open();
    chooseFile(good);
    ASSERT_EQ(page(), "DestinationSheet");
    back();
    back();
    chooseFile(bad);
    EXPECT_EQ(page(), "SelectFileSheet");
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown.front().kind, TMessageKind::Error);
    // The refused file does not push out the good one: its name and its preview are still there,
    // though the page has gone back to the choice of file.
    EXPECT_EQ(wizard.LoadedFileName(), good);
    EXPECT_EQ(cell(wizard.DestinationView(), 0, 1), "G-1");
}

TEST_F(ImportWizardOnServer, ALegacyWorkbookWhoseReaderCrashesIsCalledUnreadable)
{
    const QString path = writeImportFile(dir, "crash.xls", importXlsBytes({{"S", {{"C-1"}}}}));
    // The script sends itself a segmentation fault signal, so the wizard sees its reader die the
    // way a real crash would end it. The workbook itself is sound and would load with the real
    // reader.
    FakeXlsReader fake(dir, "kill -SEGV $$\n");
    TImportForm& wizard = open();
    chooseFile(path);
    EXPECT_EQ(page(), "SelectFileSheet");
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown.front().text,
              "The file cannot be read: it is damaged or is not a Microsoft Excel workbook.");
    EXPECT_TRUE(wizard.LoadedFileName().isEmpty());
}

TEST_F(ImportWizardOnServer, ALegacyWorkbookOfMoreCellsAndTextThanFitIsRefusedAndSaysWhy)
{
    // 280 KB on disk: one string of 8,000 characters in 20,000 cells.
    legacy_workbook::Sheet sheet{"Parts", {}};
    // Each cell refers to the same shared string 0, so the file stays small. Spelt out, the cells
    // would hold 20,000 times 8,000 characters, 160 million in all.
    for (uint16_t row = 0; row < 20000; ++row)
        sheet.cells.push_back({row, 0, legacy_workbook::Cell::Shared, 0, {}, 0});
    const std::string bytes = legacy_workbook::bytes({std::string(8000, 'L')}, {sheet});
    const QString path = writeImportFile(dir, "swelling.xls", QByteArray(bytes.data(), qsizetype(bytes.size())));
    TImportForm& wizard = open();
    chooseFile(path);
    EXPECT_EQ(page(), "SelectFileSheet");
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown.front().kind, TMessageKind::Error);
    // The message differs from the one for damaged files: the user learns that the workbook is too
    // big and not that it is broken.
    EXPECT_EQ(prompts.shown.front().text, "The workbook holds more cells and text than can be imported.");
    EXPECT_TRUE(wizard.LoadedFileName().isEmpty());
}

TEST_F(ImportWizardOnServer, RealWorkbooksImportAsTheUserSeesThem)
{
    // The same sheet as .xlsx and as .xls: the first import adds, the
    // second updates to exactly the same products.
    // NW-7, whose description the wire cannot carry, is there already.
    runImport(xlsx("nw7.xlsx", {{"S", {{"NW-7"}}}}), {"Part Number"});
    // The product now exists without a description, so the first real import below finds it and
    // reports it as updated.
    ASSERT_EQ(page(), "FinishSheet");
    // The same for both files. Row 4 is the one with NW-7: the row is imported, and only its
    // description is left out.
    const std::string expectedSummaryTail = "Rows skipped: 1\n"
                                            "    Row 3: no part number\n"
                                            "Cells not imported because they hold characters that cannot be sent: 1\n"
                                            "    Row 4, Description: \u03A9";
    // The order is part of the test. The first file adds two products and updates NW-7, the second
    // meets all three on the server and must change nothing that the checks below can see.
    const struct {
        const char* file;
        const char* counts;
    } books[] = {
        {"formatted.xlsx", "Products added: 2\nProducts updated: 1\n"},
        {"formatted.xls", "Products added: 0\nProducts updated: 3\n"},
    };
    for (const auto& b : books) {
        runImport(QStringLiteral(IMPORT_FIXTURES "/") + b.file,
                  {"Part Number", "Description", "UPC", "MSRP Price", "Application Notes", "Show in Vehicle Guides"}, 2);
        ASSERT_EQ(page(), "FinishSheet") << b.file;
        EXPECT_EQ(form->SummaryLabel()->text().toStdString(), b.counts + expectedSummaryTail) << b.file;

        const auto first = importedProduct("00777", 24);
        ASSERT_TRUE(first) << b.file;
        // The server's texts are in Windows-1252, so the expected text is converted from UTF-8
        // before the comparison.
        EXPECT_EQ(first->Description(), remoting::utf8ToCp1252("Caf\xC3\xA9 speaker \xE2\x80\x93 6\xC2\xBD\"")) << b.file;
        EXPECT_EQ(first->UPC(), "071800000001") << b.file;
        // The price comes from the number in the cell and not from its formatted text: 1234.5
        // times 10,000.
        EXPECT_EQ(first->MSRPPrice().raw, 12345000) << b.file;
        EXPECT_EQ(first->ApplicationNotes(), "6/7/2009") << b.file;
        EXPECT_TRUE(first->VehicleGuides()) << b.file;
        EXPECT_TRUE(first->Active()) << b.file;

        const auto second = importedProduct("NW-7", 24);
        ASSERT_TRUE(second) << b.file;
        EXPECT_EQ(second->Description(), "") << b.file;
        EXPECT_EQ(second->UPC(), "000123") << b.file;
        EXPECT_EQ(second->MSRPPrice().raw, 125000) << b.file;
        EXPECT_EQ(second->ApplicationNotes(), "2010-01-02 18:30") << b.file;
        EXPECT_FALSE(second->VehicleGuides()) << b.file;

        const auto third = importedProduct("PN-0042", 24);
        ASSERT_TRUE(third) << b.file;
        EXPECT_EQ(third->MSRPPrice().raw, 999500) << b.file;
        // The numbers without their formats would be 777 and 42. Finding a product under one of
        // these would mean that the cell's format had been ignored.
        EXPECT_FALSE(app->data->FindProductByPartNumber("777")) << b.file;
        EXPECT_FALSE(app->data->FindProductByPartNumber("42")) << b.file;
    }
}

TEST_F(ImportWizardOnServer, ARemoteFaultStopsOnTheProgressPage)
{
    // Makes the server answer this method with a fault, so the import fails after the request has
    // been sent.
    uitest::hook(*server, "/_test/fail", "AddUpdateProductsByPart5");
    ImportFakeMainWindow main;
    main.category = 24;
    SetMainForm(&main);
    runImport(xlsx("fail.xlsx", {{"S", {{"IMP-F1", "1", "1", "12.5"}}}}),
              {"Part Number", "Show in Vehicle Guides", "Show in Fit Guides", "Special Price"});
    EXPECT_EQ(page(), "ProgressSheet");
    EXPECT_FALSE(form->NextAction()->isEnabled());
    // A failed run leaves Back and Cancel to the user.
    EXPECT_TRUE(form->BackAction()->isEnabled());
    EXPECT_TRUE(form->CancelAction()->isEnabled());
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown.front().kind, TMessageKind::Error);
    // One call: the wizard does not try again by itself after a fault.
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.AddUpdateProductsByPart5"), 1u);
    EXPECT_EQ(main.refreshed, 0);
    EXPECT_FALSE(app->data->FindProductByPartNumber("IMP-F1"));
    // The server outlives the test, so the fault must be switched off again.
    uitest::hook(*server, "/_test/reset");
}

TEST_F(ImportWizardOnServer, WhatTheSheetDoesNotMapKeepsItsStoredValue)
{
    // A first import gives the product everything; a second one of three
    // columns changes those and nothing else.
    runImport(xlsx("full.xlsx", {{"S", {{"IMP-K1", "Speaker", "yes", "yes", "yes", "Universal", "19.5", "https://x.example/k1",
                                          "00042"}}}}),
              {"Part Number", "Description", "Show in Vehicle Guides", "Show in Fit Guides", "Show on Order Forms",
               "Universal Flag", "MSRP Price", "Website Link", "UPC"});
    ASSERT_EQ(page(), "FinishSheet");
    const auto before = importedProduct("IMP-K1", 24);
    // The state after the first import is checked too, as the later comparison means nothing if
    // the values were not stored.
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->Active()); // a new product starts active
    EXPECT_TRUE(before->OrderForms());
    EXPECT_TRUE(before->Universal());

    runImport(xlsx("guides.xlsx", {{"S", {{"Part", "Vehicle", "Fit"}, {"IMP-K1", "no", "yes"}, {"IMP-K2", "", "1"}}}}),
              {"Part Number", "Show in Vehicle Guides", "Show in Fit Guides"}, 2);
    ASSERT_EQ(page(), "FinishSheet");
    EXPECT_EQ(form->SummaryLabel()->text(), "Products added: 1\nProducts updated: 1\nRows skipped: 0");
    // Loaded anew from the server. The two mapped flags have the new values; order forms,
    // universal, active, description, price, link and UPC must be those of the first file.
    const auto after = importedProduct("IMP-K1", 24);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->VehicleGuides());
    EXPECT_TRUE(after->FitGuides());
    EXPECT_TRUE(after->OrderForms());
    EXPECT_TRUE(after->Universal());
    EXPECT_TRUE(after->Active());
    EXPECT_EQ(after->Description(), "Speaker");
    EXPECT_EQ(after->MSRPPrice().raw, 195000);
    EXPECT_EQ(after->Link(), "https://x.example/k1");
    EXPECT_EQ(after->UPC(), "00042");
    const auto added = importedProduct("IMP-K2", 24);
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->Active());
    EXPECT_TRUE(added->FitGuides());
    EXPECT_FALSE(added->VehicleGuides());
}

TEST_F(ImportWizardOnServer, RowsThatCannotBeSentAreSkippedAndNamedWhileTheOthersImport)
{
    // Sheet rows 2 to 8 below a header; the summary names them by the
    // numbers the spreadsheet shows.
    const QString path = xlsx("mixed.xlsx", {{"S",
                                              {{"Part", "Description", "MSRP"},
                                               {"IMP-S1", "fine", "1.5"},
                                               {"", "a description without a part", ""},
                                               {"IMP-S2", "price in another notation", "12,5"},
                                               {"IMP-S3", "price that is no number", "ten"},
                                               {"IMP-\xCE\xA9", "a part number the wire cannot carry", ""},
                                               {"IMP-S4", "ohm \xCE\xA9 and \xE2\x82\xAC", "2"},
                                               {"", "", ""},
                                               {"IMP-S5", "", ""}}}});
    // In the English locale "12,5" is refused instead of being read as 125 or 12.5, so a price in
    // another notation cannot slip in wrong.
    runImport(path, {"Part Number", "Description", "MSRP Price"}, 2);
    ASSERT_EQ(page(), "FinishSheet");
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(form->SummaryLabel()->text(),
              "Products added: 2\n"
              "Products updated: 0\n"
              "Rows skipped: 5\n"
              "    Row 3: no part number\n"
              "    Row 4: \"12,5\" in the MSRP Price column is not an amount\n"
              "    Row 5: \"ten\" in the MSRP Price column is not an amount\n"
              "    Row 6: the part number \"IMP-\u03A9\" holds characters that cannot be sent: \u03A9\n"
              "    Row 7: the Description holds characters that cannot be sent: \u03A9; a new product is not added "
              "without one");
    for (const char* part : {"IMP-S1", "IMP-S5"})
        EXPECT_TRUE(importedProduct(part, 24)) << part;
    // No product without the description it was given, nor with "?" for it.
    for (const char* part : {"IMP-S2", "IMP-S3", "IMP-?", "IMP-S4"})
        EXPECT_FALSE(app->data->FindProductByPartNumber(part)) << part;

    // Once the product is there, the row changes it and leaves the
    // description that could not be sent as it is.
    runImport(xlsx("stored.xlsx", {{"S", {{"IMP-S4", "stored description"}}}}), {"Part Number", "Description"});
    // The same file again. Row 7 now finds IMP-S4 on the server, so the missing description is no
    // longer a reason to skip the row: the price 2 is stored as 20000, and the description counts
    // as a cell not imported.
    runImport(path, {"Part Number", "Description", "MSRP Price"}, 2);
    ASSERT_EQ(page(), "FinishSheet");
    EXPECT_TRUE(form->SummaryLabel()->text().endsWith("Cells not imported because they hold characters that cannot "
                                                      "be sent: 1\n"
                                                      "    Row 7, Description: \u03A9"))
        << form->SummaryLabel()->text().toStdString();
    EXPECT_EQ(importedProduct("IMP-S4", 24)->Description(), "stored description");
    EXPECT_EQ(importedProduct("IMP-S4", 24)->MSRPPrice().raw, 20000);
}

TEST_F(ImportWizardOnServer, RowsWithoutDataSendNothingButTheCallIsMade)
{
    const QString path = xlsx("empty.xlsx", {{"S", {{"Part", "V", "F", "Note"}, {"", "", "", "just a note"}}}});
    runImport(path, {"Part Number", "Show in Vehicle Guides", "Show in Fit Guides"}, 2);
    EXPECT_EQ(page(), "FinishSheet");
    EXPECT_TRUE(prompts.shown.empty());
    // Even with no product to send, exactly one request goes out, and the run ends on the finish
    // page like any other.
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.AddUpdateProductsByPart5"), 1u);
    EXPECT_EQ(form->SummaryLabel()->text(), "Products added: 0\nProducts updated: 0\nRows skipped: 0");
}

TEST_F(ImportWizardOnServer, BrowsingAClosedMappingListTakesNoChoiceFromAnotherColumn)
{
    const QString path = xlsx("browse.xlsx", {{"S", {{"IMP-B1", "d", "yes"}}}});
    TImportForm& wizard = open();
    // The editors in the mapping row work with focus and key events, so the window has to be on
    // the screen.
    wizard.show();
    chooseFile(path);
    next();
    next();
    ASSERT_EQ(page(), "MappingSheet");
    wizard.ChooseMapping(2, "Description");
    // Making a cell current opens its list.
    const auto listOf = [&](int sheetColumn) {
        // The 1 is for the column of row numbers in front. The result is null when no editor is
        // open in the cell.
        wizard.MappingView()->setCurrentIndex(wizard.MappingModel().index(0, sheetColumn + 1));
        return qobject_cast<QComboBox*>(wizard.MappingView()->indexWidget(wizard.MappingModel().index(0, sheetColumn + 1)));
    };
    // A wheel event of -120 is one notch downwards, sent straight to the list at a point inside
    // it.
    const auto wheelDown = [](QWidget* box) {
        QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
    };

    // A choice no other column holds is posted at once.
    QComboBox* box = listOf(0);
    ASSERT_NE(box, nullptr);
    // One step from "Ignore" is "Part Number". No column holds it yet, so it is in the mapping
    // before the cell is left.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(mapping(), QStringList({"Part Number", "Ignore", "Description"}));
    EXPECT_TRUE(wizard.NextAction()->isEnabled());

    // On the way to "Large Description" the keys and the wheel pass over
    // "Part Number" and "Description", which stay where they are.
    box = listOf(1);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->currentText(), "Ignore");
    QTest::keyClick(box, Qt::Key_Down);
    wheelDown(box);
    // The third step. The first two showed "Part Number" and "Description", which other columns
    // hold; had either been posted in passing, column 0 or 2 would now read "Ignore".
    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(box->currentText(), "Large Description");
    EXPECT_EQ(mapping(), QStringList({"Part Number", "Large Description", "Description"}));

    // A choice another column holds, shown when the cell is left, is taken.
    QTest::keyClick(box, Qt::Key_Tab);
    box = qobject_cast<QComboBox*>(wizard.MappingView()->indexWidget(wizard.MappingModel().index(0, 2 + 1)));
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(box->currentText(), "Large Description");
    // "Large Description" is shown in column 2 but still belongs to column 1, so nothing has
    // changed so far. Leaving the cell with Tab is what moves it, and column 1 falls back to
    // "Ignore".
    EXPECT_EQ(mapping(), QStringList({"Part Number", "Large Description", "Description"}));
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(mapping(), QStringList({"Part Number", "Ignore", "Large Description"}));
}

TEST_F(ImportWizardOnServer, ClosingWithAMappingEditorOpenIsSafe)
{
    // Hiding the window posts the open editor's choice while the form is
    // being destroyed.
    const QString path = xlsx("close.xlsx", {{"S", {{"IMP-C1", "yes"}}}});
    TImportForm& wizard = open();
    wizard.show();
    chooseFile(path);
    next();
    next();
    ASSERT_EQ(page(), "MappingSheet");
    wizard.MappingView()->setFocus();
    wizard.MappingView()->edit(wizard.MappingModel().index(0, 1));
    // Makes sure that an editor really is open; without one the destruction below would test
    // nothing.
    ASSERT_NE(wizard.findChild<QComboBox*>("MappingEditor"), nullptr);
    wizard.findChild<QComboBox*>("MappingEditor")->setFocus();
    QApplication::processEvents();
    // Destroys the form while its editor has the focus. Reaching the line after it is the whole
    // check.
    form.reset();
    SUCCEED();
}

// ---- cells as the spreadsheet shows them

TEST(ImportNumberFormat, DrawsNumbersAsTheSpreadsheetShowsThem)
{
    // Separators and month names in the table below are the English ones. The locale is switched
    // at the end to show that the same code then draws German separators.
    ImportLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        // The format code as UTF-8; an empty one stands for General.
        const char* code;
        double value;
        const char* shown;
    } cases[] = {
        {"", 12345678901.0, "12345678901"},             // General: no separators, no exponent
        {"General", 0.1 + 0.2, "0.3"},                   // 15 significant digits
        {"00000", 123, "00123"},                        // a part number keeps its zeros
        {"000000000000", 71800000001.0, "071800000001"}, // a UPC too
        {"000-000", 1234, "001-234"},
        {"\"PN-\"0000", 42, "PN-0042"},
        {"@", 123, "123"},
        {"0", 2.5, "3"},
        {"0.00", 1234.5, "1234.50"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0", -1234, "-1,234"},
        {"#,##0 ;(#,##0)", -1234, "(1,234)"},
        {"[$\xE2\x82\xAC-407] #,##0.00", 9.5, "\xE2\x82\xAC 9.50"},
        {"$#,##0.00_);($#,##0.00)", 5, "$5.00 "},
        {"0%", 0.256, "26%"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"#.##", 0.5, ".5"},
        {"0.0##", 1.5, "1.5"},
        {"#,##0,", 1234567, "1,235"},                    // scaled by a thousand
        {"m/d/yyyy", 39971, "6/7/2009"},                 // the serial a bare reader shows
        {"yyyy-mm-dd", 39971, "2009-06-07"},
        {"d-mmm-yy", 39971, "7-Jun-09"},
        {"dddd, mmmm d", 39971, "Sunday, June 7"},
        {"m/d/yyyy h:mm", 39971.75, "6/7/2009 18:00"},
        {"h:mm AM/PM", 0.75, "6:00 PM"},
        {"hh:mm:ss", 0.5 + 1.0 / 86400, "12:00:01"},
        {"[h]:mm", 1.5, "36:00"},
        {"mm:ss", 90.0 / 86400, "01:30"},                 // minutes beside seconds
        {"m/d/yyyy", 60, "2/28/1900"},                   // the day that never was shows nothing odd
        {"m/d/yyyy", -1, "-1"},                          // no date before the epoch
        {"# ?/?", 1.5, "1.5"},                           // fractions: General
    };
    for (const auto& c : cases)
        EXPECT_EQ(TImportNumberFormat(QString::fromUtf8(c.code)).Format(c.value), QString::fromUtf8(c.shown)) << c.code;
    // The second argument selects the 1904 date system, in which serial 0 is the first of January
    // 1904.
    EXPECT_EQ(TImportNumberFormat("m/d/yyyy").Format(0, true), "1/1/1904");
    // Built-in format 14 is a date, although a workbook gives only its number and no code text.
    EXPECT_TRUE(TImportNumberFormat(TImportNumberFormat::BuiltInCode(14)).IsDate());
    EXPECT_FALSE(TImportNumberFormat("0.00").IsDate());

    ImportLocale german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TImportNumberFormat("#,##0.00").Format(1234.5), "1.234,50");
}

namespace {

// The workbook a user makes: identifiers formatted to keep their zeros,
// prices as currency, a date, a blank part number and non-ASCII text.
void writeFormattedXlsx(const QString& path)
{
    lxw_workbook* book = workbook_new(path.toLocal8Bit().constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Products");
    // The formats belong to the book and are freed with it, so they need no clean-up here.
    lxw_format* zeros = workbook_add_format(book);
    format_set_num_format(zeros, "00000");
    lxw_format* upc = workbook_add_format(book);
    format_set_num_format(upc, "000000000000");
    lxw_format* money = workbook_add_format(book);
    format_set_num_format(money, "$#,##0.00");
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "m/d/yyyy");
    const char* headers[] = {"Part", "Description", "UPC", "MSRP", "Notes"};
    for (int c = 0; c < 5; ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), headers[c], nullptr);
    worksheet_write_number(sheet, 1, 0, 123, zeros);
    worksheet_write_string(sheet, 1, 1, "Caf\xC3\xA9 speaker \xE2\x80\x93 6\xC2\xBD\"", nullptr);
    worksheet_write_number(sheet, 1, 2, 71800000001.0, upc);
    worksheet_write_number(sheet, 1, 3, 1234.5, money);
    worksheet_write_number(sheet, 1, 4, 39971, date);
    worksheet_write_string(sheet, 2, 0, "IMP-X2", nullptr);
    // A number without a format, next to the formatted ones in the row above. The same row has no
    // description, UPC or date, so those cells do not exist in the file.
    worksheet_write_number(sheet, 2, 3, 12.5, nullptr);
    worksheet_write_string(sheet, 3, 1, "no part number here", nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

} // namespace

TEST(ImportWorkbook, ReadsFormattedNumbersAndDatesAsShown)
{
    ImportLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    QTemporaryDir dir;
    // The number 123 with the format "00000" has to read "00123"; a reader that looks at the
    // stored value alone would lose the zeros.
    writeFormattedXlsx(dir.filePath("formatted.xlsx"));
    TImportWorkbook book;
    book.LoadFromFile(dir.filePath("formatted.xlsx"));
    const auto sheet = book.ActiveSheet();
    EXPECT_EQ(sheet->CellText(0, 1), "00123");
    EXPECT_EQ(sheet->CellText(1, 1), QString::fromUtf8("Caf\xC3\xA9 speaker \xE2\x80\x93 6\xC2\xBD\""));
    EXPECT_EQ(sheet->CellText(2, 1), "071800000001");
    EXPECT_EQ(sheet->CellText(3, 1), "$1,234.50");
    // Text and number of the same cell differ: "$1,234.50" is what the user sees, 1234.5 the value
    // without currency sign and separator.
    EXPECT_EQ(sheet->CellNumber(3, 1), 1234.5); // what a price takes
    EXPECT_EQ(sheet->CellText(4, 1), "6/7/2009");
    // This cell holds the text "IMP-X2", so there is no number to give.
    EXPECT_EQ(sheet->CellNumber(0, 2), std::nullopt);
}

TEST(ImportWorkbook, LimitsApplyToTheSheetThatIsRead)
{
    // A first sheet past 65,536 rows down to the last row a sheet has, and
    // a second sheet that is damaged: the first reads whole, and only the
    // second refuses.
    const QByteArray sheetStart = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // Rows 1 to 70,000 hold "P" and their number in column A. The row added afterwards carries the
    // highest row number a sheet can have, so most rows in between are missing from the XML yet
    // count in RowCount.
    QByteArray big = sheetStart;
    for (int r = 1; r <= 70000; ++r)
        big += "<row r=\"" + QByteArray::number(r) + "\"><c t=\"inlineStr\"><is><t>P" + QByteArray::number(r) +
               "</t></is></c></row>";
    big += "<row r=\"1048576\"><c r=\"B1048576\"><v>7</v></c></row></sheetData></worksheet>";
    // The two relationships write their targets differently: the first relative to xl/, the second
    // as a path from the root of the package. Both must lead to the sheet part.
    std::vector<std::pair<QString, QByteArray>> parts{
        {"xl/workbook.xml",
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"Big\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Broken\" sheetId=\"2\" r:id=\"rId2\"/>"
         "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet2.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", big},
        {"xl/worksheets/sheet2.xml", sheetStart + "<row><c><v>1</v></row>"}};
    QTemporaryDir dir;
    TImportWorkbook book;
    book.LoadFromFile(writeImportFile(dir, "big.xlsx", importStoredZip(parts)));
    ASSERT_EQ(book.SheetNames(), QStringList({"Big", "Broken"}));
    const auto first = book.Sheet(0);
    EXPECT_EQ(first->RowCount(), 1048576);
    EXPECT_EQ(first->CellText(0, 69999), "P70000");
    EXPECT_EQ(first->CellText(1, 1048575), "7");
    EXPECT_THROW(book.Sheet(1), ImportWorkbookError);
    EXPECT_THROW(book.Sheet(1), ImportWorkbookError); // and stays refused
    // The same object as before is returned, so the sheet is not read a second time and the
    // failure of the other one has not disturbed it.
    EXPECT_EQ(book.Sheet(0), first);
}

TEST(ImportWorkbook, DamagedLegacyWorkbooksAreReadWhereTheyCannotHarmTheEditor)
{
    QTemporaryDir dir;
    const QString xls = writeImportFile(dir, "legacy.xls", importXlsBytes({{"Parts", {{"NW-1"}}}}));

    // Files that made the legacy reader read past its buffers: whatever
    // that does in the reader's process, here the file reads or is refused.
    for (const char* name : {"heap-overread.xls", "stack-overread.xls"}) {
        // Either outcome is accepted, a sheet that reads or an ImportWorkbookError. The test would
        // fail on another exception or on a crash of the test process itself.
        TImportWorkbook book;
        try {
            book.LoadFromFile(QStringLiteral(IMPORT_FIXTURES "/damaged-xls/") + name);
            for (int i = 0; i < book.SheetCount(); ++i)
                book.Sheet(i);
        } catch (const ImportWorkbookError&) {
        }
    }

    // A reader that crashes, runs out of time, or answers nonsense leaves
    // the file unread and the editor as it was.
    const struct {
        // Names the case in a failure message. Each reader gets 60 seconds except the one that
        // sleeps for 30, which gets 1, so the test need not wait for the sleep to end.
        const char* why;
        QByteArray script;
        int seconds;
    } readers[] = {
        {"crashes", "kill -SEGV $$\n", 60},
        {"never ends", "exec sleep 30\n", 1},
        {"answers nonsense", "printf 'nonsense'\n", 60},
        {"stops half way", "printf 'S\\004\\000\\000\\000Half'\n", 60},
        {"fails", "exit 3\n", 60},
    };
    for (const auto& r : readers) {
        // Lives for one round of the loop, so the next reader replaces a cleared setting. The
        // workbook file is sound in all rounds; only the reader's behaviour differs.
        FakeXlsReader fake(dir, r.script, r.seconds);
        TImportWorkbook book;
        try {
            // The answer "S", a four-byte length of 4 and "Half" is well formed as far as it goes,
            // but the output stops there without an end. It must not be taken for a workbook with
            // one sheet.
            book.LoadFromFile(xls);
            ADD_FAILURE() << r.why;
        } catch (const ImportWorkbookError& error) {
            EXPECT_EQ(QString::fromStdString(error.what()),
                      "The file cannot be read: it is damaged or is not a Microsoft Excel workbook.")
                << r.why;
        }
    }

#if !defined(__SANITIZE_ADDRESS__)
    // The reader runs with a bound on its memory.
    {
        // The script gives up when it finds its address space unlimited, so an answer proves that
        // the bound was set. The answer is "S", the length 1 as four bytes with the lowest first,
        // the name "A", and "Z" as the end. AddressSanitizer reserves far more address space than
        // such a bound allows, hence the condition around this block.
        FakeXlsReader fake(dir, "[ \"$(ulimit -v)\" != unlimited ] || exit 1\nprintf 'S\\001\\000\\000\\000AZ'\n");
        TImportWorkbook book;
        book.LoadFromFile(xls);
        EXPECT_EQ(book.SheetNames(), QStringList({"A"}));
    }
#endif
}
