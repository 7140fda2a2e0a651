/*
 * Holds a grid's filter as a tree of conditions and and/or groups, and takes it from its JSON file
 * or a typed value to a yes or no for a row. Conditions name columns by key, so the tree stays
 * independent of column positions; TFilterEvaluator turns keys into indexes once and prepares
 * patterns and date spans before rows are tested. The value helpers (CompareGridValues,
 * GridValueText, GridValueFromText) are shared by testing, filter text and typed input, so a
 * change in one shifts the others. TRelativeDates supplies both the relative date operators and
 * the date groups, and both start from the day GridToday gives.
 */
#include "GridFilter.h"

#include "GridLayout.h"

#include <QCollator>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

// The filter file is a small JSON document:
//
//   {"format": "catalogue-grid-filter", "version": 1, "active": true,
//    "filter": {"group": "and", "items": [
//        {"column": "Make", "op": "equals", "values": ["FORD"]},
//        {"group": "or", "items": [
//            {"column": "Year", "op": "between", "values": [1999, 2004]},
//            {"column": "Trim Level", "op": "blank"}]}]}}
//
// A group is "and" or "or" with its items; a condition names a column by
// its key, an operator (equals, notEquals, less, greater, between, like,
// blank, nonBlank, inList; lastWeek, thisWeek, nextWeek, lastMonth,
// thisMonth, nextMonth, relative to the day it applies) and as many values as the operator takes. A
// value is JSON text, a number, true or false, null, or {"date": "yyyy-MM-dd"}
// or {"dateTime": ISO 8601 with milliseconds}. Anything else (another
// format, a newer version, a broken document, nesting deeper than 32
// groups, a file above 1 MiB) is refused as a whole.

namespace {

constexpr const char* FilterFormat = "catalogue-grid-filter";
constexpr int FilterVersion = 1;
constexpr int MaxDepth = 32;

struct OperatorName {
    TFilterOperator op;
    const char* name;
};
// The names are part of the file format: FilterOperatorName writes them and FilterOperatorOfName
// reads them, so renaming one makes saved filters with it unreadable. An operator without an entry
// here would be saved with an empty name, which loading refuses.
constexpr OperatorName OperatorNames[] = {
    {TFilterOperator::Equals, "equals"},   {TFilterOperator::NotEquals, "notEquals"},
    {TFilterOperator::Less, "less"},       {TFilterOperator::Greater, "greater"},
    {TFilterOperator::Between, "between"}, {TFilterOperator::Like, "like"},
    {TFilterOperator::Blank, "blank"},     {TFilterOperator::NonBlank, "nonBlank"},
    {TFilterOperator::InList, "inList"},
    {TFilterOperator::LastWeek, "lastWeek"},   {TFilterOperator::ThisWeek, "thisWeek"},
    {TFilterOperator::NextWeek, "nextWeek"},   {TFilterOperator::LastMonth, "lastMonth"},
    {TFilterOperator::ThisMonth, "thisMonth"}, {TFilterOperator::NextMonth, "nextMonth"},
};

// Bool counts as a number here, so that true compares equal to 1 in CompareGridValues. Code that
// must keep the two apart (quoted, valueToJson, operator==, GridValueFromText) tests for Bool
// itself.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isTime(const QVariant& v)
{
    return v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate;
}

// A date as the grid shows it: the locale's short form, whose year may have
// two digits (read as the year nearest today, not 19xx) or be typed in four.
QDateTime fromShortFormat(const QString& text)
{
    const QLocale locale;
    // Finds a "yy" that is not part of a longer run, so that a "yyyy" already in the format is
    // left alone.
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    // The date with a time is tried before the date alone, and for each the locale's own pattern
    // before the one with the year widened to four digits. The first pattern that reads the whole
    // text wins.
    for (const bool dateOnly : {false, true}) {
        const QString format = dateOnly ? locale.dateFormat(QLocale::ShortFormat)
                                        : locale.dateTimeFormat(QLocale::ShortFormat);
        for (const bool fullYear : {false, true}) {
            QString pattern = format;
            const bool twoDigits = pattern.contains(shortYear);
            if (fullYear) {
                // A format without a two-digit year was already tried as it stands in the first
                // pass.
                if (!twoDigits)
                    continue;
                pattern.replace(shortYear, QStringLiteral("yyyy"));
            }
            QDateTime parsed = dateOnly ? locale.toDate(text, pattern).startOfDay() : locale.toDateTime(text, pattern);
            if (!parsed.isValid())
                continue;
            if (twoDigits && !fullYear) {
                // Only the last two digits of the parsed year are kept, and the century is chosen
                // so that the year falls after thisYear - 50 and no later than thisYear + 50. In
                // 2025, "80" first gives 2080, which is above 2075 and becomes 1980, while "30"
                // stays 2030. In 2080, "10" first gives 2010, which is not above 2030 and becomes
                // 2110.
                const int thisYear = GridToday().year();
                int year = thisYear - thisYear % 100 + parsed.date().year() % 100;
                if (year > thisYear + 50)
                    year -= 100;
                else if (year <= thisYear - 50)
                    year += 100;
                parsed = parsed.addYears(year - parsed.date().year());
            }
            return parsed;
        }
    }
    return {};
}

// Gives an invalid QDateTime when the value cannot be read as a date, so callers must check
// isValid. A date without a time becomes the start of its day, which lets dates and date-times be
// compared with each other.
QDateTime toDateTime(const QVariant& v)
{
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    // The ISO forms come before the locale's, since they read the same under every locale.
    const QString text = v.toString().trimmed();
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (date.isValid())
            parsed = date.startOfDay();
    }
    if (!parsed.isValid())
        parsed = fromShortFormat(text);
    return parsed;
}

// Needs nothing but operator< of the type, and returns exactly -1, 0 or 1.
template <typename T>
int order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The two collators are built on first use and kept, because sorting and filtering compare many
// texts and setting up a collator for each would be costly.
const QCollator& collator(bool caseInsensitive)
{
    static const QCollator exact = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseSensitive);
        return c;
    }();
    static const QCollator folded = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return caseInsensitive ? folded : exact;
}

// Returns -1, 0 or 1. Equals, InList and the sort order all rest on this result through
// CompareGridValues, so a 0 here means that two texts count as one value.
int compareText(const QString& a, const QString& b, bool caseInsensitive)
{
    const int c = collator(caseInsensitive).compare(a, b);
    if (c != 0)
        return c < 0 ? -1 : 1;
    // Texts the collation calls equal but that differ are kept apart, so
    // that equality means equality (case aside).
    const int exact = a.compare(b, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

// A value as the filter text shows it: numbers bare, everything else in single quotes with inner
// quotes doubled, so O'Neil becomes 'O''Neil'. A bool is shown by its word and therefore quoted,
// as 'Checked'; a null gives ''.
QString quoted(const QVariant& value)
{
    if (isNumber(value) && value.typeId() != QMetaType::Bool)
        return GridValueText(value);
    QString text = GridValueText(value);
    text.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// ---- the file

QJsonValue valueToJson(const QVariant& value)
{
    // Nulls go first, since a null may still carry a type and would otherwise be written as that
    // type's empty or zero value.
    if (!value.isValid() || value.isNull())
        return QJsonValue::Null;
    switch (value.typeId()) {
    // Bool needs its own case ahead of the default, where isNumber would accept it and write 1 or
    // 0 in place of true or false.
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QDate:
        return QJsonObject{{QStringLiteral("date"), value.toDate().toString(Qt::ISODate)}};
    case QMetaType::QDateTime:
        return QJsonObject{{QStringLiteral("dateTime"), value.toDateTime().toString(Qt::ISODateWithMs)}};
    default:
        if (isNumber(value))
            return value.toDouble();
        return value.toString();
    }
}

// Returns false for JSON that stands for no grid value. The output may have been overwritten by
// then, as with an unreadable date, so a caller must drop it on failure.
bool valueFromJson(const QJsonValue& json, QVariant& value)
{
    switch (json.type()) {
    case QJsonValue::Null:
        value = QVariant();
        return true;
    case QJsonValue::Bool:
        value = json.toBool();
        return true;
    case QJsonValue::String:
        value = json.toString();
        return true;
    case QJsonValue::Double: {
        const double d = json.toDouble();
        if (!std::isfinite(d))
            return false;
        // JSON has one number type, so whole numbers are turned back into integers: 1999.0 becomes
        // 1999, while 2.5 stays a double. The limit is 2 to the 53rd power, below which a double
        // holds whole numbers exactly; it also keeps the cast to qlonglong in range.
        if (std::floor(d) == d && std::fabs(d) < 9007199254740992.0)
            value = qlonglong(d);
        else
            value = d;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        // An object with a second member is refused rather than half read.
        if (object.size() != 1)
            return false;
        if (object.contains(QStringLiteral("date"))) {
            const QDate date = QDate::fromString(object.value(QStringLiteral("date")).toString(), Qt::ISODate);
            value = date;
            return date.isValid();
        }
        if (object.contains(QStringLiteral("dateTime"))) {
            const QDateTime time =
                QDateTime::fromString(object.value(QStringLiteral("dateTime")).toString(), Qt::ISODateWithMs);
            value = time;
            return time.isValid();
        }
        return false;
    }
    default:
        return false;
    }
}

// Writes the tree as it stands, without simplifying it, so empty groups and groups of one item
// survive saving and loading. "values" is left out for a condition that has none, which
// nodeFromJson reads as an empty list.
QJsonObject nodeToJson(const TFilterNode& node)
{
    if (node.isGroup) {
        QJsonArray items;
        for (const TFilterNode& child : node.children)
            items.append(nodeToJson(child));
        return QJsonObject{{QStringLiteral("group"), node.orGroup ? QStringLiteral("or") : QStringLiteral("and")},
                           {QStringLiteral("items"), items}};
    }
    QJsonObject object{{QStringLiteral("column"), node.column},
                       {QStringLiteral("op"), FilterOperatorName(node.op)}};
    if (!node.values.isEmpty()) {
        QJsonArray values;
        for (const QVariant& value : node.values)
            values.append(valueToJson(value));
        object.insert(QStringLiteral("values"), values);
    }
    return object;
}

// Reads a node and, through recursion, what is below it; one bad item makes the whole read fail.
// The node may be partly filled on failure, which is why Load returns nothing of it in that case.
bool nodeFromJson(const QJsonValue& json, TFilterNode& node, int depth)
{
    // The root is read at depth 0, so a node at depth 32 is still accepted and one at 33 is not.
    // The check comes before the children are read and so bounds the recursion.
    if (!json.isObject() || depth > MaxDepth)
        return false;
    const QJsonObject object = json.toObject();
    if (object.contains(QStringLiteral("group"))) {
        const QString kind = object.value(QStringLiteral("group")).toString();
        if (kind != QLatin1String("and") && kind != QLatin1String("or"))
            return false;
        const QJsonValue items = object.value(QStringLiteral("items"));
        if (!items.isArray())
            return false;
        node = TFilterNode::Group(kind == QLatin1String("or"));
        for (const QJsonValue item : items.toArray()) {
            TFilterNode child;
            if (!nodeFromJson(item, child, depth + 1))
                return false;
            node.children.push_back(std::move(child));
        }
        return true;
    }
    const QJsonValue column = object.value(QStringLiteral("column"));
    const std::optional<TFilterOperator> op = FilterOperatorOfName(object.value(QStringLiteral("op")).toString());
    if (!column.isString() || column.toString().isEmpty() || !op)
        return false;
    QVariantList values;
    const QJsonValue jsonValues = object.value(QStringLiteral("values"));
    // A missing list is fine for operators that take no value. For the others the arity check
    // below refuses the empty list that results.
    if (!jsonValues.isUndefined()) {
        if (!jsonValues.isArray())
            return false;
        for (const QJsonValue item : jsonValues.toArray()) {
            QVariant value;
            if (!valueFromJson(item, value))
                return false;
            values.append(value);
        }
    }
    // A negative arity means one or more values. So "between" with one value, "blank" with a value
    // and "inList" with an empty list are all refused, and a condition that was loaded has the
    // values its operator reads.
    const int arity = FilterOperatorArity(*op);
    if (arity >= 0 ? values.size() != arity : values.isEmpty())
        return false;
    node = TFilterNode::Condition(column.toString(), *op, values);
    return true;
}

// Whether the top-level item is the filter of that column alone.
bool isColumnItem(const TFilterNode& node, const QString& column)
{
    // Columns() names a column once however often it occurs, so an or group of two conditions on
    // Year is an item of Year, while a group of Year and Make is an item of neither.
    const QStringList columns = node.Columns();
    return columns.size() == 1 && columns.front() == column;
}

} // namespace

// ---- operators

QString FilterOperatorName(TFilterOperator op)
{
    for (const OperatorName& entry : OperatorNames)
        if (entry.op == op)
            return QString::fromLatin1(entry.name);
    return {};
}

// The match is exact, including case; an unknown or missing name gives nullopt, which makes
// nodeFromJson refuse the condition.
std::optional<TFilterOperator> FilterOperatorOfName(const QString& name)
{
    for (const OperatorName& entry : OperatorNames)
        if (name == QLatin1String(entry.name))
            return entry.op;
    return std::nullopt;
}

// How many values a condition carries: 0, 1, 2, or -1 for a list of at least one. An operator
// added to the enum falls to the default and counts as taking one value unless it gets its own
// case or is among the relative dates.
int FilterOperatorArity(TFilterOperator op)
{
    switch (op) {
    case TFilterOperator::Blank:
    case TFilterOperator::NonBlank:
        return 0;
    case TFilterOperator::Between:
        return 2;
    case TFilterOperator::InList:
        return -1;
    default:
        return IsRelativeDateOperator(op) ? 0 : 1;
    }
}

bool IsRelativeDateOperator(TFilterOperator op)
{
    return std::find(std::begin(RelativeDateOperators), std::end(RelativeDateOperators), op) !=
           std::end(RelativeDateOperators);
}

// ---- relative dates

namespace {

// The day set in place of the system's date; invalid until SetGridToday is called. The reference
// lets the setter write to the same static that GridToday reads.
QDate& todaySet()
{
    static QDate today;
    return today;
}

// Groups by date, numbered in the order of time; the days around today
// are DayGroups + their distance from it.
enum DateGroup {
    Older, EarlierThisYear, LastMonth, EarlierThisMonth, ThreeWeeksAgo, TwoWeeksAgo, LastWeek,
    DayGroups = 100,
    NextWeek = 200, TwoWeeksAway, ThreeWeeksAway, LaterThisMonth, NextMonth, BeyondNextMonth,
};

// Month steps are taken from the first of the month, because addMonths shortens a day the target
// month lacks: one month back from 31 March would give the end of February, not its start.
QDate monthStart(const QDate& date)
{
    return QDate(date.year(), date.month(), 1);
}

// startOfDay gives the first moment of the local day, which is later than 00:00 where a clock
// change skips midnight.
qint64 midnight(const QDate& date)
{
    return date.startOfDay().toMSecsSinceEpoch();
}

} // namespace

// Relative dates and two-digit years ask here rather than the system clock, so that one set day
// governs them together.
QDate GridToday()
{
    return todaySet().isValid() ? todaySet() : QDate::currentDate();
}

// An invalid date puts the system's date back in force.
void SetGridToday(const QDate& today)
{
    todaySet() = today;
}

// Reads the date in place to spare a copy, as this is asked for every row tested; the type check
// before each cast is what makes the cast valid. Text gives nullopt even when it looks like a
// date, so it belongs to no relative week or month.
std::optional<qint64> GridDateMoment(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime& moment = *static_cast<const QDateTime*>(value.constData());
        if (moment.isValid())
            return moment.toMSecsSinceEpoch();
    } else if (value.typeId() == QMetaType::QDate) {
        const QDate& date = *static_cast<const QDate*>(value.constData());
        if (date.isValid())
            return midnight(date);
    }
    return std::nullopt;
}

// Works out the week's start and a sorted table of the moments at which the date group changes. An
// invalid day means GridToday, and a first day outside Monday to Sunday means the locale's. The
// object stays bound to its day: after midnight a new one is needed.
TRelativeDates::TRelativeDates(const QDate& today, Qt::DayOfWeek firstDay) : today_(today)
{
    if (!today_.isValid())
        today_ = GridToday();
    if (firstDay < Qt::Monday || firstDay > Qt::Sunday)
        firstDay = QLocale().firstDayOfWeek();
    // Steps back to the latest first day of the week, today included; the + 7 keeps the remainder
    // from going negative. For a Wednesday (3) in a week that starts on Sunday (7), (3 - 7 + 7) %
    // 7 is 3 days back, and in one that starts on Monday (1), (3 - 1 + 7) % 7 is 2.
    weekStart_ = today_.addDays(-((today_.dayOfWeek() - int(firstDay) + 7) % 7));

    // A group holds from one of these days up to the next, so that every
    // moment's group is found among a few midnights.
    const QDate month = monthStart(today_);
    std::vector<QDate> days = {QDate(today_.year(), 1, 1), month.addMonths(-1), month,
                               month.addMonths(1), month.addMonths(2)};
    // From the start of three weeks ago up to four weeks ahead, the day on which ThreeWeeksAway
    // ends.
    for (int week = -3; week <= 4; ++week)
        days.push_back(weekStart_.addDays(7 * week));
    // The days that have a group of their own, plus the day after the last of them, where that
    // group ends. The bounds reach past the week because yesterday or tomorrow may lie outside it:
    // when today is the week's last day, tomorrow is weekStart_ + 7 and its group ends at today +
    // 2.
    const QDate lastDay = std::max(weekStart_.addDays(7), today_.addDays(2));
    for (QDate day = std::min(weekStart_, today_.addDays(-1)); day <= lastDay; day = day.addDays(1))
        days.push_back(day);
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    // The first entry starts at the lowest possible value and takes the group of the day before
    // the first boundary. It guarantees GroupOfMoment an entry at or before whatever moment it is
    // given.
    starts_.push_back({std::numeric_limits<qint64>::min(), GroupOfDate(days.front().addDays(-1))});
    // A boundary at which the group stays the same adds nothing, so neighbouring entries differ in
    // group. The list above may therefore hold more days than needed, but a missing one would put
    // moments in the wrong group.
    for (const QDate& day : days) {
        const int group = GroupOfDate(day);
        if (group != starts_.back().second)
            starts_.push_back({midnight(day), group});
    }
}

// The first day and the day after the last. These are whole calendar weeks and months and may
// overlap, unlike the groups of GroupOfDate: a yesterday in the previous week is in the LastWeek
// range but has a group of its own. Other operators give two invalid dates.
std::pair<QDate, QDate> TRelativeDates::Range(TFilterOperator op) const
{
    const QDate month = monthStart(today_);
    switch (op) {
    case TFilterOperator::LastWeek:
        return {weekStart_.addDays(-7), weekStart_};
    case TFilterOperator::ThisWeek:
        return {weekStart_, weekStart_.addDays(7)};
    case TFilterOperator::NextWeek:
        return {weekStart_.addDays(7), weekStart_.addDays(14)};
    case TFilterOperator::LastMonth:
        return {month.addMonths(-1), month};
    case TFilterOperator::ThisMonth:
        return {month, month.addMonths(1)};
    case TFilterOperator::NextMonth:
        return {month.addMonths(1), month.addMonths(2)};
    default:
        return {};
    }
}

std::pair<qint64, qint64> TRelativeDates::Span(TFilterOperator op) const
{
    // For an operator without a range the span is empty, as no moment is both at least 0 and below
    // 0.
    const auto [first, end] = Range(op);
    if (!first.isValid())
        return {0, 0};
    return {midnight(first), midnight(end)};
}

bool TRelativeDates::Contains(TFilterOperator op, const QVariant& value) const
{
    const std::optional<qint64> moment = GridDateMoment(value);
    if (!moment)
        return false;
    const auto [from, to] = Span(op);
    return *moment >= from && *moment < to;
}

// The order of the tests decides where groups overlap: single days win over weeks, and weeks over
// months. A day eight days before the week's start is TwoWeeksAgo even when it also lies in last
// month. The constructor builds its table from this method, so a new boundary here needs its day
// in that list as well.
int TRelativeDates::GroupOfDate(const QDate& date) const
{
    const qint64 distance = today_.daysTo(date);
    const QDate nextWeek = weekStart_.addDays(7);
    if ((distance >= -1 && distance <= 1) || (date >= weekStart_ && date < nextWeek))
        return DayGroups + int(distance);
    if (date < weekStart_) {
        // Subtracting 6 makes the division, which truncates towards zero, round down for negative
        // distances: -1 gives -7 / 7 = -1, -7 gives -13 / 7 = -1, and -8 gives -14 / 7 = -2.
        // LastWeek + 1 - 1 is then LastWeek, and -3 leads to ThreeWeeksAgo.
        const qint64 weeks = (weekStart_.daysTo(date) - 6) / 7; // -1, -2, -3, ...
        if (weeks >= -3)
            return LastWeek + 1 + int(weeks);
        const QDate month = monthStart(today_);
        if (date >= month)
            return EarlierThisMonth;
        if (date >= month.addMonths(-1))
            return LastMonth;
        return date.year() == today_.year() ? EarlierThisYear : Older;
    }
    const qint64 weeks = nextWeek.daysTo(date) / 7; // 0, 1, 2, ...
    if (weeks <= 2)
        return NextWeek + int(weeks);
    const QDate month = monthStart(today_);
    if (date < month.addMonths(1))
        return LaterThisMonth;
    return date < month.addMonths(2) ? NextMonth : BeyondNextMonth;
}

int TRelativeDates::GroupOfMoment(qint64 msecs) const
{
    // Finds the first start after the moment; the entry before it is the group that holds the
    // moment. A binary search in the prepared table spares calendar arithmetic for each value.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), msecs,
                               [](qint64 value, const std::pair<qint64, int>& start) { return value < start.first; });
    return std::prev(it)->second;
}

QString TRelativeDates::GroupCaption(int group) const
{
    switch (group) {
    case Older: return QStringLiteral("Older");
    case EarlierThisYear: return QStringLiteral("Earlier this Year");
    case LastMonth: return QStringLiteral("Last Month");
    case EarlierThisMonth: return QStringLiteral("Earlier this Month");
    case ThreeWeeksAgo: return QStringLiteral("Three Weeks Ago");
    case TwoWeeksAgo: return QStringLiteral("Two Weeks Ago");
    case LastWeek: return QStringLiteral("Last Week");
    case DayGroups - 1: return QStringLiteral("Yesterday");
    case DayGroups: return QStringLiteral("Today");
    case DayGroups + 1: return QStringLiteral("Tomorrow");
    case NextWeek: return QStringLiteral("Next Week");
    case TwoWeeksAway: return QStringLiteral("Two Weeks Away");
    case ThreeWeeksAway: return QStringLiteral("Three Weeks Away");
    case LaterThisMonth: return QStringLiteral("Later this Month");
    case NextMonth: return QStringLiteral("Next Month");
    case BeyondNextMonth: return QStringLiteral("Beyond Next Month");
    default:
        // What is left are the other days of this week, shown by name. The number is a distance
        // from today_, so the caption must come from an object made for the same day as the group.
        return QLocale().standaloneDayName(today_.addDays(group - DayGroups).dayOfWeek());
    }
}

// ---- nodes

TFilterNode TFilterNode::Condition(const QString& column, TFilterOperator op, const QVariantList& values)
{
    TFilterNode node;
    node.column = column;
    node.op = op;
    node.values = values;
    return node;
}

TFilterNode TFilterNode::Group(bool orGroup, std::vector<TFilterNode> children)
{
    TFilterNode node;
    node.isGroup = true;
    node.orGroup = orGroup;
    node.children = std::move(children);
    return node;
}

// Compares structure, not meaning: the same items in another order, or wrapped in a further group,
// make the trees differ.
bool TFilterNode::operator==(const TFilterNode& other) const
{
    if (isGroup != other.isGroup)
        return false;
    if (isGroup)
        return orGroup == other.orGroup && children == other.children;
    if (column != other.column || op != other.op || values.size() != other.values.size())
        return false;
    // Whole numbers read back from a file are 64-bit whatever they were.
    auto same = [](const QVariant& a, const QVariant& b) {
        // Two nulls are equal whatever their types. Numbers compare by value, so an int 5 equals
        // the 64-bit 5 read from a file, but a bool is kept apart and true does not equal 1. The
        // rest must agree in type too, so a text never equals a date.
        const bool aNull = !a.isValid() || a.isNull(), bNull = !b.isValid() || b.isNull();
        if (aNull || bNull)
            return aNull == bNull;
        const bool aBool = a.typeId() == QMetaType::Bool, bBool = b.typeId() == QMetaType::Bool;
        if (isNumber(a) && isNumber(b) && !aBool && !bBool)
            return a.toDouble() == b.toDouble();
        return a.typeId() == b.typeId() && a == b;
    };
    for (qsizetype i = 0; i < values.size(); ++i)
        if (!same(values[i], other.values[i]))
            return false;
    return true;
}

// Lists a column once, in the order of first appearance. isColumnItem relies on this when it takes
// a list of length one as a sign that a group concerns a single column.
QStringList TFilterNode::Columns() const
{
    QStringList columns;
    if (!isGroup) {
        columns.append(column);
        return columns;
    }
    for (const TFilterNode& child : children)
        for (const QString& name : child.Columns())
            if (!columns.contains(name))
                columns.append(name);
    return columns;
}

bool TFilterNode::IsEmpty() const
{
    if (!isGroup)
        return false;
    // A group that holds nothing but empty groups is empty too, at whatever depth, and one without
    // children is as well. A condition never is, even without values.
    return std::all_of(children.begin(), children.end(), [](const TFilterNode& child) { return child.IsEmpty(); });
}

// Gives an equivalent tree without empty groups, groups of one item, or groups directly inside a
// group of the same kind. The result can be a lone condition, so code that needs a group at the
// root must wrap it.
TFilterNode TFilterNode::Simplified() const
{
    if (!isGroup)
        return *this;
    TFilterNode result = Group(orGroup);
    for (const TFilterNode& child : children) {
        // Children are simplified first, since that can change what they are. In And(a, Or(And(b,
        // c))) the Or shrinks to its one item And(b, c), which then joins its parent and gives
        // And(a, b, c).
        TFilterNode simple = child.Simplified();
        if (simple.IsEmpty())
            continue;
        // A group of the same kind joins its items to this one.
        if (simple.isGroup && simple.orGroup == orGroup) {
            for (TFilterNode& item : simple.children)
                result.children.push_back(std::move(item));
        } else {
            result.children.push_back(std::move(simple));
        }
    }
    if (result.children.size() == 1)
        return result.children.front();
    return result;
}

// ---- values

int CompareGridValues(const QVariant& a, const QVariant& b, bool caseInsensitive)
{
    // Null equals null and comes before other values. An empty text is not treated as null here,
    // although IsBlankGridValue calls both blank.
    const bool aNull = !a.isValid() || a.isNull();
    const bool bNull = !b.isValid() || b.isNull();
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    if (isNumber(a) && isNumber(b))
        return order(a.toDouble(), b.toDouble());
    if (isTime(a) && isTime(b))
        return order(toDateTime(a), toDateTime(b));
    // Text against a number or a date: as a number or a date when it reads as one.
    if (isNumber(a) || isNumber(b)) {
        // Just one side is text at this point, as two numbers were dealt with above, so ok tells
        // whether that text read as a number. "10" against 9 is thus compared as 10 and comes
        // after it, while "abc" against 9 falls through to the comparison as text.
        bool ok = false;
        const double x = isNumber(a) ? a.toDouble() : a.toString().trimmed().toDouble(&ok);
        const double y = isNumber(b) ? b.toDouble() : b.toString().trimmed().toDouble(&ok);
        if (ok)
            return order(x, y);
    } else if (isTime(a) || isTime(b)) {
        const QDateTime x = toDateTime(a), y = toDateTime(b);
        if (x.isValid() && y.isValid())
            return order(x, y);
    }
    return compareText(GridValueText(a), GridValueText(b), caseInsensitive);
}

bool IsBlankGridValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return true;
    if (value.typeId() == QMetaType::QString) {
        // Read in place: filtering asks this of every row.
        const QString& text = *static_cast<const QString*>(value.constData());
        // An empty text passes as well, so null, "" and text of spaces alone are all blank.
        return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
    }
    return false;
}

// The text that Like matches, the filter bar shows and mixed comparisons fall back on. Dates
// follow the locale, whereas numbers keep a decimal point under every locale, which lets
// GridValueFromText read them back.
QString GridValueText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("Checked") : QStringLiteral("Unchecked");
    case QMetaType::QDate:
        return QLocale().toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QDateTime:
        return QLocale().toString(value.toDateTime(), QLocale::ShortFormat);
    case QMetaType::Double:
    case QMetaType::Float:
        // 15 significant digits hide the rounding of binary fractions: 0.1 + 0.2 gives 0.3 instead
        // of 0.30000000000000004.
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

// The sample, a value of the column, decides the type the text is read as. Text that cannot be
// read so, or that has no sample to go by, comes back unchanged with its spaces, and
// CompareGridValues then decides how it compares.
QVariant GridValueFromText(const QString& text, const QVariant& sample)
{
    const QString trimmed = text.trimmed();
    if (!sample.isValid() || sample.isNull())
        return text;
    switch (sample.typeId()) {
    case QMetaType::Bool: {
        // Takes the words GridValueText shows for a bool as well as the usual ones, in upper or
        // lower case.
        const QString lower = trimmed.toLower();
        if (lower == QLatin1String("checked") || lower == QLatin1String("true") || lower == QLatin1String("yes") ||
            lower == QLatin1String("1"))
            return true;
        if (lower == QLatin1String("unchecked") || lower == QLatin1String("false") || lower == QLatin1String("no") ||
            lower == QLatin1String("0"))
            return false;
        return text;
    }
    case QMetaType::QDate:
    case QMetaType::QDateTime: {
        const QDateTime time = toDateTime(trimmed);
        if (!time.isValid())
            return text;
        return sample.typeId() == QMetaType::QDate ? QVariant(time.date()) : QVariant(time);
    }
    default:
        if (isNumber(sample)) {
            bool ok = false;
            // Whole numbers are tried first, so that "42" becomes an integer as it does when read
            // from a file, and "4.5" a double.
            const qlonglong whole = trimmed.toLongLong(&ok);
            if (ok)
                return whole;
            const double number = trimmed.toDouble(&ok);
            return ok ? QVariant(number) : QVariant(text);
        }
        return text;
    }
}

// % stands for a run of characters, also an empty one, and _ for one character; the pattern has no
// way to write either of them literally. "A_%" becomes \A(?:A..*)\z. The anchors make the whole
// text match, and \z, unlike $, does not let a line break at the end slip by.
QRegularExpression LikePattern(const QString& pattern, bool caseInsensitive)
{
    QString expression = QStringLiteral("\\A(?:");
    for (const QChar c : pattern) {
        if (c == QLatin1Char('%'))
            expression += QStringLiteral(".*");
        else if (c == QLatin1Char('_'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    expression += QStringLiteral(")\\z");
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(expression, options);
}

// Patterns without _ are split at each % and matched by plain text searches, which cost less per
// row than a regular expression. "AB%CD%EF" gives the head AB, the middle piece CD and the tail
// EF; "FORD" gives a head alone and no run; "%" gives an empty head and tail and matches every
// text.
TLikeMatcher::TLikeMatcher(const QString& pattern, bool caseInsensitive)
    : cs_(caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive)
{
    plain_ = !pattern.contains(QLatin1Char('_'));
    if (!plain_) {
        expression_ = LikePattern(pattern, caseInsensitive);
        return;
    }
    const QStringList pieces = pattern.split(QLatin1Char('%'));
    anyRun_ = pieces.size() > 1;
    head_ = pieces.front();
    if (anyRun_)
        tail_ = pieces.back();
    // Skips the first and last pieces, which are the head and tail. Empty pieces come from %% and
    // ask for nothing.
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i)
        if (!pieces[i].isEmpty())
            middle_.push_back({QStringMatcher(pieces[i], cs_), pieces[i].size()});
}

bool TLikeMatcher::Matches(QStringView text) const
{
    if (!plain_)
        return expression_.match(text).hasMatch();
    if (!anyRun_)
        return text.compare(head_, cs_) == 0;
    // The length test keeps head and tail from sharing characters: "ab%ba" must not match "aba",
    // which starts and ends rightly but has 3 characters where 4 are needed. It also keeps the
    // length of the slice below from going negative.
    if (text.size() < head_.size() + tail_.size() || !text.startsWith(head_, cs_) || !text.endsWith(tail_, cs_))
        return false;
    // The middle pieces in order, each as early as it comes: any later
    // place leaves less room for the rest.
    const QStringView inner = text.sliced(head_.size(), text.size() - head_.size() - tail_.size());
    qsizetype from = 0;
    for (const auto& [piece, length] : middle_) {
        const qsizetype at = piece.indexIn(inner, from);
        if (at < 0)
            return false;
        from = at + length;
    }
    return true;
}

// ---- the filter

void TGridFilter::Clear()
{
    root = TFilterNode::Group(false);
    active = true;
}

// Looks at the root's direct items alone. A condition on the column inside a group that also names
// another column is not part of the result, and nullopt means that no item belongs to the column
// by itself.
std::optional<TFilterNode> TGridFilter::ColumnFilter(const QString& column) const
{
    std::vector<TFilterNode> items;
    for (const TFilterNode& child : root.children)
        if (isColumnItem(child, column))
            items.push_back(child);
    if (items.empty())
        return std::nullopt;
    if (items.size() == 1)
        return items.front();
    return TFilterNode::Group(false, std::move(items));
}

// Sets, replaces or removes the column's own items; nullopt and an empty group both remove them.
// Items that mix the column with others stay untouched.
void TGridFilter::SetColumnFilter(const QString& column, const std::optional<TFilterNode>& node)
{
    // The column's items go; the new one takes the place of the first.
    std::vector<TFilterNode> children;
    bool placed = false;
    for (TFilterNode& child : root.children) {
        if (isColumnItem(child, column)) {
            if (!placed && node && !node->IsEmpty())
                children.push_back(*node);
            // Set even when nothing was put in, so that later items of the column are dropped
            // without a second copy of the new one.
            placed = true;
        } else {
            children.push_back(std::move(child));
        }
    }
    // The column had no item so far, so the new one goes to the end.
    if (!placed && node && !node->IsEmpty())
        children.push_back(*node);
    root.children = std::move(children);
}

TGridFilter TGridFilter::WithoutColumn(const QString& column) const
{
    TGridFilter copy = *this;
    copy.SetColumnFilter(column, std::nullopt);
    return copy;
}

// Drops conditions on columns that known refuses, then the groups this leaves empty; the root
// stays, perhaps without items. This differs from leaving them in: the evaluator lets a condition
// on an unknown column pass, so Or(a, unknown) would pass every row, where pruning leaves Or(a).
void TGridFilter::KeepColumns(const std::function<bool(const QString&)>& known)
{
    std::function<void(TFilterNode&)> prune = [&](TFilterNode& node) {
        std::vector<TFilterNode> kept;
        for (TFilterNode& child : node.children) {
            if (child.isGroup) {
                prune(child);
                if (!child.IsEmpty())
                    kept.push_back(std::move(child));
            } else if (known(child.column)) {
                kept.push_back(std::move(child));
            }
        }
        node.children = std::move(kept);
    };
    prune(root);
}

// Puts a nested group in brackets when it shows more than one part, and the root in none, for
// example [Make] = 'FORD' And ([Year] between 1999 and 2004 Or [Trim Level] is blank). A filter
// without conditions gives an empty text.
QString TGridFilter::Text(const std::function<QString(const QString&)>& caption) const
{
    std::function<QString(const TFilterNode&, bool)> text = [&](const TFilterNode& node, bool nested) -> QString {
        if (node.isGroup) {
            QStringList parts;
            for (const TFilterNode& child : node.children)
                if (!child.IsEmpty())
                    parts.append(text(child, true));
            const QString joined = parts.join(node.orGroup ? QStringLiteral(" Or ") : QStringLiteral(" And "));
            return nested && parts.size() > 1 ? QLatin1Char('(') + joined + QLatin1Char(')') : joined;
        }
        const QString name = QLatin1Char('[') + caption(node.column) + QLatin1Char(']');
        // value(0) gives an invalid value when the list is empty, where an index would be out of
        // range.
        const QVariant first = node.values.value(0);
        switch (node.op) {
        case TFilterOperator::Equals:
            return name + QStringLiteral(" = ") + quoted(first);
        case TFilterOperator::NotEquals:
            return name + QStringLiteral(" <> ") + quoted(first);
        case TFilterOperator::Less:
            return name + QStringLiteral(" < ") + quoted(first);
        case TFilterOperator::Greater:
            return name + QStringLiteral(" > ") + quoted(first);
        case TFilterOperator::Between:
            return name + QStringLiteral(" between ") + quoted(first) + QStringLiteral(" and ") +
                   quoted(node.values.value(1));
        case TFilterOperator::Like:
            return name + QStringLiteral(" like ") + quoted(first);
        case TFilterOperator::Blank:
            return name + QStringLiteral(" is blank");
        case TFilterOperator::NonBlank:
            return name + QStringLiteral(" is not blank");
        case TFilterOperator::InList: {
            QStringList values;
            for (const QVariant& value : node.values)
                values.append(quoted(value));
            return name + QStringLiteral(" in (") + values.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        case TFilterOperator::LastWeek:
            return name + QStringLiteral(" is last week");
        case TFilterOperator::ThisWeek:
            return name + QStringLiteral(" is this week");
        case TFilterOperator::NextWeek:
            return name + QStringLiteral(" is next week");
        case TFilterOperator::LastMonth:
            return name + QStringLiteral(" is last month");
        case TFilterOperator::ThisMonth:
            return name + QStringLiteral(" is this month");
        case TFilterOperator::NextMonth:
            return name + QStringLiteral(" is next month");
        }
        return name;
    };
    return text(root, false);
}

QByteArray TGridFilter::Save() const
{
    const QJsonObject document{{QStringLiteral("format"), QString::fromLatin1(FilterFormat)},
                               {QStringLiteral("version"), FilterVersion},
                               {QStringLiteral("active"), active},
                               {QStringLiteral("filter"), nodeToJson(root)}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

std::optional<TGridFilter> TGridFilter::Load(const QByteArray& bytes)
{
    const std::optional<QJsonObject> opened = OpenGridDocument(bytes, FilterFormat, FilterVersion);
    if (!opened)
        return std::nullopt;
    const QJsonObject& object = *opened;
    const QJsonValue active = object.value(QStringLiteral("active"));
    // "active" must be there and be a bool; a file without it is refused rather than given a
    // default.
    if (!active.isBool())
        return std::nullopt;
    TGridFilter filter;
    filter.active = active.toBool();
    // A lone condition is a readable node but not a valid root, since the methods above work on
    // the root's children.
    if (!nodeFromJson(object.value(QStringLiteral("filter")), filter.root, 0) || !filter.root.isGroup)
        return std::nullopt;
    return filter;
}

// ---- evaluation

TFilterEvaluator::TFilterEvaluator(const TFilterNode& root, const std::function<int(const QString&)>& columnOf,
                                   bool caseInsensitive)
    : caseInsensitive_(caseInsensitive)
{
    if (root.IsEmpty())
        return;
    root_ = std::make_shared<const Node>(Compile(root, columnOf, caseInsensitive, columns_));
}

// Does once what would otherwise be repeated for each row: finding the column's index, building
// the Like matcher and working out the date span. It also gathers the distinct indexes the filter
// reads into columns, leaving out keys that columnOf answers with a negative number.
TFilterEvaluator::Node TFilterEvaluator::Compile(const TFilterNode& node,
                                                 const std::function<int(const QString&)>& columnOf,
                                                 bool caseInsensitive, std::vector<int>& columns)
{
    Node compiled;
    compiled.isGroup = node.isGroup;
    compiled.orGroup = node.orGroup;
    if (node.isGroup) {
        for (const TFilterNode& child : node.children)
            if (!child.IsEmpty())
                compiled.children.push_back(Compile(child, columnOf, caseInsensitive, columns));
        return compiled;
    }
    compiled.column = columnOf(node.column);
    compiled.op = node.op;
    compiled.values = node.values;
    if (node.op == TFilterOperator::Like)
        compiled.like = TLikeMatcher(GridValueText(node.values.value(0)), caseInsensitive);
    // The span is fixed to the day of compiling, so an evaluator kept past midnight goes on with
    // the old day until it is built anew.
    if (IsRelativeDateOperator(node.op))
        compiled.span = TRelativeDates().Span(node.op);
    if (compiled.column >= 0 && std::find(columns.begin(), columns.end(), compiled.column) == columns.end())
        columns.push_back(compiled.column);
    return compiled;
}

bool TFilterEvaluator::Matches(int row, const ValueOf& valueOf) const
{
    return !root_ || Evaluate(*root_, row, valueOf);
}

bool TFilterEvaluator::Evaluate(const Node& node, int row, const ValueOf& valueOf) const
{
    if (node.isGroup) {
        // Without this test an or group with no children would reach the end of the loop and fail
        // the row.
        if (node.children.empty())
            return true;
        // Stops at the first child that settles the group: a match for "or", a miss for "and". If
        // none does, the end is reached with no match in an or group, hence false, or no miss in
        // an and group, hence true.
        for (const Node& child : node.children) {
            const bool match = Evaluate(child, row, valueOf);
            if (node.orGroup && match)
                return true;
            if (!node.orGroup && !match)
                return false;
        }
        return !node.orGroup;
    }
    // A condition on a column the grid does not have passes the row. Inside an or group this lets
    // the whole group pass.
    if (node.column < 0)
        return true;
    return Test(node, valueOf(row, node.column));
}

// A null passes Blank, and NotEquals unless the value compared with is null too; Equals and InList
// accept it where they hold a null themselves. Less, Greater and Between exclude it explicitly,
// because CompareGridValues puts null first and Less would otherwise take in every null.
bool TFilterEvaluator::Test(const Node& node, const QVariant& value) const
{
    const bool null = !value.isValid() || value.isNull();
    switch (node.op) {
    case TFilterOperator::Blank:
        return IsBlankGridValue(value);
    case TFilterOperator::NonBlank:
        return !IsBlankGridValue(value);
    case TFilterOperator::Equals:
        return CompareGridValues(value, node.values.value(0), caseInsensitive_) == 0;
    case TFilterOperator::NotEquals:
        return CompareGridValues(value, node.values.value(0), caseInsensitive_) != 0;
    case TFilterOperator::Less:
        return !null && CompareGridValues(value, node.values.value(0), caseInsensitive_) < 0;
    case TFilterOperator::Greater:
        return !null && CompareGridValues(value, node.values.value(0), caseInsensitive_) > 0;
    // Both ends belong to the range: 1999 to 2004 passes 1999 and 2004. Bounds given in reverse,
    // 2004 to 1999, pass nothing.
    case TFilterOperator::Between:
        return !null && CompareGridValues(value, node.values.value(0), caseInsensitive_) >= 0 &&
               CompareGridValues(value, node.values.value(1), caseInsensitive_) <= 0;
    case TFilterOperator::Like:
        if (null)
            return false;
        // Text is matched in place without a copy; other types are matched by the text the grid
        // gives them, so a pattern such as 19% also works on a column of numbers.
        if (value.typeId() == QMetaType::QString)
            return node.like.Matches(*static_cast<const QString*>(value.constData()));
        return node.like.Matches(GridValueText(value));
    case TFilterOperator::InList:
        return std::any_of(node.values.begin(), node.values.end(), [&](const QVariant& item) {
            return CompareGridValues(value, item, caseInsensitive_) == 0;
        });
    case TFilterOperator::LastWeek:
    case TFilterOperator::ThisWeek:
    case TFilterOperator::NextWeek:
    case TFilterOperator::LastMonth:
    case TFilterOperator::ThisMonth:
    case TFilterOperator::NextMonth: {
        const std::optional<qint64> moment = GridDateMoment(value);
        // The end of the span is excluded, so midnight at the start of the next week or month no
        // longer counts.
        return moment && *moment >= node.span.first && *moment < node.span.second;
    }
    }
    return true;
}
