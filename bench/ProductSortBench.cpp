// Sorting the editor's product list by each column as a header click does:
// through the grid, set up as the product list sets it up (sorted by part
// number, the description as each row's preview), beside a bare table model
// that hands out the same keys from memory, sorted by a QSortFilterProxyModel,
// as the yardstick. Each click comes on a freshly loaded list, so the
// product model's work of finding its keys is counted.
#include "common/Grid.h"
#include "main/ProductListModel.h"

#include "zrCommon_Intf.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QSortFilterProxyModel>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int ProductCount = 10000;

std::unique_ptr<zrProduct13Array> makeProducts()
{
    static const char* const kinds[] = {"Dash kit", "Wiring harness", "Antenna adapter", "Speaker adapter",
                                        "Backup camera", "Amplifier"};
    uint32_t seed = 4711;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    auto date = [&] {
        char text[32];
        std::snprintf(text, sizeof text, "20%02u-%02u-%02u %02u:%02u:%02u", 10 + next() % 15, 1 + next() % 12,
                      1 + next() % 28, next() % 24, next() % 60, next() % 60);
        return std::string(text);
    };
    auto list = std::make_unique<zrProduct13Array>();
    for (int i = 0; i < ProductCount; ++i) {
        auto p = std::make_unique<zrProduct13>();
        char part[32];
        std::snprintf(part, sizeof part, "HA-%04u-%c%u", next() % 10000, char('A' + next() % 26), next() % 100);
        p->setProductID(i + 1);
        p->setPartNumber(part);
        p->setDescription(next() % 10 ? std::string(kinds[next() % 6]) + ", " + std::to_string(next() % 500) : "");
        p->setCreateDate(date());
        p->setUpdatedate(date());
        p->setUniversal(next() % 5 == 0);
        list->Add(std::move(p));
    }
    return list;
}

const zrProduct13Array& products()
{
    static const auto list = makeProducts();
    return *list;
}

// The same keys as the product model's edit role, computed up front.
class BareModel : public QAbstractTableModel {
public:
    explicit BareModel(const TProductListModel& source)
    {
        rows_.resize(size_t(source.rowCount()));
        for (int row = 0; row < source.rowCount(); ++row)
            for (int column = 0; column < TProductListModel::ColumnCount; ++column)
                rows_[size_t(row)][size_t(column)] = source.index(row, column).data(Qt::EditRole);
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : TProductListModel::ColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || (role != Qt::EditRole && role != Qt::DisplayRole))
            return {};
        return rows_[size_t(index.row())][size_t(index.column())];
    }

private:
    std::vector<std::array<QVariant, TProductListModel::ColumnCount>> rows_;
};

// The order a click on the column's header gives a freshly loaded list:
// the part number is sorted already, so its click turns it round.
Qt::SortOrder clickOrder(int column)
{
    return column == TProductListModel::PartNumberColumn ? Qt::DescendingOrder : Qt::AscendingOrder;
}

double bareSortSeconds(QAbstractItemModel& model, int column, Qt::SortOrder order)
{
    QSortFilterProxyModel sorter;
    sorter.setSortRole(Qt::EditRole);
    sorter.setSourceModel(&model);
    const auto start = std::chrono::steady_clock::now();
    sorter.sort(column, order);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sorter.index(0, 0).internalPointer());
    return std::chrono::duration<double>(stop - start).count();
}

double clickSeconds(TGrid& grid, int column, Qt::SortOrder order)
{
    const auto start = std::chrono::steady_clock::now();
    grid.SortByColumn(column, order, false);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(grid.FilteredRecordCount());
    return std::chrono::duration<double>(stop - start).count();
}

// Manual time is the grid's sort on the first click after loading; the
// bare model's time, the ratio of the two ("ratio") and the ratio of a
// click back to the other order on the same list ("warm_ratio") are
// counters.
void BM_SortProductList(benchmark::State& state)
{
    const int column = int(state.range(0));
    const Qt::SortOrder order = clickOrder(column);
    const Qt::SortOrder back = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    auto* list = const_cast<zrProduct13Array*>(&products());
    TProductListModel warm;
    warm.SetProducts(list);
    BareModel bare(warm);
    double ours = 0, again = 0, yardstick = 0;
    for (auto _ : state) {
        TProductListModel model;
        TGrid grid;
        TGridOptions options;
        options.Sorting = true;
        grid.SetOptions(options);
        grid.SetSourceModel(&model);
        grid.SetSortKeys({{TProductListModel::PartNumberColumn, Qt::AscendingOrder}});
        grid.SetPreviewColumn(TProductListModel::DescriptionColumn);
        model.SetProducts(list); // freshly loaded: only the part numbers' keys worked out
        const double t = clickSeconds(grid, column, order);
        const double b = bareSortSeconds(bare, column, order);
        again += clickSeconds(grid, column, back);
        state.SetIterationTime(t);
        ours += t;
        yardstick += b;
    }
    state.counters["bare_ms"] = 1000.0 * yardstick / double(state.iterations());
    state.counters["ratio"] = ours / yardstick;
    state.counters["warm_ratio"] = again / yardstick;
    state.SetLabel(TProductListModel(nullptr).headerData(column, Qt::Horizontal).toString().toStdString());
}

} // namespace

BENCHMARK(BM_SortProductList)->DenseRange(0, TProductListModel::ColumnCount - 1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
