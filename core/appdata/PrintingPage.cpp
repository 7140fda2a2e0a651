/*
 * Converts a page set-up between thousandths of an inch and Qt's page layout, the registry and
 * JSON, and fills in the placeholders of header and footer texts. AssignPageLayout, LoadGeometry
 * and AssignJson each change a copy and put it in place only if its margins leave room to print,
 * so a page is replaced as a whole or not at all. The registry holds the geometry alone, while
 * JSON carries the header and footer bands too.
 */
#include "appdata/PrintingPage.h"

#include "util/RegistryHelpers.h"

#include <QJsonValue>
#include <QLocale>

#include <array>
#include <cmath>
#include <utility>

namespace appdata {

namespace {

// Searched in both directions, and the first match wins, so a code or a size id should have one
// row only. The length must equal the number of rows: a larger one would add zero-filled entries
// that match code 0.
constexpr std::array<std::pair<int, QPageSize::PageSizeId>, 13> PaperCodes{{
    {1, QPageSize::Letter},
    {3, QPageSize::Tabloid},
    {4, QPageSize::Ledger},
    {5, QPageSize::Legal},
    {7, QPageSize::Executive},
    {8, QPageSize::A3},
    {9, QPageSize::A4},
    {11, QPageSize::A5},
    {12, QPageSize::JisB4},
    {13, QPageSize::JisB5},
    {20, QPageSize::Envelope10},
    {27, QPageSize::EnvelopeDL},
    {28, QPageSize::EnvelopeC5},
}};

// Points per unit, as Qt defines its units. Qt's own conversions round to
// whole points or two decimals, too coarse for thousandths of an inch, so
// lengths are taken in the units they were given in.
qreal pointsPerUnit(int unit)
{
    switch (unit) {
    case QPageLayout::Millimeter: return 72.0 / 25.4;
    case QPageLayout::Inch: return 72.0;
    case QPageLayout::Pica: return 12.0;
    case QPageLayout::Didot: return 1.065826771;
    case QPageLayout::Cicero: return 12.789921252;
    default: return 1.0; // points
    }
}

// Goes through points and rounds to the nearest thousandth of an inch: 210 mm is 595.276 points,
// which is 8267.7 thousandths and becomes 8268.
int toMils(qreal value, int unit)
{
    return int(std::lround(value * pointsPerUnit(unit) / 72.0 * 1000.0));
}

qreal toInches(int mils) { return mils / 1000.0; }

// A page whose margins leave no room to print on is not taken over.
bool isUsable(const TPrinterPage& page)
{
    // The paper is kept in portrait, but the margins belong to the page as turned, so landscape
    // swaps the sides first: letter is then 11000 wide and 8500 high. The margin sums below are
    // 64-bit because two large values read from a file could overflow an int.
    const int width = page.Landscape ? page.PaperHeight : page.PaperWidth;
    const int height = page.Landscape ? page.PaperWidth : page.PaperHeight;
    return page.PaperWidth > 0 && page.PaperHeight > 0 && page.MarginLeft >= 0 && page.MarginTop >= 0
        && page.MarginRight >= 0 && page.MarginBottom >= 0 && page.HeaderDistance >= 0 && page.FooterDistance >= 0
        && qint64(page.MarginLeft) + page.MarginRight < width && qint64(page.MarginTop) + page.MarginBottom < height;
}

QString alignmentName(TitleAlignment alignment)
{
    switch (alignment) {
    case TitleAlignment::Center: return QStringLiteral("Center");
    case TitleAlignment::Bottom: return QStringLiteral("Bottom");
    case TitleAlignment::Top: break;
    }
    // Reached for Top, and also for a value outside the enumeration.
    return QStringLiteral("Top");
}

// Ignores case. An unknown or missing name yields the fallback; assignTitle passes the present
// alignment, which therefore stays.
TitleAlignment alignmentOf(const QString& name, TitleAlignment fallback)
{
    if (name.compare(QStringLiteral("Top"), Qt::CaseInsensitive) == 0)
        return TitleAlignment::Top;
    if (name.compare(QStringLiteral("Center"), Qt::CaseInsensitive) == 0)
        return TitleAlignment::Center;
    if (name.compare(QStringLiteral("Bottom"), Qt::CaseInsensitive) == 0)
        return TitleAlignment::Bottom;
    return fallback;
}

QJsonObject titleToJson(const TPageTitle& title)
{
    return QJsonObject{{QStringLiteral("Text"), title.Text},
                       {QStringLiteral("VerticalAlignment"), alignmentName(title.VerticalAlignment)}};
}

// Merges the value into the title. An empty string is still a string, so it clears the text,
// whereas a missing or mistyped Text leaves it alone.
void assignTitle(TPageTitle& title, const QJsonValue& value)
{
    if (!value.isObject())
        return;
    const QJsonObject json = value.toObject();
    if (json.value(QStringLiteral("Text")).isString())
        title.Text = json.value(QStringLiteral("Text")).toString();
    title.VerticalAlignment =
        alignmentOf(json.value(QStringLiteral("VerticalAlignment")).toString(), title.VerticalAlignment);
}

QJsonObject bandToJson(const TPageBand& band)
{
    return QJsonObject{{QStringLiteral("FontName"), band.FontName},
                       {QStringLiteral("FontSize"), band.FontSize},
                       {QStringLiteral("Left"), titleToJson(band.Left)},
                       {QStringLiteral("Center"), titleToJson(band.Center)},
                       {QStringLiteral("Right"), titleToJson(band.Right)}};
}

void assignBand(TPageBand& band, const QJsonValue& value)
{
    if (!value.isObject())
        return;
    const QJsonObject json = value.toObject();
    if (json.value(QStringLiteral("FontName")).isString())
        band.FontName = json.value(QStringLiteral("FontName")).toString();
    // A missing, mistyped or fractional size comes out as 0 and is dropped by the test below, as a
    // negative one is, so 8.5 leaves the font size unchanged.
    const int size = json.value(QStringLiteral("FontSize")).toInt(0);
    if (size > 0)
        band.FontSize = size;
    assignTitle(band.Left, json.value(QStringLiteral("Left")));
    assignTitle(band.Center, json.value(QStringLiteral("Center")));
    assignTitle(band.Right, json.value(QStringLiteral("Right")));
}

// The integer members in one place, so that the registry and the file
// cannot drift apart.
template <typename Page, typename Visit>
void forEachNumber(Page& page, Visit visit)
{
    // These names are the stored keys of both the registry and JSON; renaming one would cut off
    // the values already saved under it. The members go to the visitor by reference, so that the
    // loading methods can assign them.
    visit(QStringLiteral("PaperCode"), page.PaperCode);
    visit(QStringLiteral("PaperWidth"), page.PaperWidth);
    visit(QStringLiteral("PaperHeight"), page.PaperHeight);
    visit(QStringLiteral("MarginLeft"), page.MarginLeft);
    visit(QStringLiteral("MarginTop"), page.MarginTop);
    visit(QStringLiteral("MarginRight"), page.MarginRight);
    visit(QStringLiteral("MarginBottom"), page.MarginBottom);
    visit(QStringLiteral("HeaderDistance"), page.HeaderDistance);
    visit(QStringLiteral("FooterDistance"), page.FooterDistance);
}

} // namespace

int PaperCodeOf(QPageSize::PageSizeId id)
{
    for (const auto& [code, sizeId] : PaperCodes)
        if (sizeId == id)
            return code;
    return 0;
}

QPageSize::PageSizeId PageSizeIdOf(int paperCode)
{
    // Code 0 has no row, so custom paper ends in the fallback below.
    for (const auto& [code, sizeId] : PaperCodes)
        if (code == paperCode)
            return sizeId;
    return QPageSize::Custom;
}

QPageLayout TPrinterPage::ToPageLayout() const
{
    // A code found in the table decides the size alone, and PaperWidth and PaperHeight are not
    // looked at. Otherwise they give the size, 8500 by 11000 becoming 8.5 by 11 inches, and
    // ExactMatch keeps Qt from putting a merely similar standard size in its place.
    const QPageSize::PageSizeId id = PageSizeIdOf(PaperCode);
    const QPageSize size = id != QPageSize::Custom
        ? QPageSize(id)
        : QPageSize(QSizeF(toInches(PaperWidth), toInches(PaperHeight)), QPageSize::Inch, QString(),
                    QPageSize::ExactMatch);
    const QMarginsF margins(toInches(MarginLeft), toInches(MarginTop), toInches(MarginRight), toInches(MarginBottom));
    // No minimum margins: the printer is used in full-page mode.
    return QPageLayout(size, Landscape ? QPageLayout::Landscape : QPageLayout::Portrait, margins, QPageLayout::Inch);
}

void TPrinterPage::AssignPageLayout(const QPageLayout& layout)
{
    if (!layout.isValid())
        return;
    const QPageSize size = layout.pageSize();
    // The two unit enumerations list the same units in the same order.
    const QSizeF defined = size.definitionSize();
    // Size and margins can be in different units, so each keeps its own. A4 is defined as 210 by
    // 297 mm and becomes 8268 by 11693.
    const int sizeUnit = int(size.definitionUnits());
    const QMarginsF margins = layout.margins();
    const int marginUnit = int(layout.units());
    // Starting from the present page keeps what a Qt layout does not hold: the header and footer
    // distances and the bands.
    TPrinterPage page = *this;
    page.PaperCode = PaperCodeOf(size.id());
    page.PaperWidth = toMils(defined.width(), sizeUnit);
    page.PaperHeight = toMils(defined.height(), sizeUnit);
    page.Landscape = layout.orientation() == QPageLayout::Landscape;
    page.MarginLeft = toMils(margins.left(), marginUnit);
    page.MarginTop = toMils(margins.top(), marginUnit);
    page.MarginRight = toMils(margins.right(), marginUnit);
    page.MarginBottom = toMils(margins.bottom(), marginUnit);
    if (isUsable(page))
        *this = page;
}

void TPrinterPage::SaveGeometry(RegistryStore& reg) const
{
    forEachNumber(*this, [&](const QString& name, const int& value) { reg.writeInteger(name, value); });
    reg.writeBool(QStringLiteral("Landscape"), Landscape);
}

void TPrinterPage::LoadGeometry(const RegistryStore& reg)
{
    // The values are judged together once all are read, since a margin that is too wide for the
    // old paper may fit the new one.
    TPrinterPage page = *this;
    forEachNumber(page, [&](const QString& name, int& value) { value = RegReadInteger(reg, name, value); });
    page.Landscape = RegReadBool(reg, QStringLiteral("Landscape"), page.Landscape);
    if (isUsable(page))
        *this = page;
}

QJsonObject TPrinterPage::ToJson() const
{
    QJsonObject json;
    forEachNumber(*this, [&](const QString& name, const int& value) { json.insert(name, value); });
    json.insert(QStringLiteral("Landscape"), Landscape);
    json.insert(QStringLiteral("PageHeader"), bandToJson(PageHeader));
    json.insert(QStringLiteral("PageFooter"), bandToJson(PageFooter));
    return json;
}

void TPrinterPage::AssignJson(const QJsonObject& json)
{
    TPrinterPage page = *this;
    forEachNumber(page, [&](const QString& name, int& value) {
        const QJsonValue v = json.value(name);
        // A fractional number, or one beyond the range of int, falls back to the present value:
        // 8500.5 changes nothing.
        if (v.isDouble())
            value = v.toInt(value);
    });
    if (json.value(QStringLiteral("Landscape")).isBool())
        page.Landscape = json.value(QStringLiteral("Landscape")).toBool();
    // The bands are merged into the same copy, so unusable geometry discards the new header and
    // footer texts as well.
    assignBand(page.PageHeader, json.value(QStringLiteral("PageHeader")));
    assignBand(page.PageFooter, json.value(QStringLiteral("PageFooter")));
    if (isUsable(page))
        *this = page;
}

QString ExpandPageTitle(const QString& text, int page, int pageCount, const QDateTime& printed)
{
    const QLocale locale;
    QString out = text;
    // On page 2 of 5 this gives "Page 2 of 5". The numbers are filled into the fixed pattern, not
    // into the title, so a "%1" typed by the user stays as it is. Placeholders match by exact
    // case, and other bracketed text is left alone.
    out.replace(QStringLiteral("[Page # of Pages #]"), QStringLiteral("Page %1 of %2").arg(page).arg(pageCount));
    out.replace(QStringLiteral("[Page #]"), QString::number(page));
    out.replace(QStringLiteral("[Pages #]"), QString::number(pageCount));
    out.replace(QStringLiteral("[Date & Time Printed]"), locale.toString(printed, QLocale::ShortFormat));
    out.replace(QStringLiteral("[Date Printed]"), locale.toString(printed.date(), QLocale::ShortFormat));
    out.replace(QStringLiteral("[Time Printed]"), locale.toString(printed.time(), QLocale::ShortFormat));
    return out;
}

} // namespace appdata
