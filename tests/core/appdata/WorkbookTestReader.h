/*
 * Turns an .xlsx file into a Book of plain values that tests can compare. Package loads the zip
 * and unpacks its entries into memory; read() then takes relationships, shared strings and formats
 * from it before it walks the sheets, because cells refer to those by id or index. Each Cell ends
 * up with its own text and Format, so a Book needs neither the file nor the package afterwards.
 * Callers count columns and rows from 0. Input that cannot be used mostly ends in an exception,
 * which makes the test fail.
 */
#pragma once

// Reads back what a test wrote: the sheets of an .xlsx file with their
// cells, the cells' formats and the column widths, straight from the XML
// inside the package.
//
// The package is unzipped here with zlib, not with QuaZip: QuaZip and the
// minizip that libxlsxwriter uses export functions of the same names, and
// in one process one of the two always calls the other's and crashes.

#include <zlib.h>

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QXmlStreamReader>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <vector>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace xlsx {

// The look of one cell with its font and fill indexes already resolved. Cells hold copies, so
// tests need no style table.
struct Format {
    bool bold = false;
    QString fontName;
    double fontSize = 0;
    QString fontColor; // "RRGGBB", empty when none
    QString pattern;   // "solid", empty when none
    QString fillColor; // "RRGGBB" of a solid fill
    // Empty when the format names no alignment.
    QString horizontal;
};

struct Cell {
    // A cell without a type in the file is given "n" here.
    QString type; // "s" shared string, "inlineStr", "str", "n", "b", "e"
    QString text; // the string, or the value as written
    Format format;
    bool isString() const { return type == "s" || type == "inlineStr" || type == "str"; }
};

// A run of neighbouring columns, both ends included, that share one width.
struct Column {
    int min = 0, max = 0; // 1-based, as in the file
    // In characters, as the file has it; Sheet::pixels converts.
    double width = 0;
};

struct Sheet {
    QString name;
    // The map sorts its keys as strings, A10 before A2, so its order says nothing about rows.
    QMap<QString, Cell> cells; // by address: "A1"
    std::vector<Column> columns;

    // Null when the file has no such cell. The pointer leads into the map and is valid only as
    // long as this sheet lives unchanged.
    const Cell* at(int column, int row) const
    {
        const auto it = cells.find(address(column, row));
        return it == cells.end() ? nullptr : &*it;
    }
    // Gives an empty string both for a missing cell and for an empty one; use at() where the
    // difference matters.
    QString text(int column, int row) const
    {
        const Cell* cell = at(column, row);
        return cell ? cell->text : QString();
    }
    // Pixels of a column (0-based), or -1 when the file leaves it at the default.
    int pixels(int column) const
    {
        // The index is raised by one to match the file's ranges, and the first range that holds it
        // wins. At 7 px a character 255.71 becomes 1789.97, so the result is rounded: cutting it
        // off would lose a pixel.
        for (const Column& c : columns)
            if (column + 1 >= c.min && column + 1 <= c.max)
                return int(std::lround(c.width * 7));
        return -1;
    }
    // One past the last row holding a cell.
    int rowCount() const
    {
        // Starts at 0, which is the answer for a sheet without cells; every key has to be looked
        // at because the last one need not be the lowest row.
        int rows = 0;
        for (auto it = cells.begin(); it != cells.end(); ++it)
            rows = std::max(rows, rowOf(it.key()) + 1);
        return rows;
    }

    static QString address(int column, int row)
    {
        QString letters;
        // Letters have no zero, hence the c - 1 in both places. Column 27 starts as c = 28: 27 %
        // 26 = 1 gives B, 27 / 26 = 1 gives A, and with row 4 the address is AB5. Column 26 gives
        // AA.
        for (int c = column + 1; c > 0; c = (c - 1) / 26)
            letters.prepend(QChar('A' + (c - 1) % 26));
        return letters + QString::number(row + 1);
    }
    // The reverse for the row part: AB5 skips two letters, reads 5 and returns 4.
    static int rowOf(const QString& address)
    {
        int i = 0;
        while (i < address.size() && address[i].isLetter())
            ++i;
        return address.mid(i).toInt() - 1;
    }
};

struct Book {
    std::vector<Sheet> sheets;
    const Sheet& sheet(const QString& name) const
    {
        // The name must match exactly, case included. The reference belongs to this book, so do
        // not call it on a temporary one and keep the result.
        for (const Sheet& s : sheets)
            if (s.name == name)
                return s;
        throw std::runtime_error("no sheet " + name.toStdString());
    }
};

// The parts of a zip package by name: stored or deflated entries, found
// through the central directory.
class Package {
public:
    // Unpacks each entry at once, so the file is closed when the constructor returns and a damaged
    // entry is reported here, not at a later part() call.
    explicit Package(const QString& fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open " + fileName.toStdString());
        const QByteArray data = file.readAll();
        // The end record takes 22 bytes and may be followed by a comment, so the search for its
        // signature runs backwards from the last place it can start. A file of 14 bytes begins at
        // -8, skips the loop and is rejected below.
        qsizetype end = data.size() - 22;
        while (end >= 0 && u32(data, end) != 0x06054b50)
            --end;
        if (end < 0)
            throw std::runtime_error("not a zip package: " + fileName.toStdString());
        qsizetype pos = u32(data, end + 16);
        // The end record holds the number of entries at offset 10 and the start of the central
        // directory at offset 16.
        for (int i = 0, count = u16(data, end + 10); i < count; ++i) {
            if (u32(data, pos) != 0x02014b50)
                throw std::runtime_error("bad central directory in " + fileName.toStdString());
            const int method = u16(data, pos + 10);
            // Sizes come from the central directory because the local header may hold zeros when
            // the writer did not know them in advance.
            const qsizetype packed = u32(data, pos + 20), size = u32(data, pos + 24);
            const int nameLength = u16(data, pos + 28);
            const QString name = QString::fromUtf8(data.mid(pos + 46, nameLength));
            const qsizetype local = u32(data, pos + 42);
            // The local header has 30 fixed bytes and its own name and extra lengths. The extra
            // field may differ from the one in the central directory, so the lengths read there
            // cannot be used for this.
            const qsizetype start = local + 30 + u16(data, local + 26) + u16(data, local + 28);
            const QByteArray raw = data.mid(start, packed);
            parts_[name] = method == 0 ? raw : inflate(raw, size);
            // To the next entry: 46 fixed bytes plus name, extra field and comment.
            pos += 46 + nameLength + u16(data, pos + 30) + u16(data, pos + 32);
        }
    }

    bool contains(const QString& name) const { return parts_.contains(name); }
    // Throws for an unknown name, so that a missing part is not taken for an empty one; ask
    // contains() first for parts that are optional.
    QByteArray part(const QString& name) const
    {
        if (!parts_.contains(name))
            throw std::runtime_error("no part " + name.toStdString());
        return parts_.value(name);
    }

private:
    // Little-endian. The bytes go through quint8 because a plain char may be signed, and 0xE9
    // would then set all the higher bits. The wide result lets u32 shift it by 16 without
    // overflow.
    static quint32 u16(const QByteArray& d, qsizetype at)
    {
        return quint8(d.at(at)) | quint32(quint8(d.at(at + 1))) << 8;
    }
    static quint32 u32(const QByteArray& d, qsizetype at) { return u16(d, at) | u16(d, at + 2) << 16; }
    static QByteArray inflate(const QByteArray& raw, qsizetype size)
    {
        QByteArray out(size, Qt::Uninitialized);
        // Zeroed, which also makes zlib use its own allocation functions.
        z_stream stream{};
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        stream.avail_in = uInt(raw.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        // Negative window bits mean raw deflate data; zip entries carry no zlib header.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            throw std::runtime_error("inflateInit2 failed");
        // Input and output are both complete, so one call has to finish. Anything but Z_STREAM_END
        // means damaged data or a size that does not fit it.
        const int result = ::inflate(&stream, Z_FINISH);
        // Before the check, so that the throw does not leak zlib's state.
        inflateEnd(&stream);
        if (result != Z_STREAM_END)
            throw std::runtime_error("a part does not inflate");
        return out;
    }

    QMap<QString, QByteArray> parts_;
};

inline QString rgbOf(const QXmlStreamAttributes& attributes)
{
    // FF000080 becomes 000080. A colour given without an rgb attribute, such as a theme colour,
    // comes out empty.
    const QString argb = attributes.value("rgb").toString();
    return argb.size() == 8 ? argb.mid(2).toUpper() : argb.toUpper();
}

// The text of <t> elements inside the current element (rich runs joined).
inline QString readText(QXmlStreamReader& xml)
{
    // Must be called on a start element. Its name is kept because the reader moves on, and the
    // matching end tag stops the loop.
    const QString end = xml.name().toString();
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QStringLiteral("t"))
            text += xml.readElementText();
        else if (xml.isEndElement() && xml.name() == end)
            break;
    }
    return text;
}

// Returns the formats in the order of cellXfs, because a cell's "s" attribute is an index into
// that list. Fonts and fills must come earlier in the XML, as the format's schema has it, since
// each xf looks them up at once.
inline std::vector<Format> readFormats(const QByteArray& styles)
{
    struct Font {
        bool bold = false;
        QString name, color;
        double size = 0;
    };
    std::vector<Font> fonts;
    std::vector<std::pair<QString, QString>> fills; // pattern, colour
    std::vector<Format> formats;
    QXmlStreamReader xml(styles);
    // The list being read. Element names repeat: xf occurs in cellStyleXfs as well as in cellXfs,
    // and counting both would shift the index of every format.
    QString section;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        const QXmlStreamAttributes a = xml.attributes();
        if (name == QStringLiteral("fonts") || name == QStringLiteral("fills") || name == QStringLiteral("cellXfs")
            || name == QStringLiteral("cellStyleXfs"))
            section = name.toString();
        else if (section == "fonts" && name == QStringLiteral("font"))
            fonts.emplace_back();
        else if (section == "fonts" && name == QStringLiteral("b"))
            fonts.back().bold = true;
        else if (section == "fonts" && name == QStringLiteral("name"))
            fonts.back().name = a.value("val").toString();
        else if (section == "fonts" && name == QStringLiteral("sz"))
            fonts.back().size = a.value("val").toDouble();
        else if (section == "fonts" && name == QStringLiteral("color"))
            fonts.back().color = rgbOf(a);
        else if (section == "fills" && name == QStringLiteral("patternFill"))
            fills.emplace_back(a.value("patternType").toString(), QString());
        else if (section == "fills" && name == QStringLiteral("fgColor"))
            fills.back().second = rgbOf(a);
        else if (section == "cellXfs" && name == QStringLiteral("xf")) {
            Format f;
            // A missing fontId converts to 0, the first font; an index past the end throws.
            const Font& font = fonts.at(size_t(a.value("fontId").toInt()));
            f.bold = font.bold;
            f.fontName = font.name;
            f.fontSize = font.size;
            f.fontColor = font.color;
            const auto& fill = fills.at(size_t(a.value("fillId").toInt()));
            // Files start their fills with the reserved patterns none and gray125. Both count as
            // no fill here, and the colour is dropped with them.
            f.pattern = fill.first == "none" || fill.first == "gray125" ? QString() : fill.first;
            f.fillColor = f.pattern.isEmpty() ? QString() : fill.second;
            formats.push_back(f);
        } else if (section == "cellXfs" && name == QStringLiteral("alignment"))
            formats.back().horizontal = a.value("horizontal").toString();
    }
    return formats;
}

inline Book read(const QString& fileName)
{
    const Package zip(fileName);

    QMap<QString, QString> targets; // relationship id -> part
    {
        QXmlStreamReader xml(zip.part("xl/_rels/workbook.xml.rels"));
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("Relationship")) {
                QString target = xml.attributes().value("Target").toString();
                // Targets are relative to xl or, with a leading slash, to the package:
                // worksheets/sheet1.xml and /xl/worksheets/sheet1.xml both become
                // xl/worksheets/sheet1.xml.
                target = target.startsWith('/') ? target.mid(1) : "xl/" + target;
                targets[xml.attributes().value("Id").toString()] = target;
            }
    }
    QStringList shared;
    // Optional, as a workbook may do without shared strings. Each si adds one entry, even an empty
    // one, to keep the indexes right.
    if (zip.contains("xl/sharedStrings.xml")) {
        QXmlStreamReader xml(zip.part("xl/sharedStrings.xml"));
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("si"))
                shared << readText(xml);
    }
    const std::vector<Format> formats = readFormats(zip.part("xl/styles.xml"));

    Book book;
    QXmlStreamReader wb(zip.part("xl/workbook.xml"));
    while (!wb.atEnd()) {
        // Sheets are taken in the order workbook.xml lists them, which is the order of the tabs
        // and becomes that of Book::sheets.
        if (wb.readNext() != QXmlStreamReader::StartElement || wb.name() != QStringLiteral("sheet"))
            continue;
        Sheet sheet;
        sheet.name = wb.attributes().value("name").toString();
        // An id without a relationship gives an empty part name, and part() throws.
        QXmlStreamReader xml(zip.part(targets.value(wb.attributes().value("r:id").toString())));
        // Start one before the first, so that rows and cells without an address count up from 0.
        int row = -1, column = -1;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            if (xml.name() == QStringLiteral("col")) {
                sheet.columns.push_back({a.value("min").toInt(), a.value("max").toInt(), a.value("width").toDouble()});
            } else if (xml.name() == QStringLiteral("row")) {
                row = a.hasAttribute("r") ? a.value("r").toInt() - 1 : row + 1;
                column = -1;
            } else if (xml.name() == QStringLiteral("c")) {
                if (a.hasAttribute("r")) {
                    // Reads the letters as digits from 1 to 26: AB5 gives 1, then 1 * 26 + 2 = 28,
                    // and less one is column 27.
                    column = 0;
                    for (QChar ch : a.value("r").toString()) {
                        if (!ch.isLetter())
                            break;
                        column = column * 26 + (ch.unicode() - 'A' + 1);
                    }
                    column -= 1;
                } else {
                    ++column;
                }
                Cell cell;
                cell.type = a.hasAttribute("t") ? a.value("t").toString() : QStringLiteral("n");
                // A cell without a style uses format 0.
                cell.format = formats.at(size_t(a.value("s").toInt()));
                QString value, inlineText;
                // Runs to the end tag of the cell, so the outer loop does not see its children;
                // runs of inline text are joined on the way.
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.isStartElement() && xml.name() == QStringLiteral("v"))
                        value = xml.readElementText();
                    else if (xml.isStartElement() && xml.name() == QStringLiteral("t"))
                        inlineText += xml.readElementText();
                    else if (xml.isEndElement() && xml.name() == QStringLiteral("c"))
                        break;
                }
                // For "s" the value is an index into the shared strings, and one out of range
                // gives an empty text. Other types keep the value as written, which lets tests
                // check a number's notation.
                cell.text = cell.type == "s" ? shared.value(value.toInt())
                                             : cell.type == "inlineStr" ? inlineText : value;
                // Cells that carry only a format are stored too, so at() finds them with an empty
                // text.
                sheet.cells[Sheet::address(column, row)] = cell;
            }
        }
        book.sheets.push_back(sheet);
    }
    return book;
}

} // namespace xlsx
