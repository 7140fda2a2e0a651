#include "appdata/Workbook.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QUuid>

#include <xlsxwriter.h>

#include <dlfcn.h>
#include <locale.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace appdata {

namespace {

// The library writes numbers, column widths and margins with the C library's
// printf, which follows the user's locale: a decimal comma ("21,43") makes
// the file one that Excel repairs and other readers refuse. The C notation
// holds for the calling thread while this lives.
class CNumbersInThisThread {
public:
    CNumbersInThisThread()
    {
        if (const locale_t current = duplocale(uselocale(locale_t(0)))) {
            c_ = newlocale(LC_NUMERIC_MASK, "C", current);
            if (!c_)
                freelocale(current);
        }
        if (c_)
            previous_ = uselocale(c_);
    }
    ~CNumbersInThisThread()
    {
        if (!c_)
            return;
        uselocale(previous_);
        freelocale(c_);
    }
    CNumbersInThisThread(const CNumbersInThisThread&) = delete;
    CNumbersInThisThread& operator=(const CNumbersInThisThread&) = delete;

private:
    locale_t c_ = locale_t(0);
    locale_t previous_ = locale_t(0);
};

// A spreadsheet reads "_x" and four hex digits and "_" in a text as an
// escaped character (the library writes a carriage return as _x000D_), so
// such a "_x" of the text itself is written escaped: _x005F_x.
QString escapedText(const QString& text)
{
    qsizetype at = text.indexOf(QLatin1String("_x"));
    if (at < 0)
        return text;
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    };
    QString out = text;
    while (at >= 0) {
        if (at + 7 <= out.size() && out[at + 6] == u'_' && isHex(out[at + 2]) && isHex(out[at + 3]) &&
            isHex(out[at + 4]) && isHex(out[at + 5])) {
            out.insert(at + 2, QLatin1String("005F_x"));
            at += 8;
        }
        at = out.indexOf(QLatin1String("_x"), at + 1);
    }
    return out;
}

// "B7" for column 1, row 6.
std::string cellName(int column, int row)
{
    std::string letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), char('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

// 0 means "no colour" to libxlsxwriter; black has its own value.
lxw_color_t lxwColor(QRgb color)
{
    const lxw_color_t rgb = color & 0xFFFFFFu;
    return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : rgb;
}

std::string lxwMessage(lxw_error error)
{
    return lxw_strerror(error);
}

// libxlsxwriter takes zipOpen and its kin from the process by name, and
// QuaZip exports its own functions of those names, which expect a
// QIODevice. Whichever library the process finds first, the other one
// crashes; saving with QuaZip's would. Say so instead of crashing: a program
// that writes workbooks must read them without QuaZip (minizip itself).
void checkZipFunctions(const std::string& where)
{
    void* zipOpen = dlsym(RTLD_DEFAULT, "zipOpen");
    Dl_info info{};
    if (zipOpen && dladdr(zipOpen, &info) && info.dli_fname
        && std::string_view(info.dli_fname).find("quazip") != std::string_view::npos)
        throw WorkbookError("Cannot save " + where + ": the process's zip functions are QuaZip's (" + info.dli_fname
                            + "), which libxlsxwriter cannot use; do not link QuaZip into a program that writes workbooks");
}

} // namespace

// ---------------------------------------------------------------------------

TWorkbookSheet::Cell& TWorkbookSheet::At(int column, int row)
{
    if (column < 0 || column >= MaxColumns || row < 0 || row >= MaxRows)
        throw WorkbookError("Cell (column " + std::to_string(column) + ", row " + std::to_string(row)
                            + ") is outside the sheet \"" + caption_.toStdString() + "\"");
    return cells_[{row, column}];
}

const TWorkbookSheet::Cell* TWorkbookSheet::Find(int column, int row) const
{
    const auto it = cells_.find({row, column});
    return it == cells_.end() ? nullptr : &it->second;
}

void TWorkbookSheet::SetText(int column, int row, const QString& text)
{
    if (text.size() > MaxTextLength)
        throw WorkbookError("The text for cell " + cellName(column, row) + " of the sheet \"" + caption_.toStdString()
                            + "\" is longer than the " + std::to_string(MaxTextLength)
                            + " characters a cell can hold");
    Cell& cell = At(column, row);
    cell.kind = Cell::Kind::Text;
    cell.text = text;
}

void TWorkbookSheet::SetNumber(int column, int row, double value)
{
    Cell& cell = At(column, row);
    cell.kind = Cell::Kind::Number;
    cell.text.clear();
    cell.number = value;
}

void TWorkbookSheet::SetStyle(int column, int row, const TCellStyle& style)
{
    At(column, row).style = style;
}

bool TWorkbookSheet::HasCell(int column, int row) const
{
    return Find(column, row) != nullptr;
}

bool TWorkbookSheet::IsNumber(int column, int row) const
{
    const Cell* cell = Find(column, row);
    return cell && cell->kind == Cell::Kind::Number;
}

TCellStyle TWorkbookSheet::Style(int column, int row) const
{
    const Cell* cell = Find(column, row);
    return cell ? cell->style : TCellStyle{};
}

QString TWorkbookSheet::DisplayText(int column, int row) const
{
    const Cell* cell = Find(column, row);
    if (!cell)
        return QString();
    if (cell->kind == Cell::Kind::Number)
        return QLocale::c().toString(cell->number, 'g', 15);
    return cell->text;
}

int TWorkbookSheet::RowCount() const
{
    return cells_.empty() ? 0 : cells_.rbegin()->first.first + 1;
}

int TWorkbookSheet::ColumnCount() const
{
    int count = 0;
    for (const auto& entry : cells_)
        count = std::max(count, entry.first.second + 1);
    return count;
}

int TWorkbookSheet::ColumnWidth(int column) const
{
    const auto it = widths_.find(column);
    return it == widths_.end() ? defaultColumnWidth_ : it->second;
}

void TWorkbookSheet::SetColumnWidth(int column, int pixels)
{
    if (column < 0 || column >= MaxColumns)
        throw WorkbookError("Column " + std::to_string(column) + " is outside the sheet \"" + caption_.toStdString()
                            + "\"");
    widths_[column] = std::max(0, pixels);
}

// ---------------------------------------------------------------------------

TWorkbook::TWorkbook()
{
    sheets_.push_back(std::make_unique<TWorkbookSheet>());
}

TWorkbookSheet& TWorkbook::AddSheet(const QString& caption)
{
    sheets_.push_back(std::make_unique<TWorkbookSheet>(caption));
    return *sheets_.back();
}

TWorkbookSheet* TWorkbook::FindSheet(const QString& caption) const
{
    for (const auto& sheet : sheets_)
        if (sheet->Caption().compare(caption, Qt::CaseInsensitive) == 0)
            return sheet.get();
    return nullptr;
}

void TWorkbook::SetDefaultFont(const QString& name, double size)
{
    fontName_ = name;
    fontSize_ = size;
}

std::vector<QString> TWorkbook::SheetNames() const
{
    constexpr int MaxLength = 31;
    // Excel keeps "History" for itself.
    QSet<QString> taken{QStringLiteral("history")};
    std::vector<QString> names;
    for (size_t i = 0; i < sheets_.size(); ++i) {
        QString base = sheets_[i]->Caption();
        for (QChar& c : base)
            if (QStringLiteral("[]:*?/\\").contains(c) || c.unicode() < 32)
                c = QLatin1Char('-');
        while (base.startsWith(QLatin1Char('\'')))
            base.remove(0, 1);
        base = base.left(MaxLength);
        while (base.endsWith(QLatin1Char('\'')))
            base.chop(1);
        if (base.trimmed().isEmpty())
            base = QStringLiteral("Sheet%1").arg(i + 1);
        QString name = base;
        for (int n = 2; taken.contains(name.toLower()); ++n) {
            const QString suffix = QStringLiteral(" (%1)").arg(n);
            name = base.left(MaxLength - int(suffix.size())) + suffix;
        }
        taken.insert(name.toLower());
        names.push_back(name);
    }
    return names;
}

void TWorkbook::SaveToFile(const QString& fileName) const
{
    if (fileName.isEmpty())
        throw WorkbookError("No file name for the workbook");
    const QFileInfo target(fileName);
    // Written beside the target and moved over it at the end, so that a
    // failed save leaves an existing file as it was.
    const QString temp = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QStringLiteral(".tmp");
    const std::string where = "the workbook \"" + fileName.toStdString() + "\"";
    checkZipFunctions(where);
    {
        // The library reports any failure to create the file as "usually a
        // permissions error", also for a missing folder or a full disk;
        // trying the file first gives the system's own reason.
        QFile probe(temp);
        if (!probe.open(QIODevice::WriteOnly))
            throw WorkbookError("Cannot save " + where + ": " + probe.errorString().toStdString());
    }

    const CNumbersInThisThread cNumbers;
    lxw_workbook* workbook = workbook_new(QFile::encodeName(temp).constData());
    if (!workbook) {
        QFile::remove(temp);
        throw WorkbookError("Cannot create " + where);
    }
    try {
        std::map<TCellStyle, lxw_format*> formats;
        auto formatFor = [&](const TCellStyle& style) -> lxw_format* {
            if (style == TCellStyle{} && fontName_.isEmpty())
                return nullptr;
            auto& format = formats[style];
            if (!format) {
                format = workbook_add_format(workbook);
                if (style.Bold)
                    format_set_bold(format);
                if (style.AlignLeft)
                    format_set_align(format, LXW_ALIGN_LEFT);
                if (style.FontColor)
                    format_set_font_color(format, lxwColor(*style.FontColor));
                if (style.Background) {
                    format_set_pattern(format, LXW_PATTERN_SOLID);
                    format_set_bg_color(format, lxwColor(*style.Background));
                }
                if (!fontName_.isEmpty()) {
                    format_set_font_name(format, fontName_.toUtf8().constData());
                    if (fontSize_ > 0)
                        format_set_font_size(format, fontSize_);
                }
            }
            return format;
        };

        const std::vector<QString> names = SheetNames();
        for (size_t i = 0; i < sheets_.size(); ++i) {
            const TWorkbookSheet& sheet = *sheets_[i];
            lxw_worksheet* worksheet = workbook_add_worksheet(workbook, names[i].toUtf8().constData());
            if (!worksheet)
                throw WorkbookError("Cannot add the sheet \"" + names[i].toStdString() + "\" to " + where);
            for (const auto& [address, cell] : sheet.Cells()) {
                const auto [row, column] = address;
                lxw_format* format = formatFor(cell.style);
                lxw_error error = LXW_NO_ERROR;
                switch (cell.kind) {
                case TWorkbookSheet::Cell::Kind::Text:
                    if (!cell.text.isEmpty()) {
                        error = worksheet_write_string(worksheet, lxw_row_t(row), lxw_col_t(column),
                                                       escapedText(cell.text).toUtf8().constData(), format);
                        break;
                    }
                    [[fallthrough]];
                case TWorkbookSheet::Cell::Kind::Blank:
                    if (format)
                        error = worksheet_write_blank(worksheet, lxw_row_t(row), lxw_col_t(column), format);
                    break;
                case TWorkbookSheet::Cell::Kind::Number:
                    error = worksheet_write_number(worksheet, lxw_row_t(row), lxw_col_t(column), cell.number, format);
                    break;
                }
                if (error != LXW_NO_ERROR)
                    throw WorkbookError("Cannot write cell " + cellName(column, row) + " of the sheet \""
                                        + names[i].toStdString() + "\": " + lxwMessage(error));
            }
            // Unset columns get the sheet's default width in runs between the set ones.
            int next = 0;
            auto setWidths = [&](int first, int last, int pixels) {
                // Excel's widest column is 255 characters; the library
                // writes a wider one modulo 256, so a column widened for a
                // long text would come out narrow or all but hidden.
                constexpr int MaxColumnPixels = 255 * 7 + 5;
                pixels = std::min(pixels, MaxColumnPixels);
                const lxw_error error =
                    worksheet_set_column_pixels(worksheet, lxw_col_t(first), lxw_col_t(last), uint32_t(pixels), nullptr);
                if (error != LXW_NO_ERROR)
                    throw WorkbookError("Cannot set the column widths of the sheet \"" + names[i].toStdString()
                                        + "\": " + lxwMessage(error));
            };
            const bool ownDefault = sheet.DefaultColumnWidth() != TWorkbookSheet::StandardColumnWidth;
            for (const auto& [column, pixels] : sheet.ColumnWidths()) {
                if (ownDefault && column > next)
                    setWidths(next, column - 1, sheet.DefaultColumnWidth());
                setWidths(column, column, pixels);
                next = column + 1;
            }
            if (ownDefault && next < TWorkbookSheet::MaxColumns)
                setWidths(next, TWorkbookSheet::MaxColumns - 1, sheet.DefaultColumnWidth());
        }
    } catch (...) {
        lxw_workbook_free(workbook);
        QFile::remove(temp);
        throw;
    }

    // The library writes the file only here, and reports every failure of
    // writing it only here.
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR) {
        QFile::remove(temp);
        throw WorkbookError("Cannot save " + where + ": " + lxwMessage(closed));
    }
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(temp).toStdString(), QFile::encodeName(fileName).toStdString(), error);
    if (error) {
        QFile::remove(temp);
        throw WorkbookError("Cannot save " + where + ": " + error.message());
    }
}

} // namespace appdata
