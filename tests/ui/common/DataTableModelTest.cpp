// The flat model over a data table as the grids see it when the table's
// rows go.
#include "common/DataTableModel.h"
#include "common/GridModels.h"

#include "data/DataTable.h"

#include <QDateTime>
#include <QSignalSpy>

#include <ctime>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Vehicle notes of one product: several rows of a few makes, fetched.
void loadNotes(data::DataTable& t, int count)
{
    t.setLogicalName("ProductVehicleNotes");
    t.addField({.name = "VehicleId", .type = data::FieldType::Integer, .flags = data::FieldFlag::Key});
    t.addField({.name = "Make", .type = data::FieldType::String, .size = 50});
    data::TablePacket packet = t.toPacket();
    const char* makes[] = {"Audi", "Ford", "Mazda"};
    for (int i = 0; i < count; ++i)
        packet.rows.push_back({data::Value(i + 1), data::Value(makes[i % 3])});
    t.loadPacket(packet);
}

} // namespace

TEST(DataTableModel, RowsThatGoTogetherAreRemovedInOneStep)
{
    struct Case {
        const char* name;
        std::vector<int> keptVehicles; // empty: the table is closed
        int steps;
    };
    const Case cases[] = {
        {"closed table", {}, 1},
        {"rows gone from the middle and the end", {1, 6}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data::DataTable table;
        loadNotes(table, 8);
        TDataTableModel model;
        model.SetTable(&table);
        TGridGroupModel groups;
        groups.SetSourceModel(&model);
        groups.SetGroupColumns({1});
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy relaid(&groups, &QAbstractItemModel::layoutChanged);

        if (c.keptVehicles.empty()) {
            table.close();
        } else {
            // The table drops rows without telling; the model finds them gone.
            table.disableControls();
            for (table.first(); !table.eof();) {
                if (std::find(c.keptVehicles.begin(), c.keptVehicles.end(), table.field(0).asInt32()) ==
                    c.keptVehicles.end())
                    table.remove();
                else
                    table.next();
            }
            table.enableControls();
            model.Refresh();
        }

        EXPECT_EQ(removed.count(), c.steps);
        EXPECT_EQ(relaid.count(), c.steps) << "the groups are built again once per step";
        ASSERT_EQ(model.rowCount(), int(c.keptVehicles.size()));
        for (int r = 0; r < model.rowCount(); ++r)
            EXPECT_EQ(model.RowValue(r, 0).toInt32(), c.keptVehicles[size_t(r)]);
        EXPECT_EQ(groups.rowCount(), c.keptVehicles.empty() ? 0 : 2) << "Audi and Mazda";
    }
}

// The server's day counts are UTC: a picture updated late on the 15th in
// UTC was updated early on the 16th in Auckland.
TEST(DataTableModel, DayCountsFromTheServerShowInLocalTime)
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Pacific/Auckland");
    tzset();
    const double epoch = 25569.0; // 1970-01-01 as a day count
    const struct {
        double days;
        QDateTime local;
    } cases[] = {
        {epoch + (QDate(2026, 12, 15).toJulianDay() - QDate(1970, 1, 1).toJulianDay()) + (14 * 3600 + 17 * 60 + 24) / 86400.0,
         QDateTime(QDate(2026, 12, 16), QTime(3, 17, 24))}, // summer: UTC+13
        {epoch + (QDate(2026, 7, 1).toJulianDay() - QDate(1970, 1, 1).toJulianDay()),
         QDateTime(QDate(2026, 7, 1), QTime(12, 0))}, // winter: UTC+12
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDataTableModel::ToDateTime(c.days), c.local) << c.days;
        EXPECT_NEAR(TDataTableModel::FromDateTime(c.local), c.days, 1e-8) << c.days;
    }
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}
