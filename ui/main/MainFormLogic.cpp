/*
 * Turns strings, dates and a little kept state into decisions that a window can apply, without
 * touching a widget. Two small classes hold state between calls, one for Back and one for a search
 * box; the free functions keep none. Skin names run both ways: a skin name becomes a spaced
 * display name, and PlaceOf turns a display name back into a skin name to choose its menu. Both
 * season lookups read the same table built for the day, so they agree on the dates and differ only
 * in asking for the year's flag.
 */
#include "MainFormLogic.h"

#include "constants/Constants.h"
#include "settings/ProgramSettings.h"
#include "util/StringFuncs.h"

#include <QUrl>

#include <vector>

void TCategoryHistory::Visit(int categoryId)
{
    const QString id = QString::number(categoryId);
    // Only an immediate repeat is skipped: visiting 5, 5, 7, 5 stores 5, 7, 5.
    if (entries_.isEmpty() || entries_.last() != id)
        entries_.append(id);
}

int TCategoryHistory::Back()
{
    // Two entries are needed, the current one and the one to return to. With 5, 7 the 7 is dropped
    // and 5 returned; 5 stays last, so a Visit(5) that follows adds nothing.
    if (!CanGoBack())
        return -1;
    entries_.removeLast();
    return entries_.last().toInt();
}

void TSearchBoxState::SetSearchState(Shown shown)
{
    switch (shown) {
    case Shown::NotFound:
        text_ = QString::fromLatin1(NoMatchText);
        colour_ = Colour::NotFound;
        tag_ = Tag::Result;
        break;
    case Shown::Prompt:
        text_ = QString::fromLatin1(PromptText);
        colour_ = Colour::GreyText;
        tag_ = Tag::Idle;
        break;
    case Shown::Found:
        // The text is left alone, so whatever the box holds stays and only its colour and tag
        // change.
        colour_ = Colour::Found;
        tag_ = Tag::Result;
        break;
    }
}

void TSearchBoxState::TextChanged(const QString& text)
{
    // Each call counts as typing, even with an empty text; CanSearch rejects blank text itself.
    text_ = text;
    colour_ = Colour::WindowText;
    tag_ = Tag::Typed;
}

void TSearchBoxState::FocusIn()
{
    upperCase_ = true;
    // Tested before the tag is reset below, because afterwards typed text could no longer be told
    // from a prompt or a result, and only the latter two are cleared.
    if (tag_ != Tag::Typed)
        text_.clear();
    // Search stays off until the user types.
    tag_ = Tag::Idle;
    colour_ = Colour::WindowText;
}

void TSearchBoxState::FocusOut()
{
    upperCase_ = false;
    // Idle here means that nothing was typed since FocusIn, so the prompt takes the box again.
    if (tag_ == Tag::Idle)
        SetSearchState(Shown::Prompt);
}

namespace skins {

namespace {

QString spaced(QString text)
{
    for (const char* year : {"2007", "2008", "2010"}) {
        const QString y = QString::fromLatin1(year);
        // "Summer2008" first becomes "Summer 2008 " and trimming then drops the blank at the end.
        text.replace(y, QLatin1Char(' ') + y + QLatin1Char(' '));
        text = QString::fromStdString(RemoveDoubleSpaces(text.toStdString())).trimmed();
    }
    return text;
}

QString replacedOnce(const QString& caption, const QString& what, const QString& with)
{
    // Only the first match is replaced. Without a match the caption comes back as it was, not even
    // trimmed.
    const int at = caption.indexOf(what, 0, Qt::CaseInsensitive);
    if (at < 0)
        return caption;
    QString result = caption;
    result.replace(at, what.size(), with);
    return result.trimmed();
}

} // namespace

QString SkinDisplayName(const QString& name)
{
    return spaced(SkinSubstitutionDisplayName(name));
}

QString SkinNameOfDisplayName(const QString& text)
{
    QString name = SkinSubstitutionSkinName(text);
    // Taking out the blanks undoes the spacing, so "Office 2007 Blue" gives "Office2007Blue". The
    // substitution lookup runs before this, on the text with its blanks.
    name.remove(QLatin1Char(' '));
    return name.trimmed();
}

TSkinPlace PlaceOf(const QString& displayName)
{
    const QString name = SkinNameOfDisplayName(displayName);
    // Asked first, so a seasonal skin stays in its own menu even if its name also contains one of
    // the Office texts.
    if (IsSeasonalSkin(name))
        return {TSkinMenu::Seasonal, displayName};
    // The menu is chosen from the name without blanks, but the caption is cut from the display
    // text, hence the two spellings.
    if (name.contains(QLatin1String("Office2007"), Qt::CaseInsensitive))
        return {TSkinMenu::Office2007,
                replacedOnce(displayName, QStringLiteral("Office 2007"), QStringLiteral("Office"))};
    if (name.contains(QLatin1String("Office2010"), Qt::CaseInsensitive))
        return {TSkinMenu::Office2010,
                replacedOnce(displayName, QStringLiteral("Office 2010"), QStringLiteral("Office"))};
    return {TSkinMenu::Skins, displayName};
}

namespace {

struct Season {
    const char* prefix;
    const char* skin;
    bool in;
};

// The seasons of the day, in the order they are checked.
std::vector<Season> seasonsOf(const QDate& day)
{
    // The periods do not overlap, so at most one entry is in season. An invalid date has month 0
    // and matches none.
    const int month = day.month();
    return {
        {settings::ChristmasDefaulted, "Xmas2008Blue", month == 12},
        {settings::SummerDefaulted, "Summer2008", month == 6 || month == 7},
        {settings::ValentineDefaulted, "Valentine", month == 2 && day.day() == 14},
        {settings::HalloweenDefaulted, "Pumpkin", month == 10 && day.day() == 31},
        {settings::SpringDefaulted, "Springtime", month == 3 || month == 4},
    };
}

} // namespace

std::optional<TSeasonalSkin> SeasonalSkinFor(const QDate& day, const std::function<bool(const QString&)>& defaulted)
{
    for (const Season& season : seasonsOf(day)) {
        if (!season.in)
            continue;
        const QString setting = settings::YearSettingName(season.prefix, day.year());
        // Without a callback no flag counts as set, and the season's skin is returned.
        if (defaulted && defaulted(setting))
            continue;
        return TSeasonalSkin{setting, QString::fromLatin1(season.skin)};
    }
    return std::nullopt;
}

QString SeasonSkinOf(const QDate& day)
{
    for (const Season& season : seasonsOf(day))
        if (season.in)
            return QString::fromLatin1(season.skin);
    return {};
}

} // namespace skins

bool IsCurrentLayoutRevision(const QString& stored, const QString& current)
{
    return stored.isEmpty() || stored.compare(current, Qt::CaseInsensitive) == 0;
}

QString VehicleExportFileName(const QString& folder, const QString& manufacturer, const QString& partNumber,
                              const QDate& day)
{
    // The three texts go in with one arg call, so a "%1" inside a part number is not taken for a
    // placeholder.
    QString name = QStringLiteral("%1 %2 Vehicles %3.xlsx")
                       .arg(manufacturer, partNumber, day.toString(QStringLiteral("M-d-yyyy")));
    // Runs before the folder is joined on, so the folder's own separators and drive colon survive.
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('*') ||
            c == QLatin1Char('?') || c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char('|') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // An empty folder gives the bare name; adding the slash would point at the root.
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString SupportMailLink(const QString& address, const QString& subject, const QString& body)
{
    // A mail link is a URL, not HTML: the subject is percent-encoded only,
    // so "&" or "#" in it neither ends it nor reaches the mail as "&amp;".
    return QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(address, "@.+-_")) +
           QStringLiteral("?subject=") + QString::fromLatin1(QUrl::toPercentEncoding(subject)) +
           QStringLiteral("&body=") + body;
}

namespace {

// A year as typed: digits only (blanks around are allowed), at most four.
std::optional<int> yearOf(const QString& text)
{
    const QString year = text.trimmed();
    // Four digits at most also means that toInt below cannot overflow.
    if (year.isEmpty() || year.size() > 4)
        return std::nullopt;
    // Signs are refused too, so "-5" and "+5" are not years.
    for (const QChar c : year)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return year.toInt();
}

} // namespace

TYearErrors CheckYears(const QString& startYear, const QString& endYear)
{
    TYearErrors errors;
    const std::optional<int> start = yearOf(startYear);
    const std::optional<int> end = yearOf(endYear);
    // yearOf gives nothing for blank as well as for malformed text; the blank test keeps an empty
    // row from being an error.
    if (!startYear.trimmed().isEmpty() && !start)
        errors.Start = QStringLiteral("The Start Year must be a whole number, such as 2015.");
    if (!endYear.trimmed().isEmpty() && !end)
        errors.End = QStringLiteral("The End Year must be a whole number, such as 2015.");
    // Needs both years, so it cannot overwrite the message about a malformed start. Equal years
    // pass; 2015 to 2010 is reported on the start row only.
    if (start && end && *start > *end)
        errors.Start = QStringLiteral("The Start Year cannot be after the End Year.");
    return errors;
}
