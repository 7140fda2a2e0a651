#include "ImportWorkbook.h"

#include <freexl.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QXmlStreamReader>

#include <cmath>

namespace {

// What one part of a package, and all parts read together, may inflate to.
constexpr qint64 MaxPartBytes = 128LL * 1024 * 1024;
constexpr qint64 MaxInflatedBytes = 256LL * 1024 * 1024;

const QString RelationshipsNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

[[noreturn]] void fail(const QString& text)
{
    throw ImportWorkbookError(text.toStdString());
}

[[noreturn]] void damaged()
{
    fail(QStringLiteral("The workbook is damaged or is not a Microsoft Excel workbook."));
}

[[noreturn]] void sheetTooLarge(const QString& name)
{
    fail(QStringLiteral("The sheet \"%1\" is larger than %2 rows or %3 columns, more than can be imported.")
             .arg(name)
             .arg(TImportSheet::MaxRows)
             .arg(TImportSheet::MaxColumns));
}

// A number as the General format shows it, in the user's notation, without
// thousands separators (part numbers and UPCs are often numbers).
QString numberText(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return locale.toString(qlonglong(value));
    return locale.toString(value, 'g', 15);
}

QString numberText(const QString& stored)
{
    bool ok = false;
    const double value = stored.trimmed().toDouble(&ok);
    return ok ? numberText(value) : stored;
}

// ---- zip package

// The parts of a zip package, found through its central directory and
// inflated one at a time on request. Every offset and size is checked
// against the file before it is used.
class ZipPackage {
public:
    explicit ZipPackage(const QByteArray& data) : data_(data)
    {
        const qint64 size = data_.size();
        if (size < 22)
            damaged();
        qint64 end = size - 22;
        const qint64 lowest = std::max<qint64>(0, size - 22 - 0xFFFF);
        while (end >= lowest && u32(end) != 0x06054b50)
            --end;
        if (end < lowest)
            damaged();
        const int count = int(u16(end + 10));
        const qint64 directorySize = u32(end + 12);
        qint64 pos = u32(end + 16);
        if (pos + directorySize > end)
            damaged();
        for (int i = 0; i < count; ++i) {
            need(pos, 46);
            if (u32(pos) != 0x02014b50)
                damaged();
            Entry entry;
            entry.flags = int(u16(pos + 8));
            entry.method = int(u16(pos + 10));
            entry.packed = u32(pos + 20);
            entry.size = u32(pos + 24);
            const qint64 nameLength = u16(pos + 28), extraLength = u16(pos + 30), commentLength = u16(pos + 32);
            entry.local = u32(pos + 42);
            need(pos + 46, nameLength);
            const QString name = QString::fromUtf8(data_.constData() + pos + 46, int(nameLength));
            entries_.insert(name, entry);
            pos += 46 + nameLength + extraLength + commentLength;
        }
    }

    bool contains(const QString& name) const { return entries_.contains(name); }

    QByteArray part(const QString& name)
    {
        const auto it = entries_.constFind(name);
        if (it == entries_.constEnd())
            damaged();
        const Entry& entry = *it;
        // Encrypted parts and 64-bit sizes are not for us.
        if (entry.flags & 1 || entry.packed == 0xFFFFFFFFu || entry.size == 0xFFFFFFFFu)
            damaged();
        need(entry.local, 30);
        if (u32(entry.local) != 0x04034b50)
            damaged();
        const qint64 start = entry.local + 30 + u16(entry.local + 26) + u16(entry.local + 28);
        need(start, entry.packed);
        const char* raw = data_.constData() + start;
        QByteArray out;
        if (entry.method == 0) {
            if (entry.packed != entry.size)
                damaged();
            out = QByteArray(raw, qsizetype(entry.packed));
        } else if (entry.method == 8) {
            out = inflate(raw, entry.packed);
        } else {
            damaged();
        }
        inflated_ += out.size();
        if (inflated_ > MaxInflatedBytes)
            fail(QStringLiteral("The workbook is too large to import."));
        return out;
    }

private:
    struct Entry {
        int flags = 0;
        int method = 0;
        qint64 packed = 0;
        qint64 size = 0;
        qint64 local = 0;
    };

    void need(qint64 at, qint64 length) const
    {
        if (at < 0 || length < 0 || at + length > data_.size())
            damaged();
    }
    quint32 u16(qint64 at) const
    {
        need(at, 2);
        return quint8(data_[at]) | quint32(quint8(data_[at + 1])) << 8;
    }
    quint32 u32(qint64 at) const { return u16(at) | u16(at + 2) << 16; }

    // Raw deflate, grown in steps; the declared size is not trusted.
    static QByteArray inflate(const char* raw, qint64 packed)
    {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            damaged();
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw));
        stream.avail_in = uInt(packed);
        QByteArray out;
        char chunk[65536];
        int result = Z_OK;
        while (result == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            result = ::inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END)
                break;
            out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
            if (out.size() > MaxPartBytes) {
                inflateEnd(&stream);
                fail(QStringLiteral("The workbook is too large to import."));
            }
            if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
                break; // input ended before the stream did
        }
        inflateEnd(&stream);
        if (result != Z_STREAM_END)
            damaged();
        return out;
    }

    const QByteArray& data_;
    QHash<QString, Entry> entries_;
    qint64 inflated_ = 0;
};

// ---- XML parts

// A reader that refuses document type declarations (no entities of the
// file's own) and turns malformed XML into the workbook's error.
class PartReader {
public:
    explicit PartReader(const QByteArray& xml) : xml_(xml) {}

    // The next start element, or false at the end.
    bool nextStart()
    {
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            if (token == QXmlStreamReader::DTD)
                damaged();
            if (token == QXmlStreamReader::StartElement)
                return true;
        }
        check();
        return false;
    }
    QXmlStreamReader& xml() { return xml_; }
    void check() const
    {
        if (xml_.hasError())
            damaged();
    }
    // The text of the <t> elements inside the current element, leaving out
    // phonetic runs; ends on the element's end.
    QString text()
    {
        QString out;
        int depth = 1;
        while (depth > 0 && !xml_.atEnd()) {
            const auto token = xml_.readNext();
            if (token == QXmlStreamReader::DTD)
                damaged();
            if (token == QXmlStreamReader::StartElement) {
                if (xml_.name() == QLatin1String("t"))
                    out += xml_.readElementText(QXmlStreamReader::IncludeChildElements);
                else if (xml_.name() == QLatin1String("rPh"))
                    xml_.skipCurrentElement();
                else
                    ++depth;
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
            }
        }
        check();
        return out;
    }

private:
    QXmlStreamReader xml_;
};

// "AB12" -> column 27, row 11; false when it is no cell reference.
bool parseReference(QStringView reference, int& column, int& row)
{
    int i = 0;
    qint64 c = 0;
    while (i < reference.size() && reference[i].isLetter() && i < 3) {
        const char16_t ch = reference[i].toUpper().unicode();
        if (ch < 'A' || ch > 'Z')
            return false;
        c = c * 26 + (ch - 'A' + 1);
        ++i;
    }
    if (i == 0)
        return false;
    bool ok = false;
    const qint64 r = reference.mid(i).toLongLong(&ok);
    if (!ok || r < 1 || r > 0x7FFFFFFF)
        return false;
    column = int(c - 1);
    row = int(r - 1);
    return true;
}

QString resolveTarget(const QString& target)
{
    const QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
    return QDir::cleanPath(path);
}

QString relationshipId(const QXmlStreamAttributes& attributes)
{
    if (attributes.hasAttribute(RelationshipsNs, QStringLiteral("id")))
        return attributes.value(RelationshipsNs, QStringLiteral("id")).toString();
    return attributes.value(QStringLiteral("r:id")).toString();
}

void readSheetPart(PartReader& reader, const QStringList& shared, TImportSheet& sheet, int& cellBudget)
{
    QXmlStreamReader& xml = reader.xml();
    int row = -1, column = -1;
    while (reader.nextStart()) {
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("row")) {
            if (a.hasAttribute(QStringLiteral("r"))) {
                bool ok = false;
                row = a.value(QStringLiteral("r")).toInt(&ok) - 1;
                if (!ok || row < 0)
                    damaged();
            } else {
                ++row;
            }
            column = -1;
        } else if (xml.name() == QLatin1String("c")) {
            if (a.hasAttribute(QStringLiteral("r"))) {
                int r = 0;
                if (!parseReference(a.value(QStringLiteral("r")), column, r))
                    damaged();
                row = r;
            } else {
                ++column;
            }
            if (row < 0)
                row = 0;
            const QString type = a.value(QStringLiteral("t")).toString();
            QString value, inlineText;
            bool hasInline = false;
            while (!xml.atEnd()) {
                const auto token = xml.readNext();
                if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("v")) {
                    value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                } else if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("is")) {
                    inlineText = reader.text();
                    hasInline = true;
                } else if (token == QXmlStreamReader::StartElement) {
                    xml.skipCurrentElement(); // formulas and the like
                } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c")) {
                    break;
                }
            }
            reader.check();
            QString text;
            if (type == QLatin1String("s")) {
                bool ok = false;
                const int index = value.trimmed().toInt(&ok);
                if (!ok || index < 0 || index >= shared.size())
                    damaged();
                text = shared.at(index);
            } else if (type == QLatin1String("inlineStr") || hasInline) {
                text = inlineText;
            } else if (type == QLatin1String("b")) {
                text = value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                if (value.isEmpty())
                    text.clear();
            } else if (type == QLatin1String("str") || type == QLatin1String("e") || type == QLatin1String("d")) {
                text = value;
            } else {
                text = value.isEmpty() ? QString() : numberText(value);
            }
            if (!text.isEmpty()) {
                if (--cellBudget < 0)
                    fail(QStringLiteral("The workbook is too large to import."));
                sheet.SetCell(column, row, text);
            }
        }
    }
}

// ---- legacy workbooks

class XlsHandle {
public:
    explicit XlsHandle(const QString& fileName)
    {
        const int result = freexl_open(QFile::encodeName(fileName).constData(), &handle_);
        if (result != FREEXL_OK) {
            handle_ = nullptr;
            damaged();
        }
    }
    ~XlsHandle()
    {
        if (handle_)
            freexl_close(handle_);
    }
    XlsHandle(const XlsHandle&) = delete;
    XlsHandle& operator=(const XlsHandle&) = delete;
    const void* get() const { return handle_; }

private:
    const void* handle_ = nullptr;
};

} // namespace

// ---- TImportSheet

QString TImportSheet::CellText(int column, int row) const
{
    if (column < 0 || row < 0)
        return {};
    return cells_.value(Key(column, row));
}

void TImportSheet::SetCell(int column, int row, const QString& text)
{
    if (column < 0 || row < 0 || column >= MaxColumns || row >= MaxRows)
        sheetTooLarge(name_);
    if (text.isEmpty()) {
        cells_.remove(Key(column, row));
        return;
    }
    cells_.insert(Key(column, row), text);
    firstColumn_ = std::min(firstColumn_, column);
    lastColumn_ = std::max(lastColumn_, column);
    lastRow_ = std::max(lastRow_, row);
}

// ---- TImportWorkbook

void TImportWorkbook::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    if (file.size() > MaxFileBytes)
        fail(QStringLiteral("The workbook is too large to import."));
    const QByteArray data = file.read(MaxFileBytes + 1);
    if (data.size() > MaxFileBytes)
        fail(QStringLiteral("The workbook is too large to import."));
    file.close();

    int active = 0;
    std::vector<std::shared_ptr<TImportSheet>> sheets;
    if (data.startsWith("PK\x03\x04") || data.startsWith("PK\x05\x06"))
        sheets = ReadXlsx(data, &active);
    else if (data.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")))
        sheets = ReadXls(fileName);
    else
        damaged();
    if (sheets.empty())
        fail(QStringLiteral("The workbook holds no sheets."));
    sheets_ = std::move(sheets);
    activeSheet_ = active >= 0 && active < SheetCount() ? active : 0;
}

QStringList TImportWorkbook::SheetNames() const
{
    QStringList names;
    for (const auto& sheet : sheets_)
        names << sheet->Name();
    return names;
}

std::shared_ptr<const TImportSheet> TImportWorkbook::Sheet(int index) const
{
    if (index < 0 || index >= SheetCount())
        return nullptr;
    return sheets_[size_t(index)];
}

std::shared_ptr<const TImportSheet> TImportWorkbook::ActiveSheet() const
{
    return Sheet(activeSheet_);
}

std::vector<std::shared_ptr<TImportSheet>> TImportWorkbook::ReadXlsx(const QByteArray& data, int* activeSheet)
{
    ZipPackage zip(data);
    if (!zip.contains(QStringLiteral("xl/workbook.xml")))
        damaged();

    QHash<QString, QString> targets;
    if (zip.contains(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
        PartReader reader(zip.part(QStringLiteral("xl/_rels/workbook.xml.rels")));
        while (reader.nextStart())
            if (reader.xml().name() == QLatin1String("Relationship")) {
                const QXmlStreamAttributes a = reader.xml().attributes();
                targets.insert(a.value(QStringLiteral("Id")).toString(),
                               resolveTarget(a.value(QStringLiteral("Target")).toString()));
            }
    }

    QStringList shared;
    if (zip.contains(QStringLiteral("xl/sharedStrings.xml"))) {
        PartReader reader(zip.part(QStringLiteral("xl/sharedStrings.xml")));
        while (reader.nextStart())
            if (reader.xml().name() == QLatin1String("si"))
                shared << reader.text();
    }

    struct SheetEntry {
        QString name, part;
    };
    std::vector<SheetEntry> entries;
    int active = 0;
    {
        PartReader reader(zip.part(QStringLiteral("xl/workbook.xml")));
        while (reader.nextStart()) {
            const QXmlStreamAttributes a = reader.xml().attributes();
            if (reader.xml().name() == QLatin1String("workbookView") && a.hasAttribute(QStringLiteral("activeTab")))
                active = a.value(QStringLiteral("activeTab")).toInt();
            else if (reader.xml().name() == QLatin1String("sheet"))
                entries.push_back({a.value(QStringLiteral("name")).toString(), targets.value(relationshipId(a))});
        }
    }

    std::vector<std::shared_ptr<TImportSheet>> sheets;
    int cellBudget = MaxCells;
    for (const SheetEntry& entry : entries) {
        if (entry.part.isEmpty() || !zip.contains(entry.part))
            damaged();
        auto sheet = std::make_shared<TImportSheet>(entry.name);
        PartReader reader(zip.part(entry.part));
        readSheetPart(reader, shared, *sheet, cellBudget);
        sheets.push_back(std::move(sheet));
    }
    if (activeSheet)
        *activeSheet = active;
    return sheets;
}

std::vector<std::shared_ptr<TImportSheet>> TImportWorkbook::ReadXls(const QString& fileName)
{
    XlsHandle handle(fileName);
    unsigned int value = 0;
    if (freexl_get_info(handle.get(), FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK && value == FREEXL_BIFF_OBFUSCATED)
        fail(QStringLiteral("The workbook is protected by a password."));
    unsigned int sheetCount = 0;
    if (freexl_get_info(handle.get(), FREEXL_BIFF_SHEET_COUNT, &sheetCount) != FREEXL_OK || sheetCount > 0xFFFF)
        damaged();
    std::vector<std::shared_ptr<TImportSheet>> sheets;
    int cellBudget = MaxCells;
    for (unsigned short index = 0; index < sheetCount; ++index) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(handle.get(), index, &name) != FREEXL_OK)
            damaged();
        auto sheet = std::make_shared<TImportSheet>(QString::fromUtf8(name ? name : ""));
        if (freexl_select_active_worksheet(handle.get(), index) != FREEXL_OK)
            damaged();
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (freexl_worksheet_dimensions(handle.get(), &rows, &columns) != FREEXL_OK)
            damaged();
        if (rows > unsigned(TImportSheet::MaxRows) || columns > TImportSheet::MaxColumns)
            sheetTooLarge(sheet->Name());
        for (unsigned int row = 0; row < rows; ++row)
            for (unsigned short column = 0; column < columns; ++column) {
                FreeXL_CellValue cell;
                if (freexl_get_cell_value(handle.get(), row, column, &cell) != FREEXL_OK)
                    continue;
                QString text;
                switch (cell.type) {
                case FREEXL_CELL_INT:
                    text = numberText(double(cell.value.int_value));
                    break;
                case FREEXL_CELL_DOUBLE:
                    text = numberText(cell.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    text = QString::fromUtf8(cell.value.text_value ? cell.value.text_value : "");
                    break;
                default:
                    break;
                }
                if (text.isEmpty())
                    continue;
                if (--cellBudget < 0)
                    fail(QStringLiteral("The workbook is too large to import."));
                sheet->SetCell(int(column), int(row), text);
            }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}
