// Large changes to the lists the editor shows, each beside the way it was
// done before, in the same run:
//  - ProductListAdd: a browsed category added to a wizard's product list
//    at once, beside adding its products one by one (the grid sorted the
//    whole list again after each);
//  - DetailTableClose: a product's vehicle notes, in their grid grouped by
//    make, closed when the editor moves to another product, beside removing
//    the rows one by one (what the model did with a closed table);
//  - ProductGridDelete: every product of a category selected in the main
//    grid and deleted, beside deleting the grid's rows one by one (the
//    grid's filter model walked all its rows for each).
// Each iteration times both; the counter "ratio" is old / new.
#include "common/DataTableModel.h"
#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"
#include "main/ProductListModel.h"
#include "pickers/ProductListFrame.h"

#include "contracts.h"
#include "zrProducts_Intf.h"

#include "data/DataTable.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<zrProduct5Array> category(int count)
{
    auto list = std::make_unique<zrProduct5Array>();
    for (int i = 0; i < count; ++i) {
        zrProduct5* p = list->AddNew();
        p->setProductID(i + 1);
        // Not in part-number order, as the server's ids are not.
        p->setPartNumber("BIG-" + std::to_string((i * 7919) % count + 100000));
        p->setDescription("Big product " + std::to_string(i));
    }
    return list;
}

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

void BM_ProductListAdd(benchmark::State& state)
{
    const auto products = category(int(state.range(0)));
    double oldWay = 0, newWay = 0;
    for (auto _ : state) {
        {
            TProductListFrame frame;
            QElapsedTimer timer;
            timer.start();
            for (const zrProduct5* p : *products)
                frame.AddProduct(*p);
            oldWay += seconds(timer);
        }
        TProductListFrame frame;
        QElapsedTimer timer;
        timer.start();
        frame.AddProducts(*products);
        const double s = seconds(timer);
        newWay += s;
        state.SetIterationTime(s);
        if (frame.ProductCount() != state.range(0))
            state.SkipWithError("the list is not whole");
    }
    report(state, oldWay, newWay);
}

// A product's vehicle notes as the editor's table holds them.
void loadNotes(data::DataTable& t, int count)
{
    t.setLogicalName("ProductVehicleNotes");
    t.addField({.name = "VehicleId", .type = data::FieldType::Integer, .flags = data::FieldFlag::Key});
    t.addField({.name = "Make", .type = data::FieldType::String, .size = 50});
    t.addField({.name = "Model", .type = data::FieldType::String, .size = 50});
    t.addField({.name = "Year", .type = data::FieldType::Integer});
    t.addField({.name = "ApplicationNotes", .type = data::FieldType::String, .size = 4000});
    data::TablePacket packet = t.toPacket();
    for (int i = 0; i < count; ++i)
        packet.rows.push_back({data::Value(i + 1), data::Value("Make" + std::to_string(i % 40)),
                               data::Value("Model " + std::to_string(i % 25)), data::Value(1990 + i % 20),
                               data::Value(std::string(300, 'x'))});
    t.loadPacket(packet);
}

struct NotesGrid {
    data::DataTable table;
    TDataTableModel model;
    TGrid grid;

    explicit NotesGrid(int count)
    {
        loadNotes(table, count);
        model.SetTable(&table);
        grid.SetSourceModel(&model);
        grid.SetGroupColumns({1});
        grid.SetSortKeys({{2, Qt::AscendingOrder}, {3, Qt::DescendingOrder}});
    }
};

void BM_DetailTableClose(benchmark::State& state)
{
    const int count = int(state.range(0));
    double oldWay = 0, newWay = 0;
    for (auto _ : state) {
        {
            NotesGrid notes(count);
            QElapsedTimer timer;
            timer.start();
            // One row gone per change, as the model removed them.
            for (notes.table.last(); notes.table.recordCount() > 0; notes.table.last())
                notes.table.remove();
            oldWay += seconds(timer);
        }
        NotesGrid notes(count);
        QElapsedTimer timer;
        timer.start();
        notes.table.close();
        const double s = seconds(timer);
        newWay += s;
        state.SetIterationTime(s);
        if (notes.grid.RecordCount() != 0)
            state.SkipWithError("rows are left");
    }
    report(state, oldWay, newWay);
}

std::unique_ptr<zrProduct13Array> mainList(int count)
{
    auto list = std::make_unique<zrProduct13Array>();
    for (int i = 0; i < count; ++i) {
        zrProduct13* p = list->AddNew();
        p->setProductID(i + 1);
        p->setPartNumber("BIG-" + std::to_string((i * 7919) % count + 100000));
        p->setDescription("Big product " + std::to_string(i));
        p->setUpdatedate("2024-06-01 12:30:00");
    }
    return list;
}

struct ProductGrid {
    std::unique_ptr<zrProduct13Array> products;
    TProductListModel model;
    TGrid grid;

    explicit ProductGrid(int count) : products(mainList(count))
    {
        model.SetProducts(products.get());
        grid.SetSourceModel(&model);
        grid.SetSortKeys({{TProductListModel::PartNumberColumn, Qt::AscendingOrder}});
        grid.View()->selectAll();
    }
};

void BM_ProductGridDelete(benchmark::State& state)
{
    const int count = int(state.range(0));
    double oldWay = 0, newWay = 0;
    for (auto _ : state) {
        {
            ProductGrid old(count);
            QElapsedTimer timer;
            timer.start();
            old.grid.Rows()->BeginBatch();
            for (int row = count - 1; row >= 0; --row)
                old.model.removeRow(row);
            old.grid.Rows()->EndBatch();
            oldWay += seconds(timer);
        }
        ProductGrid now(count);
        QElapsedTimer timer;
        timer.start();
        const int deleted = DeleteSelectedGridRecords(now.grid);
        const double s = seconds(timer);
        newWay += s;
        state.SetIterationTime(s);
        if (deleted != count || now.model.rowCount() != 0)
            state.SkipWithError("rows are left");
    }
    report(state, oldWay, newWay);
}

BENCHMARK(BM_ProductListAdd)->Arg(1000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DetailTableClose)->Arg(500)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ProductGridDelete)->Arg(10000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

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
