#pragma once

// A grid's set-up in one line, so that a test can hold it against what the
// window's design gives: what the user may do, the grouping, the sort keys,
// the preview line, the type-ahead column and the group-by box.
#include "common/Grid.h"
#include "common/GridFuncs.h"

#include <QHeaderView>
#include <QStringList>

inline QString DescribeGrid(const TGrid& grid)
{
    const TGridOptions& o = grid.Options();
    QStringList may;
    if (o.Filtering)
        may << "filter";
    if (o.Sorting)
        may << "sort";
    if (o.Grouping)
        may << "group";
    if (o.ColumnMoving)
        may << "move";
    if (o.ColumnHiding)
        may << "hide";
    QStringList groups;
    for (int column : grid.GroupColumns())
        groups << grid.ColumnCaption(column) +
                      (grid.View()->header()->isSectionHidden(column) ? QStringLiteral(" (hidden)") : QString());
    QStringList keys;
    for (const TGridSortKey& key : grid.SortKeys())
        keys << grid.ColumnCaption(key.column) + (key.order == Qt::AscendingOrder ? QStringLiteral(" asc")
                                                                                  : QStringLiteral(" desc"));
    const int preview = grid.PreviewColumn();
    const int find = grid.View()->FindColumn();
    return QStringLiteral("may: %1 | group: %2 | sort: %3 | preview: %4 | find: %5 | box: %6")
        .arg(may.isEmpty() ? QStringLiteral("nothing") : may.join(QLatin1Char(' ')),
             groups.isEmpty() ? QStringLiteral("none") : groups.join(QStringLiteral(", ")),
             keys.isEmpty() ? QStringLiteral("none") : keys.join(QStringLiteral(", ")),
             preview >= 0 ? grid.ColumnCaption(preview) : QStringLiteral("none"),
             find >= 0 ? grid.ColumnCaption(find) : QStringLiteral("none"),
             grid.GroupByBoxVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"));
}
