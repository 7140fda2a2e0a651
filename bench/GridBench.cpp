// The product grid with 100,000 products, a filter and a grouping, beside a
// bare QTableView over the same rows, in the same run:
//  - Load*: the reply decoded into products, the model given them and the
//    view shown and painted once (what the user waits for);
//  - Show*: the same with the products already decoded (the views alone);
//  - FilterColumn: the grid loaded, one column's filter changed and the
//    grid painted again;
//  - GroupByDate: the grid loaded, grouped by the Updated date instead and
//    painted again.
// The Ratio benchmarks time both sides in each iteration and report
// grid / bare as the counter "ratio".
#include "common/Grid.h"
#include "main/ProductListModel.h"

#include "contracts.h"
#include "zrCommon_Intf.h"

#include "remoting/BinarySerializer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr int ProductCount = 100000;

std::unique_ptr<zrProduct13Array> makeProducts()
{
    const char* words[] = {"Coaxial speaker", "Amplifier", "Radio", "Antenna adapter", "Wiring harness",
                           "Dash kit", "Subwoofer", "Tweeter", "Interface module", "Camera"};
    std::mt19937 random(17);
    auto list = std::make_unique<zrProduct13Array>();
    for (int i = 0; i < ProductCount; ++i) {
        auto p = std::make_unique<zrProduct13>();
        p->setProductID(i + 1);
        char number[32];
        std::snprintf(number, sizeof number, "%c%c-%06u", 'A' + int(random() % 26), 'A' + int(random() % 26),
                      unsigned(random() % 1000000));
        p->setPartNumber(number);
        p->setDescription(std::string(words[random() % 10]) + " " + std::to_string(random() % 500) + " W");
        p->setCreateDate("2024-05-01 10:00:00");
        p->setUpdatedate("2024-06-01 12:30:00");
        p->setUniversal(i % 7 == 0);
        list->Add(std::move(p));
    }
    return list;
}

const std::vector<uint8_t>& encoded()
{
    static const std::vector<uint8_t> bytes = [] { return remoting::encodeBinary(*makeProducts()); }();
    return bytes;
}

std::unique_ptr<zrProduct13Array> decoded()
{
    auto object = remoting::decodeBinary(encoded(), zrProduct13Array::classInfo_);
    return std::unique_ptr<zrProduct13Array>(static_cast<zrProduct13Array*>(object.release()));
}

void paint(QWidget& widget)
{
    widget.resize(1000, 700);
    widget.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(widget.grab());
}

// The product grid as the main window sets it up with advanced grids on,
// grouped by Universal and filtered on the description.
void setUpGrid(TGrid& grid)
{
    TGridOptions options;
    options.Filtering = options.Grouping = options.Sorting = options.ColumnMoving = options.ColumnHiding = true;
    grid.SetOptions(options);
    grid.View()->SetRowLines(TGridView::RowLines::Separators);
    grid.SetSortKeys({{TProductListModel::PartNumberColumn, Qt::AscendingOrder}});
    grid.SetGroupColumns({TProductListModel::UniversalColumn});
    grid.SetFindColumn(TProductListModel::PartNumberColumn);
}

void filterOnDescription(TGrid& grid, const char* pattern)
{
    grid.SetColumnFilter(TProductListModel::DescriptionColumn,
                         TFilterNode::Condition(grid.ColumnKey(TProductListModel::DescriptionColumn),
                                                TFilterOperator::Like, {QString::fromLatin1(pattern)}));
}

double loadBare(const zrProduct13Array* given)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<zrProduct13Array> products = given ? nullptr : decoded();
    TProductListModel model;
    model.SetProducts(given ? const_cast<zrProduct13Array*>(given) : products.get());
    QTableView view;
    view.setModel(&model);
    paint(view);
    return double(timer.nsecsElapsed()) / 1e9;
}

double loadGrid(const zrProduct13Array* given)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<zrProduct13Array> products = given ? nullptr : decoded();
    TProductListModel model;
    TGrid grid;
    setUpGrid(grid);
    grid.SetSourceModel(&model);
    grid.SetPreviewColumn(TProductListModel::DescriptionColumn);
    filterOnDescription(grid, "%Amplifier%");
    model.SetProducts(given ? const_cast<zrProduct13Array*>(given) : products.get());
    grid.FocusFirstRecord();
    paint(grid);
    benchmark::DoNotOptimize(grid.FilteredRecordCount());
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_LoadBareTableView(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(loadBare(nullptr));
}

void BM_LoadGridFilteredGrouped(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(loadGrid(nullptr));
}

void BM_ShowBareTableView(benchmark::State& state)
{
    const std::unique_ptr<zrProduct13Array> products = decoded();
    for (auto _ : state)
        state.SetIterationTime(loadBare(products.get()));
}

void BM_ShowGridFilteredGrouped(benchmark::State& state)
{
    const std::unique_ptr<zrProduct13Array> products = decoded();
    for (auto _ : state)
        state.SetIterationTime(loadGrid(products.get()));
}

// Loads the same rows into a bare model and into the grid, each iteration;
// without products, each load decodes its own (and the time counts it).
void loadRatio(benchmark::State& state, const zrProduct13Array* products)
{
    double bare = 0, grid = 0;
    for (auto _ : state) {
        const double b = loadBare(products);
        const double g = loadGrid(products);
        bare += b;
        grid += g;
        state.SetIterationTime(b + g);
    }
    state.counters["bare_ms"] = 1000 * bare / double(state.iterations());
    state.counters["grid_ms"] = 1000 * grid / double(state.iterations());
    state.counters["ratio"] = grid / bare;
}

void BM_LoadRatio(benchmark::State& state)
{
    loadRatio(state, nullptr);
}

void BM_ShowRatio(benchmark::State& state)
{
    const std::unique_ptr<zrProduct13Array> products = decoded();
    loadRatio(state, products.get());
}

void BM_FilterColumn(benchmark::State& state)
{
    const std::unique_ptr<zrProduct13Array> products = decoded();
    TProductListModel model;
    model.SetProducts(products.get());
    TGrid grid;
    setUpGrid(grid);
    grid.SetSourceModel(&model);
    grid.SetPreviewColumn(TProductListModel::DescriptionColumn);
    grid.FocusFirstRecord();
    paint(grid);
    const char* patterns[] = {"%Amplifier%", "%Radio%"};
    int turn = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        filterOnDescription(grid, patterns[turn++ % 2]);
        benchmark::DoNotOptimize(grid.grab());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["shown"] = grid.FilteredRecordCount();
}

void BM_GroupByDate(benchmark::State& state)
{
    const std::unique_ptr<zrProduct13Array> products = decoded();
    TProductListModel model;
    model.SetProducts(products.get());
    TGrid grid;
    setUpGrid(grid);
    grid.SetSourceModel(&model);
    grid.SetPreviewColumn(TProductListModel::DescriptionColumn);
    grid.FocusFirstRecord();
    paint(grid);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        grid.SetGroupColumns({TProductListModel::UpdateDateColumn});
        benchmark::DoNotOptimize(grid.grab());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        grid.SetGroupColumns({TProductListModel::UniversalColumn});
    }
}

BENCHMARK(BM_LoadBareTableView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadGridFilteredGrouped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShowBareTableView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShowGridFilteredGrouped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShowRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FilterColumn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GroupByDate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    contracts::initialize();
    // The reply is made once, before any timing: otherwise the first bare
    // load would also pay for building and encoding it.
    encoded();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    contracts::finalize();
    return 0;
}
