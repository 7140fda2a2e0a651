/*
 * Prints an item model as a paged table, to a printer or a PDF file. MakeLayout measures the model
 * with the printer's font metrics and settles column widths, record heights and page breaks;
 * Render draws from such a layout, and PageCount only counts its pages. Paper and margins are read
 * back from the printer, so SetupPrinter must be applied first for the link's own page set-up to
 * count, as ExportToPdf does. Cell contents are read once for measuring and again for drawing, so
 * the model must not change in between.
 */
#include "appdata/PrintingReportLink.h"

#include "appdata/PrintingSystem.h"

#include "util/RegistryHelpers.h"

#include <QAbstractItemModel>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QTextLayout>

#include <algorithm>
#include <numeric>

namespace appdata {

namespace {

// What one cell shows: either a check box, with the text left empty, or a text. Measuring and
// drawing both get it from cellContent, so that widths are worked out for what is really drawn.
struct CellContent {
    bool isCheck = false;
    bool checked = false;
    QString text;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool bold = false;
};

// Goes by the type of the variant, not its content: a number held as a string counts as text and
// is aligned left.
bool isNumeric(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString displayText(const QVariant& value)
{
    const QLocale locale;
    switch (value.typeId()) {
    case QMetaType::QDate:
        return locale.toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QDateTime:
        // Only the day is printed; the time of day is dropped.
        return locale.toString(value.toDateTime().date(), QLocale::ShortFormat);
    default:
        return value.toString();
    }
}

CellContent cellContent(const QAbstractItemModel& model, int row, const TReportColumn& column)
{
    const QModelIndex index = model.index(row, column.ModelColumn);
    CellContent cell;
    const QVariant check = index.data(Qt::CheckStateRole);
    const QVariant value = index.data(Qt::DisplayRole);
    // A check state or a Boolean value turns the cell into a box, and any display text is then not
    // printed. The check state wins over the value, and a partly checked one counts as checked,
    // because only Unchecked is told apart.
    if (check.isValid() || value.typeId() == QMetaType::Bool) {
        cell.isCheck = true;
        cell.checked = check.isValid() ? check.toInt() != Qt::Unchecked : value.toBool();
        cell.alignment = Qt::AlignHCenter;
    } else {
        cell.text = displayText(value);
        cell.alignment = isNumeric(value) ? Qt::AlignRight : Qt::AlignLeft;
    }
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    // Only the horizontal part is taken, as Render adds its own vertical centring. Boxes are drawn
    // in the middle of the cell whatever is set here.
    if (alignment.isValid())
        cell.alignment = Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask;
    const QVariant font = index.data(Qt::FontRole);
    cell.bold = column.Bold || (font.isValid() && font.value<QFont>().bold());
    return cell;
}

Qt::Alignment verticalFlag(TitleAlignment alignment)
{
    switch (alignment) {
    case TitleAlignment::Center: return Qt::AlignVCenter;
    case TitleAlignment::Bottom: return Qt::AlignBottom;
    case TitleAlignment::Top: break;
    }
    return Qt::AlignTop;
}

QFont bandFont(const TPageBand& band)
{
    QFont font(band.FontName);
    font.setPointSize(band.FontSize);
    return font;
}

QFont boldOf(QFont font)
{
    font.setBold(true);
    return font;
}

// Lays a preview text out over `width` and returns its height. Lines break
// between words, and inside a word only where one word is wider than the
// line, so that a long text without blanks is shown whole, not cut off.
qreal layoutPreview(QTextLayout& layout, qreal width)
{
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // Each line is placed at the height reached so far, which ends as the sum of the line heights.
    // An invalid line means that the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// Line ends of the text as the layout breaks lines.
QString previewText(QString text)
{
    // Pairs go first, so that each becomes one line break and no carriage return is left behind.
    // QTextLayout breaks at the line separator, not at a plain newline.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

// The measured report, in printer pixels from the paper's top left corner. The vectors columns,
// widths and checkColumns run in parallel, one entry for each printed column. The column pointers
// lead into the link's own columns_, so a layout is valid only while that list is unchanged.
struct TReportLink::Layout {
    qreal dpi = 0;
    QRectF paper;
    QRectF content;
    qreal headerTop = 0;     // top of the page header band
    qreal footerBottom = 0;  // bottom of the page footer band
    TPrinterPage page;
    QFont font, boldFont;
    std::vector<const TReportColumn*> columns; // the visible ones
    std::vector<qreal> widths;
    std::vector<bool> checkColumns; // headers centred over their boxes
    qreal tableWidth = 0;
    qreal pad = 0;
    qreal titleHeight = 0;
    qreal headerHeight = 0;
    qreal lineHeight = 0;
    // One model row: a table line of lineHeight and below it the preview. A previewHeight of 0
    // means that there is no preview to draw.
    struct Record {
        int row;
        QString preview;
        qreal previewHeight;
    };
    std::vector<Record> records;
    // A run of records, from index first up to but not including first + count. The count is 0
    // only in a report without records.
    struct Page {
        size_t first;
        size_t count;
    };
    std::vector<Page> pages;
};

TReportLink::TReportLink(QString componentName) : componentName_(std::move(componentName)) {}

TReportLink::~TReportLink()
{
    if (printer_)
        printer_->RemoveLink(*this);
}

// Builds the column list anew from the model's headers, so changes made to the old entries are
// lost and pointers from FindColumn become invalid. Columns that the model gains later have no
// entry until this is called again.
void TReportLink::SetModel(QAbstractItemModel* model)
{
    model_ = model;
    columns_.clear();
    if (!model)
        return;
    for (int c = 0; c < model->columnCount(); ++c)
        columns_.push_back({c, model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), true, false});
}

// Searches by model column, not by position in the list. The result points into columns_ and is
// null when no entry has that column.
TReportColumn* TReportLink::FindColumn(int modelColumn)
{
    const auto it = std::find_if(columns_.begin(), columns_.end(),
                                 [&](const TReportColumn& c) { return c.ModelColumn == modelColumn; });
    return it == columns_.end() ? nullptr : &*it;
}

// The current style's header and footer replace the link's own even when they are empty; paper,
// margins and distances remain those of the link.
TPrinterPage TReportLink::RealPrinterPage() const
{
    TPrinterPage page = PrinterPage;
    if (StyleManager && StyleManager->CurrentStyle()) {
        page.PageHeader = StyleManager->CurrentStyle()->PrinterPage.PageHeader;
        page.PageFooter = StyleManager->CurrentStyle()->PrinterPage.PageFooter;
    }
    return page;
}

void TReportLink::SaveSettings(RegistryStore& reg) const
{
    PrinterPage.SaveGeometry(reg);
    reg.writeBool(QStringLiteral("AutoWidth"), AutoWidth);
    reg.writeBool(QStringLiteral("SuppressBackgroundBitmaps"), SuppressBackgroundBitmaps);
}

void TReportLink::LoadSettings(const RegistryStore& reg)
{
    PrinterPage.LoadGeometry(reg);
    AutoWidth = RegReadBool(reg, QStringLiteral("AutoWidth"), AutoWidth);
    SuppressBackgroundBitmaps = RegReadBool(reg, QStringLiteral("SuppressBackgroundBitmaps"), SuppressBackgroundBitmaps);
}

void TReportLink::SetupPrinter(QPrinter& printer) const
{
    printer.setFullPage(true);
    const QPageLayout layout = PrinterPage.ToPageLayout();
    // If the printer refuses the layout as a whole, the parts are offered singly, so that one it
    // cannot take does not hold back the others.
    if (!printer.setPageLayout(layout)) {
        printer.setPageSize(layout.pageSize());
        printer.setPageOrientation(layout.orientation());
        printer.setPageMargins(layout.margins(), layout.units());
    }
    printer.setDocName(Document.Caption.isEmpty() ? ReportTitle : Document.Caption);
    if (!Document.Creator.isEmpty())
        printer.setCreator(Document.Creator);
}

// A layout that is invalid or leaves no room to print changes nothing, as AssignPageLayout then
// keeps the present page.
void TReportLink::TakePageFrom(const QPrinter& printer)
{
    PrinterPage.AssignPageLayout(printer.pageLayout());
}

// Settles the content area first, then the column widths, then the records and page breaks. The
// order matters: preview heights depend on the final table width, and page breaks depend on those
// heights. Every cell of the printed columns is read for measuring, so the cost grows with the
// whole model.
TReportLink::Layout TReportLink::MakeLayout(QPrinter& printer) const
{
    Layout l;
    l.dpi = printer.resolution();
    l.page = RealPrinterPage();
    const QPageLayout pageLayout = printer.pageLayout();
    l.paper = QRectF(pageLayout.fullRectPixels(int(l.dpi)));
    const QMargins margins = pageLayout.marginsPixels(int(l.dpi));
    l.content = l.paper.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    // Thousandths of an inch to pixels: a distance of 200 at 600 dpi is 120 pixels.
    l.headerTop = l.page.HeaderDistance * l.dpi / 1000.0;
    l.footerBottom = l.paper.bottom() - l.page.FooterDistance * l.dpi / 1000.0;
    // A margin narrower than the header or footer distance plus its text
    // must not let the records run over the page header or footer.
    if (!l.page.PageHeader.IsEmpty()) {
        const qreal headerText = QFontMetricsF(bandFont(l.page.PageHeader), &printer).height();
        l.content.setTop(std::max(l.content.top(), l.headerTop + headerText));
    }
    if (!l.page.PageFooter.IsEmpty()) {
        const qreal footerText = QFontMetricsF(bandFont(l.page.PageFooter), &printer).height();
        // The inner minimum keeps the records above the footer text; the outer maximum keeps the
        // bottom from rising above the top, which would make the height negative.
        l.content.setBottom(std::max(l.content.top(), std::min(l.content.bottom(), l.footerBottom - footerText)));
    }

    l.font = Font;
    l.boldFont = boldOf(Font);
    const QFontMetricsF fm(l.font, &printer);
    const QFontMetricsF boldFm(l.boldFont, &printer);
    // Padding follows the font size. Any cell may be bold, so a table line takes the taller of the
    // two fonts: heights of 40 and 44 give a pad of 10 and a line of 44 + 20 = 64.
    l.pad = fm.height() / 4;
    l.lineHeight = std::max(fm.height(), boldFm.height()) + 2 * l.pad;
    l.headerHeight = boldFm.height() + 2 * l.pad;
    if (!ReportTitle.isEmpty())
        l.titleHeight = QFontMetricsF(ReportTitleFont, &printer).height() * 1.6;

    const int rows = model_ ? model_->rowCount() : 0;
    for (const TReportColumn& column : columns_) {
        // An entry whose column is no longer in the model is passed over, so the code below can
        // index the model without further checks.
        if (!column.Visible || !model_ || column.ModelColumn < 0 || column.ModelColumn >= model_->columnCount())
            continue;
        qreal width = boldFm.horizontalAdvance(column.Caption);
        // The header is centred only if every row shows a box. With no rows there is nothing to
        // judge by, and it stays on the left.
        bool checks = rows > 0;
        for (int row = 0; row < rows; ++row) {
            const CellContent cell = cellContent(*model_, row, column);
            checks = checks && cell.isCheck;
            // A box is allowed a full line height of width, and a text is measured in the weight
            // it will be drawn in.
            width = std::max(width, cell.isCheck ? fm.height() : (cell.bold ? boldFm : fm).horizontalAdvance(cell.text));
        }
        l.columns.push_back(&column);
        l.widths.push_back(width + 2 * l.pad);
        l.checkColumns.push_back(checks);
    }
    const qreal natural = std::accumulate(l.widths.begin(), l.widths.end(), qreal(0));
    if (natural > l.content.width()) {
        // Too wide: the widest columns give way, so that one long text
        // does not squeeze every other column down to nothing.
        std::vector<qreal> sorted = l.widths;
        // Goes from the narrowest column up. One that needs no more than an equal share of the
        // remaining space keeps its width and leaves the rest to the others; the first that needs
        // more sets the cap. For widths 100, 300 and 800 in a space of 900, the shares are 300,
        // 400 and 500, so only the last is cut, to 500, and the total is exactly 900.
        std::sort(sorted.begin(), sorted.end());
        qreal left = l.content.width();
        qreal cap = left / qreal(sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            const qreal share = left / qreal(sorted.size() - i);
            if (sorted[i] > share) {
                cap = share;
                break;
            }
            left -= sorted[i];
        }
        for (qreal& w : l.widths)
            w = std::min(w, cap);
    } else if (natural > 0 && AutoWidth) {
        // Stretches in proportion to fill the content width: 200 and 300 in a space of 1000 become
        // 400 and 600.
        const qreal scale = l.content.width() / natural;
        for (qreal& w : l.widths)
            w *= scale;
    }
    l.tableWidth = std::accumulate(l.widths.begin(), l.widths.end(), qreal(0));

    const bool hasPreview = model_ && PreviewColumn >= 0 && PreviewColumn < model_->columnCount();
    // The preview runs across the table, or across the whole content area if no column is printed.
    // The floor of one pixel keeps the line width positive.
    const qreal previewWidth = std::max(qreal(1), (l.columns.empty() ? l.content.width() : l.tableWidth) - 2 * l.pad);
    // The title takes room on the first page only, the column headers on each page.
    const qreal firstAvailable = l.content.height() - l.titleHeight - l.headerHeight;
    const qreal available = l.content.height() - l.headerHeight;
    for (int row = 0; row < rows; ++row) {
        Layout::Record record{row, QString(), 0};
        if (hasPreview) {
            record.preview = previewText(displayText(model_->index(row, PreviewColumn).data(Qt::DisplayRole)));
            // An empty text leaves the record at its table line alone. Otherwise line and preview
            // together are held to a full page: with 1000 available and a line of 64, the preview
            // gets at most 936.
            if (!record.preview.isEmpty()) {
                QTextLayout text(record.preview, l.font, &printer);
                const qreal textHeight = layoutPreview(text, previewWidth);
                // A record never splits; one taller than a page is cut.
                record.previewHeight = std::min(textHeight + l.pad, std::max(qreal(0), available - l.lineHeight));
            }
        }
        l.records.push_back(std::move(record));
    }

    Layout::Page page{0, 0};
    qreal left = firstAvailable;
    for (size_t i = 0; i < l.records.size(); ++i) {
        const qreal height = l.lineHeight + l.records[i].previewHeight;
        // A page is closed only once it holds a record, so no empty page arises before a tall one.
        // With records of 100, 250 free on the first page and 300 on later ones, five records make
        // the pages {0, 2} and {2, 3}.
        if (height > left && page.count > 0) {
            l.pages.push_back(page);
            page = {i, 0};
            left = available;
        }
        ++page.count;
        left -= height;
    }
    l.pages.push_back(page); // an empty report still has its title page
    return l;
}

int TReportLink::PageCount(QPrinter& printer) const
{
    // Does the full measuring for this one number, so it is not cheap for a large model.
    return int(MakeLayout(printer).pages.size());
}

// Finishes the layout before painting starts, because "[Pages #]" needs the total on the first
// page. Throws PrintingError if painting cannot begin or a further page cannot be started, and
// otherwise returns the number of pages.
int TReportLink::Render(QPrinter& printer) const
{
    const Layout l = MakeLayout(printer);
    // Taken once, so that all pages show the same time however long the printing lasts.
    const QDateTime printed = PrintedAt.value_or(QDateTime::currentDateTime());
    const int pageCount = int(l.pages.size());

    QPainter painter;
    if (!painter.begin(&printer)) {
        // The message names the output file if one is set, otherwise the printer.
        const QString target = printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
        throw PrintingError("Cannot print the report \"" + ReportTitle.toStdString() + "\" to \""
                            + target.toStdString() + "\"");
    }
    // Layout positions are on the paper; without full-page mode the origin
    // is the printable area's corner.
    if (!printer.fullPage())
        painter.translate(-printer.pageRect(QPrinter::DevicePixel).topLeft());

    // Lines are 1/96 inch thick at any resolution, which is 6.25 pixels at 600 dpi.
    const QPen linePen(SeparatorColor, l.dpi / 96.0);
    const QPen checkPen(Qt::black, l.dpi / 96.0);

    // The rectangle is a copy, as it may be made taller, downwards from its top, to hold one line
    // of text. The three titles share its full width and are kept apart by their alignment alone.
    auto drawBand = [&](const TPageBand& band, QRectF rect, int pageNumber) {
        if (band.IsEmpty())
            return;
        const QFont font = bandFont(band);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const qreal textHeight = QFontMetricsF(font, &printer).height();
        if (rect.height() < textHeight)
            rect.setHeight(textHeight);
        const std::pair<const TPageTitle*, Qt::Alignment> titles[] = {
            {&band.Left, Qt::AlignLeft}, {&band.Center, Qt::AlignHCenter}, {&band.Right, Qt::AlignRight}};
        for (const auto& [title, horizontal] : titles) {
            if (!title->Text.isEmpty())
                painter.drawText(rect, int(horizontal | verticalFlag(title->VerticalAlignment)),
                                 ExpandPageTitle(title->Text, pageNumber, pageCount, printed));
        }
    };

    auto drawCheck = [&](const QRectF& cell, bool checked) {
        // The box is as high as the font's ascent, or lower if the padded line has less room.
        const qreal size = std::min(cell.height() - 2 * l.pad, QFontMetricsF(l.font, &printer).ascent());
        const QRectF box(cell.center().x() - size / 2, cell.center().y() - size / 2, size, size);
        painter.setPen(checkPen);
        // Without a brush the box stays open and the path of the tick is stroked, not filled.
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box);
        if (checked) {
            QPainterPath mark;
            // The corners are fractions of the box, with y growing downwards: in a box of 50 the
            // tick runs from (10, 25) down to (21, 37.5) and up to (40, 12.5).
            mark.moveTo(box.left() + size * 0.2, box.top() + size * 0.5);
            mark.lineTo(box.left() + size * 0.42, box.top() + size * 0.75);
            mark.lineTo(box.left() + size * 0.8, box.top() + size * 0.25);
            painter.drawPath(mark);
        }
    };

    for (int p = 0; p < pageCount; ++p) {
        // Beginning the painter has already opened the first page, so only later ones are asked
        // for.
        if (p > 0 && !printer.newPage())
            throw PrintingError("Cannot start page " + std::to_string(p + 1) + " of the report \""
                                + ReportTitle.toStdString() + "\"");
        const int pageNumber = p + 1;
        drawBand(l.page.PageHeader, QRectF(l.content.left(), l.headerTop, l.content.width(),
                                           std::max(qreal(0), l.content.top() - l.headerTop)),
                 pageNumber);
        // The minimum keeps the height from going negative. If less than a text line remains, the
        // top is moved up here, because drawBand would extend the rectangle downwards, past the
        // footer distance.
        const qreal footerTop = std::min(l.content.bottom(), l.footerBottom);
        QRectF footer(l.content.left(), footerTop, l.content.width(), l.footerBottom - footerTop);
        const qreal footerText = QFontMetricsF(bandFont(l.page.PageFooter), &printer).height();
        if (footer.height() < footerText)
            footer.setTop(footer.bottom() - footerText);
        drawBand(l.page.PageFooter, footer, pageNumber);

        qreal y = l.content.top();
        if (p == 0 && l.titleHeight > 0) {
            painter.setFont(ReportTitleFont);
            painter.setPen(Qt::black);
            painter.drawText(QRectF(l.content.left(), y, l.content.width(), l.titleHeight),
                             int(Qt::AlignHCenter | Qt::AlignTop), ReportTitle);
            y += l.titleHeight;
        }

        const qreal left = l.content.left();
        if (!l.columns.empty()) {
            painter.fillRect(QRectF(left, y, l.tableWidth, l.headerHeight), HeaderBackground);
            painter.setFont(l.boldFont);
            painter.setPen(HeaderTextColor);
            qreal x = left;
            for (size_t c = 0; c < l.columns.size(); ++c) {
                // The caption is inset by the padding on both sides and shortened with an ellipsis
                // where the column was capped below its width.
                const QRectF cell(x + l.pad, y, l.widths[c] - 2 * l.pad, l.headerHeight);
                const Qt::Alignment alignment = l.checkColumns[c] ? Qt::AlignHCenter : Qt::AlignLeft;
                painter.drawText(cell, int(alignment | Qt::AlignVCenter),
                                 QFontMetricsF(l.boldFont, &printer).elidedText(l.columns[c]->Caption, Qt::ElideRight,
                                                                                cell.width()));
                x += l.widths[c];
            }
            y += l.headerHeight;
        }

        const Layout::Page& page = l.pages[size_t(p)];
        for (size_t i = page.first; i < page.first + page.count; ++i) {
            const Layout::Record& record = l.records[i];
            const qreal recordHeight = l.lineHeight + record.previewHeight;
            const qreal width = l.columns.empty() ? l.content.width() : l.tableWidth;
            // Filled for the whole record before anything is drawn on it, so that the table line
            // and the preview share one background.
            painter.fillRect(QRectF(left, y, width, recordHeight), ContentBackground);
            qreal x = left;
            for (size_t c = 0; c < l.columns.size(); ++c) {
                // The layout keeps the row number, not the contents. The model cannot be null
                // here, since without one the layout has no records.
                const CellContent cell = cellContent(*model_, record.row, *l.columns[c]);
                const QRectF rect(x, y, l.widths[c], l.lineHeight);
                if (cell.isCheck) {
                    drawCheck(rect, cell.checked);
                } else {
                    const QFont& font = cell.bold ? l.boldFont : l.font;
                    painter.setFont(font);
                    painter.setPen(Qt::black);
                    const QRectF textRect = rect.adjusted(l.pad, 0, -l.pad, 0);
                    painter.drawText(textRect, int(cell.alignment | Qt::AlignVCenter),
                                     QFontMetricsF(font, &printer).elidedText(cell.text, Qt::ElideRight,
                                                                              textRect.width()));
                }
                x += l.widths[c];
            }
            y += l.lineHeight;
            if (record.previewHeight > 0) {
                // The clip cuts a preview that was limited to the page height, and restoring the
                // painter lifts it again for the records that follow.
                painter.save();
                const QRectF rect(left + l.pad, y, width - 2 * l.pad, record.previewHeight);
                painter.setClipRect(rect);
                painter.setFont(l.font);
                painter.setPen(PreviewTextColor);
                QTextLayout text(record.preview, l.font, &printer);
                // Laid out over the same width as in MakeLayout, so that the lines break alike and
                // fit the measured height.
                layoutPreview(text, rect.width());
                text.draw(&painter, rect.topLeft());
                painter.restore();
                y += record.previewHeight;
            }
            // Inside the record it closes: the next record's background
            // starts at y and would paint over the lower half.
            const qreal lineY = y - linePen.widthF() / 2;
            painter.setPen(linePen);
            painter.drawLine(QPointF(left, lineY), QPointF(left + width, lineY));
        }
    }
    painter.end();
    return pageCount;
}

void TReportLink::ExportToPdf(const QString& fileName) const
{
    QPrinter printer(QPrinter::HighResolution);
    // Format and file name come before SetupPrinter, so that the page is set on the PDF output.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    SetupPrinter(printer);
    // The page count is not needed here; a PrintingError passes on to the caller.
    Render(printer);
}

} // namespace appdata
