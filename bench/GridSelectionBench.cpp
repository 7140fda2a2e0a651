// Grid work with thousands of selected rows, on a product's vehicles in
// their grid grouped by make, each beside the way it was done before, in
// the same run:
//  - SortWithAllSelected: every vehicle selected and the sort changed,
//    beside the selection left to Qt's selection model, which keeps a
//    persistent index per selected row and afterwards a range per row;
//  - RemoveAllSelected: every vehicle selected and removed from the grid,
//    beside that selection model and the array's elements deleted one by
//    one (each delete copied the rest of the array).
// Each iteration times both; the counter "ratio" is old / new.
#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridModels.h"
#include "common/GridView.h"
#include "main/VehicleListModel.h"

#include "contracts.h"
#include "zrCommon_Intf.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// 40 makes x 25 models x 20 years, as a large product's list.
std::unique_ptr<zrVehicleArray> vehicles(int count)
{
    auto list = std::make_unique<zrVehicleArray>();
    for (int i = 0; i < count; ++i) {
        zrVehicle* v = list->AddNew();
        v->setVehicleID(i + 1);
        v->Make()->setMake("MAKE " + std::to_string(i % 40));
        v->Model()->setModel("Model " + std::to_string(i / 40 % 25));
        v->setYear(1990 + i / 1000 % 20);
        v->BodyType()->setBodyType("Sedan");
        v->setTrim("LX " + std::to_string(i));
    }
    return list;
}

// The array's elements deleted one by one, as the model did.
class OneByOneModel : public TVehicleListModel {
public:
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override
    {
        auto* array = const_cast<zrVehicleArray*>(Vehicles());
        if (parent.isValid() || !array || row < 0 || count <= 0 || row + count > array->Count())
            return false;
        beginRemoveRows(QModelIndex(), row, row + count - 1);
        for (int i = row + count - 1; i >= row; --i)
            array->Delete(i);
        endRemoveRows();
        return true;
    }
};

struct VehicleGrid {
    std::unique_ptr<zrVehicleArray> array;
    std::unique_ptr<TVehicleListModel> model;
    TGrid grid;
    VehicleGrid(int count, bool old) : array(vehicles(count))
    {
        model = old ? std::make_unique<OneByOneModel>() : std::make_unique<TVehicleListModel>();
        model->SetVehicles(array.get());
        grid.SetSourceModel(model.get());
        grid.SetGroupColumns({TVehicleListModel::MakeColumn});
        grid.SetSortKeys({{TVehicleListModel::ModelColumn, Qt::AscendingOrder},
                          {TVehicleListModel::YearColumn, Qt::AscendingOrder}});
        if (old)
            grid.Rows()->KeepSelection(nullptr);
        grid.SelectAll();
    }
};

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

void report(benchmark::State& state, double oldWay, double newWay)
{
    state.counters["old_ms"] = 1000 * oldWay / double(state.iterations());
    state.counters["new_ms"] = 1000 * newWay / double(state.iterations());
    state.counters["ratio"] = oldWay / newWay;
}

void BM_SortWithAllSelected(benchmark::State& state)
{
    const int count = int(state.range(0));
    double oldWay = 0, newWay = 0;
    const std::vector<TGridSortKey> byYear = {{TVehicleListModel::YearColumn, Qt::DescendingOrder},
                                              {TVehicleListModel::ModelColumn, Qt::AscendingOrder}};
    for (auto _ : state) {
        {
            VehicleGrid old(count, true);
            QElapsedTimer timer;
            timer.start();
            old.grid.SetSortKeys(byYear);
            old.grid.HasSelectedDataRows();
            oldWay += seconds(timer);
        }
        VehicleGrid now(count, false);
        QElapsedTimer timer;
        timer.start();
        now.grid.SetSortKeys(byYear);
        now.grid.HasSelectedDataRows();
        const double s = seconds(timer);
        newWay += s;
        state.SetIterationTime(s);
        if (int(now.grid.SelectedSourceRows().size()) != count)
            state.SkipWithError("the selection is not whole");
    }
    report(state, oldWay, newWay);
}

void BM_RemoveAllSelected(benchmark::State& state)
{
    const int count = int(state.range(0));
    double oldWay = 0, newWay = 0;
    for (auto _ : state) {
        {
            VehicleGrid old(count, true);
            QElapsedTimer timer;
            timer.start();
            DeleteSelectedGridRecords(old.grid);
            oldWay += seconds(timer);
        }
        VehicleGrid now(count, false);
        QElapsedTimer timer;
        timer.start();
        const int deleted = DeleteSelectedGridRecords(now.grid);
        const double s = seconds(timer);
        newWay += s;
        state.SetIterationTime(s);
        if (deleted != count || now.array->Count() != 0)
            state.SkipWithError("rows are left");
    }
    report(state, oldWay, newWay);
}

BENCHMARK(BM_SortWithAllSelected)->Arg(2000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RemoveAllSelected)->Arg(2000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    contracts::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    contracts::finalize();
    return 0;
}
