// The product import on a workbook of 10,000 product rows: reading it with
// the import's reader, side by side with openpyxl's read-only mode on the
// same file (shared strings as spreadsheet programs write them, and inline
// strings as streaming writers do), and the whole import through the real
// server against the plain read.
#include "ServerClient.h"

#include "contracts.h"
#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include "wizards/ImportBatch.h"
#include "wizards/ImportSender.h"
#include "wizards/ImportSheetModel.h"
#include "wizards/ImportWorkbook.h"

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr int Rows = 10000;

// The columns of a typical product sheet, with a header row.
const char* const Headers[] = {"Part Number", "Description", "UPC", "MSRP", "MAP", "Vehicle Guides",
                               "Fit Guides", "Universal", "Website", "Notes"};

QString writeWorkbook(const QString& path, bool inlineStrings)
{
    lxw_workbook_options options{};
    options.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(path.toLocal8Bit().constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Products");
    lxw_format* upc = workbook_add_format(book);
    format_set_num_format(upc, "000000000000");
    lxw_format* price = workbook_add_format(book);
    format_set_num_format(price, "#,##0.00");
    for (int c = 0; c < 10; ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), Headers[c], nullptr);
    char text[128];
    for (int r = 1; r <= Rows; ++r) {
        std::snprintf(text, sizeof text, "NW-%05d", r);
        worksheet_write_string(sheet, lxw_row_t(r), 0, text, nullptr);
        // Text the catalogue can store: a new product is not added without its description.
        std::snprintf(text, sizeof text, "Speaker %d, 6\xC2\xBD\" two-way, 4 ohm", r % 400);
        worksheet_write_string(sheet, lxw_row_t(r), 1, text, nullptr);
        worksheet_write_number(sheet, lxw_row_t(r), 2, 71800000000.0 + r, upc);
        worksheet_write_number(sheet, lxw_row_t(r), 3, 99.95 + r % 50, price);
        worksheet_write_number(sheet, lxw_row_t(r), 4, 79.5 + r % 50, price);
        worksheet_write_string(sheet, lxw_row_t(r), 5, r % 3 ? "yes" : "no", nullptr);
        worksheet_write_string(sheet, lxw_row_t(r), 6, r % 5 ? "yes" : "no", nullptr);
        worksheet_write_number(sheet, lxw_row_t(r), 7, r % 7 == 0, nullptr);
        std::snprintf(text, sizeof text, "https://example.com/products/nw-%05d", r);
        worksheet_write_string(sheet, lxw_row_t(r), 8, text, nullptr);
        std::snprintf(text, sizeof text, "Fits most models from %d on", 1990 + r % 30);
        worksheet_write_string(sheet, lxw_row_t(r), 9, text, nullptr);
    }
    if (workbook_close(book) != LXW_NO_ERROR)
        throw std::runtime_error("cannot write the bench workbook");
    return path;
}

struct Workbooks {
    QTemporaryDir dir;
    QString shared, inlined;
    Workbooks()
    {
        shared = writeWorkbook(dir.filePath("shared.xlsx"), false);
        inlined = writeWorkbook(dir.filePath("inline.xlsx"), true);
    }
};

const Workbooks& workbooks()
{
    static const Workbooks instance;
    return instance;
}

const QString& workbookOf(int form)
{
    return form == 0 ? workbooks().shared : workbooks().inlined;
}

// What the import reads: every cell's text, as the wizard's grids take it.
int64_t readWorkbook(const QString& path)
{
    TImportWorkbook book;
    book.LoadFromFile(path);
    const auto sheet = book.ActiveSheet();
    int64_t cells = 0;
    for (int r = 0; r < sheet->RowCount(); ++r)
        for (int c = 0; c < sheet->ColumnCount(); ++c)
            cells += !sheet->CellText(sheet->FirstColumn() + c, r).isEmpty();
    return cells;
}

double secondsOf(const std::function<void()>& work, int runs)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// openpyxl's read-only mode over every row's values; the best of `runs`
// loads, timed inside the interpreter so that its start does not count.
double openpyxlSeconds(const QString& path, int runs)
{
    static const char* script = R"(
import sys, time, openpyxl
path, runs = sys.argv[1], int(sys.argv[2])
best = 1e9
for _ in range(runs):
    t = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    n = 0
    for row in wb.worksheets[0].iter_rows(values_only=True):
        for v in row:
            if v is not None:
                n += 1
    wb.close()
    best = min(best, time.perf_counter() - t)
print(best)
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), path, QString::number(runs)});
    if (!python.waitForFinished(300000) || python.exitCode() != 0)
        throw std::runtime_error("openpyxl did not run: " + python.readAllStandardError().toStdString());
    return python.readAllStandardOutput().trimmed().toDouble();
}

void BM_ReadXlsx(benchmark::State& state)
{
    const QString& path = workbookOf(int(state.range(0)));
    int64_t cells = 0;
    for (auto _ : state)
        cells = readWorkbook(path);
    state.SetItemsProcessed(state.iterations() * Rows);
    state.counters["cells"] = double(cells);
    state.SetLabel(state.range(0) == 0 ? "shared strings" : "inline strings");
}

// Both readers in the same run; "ratio" is openpyxl's time over ours.
void BM_ReadXlsxAgainstOpenpyxl(benchmark::State& state)
{
    const QString& path = workbookOf(int(state.range(0)));
    for (auto _ : state) {
        const double ours = secondsOf([&] { benchmark::DoNotOptimize(readWorkbook(path)); }, 5);
        const double theirs = openpyxlSeconds(path, 5);
        state.SetIterationTime(ours);
        state.counters["ours_ms"] = ours * 1000;
        state.counters["openpyxl_ms"] = theirs * 1000;
        state.counters["ratio"] = theirs / ours;
    }
    state.SetLabel(state.range(0) == 0 ? "shared strings" : "inline strings");
}

ServerProcess& server()
{
    static ServerProcess instance(SERVER_EXECUTABLE); // stopped at exit
    return instance;
}

// The whole run as the wizard does it: read the sheet, build the products
// from a mapping of every column, add or update them on the real server in
// the parts the wizard sends (the first round adds, the later ones update). "ratio" is the import's
// time over the plain read of the same workbook.
void BM_ImportThroughServer(benchmark::State& state)
{
    const QString& path = workbooks().shared;
    ServerClient client(server());
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    auto products = CozrProductServices::Create(client.message, client.channel);
    const QStringList choices{"Part Number", "Description", "UPC", "MSRP Price", "MAP Price",
                              "Show in Vehicle Guides", "Show in Fit Guides", "Universal Flag", "Website Link",
                              "Application Notes"};
    double read = 1e9, import = 1e9;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        TImportWorkbook book;
        book.LoadFromFile(path);
        TImportSheetModel mapping;
        mapping.Fill(book.ActiveSheet(), false, true, 1);
        for (int c = 0; c < choices.size(); ++c)
            mapping.SetMapping(c, choices[c]);
        TImportBatch batch = TImportBatch::FromMapping(mapping, 24, 2);
        TImportSender().Send(batch, [&](const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& sent) {
            int32_t added = 0;
            products->AddUpdateProductsByPart5(session, &fields, sent, added);
            return int(added);
        });
        const double seconds = timer.nsecsElapsed() / 1e9;
        import = std::min(import, seconds);
        state.SetIterationTime(seconds);
        state.PauseTiming();
        read = std::min(read, secondsOf([&] { benchmark::DoNotOptimize(readWorkbook(path)); }, 1));
        state.ResumeTiming();
        state.counters["added"] = batch.Added;
        state.counters["updated"] = batch.Updated;
    }
    state.counters["read_ms"] = read * 1000;
    state.counters["ratio"] = import / read;
    state.SetItemsProcessed(state.iterations() * Rows);
}

} // namespace

BENCHMARK(BM_ReadXlsx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXlsxAgainstOpenpyxl)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportThroughServer)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    contracts::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
