#pragma once

#include <QByteArray>
#include <QDate>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringMatcher>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What a grid's filter is made of: conditions on one column each, combined
// in AND and OR groups. Columns are named by their keys (stable names that
// survive column moves and a restart), values are kept as the grid's cells
// hold them (text, numbers, Booleans, date-times).

enum class TFilterOperator {
    Equals, NotEquals, Less, Greater, Between, Like, Blank, NonBlank, InList,
    // Dates relative to today, reckoned again whenever the filter applies.
    LastWeek, ThisWeek, NextWeek, LastMonth, ThisMonth, NextMonth,
};

// The operator's name as the filter files and the filter text use it.
QString FilterOperatorName(TFilterOperator op);
std::optional<TFilterOperator> FilterOperatorOfName(const QString& name);
// How many values the operator takes: 0, 1, 2 (between) or -1 (a list).
int FilterOperatorArity(TFilterOperator op);
bool IsRelativeDateOperator(TFilterOperator op);
inline constexpr TFilterOperator RelativeDateOperators[] = {
    TFilterOperator::LastWeek,  TFilterOperator::ThisWeek,  TFilterOperator::NextWeek,
    TFilterOperator::LastMonth, TFilterOperator::ThisMonth, TFilterOperator::NextMonth,
};

// Today as the grids reckon relative dates: the local date, unless one was
// set (an invalid date gives the clock back).
QDate GridToday();
void SetGridToday(const QDate& today);

// The moment a date or date-time cell holds, in milliseconds since the
// epoch (a date at its local midnight); none for anything else.
std::optional<qint64> GridDateMoment(const QVariant& value);

// Dates relative to one today, in local time, weeks starting on the given
// day: the ranges of the relative filters and the groups of the grouping
// by date (Today, Yesterday, Last Week, ..., Older; ahead Tomorrow, Next
// Week, ..., Beyond Next Month). Groups are numbered in the order of time.
class TRelativeDates {
public:
    explicit TRelativeDates(const QDate& today = GridToday(), Qt::DayOfWeek firstDay = Qt::DayOfWeek(0));

    // The days of a relative operator: from the first up to the second, not
    // included. The same as moments.
    std::pair<QDate, QDate> Range(TFilterOperator op) const;
    std::pair<qint64, qint64> Span(TFilterOperator op) const;
    bool Contains(TFilterOperator op, const QVariant& value) const;

    int GroupOfDate(const QDate& date) const;
    int GroupOfMoment(qint64 msecs) const;
    QString GroupCaption(int group) const;

private:
    QDate today_;
    QDate weekStart_;
    // Where each group begins (local midnight), with the group from there on.
    std::vector<std::pair<qint64, int>> starts_;
};

struct TFilterNode {
    bool isGroup = false;
    // A group: its items must all match (AND) or one of them (OR).
    bool orGroup = false;
    std::vector<TFilterNode> children;
    // A condition.
    QString column;
    TFilterOperator op = TFilterOperator::Equals;
    QVariantList values;

    static TFilterNode Condition(const QString& column, TFilterOperator op, const QVariantList& values = {});
    static TFilterNode Group(bool orGroup, std::vector<TFilterNode> children = {});

    bool operator==(const TFilterNode& other) const;
    bool operator!=(const TFilterNode& other) const { return !(*this == other); }
    // Keys of the columns its conditions name, each once.
    QStringList Columns() const;
    // A group without any condition below it.
    bool IsEmpty() const;
    // The same node without empty groups and with one-item groups replaced
    // by their item; an empty result is an empty AND group.
    TFilterNode Simplified() const;
};

// The values compared as a grid compares them: nulls first, numbers and
// Booleans by value, date-times in time, text by letters (optionally
// without regard to case). Text that holds a number or a date is compared
// with a number or a date as that number or date.
int CompareGridValues(const QVariant& a, const QVariant& b, bool caseInsensitive);
// Null, invalid, or text that is empty after trimming.
bool IsBlankGridValue(const QVariant& value);
// A value as the filter text and the filter drop-down show it.
QString GridValueText(const QVariant& value);
// Text typed for a column turned into the kind of value the column holds
// (`sample` is one of its values; invalid: kept as text).
QVariant GridValueFromText(const QString& text, const QVariant& sample);

// A grid's filter: one AND group at the top, and whether it is applied.
class TGridFilter {
public:
    TFilterNode root = TFilterNode::Group(false);
    // Switched off, the filter is kept (and saved) but lets every row pass.
    bool active = true;

    bool IsEmpty() const { return root.IsEmpty(); }
    void Clear();

    // A column's filter is the top-level item that names that column only
    // (what the column's drop-down shows and sets). Setting it replaces
    // such items; none removes them.
    std::optional<TFilterNode> ColumnFilter(const QString& column) const;
    void SetColumnFilter(const QString& column, const std::optional<TFilterNode>& node);
    bool HasColumnFilter(const QString& column) const { return ColumnFilter(column).has_value(); }
    // The filter without the column's own filter: what its drop-down counts.
    TGridFilter WithoutColumn(const QString& column) const;
    // Drops every condition whose column is not known.
    void KeepColumns(const std::function<bool(const QString&)>& known);

    // The text under the grid, e.g. [Make] = 'FORD' And [Year] > 2000.
    QString Text(const std::function<QString(const QString&)>& caption) const;

    bool operator==(const TGridFilter& other) const { return active == other.active && root == other.root; }
    bool operator!=(const TGridFilter& other) const { return !(*this == other); }

    // The filter file (see GridFilter.cpp for the format). Load returns
    // nothing for a damaged or foreign file.
    QByteArray Save() const;
    static std::optional<TGridFilter> Load(const QByteArray& bytes);
};

// A SQL-like pattern ("%" any run, "_" one character) matched against a
// whole text. Patterns with "%" only, nearly all of them, are matched as
// plain pieces of text in turn; the others through LikePattern.
class TLikeMatcher {
public:
    TLikeMatcher() = default;
    TLikeMatcher(const QString& pattern, bool caseInsensitive);
    bool Matches(QStringView text) const;

private:
    Qt::CaseSensitivity cs_ = Qt::CaseSensitive;
    bool plain_ = false;
    // The text before the first "%", between each two and after the last.
    QString head_, tail_;
    std::vector<std::pair<QStringMatcher, qsizetype>> middle_;
    bool anyRun_ = false; // at least one "%"
    QRegularExpression expression_;
};

// A filter made ready for one model: column keys resolved to columns and
// patterns compiled once. Conditions on unknown columns let every row pass.
class TFilterEvaluator {
public:
    using ValueOf = std::function<QVariant(int row, int column)>;

    TFilterEvaluator() = default;
    TFilterEvaluator(const TFilterNode& root, const std::function<int(const QString&)>& columnOf,
                     bool caseInsensitive);

    bool IsEmpty() const { return !root_; }
    // The columns the conditions read.
    const std::vector<int>& Columns() const { return columns_; }
    bool Matches(int row, const ValueOf& valueOf) const;

private:
    struct Node {
        bool isGroup = false;
        bool orGroup = false;
        std::vector<Node> children;
        int column = -1;
        TFilterOperator op = TFilterOperator::Equals;
        QVariantList values;
        TLikeMatcher like;
        // A relative date's moments, from today when the filter was made ready.
        std::pair<qint64, qint64> span;
    };
    static Node Compile(const TFilterNode& node, const std::function<int(const QString&)>& columnOf,
                        bool caseInsensitive, std::vector<int>& columns);
    bool Evaluate(const Node& node, int row, const ValueOf& valueOf) const;
    bool Test(const Node& node, const QVariant& value) const;

    std::shared_ptr<const Node> root_;
    std::vector<int> columns_;
    bool caseInsensitive_ = true;
};

// A SQL-like pattern ("%" any run, "_" one character) as an expression
// that matches a whole text.
QRegularExpression LikePattern(const QString& pattern, bool caseInsensitive);
