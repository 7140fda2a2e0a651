// Grouping by dates relative to today and the relative date filters, on a
// today fixed by the test.
#include "common/Grid.h"
#include "common/GridFilterDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

// Checks how dates are grouped and filtered relative to today, first on TRelativeDates alone and
// then through a grid with its drop-down, filter builder and saved filter. FixedToday sets the
// grid's today and the default locale, both shared by the whole process, and must exist before
// objects that read them. DatedGrid supplies a two-column model with a grid on it, and its
// Groups() turns the top rows into text to compare. GoogleTest finds PrintTo through its
// argument's namespace, so it stands in the global one, beside QString, and failures show readable
// text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Today fixed for one test; the clock again after it.
struct FixedToday {
    // Takes the default locale as it is on entry: members are initialized before the constructor's
    // body changes the default.
    QLocale previous;
    explicit FixedToday(const QDate& today)
    {
        SetGridToday(today);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); // weeks from Monday
    }
    // Goes back to the clock, not to an earlier fixed day, so two of these must not be nested. It
    // also undoes changes that a test makes itself with SetGridToday() or QLocale::setDefault().
    ~FixedToday()
    {
        SetGridToday({});
        QLocale::setDefault(previous);
    }
};

QDate day(int y, int m, int d)
{
    return QDate(y, m, d);
}

// Local time. Noon by default, well away from the midnights where one day's group ends and the
// next begins.
QDateTime at(int y, int m, int d, int h = 12, int min = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms));
}

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value; the caption comes
// back even after a mismatch.
QString groupOf(const TRelativeDates& dates, const QDate& date)
{
    // The moment's group and the day's agree, at both ends of the day.
    const int group = dates.GroupOfDate(date);
    EXPECT_EQ(dates.GroupOfMoment(date.startOfDay().toMSecsSinceEpoch()), group) << date.toString().toStdString();
    EXPECT_EQ(dates.GroupOfMoment(date.endOfDay().toMSecsSinceEpoch()), group) << date.toString().toStdString();
    return dates.GroupCaption(group);
}

} // namespace

// The nearest description wins: yesterday, today and tomorrow, then the weekday within this week,
// then up to three whole weeks either way, and only then months and the year. Seen on Wednesday 8
// January 2025 with weeks from Monday, this week is 6 to 12 January and three weeks ago is 16 to
// 22 December, so 15 December is the first day back that counts as "Last Month".
TEST(GridRelativeDates, EachDayFallsInItsGroupRelativeToToday)
{
    struct Case {
        QDate today;
        // Handed straight to TRelativeDates, so one table can hold weeks from Monday and from
        // Sunday whatever the locale says.
        Qt::DayOfWeek firstDay;
        QDate date;
        const char* group;
    };
    const QDate wed = day(2025, 1, 8);   // a Wednesday just after a new year
    const QDate tue = day(2025, 6, 24);  // late in a month
    // This week began on 28 April, so a day of last month can still be "Yesterday" or "Monday":
    // both come before "Last Month".
    const QDate thu = day(2025, 5, 1);   // first of a month
    const Case cases[] = {
        {wed, Qt::Monday, day(2025, 1, 8), "Today"},
        {wed, Qt::Monday, day(2025, 1, 7), "Yesterday"},
        {wed, Qt::Monday, day(2025, 1, 9), "Tomorrow"},
        {wed, Qt::Monday, day(2025, 1, 6), "Monday"},
        {wed, Qt::Monday, day(2025, 1, 10), "Friday"},
        {wed, Qt::Monday, day(2025, 1, 12), "Sunday"},
        {wed, Qt::Monday, day(2025, 1, 13), "Next Week"},
        {wed, Qt::Monday, day(2025, 1, 19), "Next Week"},
        {wed, Qt::Monday, day(2025, 1, 20), "Two Weeks Away"},
        {wed, Qt::Monday, day(2025, 2, 2), "Three Weeks Away"},
        {wed, Qt::Monday, day(2025, 2, 3), "Next Month"},
        {wed, Qt::Monday, day(2025, 2, 28), "Next Month"},
        {wed, Qt::Monday, day(2025, 3, 1), "Beyond Next Month"},
        {wed, Qt::Monday, day(2025, 1, 5), "Last Week"},
        {wed, Qt::Monday, day(2024, 12, 30), "Last Week"},
        {wed, Qt::Monday, day(2024, 12, 29), "Two Weeks Ago"},
        {wed, Qt::Monday, day(2024, 12, 22), "Three Weeks Ago"},
        {wed, Qt::Monday, day(2024, 12, 16), "Three Weeks Ago"},
        {wed, Qt::Monday, day(2024, 12, 15), "Last Month"},
        {wed, Qt::Monday, day(2024, 12, 1), "Last Month"},
        // Last year's months before December are older, not this year's.
        {wed, Qt::Monday, day(2024, 11, 30), "Older"},
        // Weeks from Sunday: that Sunday is this week, the Saturday before last week.
        {wed, Qt::Sunday, day(2025, 1, 5), "Sunday"},
        {wed, Qt::Sunday, day(2025, 1, 4), "Last Week"},
        {wed, Qt::Sunday, day(2025, 1, 11), "Saturday"},
        {wed, Qt::Sunday, day(2025, 1, 12), "Next Week"},
        {tue, Qt::Monday, day(2025, 6, 2), "Three Weeks Ago"},
        {tue, Qt::Monday, day(2025, 6, 1), "Earlier this Month"},
        {tue, Qt::Monday, day(2025, 5, 31), "Last Month"},
        {tue, Qt::Monday, day(2025, 4, 30), "Earlier this Year"},
        {tue, Qt::Monday, day(2025, 1, 1), "Earlier this Year"},
        {tue, Qt::Monday, day(2024, 12, 31), "Older"},
        {tue, Qt::Monday, day(2025, 7, 20), "Three Weeks Away"},
        {tue, Qt::Monday, day(2025, 7, 21), "Next Month"},
        {thu, Qt::Monday, day(2025, 4, 30), "Yesterday"},
        {thu, Qt::Monday, day(2025, 4, 28), "Monday"},
        {thu, Qt::Monday, day(2025, 4, 27), "Last Week"},
        {thu, Qt::Monday, day(2025, 5, 25), "Three Weeks Away"},
        {thu, Qt::Monday, day(2025, 5, 26), "Later this Month"},
        {thu, Qt::Monday, day(2025, 5, 31), "Later this Month"},
        {thu, Qt::Monday, day(2025, 6, 1), "Next Month"},
        {thu, Qt::Monday, day(2025, 7, 1), "Beyond Next Month"},
    };
    // Needed for the English day names in the captions. The today it fixes does not decide the
    // groups here, as each case gives its own to the constructor.
    FixedToday english(wed);
    for (const Case& c : cases) {
        const TRelativeDates dates(c.today, c.firstDay);
        EXPECT_EQ(groupOf(dates, c.date), QString::fromLatin1(c.group))
            << c.date.toString(Qt::ISODate).toStdString() << " seen on " << c.today.toString(Qt::ISODate).toStdString();
    }
}

// Pairs of moments one millisecond apart hold each bound: 5 January 23:59:59.999 is last week, 6
// January 00:00 is this week. Unlike groups, ranges may overlap: 30 December lies in both last
// week and last month.
TEST(GridRelativeDates, FilterRangesEndAtMidnightOnWeekAndMonthBounds)
{
    using Op = TFilterOperator;
    struct Case {
        Op op;
        QDateTime moment;
        bool inside;
    };
    // Today Wednesday 8 January 2025, weeks from Monday.
    const Case cases[] = {
        {Op::ThisWeek, at(2025, 1, 6, 0, 0), true},
        {Op::ThisWeek, at(2025, 1, 5, 23, 59, 59, 999), false},
        {Op::LastWeek, at(2025, 1, 5, 23, 59, 59, 999), true},
        {Op::LastWeek, at(2024, 12, 30, 0, 0), true},
        {Op::LastWeek, at(2024, 12, 29, 23, 59, 59, 999), false},
        {Op::ThisWeek, at(2025, 1, 12, 23, 59, 59, 999), true},
        {Op::NextWeek, at(2025, 1, 13, 0, 0), true},
        {Op::NextWeek, at(2025, 1, 20, 0, 0), false},
        {Op::ThisMonth, at(2025, 1, 1, 0, 0), true},
        {Op::LastMonth, at(2024, 12, 31, 23, 59, 59, 999), true},
        {Op::LastMonth, at(2024, 12, 1, 0, 0), true},
        {Op::LastMonth, at(2024, 11, 30, 23, 59, 59, 999), false},
        {Op::ThisMonth, at(2025, 1, 31, 23, 59, 59, 999), true},
        {Op::NextMonth, at(2025, 2, 1, 0, 0), true},
        {Op::NextMonth, at(2025, 3, 1, 0, 0), false},
    };
    FixedToday today(day(2025, 1, 8));
    // Without arguments it works from the fixed today and weeks from Monday, so it has to be made
    // after FixedToday.
    const TRelativeDates dates;
    for (const Case& c : cases)
        EXPECT_EQ(dates.Contains(c.op, c.moment), c.inside)
            << FilterOperatorName(c.op).toStdString() << " " << c.moment.toString(Qt::ISODateWithMs).toStdString();
    // A plain date is accepted as well as a date with a time.
    EXPECT_TRUE(dates.Contains(Op::LastMonth, QVariant(day(2024, 12, 31))));
    // An empty date lies in no range.
    EXPECT_FALSE(dates.Contains(Op::ThisMonth, QVariant(QDateTime())));
    // Text is not read as a date, even when it spells today.
    EXPECT_FALSE(dates.Contains(Op::ThisMonth, QVariant(QStringLiteral("2025-01-08"))));
}

namespace {

// ColumnCount comes last, so it equals the number of columns and gives the model its width.
enum Column { Name, Created, ColumnCount };

struct DatedGrid {
    // Declared before the grid, so it is destroyed after it; the grid works on this model through
    // a pointer.
    QStandardItemModel model{0, ColumnCount};
    TGrid grid;

    explicit DatedGrid(const std::vector<QVariant>& created)
    {
        model.setHorizontalHeaderLabels({"Name", "Created"});
        int n = 0;
        for (const QVariant& value : created) {
            auto* date = new QStandardItem;
            // Stored as a date value and not as text, since the relative ranges do not take text.
            // An empty date still gets its cell and its row.
            date->setData(value, Qt::EditRole);
            model.appendRow({new QStandardItem(QStringLiteral("row %1").arg(n++)), date});
        }
        grid.SetSourceModel(&model);
        TGridOptions options;
        options.Filtering = options.Grouping = options.Sorting = true;
        grid.SetOptions(options);
    }

    // Reads only the top level, so it expects a grouped grid. Each entry is the caption with the
    // number of records, such as "Created: Today (2)".
    QStringList Groups() const
    {
        QStringList groups;
        for (int r = 0; r < grid.Rows()->rowCount(); ++r) {
            const QModelIndex group = grid.Rows()->index(r, 0);
            groups << QStringLiteral("%1 (%2)").arg(group.data().toString()).arg(grid.Rows()->GroupRecordCount(group));
        }
        return groups;
    }
};

} // namespace

// With today in 2026, a two-digit year is read as at most 50 years ahead: 76 gives 2076, while 77
// would be 51 years ahead and gives 1977. A four-digit year is taken as typed, a missing time
// means midnight, and the French case shows that the year-month-day form is read too.
TEST(GridRelativeDates, ATypedDateReadsInTheLocalesShortFormWithItsYearNearToday)
{
    const struct {
        QLocale locale;
        const char* typed;
        QDateTime read;
    } cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), "01.12.26", at(2026, 12, 1, 0, 0)},
        {QLocale(QLocale::German, QLocale::Germany), "01.12.26 03:27", at(2026, 12, 1, 3, 27)},
        {QLocale(QLocale::German, QLocale::Germany), "01.12.2026", at(2026, 12, 1, 0, 0)},
        {QLocale(QLocale::German, QLocale::Germany), "01.12.2026 03:27", at(2026, 12, 1, 3, 27)},
        {QLocale(QLocale::German, QLocale::Germany), "31.12.76", at(2076, 12, 31, 0, 0)},
        {QLocale(QLocale::German, QLocale::Germany), "01.01.77", at(1977, 1, 1, 0, 0)},
        {QLocale(QLocale::English, QLocale::UnitedStates), "12/1/26", at(2026, 12, 1, 0, 0)},
        {QLocale(QLocale::English, QLocale::UnitedStates), "12/1/2026", at(2026, 12, 1, 0, 0)},
        {QLocale(QLocale::French, QLocale::France), "01/12/2026", at(2026, 12, 1, 0, 0)},
        {QLocale(QLocale::French, QLocale::France), "2026-12-01", at(2026, 12, 1, 0, 0)},
    };
    // Shows the kind of value wanted: a date with a time, which is why a typed date alone still
    // comes back with one.
    const QVariant sample = at(2026, 11, 16, 3, 17);
    for (const auto& c : cases) {
        FixedToday today(day(2026, 12, 15));
        // Replaces the British locale that FixedToday has just set, so it must come after it. The
        // destructor restores the locale from before both at the end of each round.
        QLocale::setDefault(c.locale);
        SCOPED_TRACE(c.locale.name().toStdString() + " " + c.typed);
        EXPECT_EQ(GridValueFromText(QString::fromLatin1(c.typed), sample), QVariant(c.read));
    }
}

TEST(GridRelativeDates, GroupsByDateFollowTimeAndTheSortOrder)
{
    FixedToday today(day(2025, 1, 8));
    // Rows are numbered from 0 in this order. Rows 2 and 8 are the two ends of yesterday, entered
    // late before early, so their order within the group shows real sorting.
    DatedGrid g({at(2025, 1, 8, 9), at(2024, 3, 1), at(2025, 1, 7, 23, 59), at(2025, 1, 8, 0, 0), QDateTime(),
                 at(2024, 12, 31, 23, 59), at(2025, 1, 9), at(2024, 12, 25), at(2025, 1, 7, 0, 0)});
    g.grid.SetGroupColumns({Created});
    EXPECT_EQ(g.Groups(), (QStringList{"Created: (No date) (1)", "Created: Older (1)", "Created: Two Weeks Ago (1)",
                                       "Created: Last Week (1)", "Created: Yesterday (2)", "Created: Today (2)",
                                       "Created: Tomorrow (1)"}));
    // Within a group the rows keep their time order.
    const QModelIndex yesterday = g.grid.Rows()->index(4, 0);
    // Row 8 is yesterday at 00:00 and row 2 is yesterday at 23:59, so the later row of the model
    // comes first.
    EXPECT_EQ(g.grid.Rows()->SourceRow(g.grid.Rows()->index(0, 0, yesterday)), 8);
    EXPECT_EQ(g.grid.Rows()->SourceRow(g.grid.Rows()->index(1, 0, yesterday)), 2);

    // Sorting the grouped column turns the groups round too, and the records without a date move
    // from first to last.
    g.grid.SetSortKeys({{Created, Qt::DescendingOrder}});
    EXPECT_EQ(g.Groups().first(), "Created: Tomorrow (1)");
    EXPECT_EQ(g.Groups().last(), "Created: (No date) (1)");

    // An open group stays open when the rows change under it.
    g.grid.View()->expand(g.grid.Rows()->index(1, 0));
    // Row 6 was the only record of tomorrow. Moved to today, it empties that group, so "Today"
    // grows from 2 to 3 and slides from position 1 to 0. The open state has to follow the group
    // and not the position.
    g.model.item(6, Created)->setData(at(2025, 1, 8, 18), Qt::EditRole);
    EXPECT_EQ(g.Groups().first(), "Created: Today (3)");
    EXPECT_TRUE(g.grid.View()->isExpanded(g.grid.Rows()->index(0, 0)));
}

TEST(GridRelativeDates, DropDownOffersRangesWithRowsAndFiltersByThem)
{
    FixedToday today(day(2025, 1, 8));
    // Two last week (one at its very start), one this week, one last month.
    DatedGrid g({at(2025, 1, 5, 23), at(2024, 12, 30, 0, 0), at(2025, 1, 8), at(2024, 12, 10), QDateTime()});

    // Makes a new popup at each call, so the list reflects the filter in force at that moment.
    auto entries = [&g] {
        TGridFilterPopup popup(&g.grid, Created);
        QStringList texts;
        for (int r = 0; r < popup.Entries()->rowCount(); ++r)
            texts << popup.Entries()->index(r).data().toString();
        return texts;
    };
    // Kept for the steps below, which find "Last Week (2)" by its position in this list. One row
    // can count in several ranges: 30 December is in both last week and last month.
    const QStringList offered = entries();
    EXPECT_TRUE(offered.contains("Last Week (2)"));
    EXPECT_TRUE(offered.contains("This Week (1)"));
    EXPECT_TRUE(offered.contains("Last Month (2)"));
    EXPECT_TRUE(offered.contains("This Month (2)"));
    EXPECT_FALSE(offered.filter("Next").size()) << "ranges without rows are not offered";

    {
        TGridFilterPopup popup(&g.grid, Created);
        popup.Choose(int(offered.indexOf("Last Week (2)")));
    }
    EXPECT_EQ(g.grid.FilteredRecordCount(), 2);
    EXPECT_EQ(g.grid.FilterBar()->TextLabel()->text(), "[Created] is last week");
    // The choice is marked the next time, and the other ranges count without it.
    {
        TGridFilterPopup popup(&g.grid, Created);
        const int row = int(offered.indexOf("Last Week (2)"));
        // The position comes from the list made before filtering, so this also needs the entries
        // to keep their places.
        EXPECT_TRUE(popup.Entries()->Entries()[size_t(row)].checked);
    }
    // Under the filter only 5 January is left of this month's two rows; the count stays 2 because
    // the column's own filter is left out of it.
    EXPECT_TRUE(entries().contains("This Month (2)"));

    // Kept in the filter file as the range, not as the dates of today.
    const std::optional<TGridFilter> loaded = TGridFilter::Load(g.grid.Filter().Save());
    // Stops here if loading failed, because the filter is dereferenced next and used again at the
    // end.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, g.grid.Filter());
    EXPECT_TRUE(g.grid.Filter().Save().contains("\"lastWeek\""));

    // The filter builder shows the range and offers the others on a date column.
    {
        TGridFilterBuilder builder(&g.grid, Created, nullptr);
        EXPECT_EQ(builder.FilterText()->text(), "[Created] is last week");
        const QList<QComboBox*> operators = builder.Tree()->findChildren<QComboBox*>("OperatorBox");
        // One condition in the filter means one operator box; front() below relies on there being
        // one.
        ASSERT_EQ(operators.size(), 1);
        EXPECT_EQ(operators.front()->currentText(), "is last week");
        operators.front()->setCurrentIndex(operators.front()->findText("is this month"));
        // Qt sends activated only for a choice by the user, not for setCurrentIndex(), so the test
        // sends it itself.
        emit operators.front()->activated(operators.front()->currentIndex());
        // Lets work that the choice has queued run before the filter is applied.
        QApplication::processEvents();
        builder.Apply();
        // Now 5 and 8 January. Last week also gave 2, but with 30 December in place of the 8th.
        EXPECT_EQ(g.grid.FilteredRecordCount(), 2);
    }

    // Applied again on a later day, the range moves along.
    SetGridToday(day(2025, 1, 15));
    g.grid.ClearFilter();
    // The filter loaded earlier is worked out against the new today: last week is now 6 to 12
    // January, which holds only row 2, the 8th. The two rows it matched before have dropped out.
    g.grid.SetFilter(*loaded);
    EXPECT_EQ(g.grid.FilteredRecordCount(), 1);
    EXPECT_EQ(g.grid.SourceRowsInOrder(), (std::vector<int>{2}));
}
