// Legacy .xls workbooks under the import's size limit, read as the editor
// reads them (the reader process, then the workbook kept in memory, on the
// editor's allocator): the peak resident memory of this process may grow by
// at most 256 MB over its baseline. Small files whose few long shared
// strings fill very many cells are the hostile shape; a real workbook of
// tens of thousands of rows must still be read. Prints what it measured; the
// exit status is 1 when a target is missed.
//   xls_memory_stress
#include "LegacyWorkbook.h"
#include "Loopback.h"

#include "wizards/ImportWorkbook.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using legacy_workbook::Cell;
using legacy_workbook::Sheet;

struct Shape {
    const char* name;
    bool mustRead; // a real workbook, which must stay readable
    std::function<std::string()> make;
};

// `count` cells in rows of `columns`, each naming shared string i % strings.
std::string sharedEverywhere(size_t length, size_t strings, size_t count, size_t columns)
{
    std::vector<std::string> shared;
    for (size_t i = 0; i < strings; ++i)
        shared.push_back(std::string(length, char('a' + i % 26)));
    Sheet sheet{"Many", {}};
    for (size_t i = 0; i < count; ++i)
        sheet.cells.push_back({uint16_t(i / columns), uint16_t(i % columns), Cell::Shared, uint32_t(i % strings), {}, 0});
    return legacy_workbook::bytes(shared, {sheet});
}

std::string numbers(size_t count)
{
    Sheet sheet{"Many", {}};
    for (size_t i = 0; i < count; ++i)
        sheet.cells.push_back({uint16_t(i / 32), uint16_t(i % 32), Cell::Number, 0, {}, double(i)});
    return legacy_workbook::bytes({}, {sheet});
}

std::vector<Shape> shapes()
{
    return {
        {"one 8,000-character string in 20,000 cells", false, [] { return sharedEverywhere(8000, 1, 20000, 1); }},
        {"one 8,000-character string in 400,000 cells", false, [] { return sharedEverywhere(8000, 1, 400000, 8); }},
        {"one 8,000-character string in 6,900 cells", false, [] { return sharedEverywhere(8000, 1, 6900, 1); }},
        {"70 strings of 100 characters in 400,000 cells", false, [] { return sharedEverywhere(100, 70, 400000, 8); }},
        {"70 strings of 100 characters in 380,000 cells", false, [] { return sharedEverywhere(100, 70, 380000, 8); }},
        {"one 1-character string in 2,000,000 cells", false, [] { return sharedEverywhere(1, 1, 2000000, 32); }},
        {"one 1-character string in 1,900,000 cells", false, [] { return sharedEverywhere(1, 1, 1900000, 32); }},
        {"texts of their own in 2,000,000 cells", false,
         [] {
             Sheet sheet{"Many", {}};
             for (size_t i = 0; i < 2000000; ++i)
                 sheet.cells.push_back({uint16_t(i / 32), uint16_t(i % 32), Cell::Text, 0, "x", 0});
             return legacy_workbook::bytes({}, {sheet});
         }},
        {"numbers in 1,700,000 cells", false, [] { return numbers(1700000); }},
        {"numbers in 1,600,000 cells", false, [] { return numbers(1600000); }},
        {"a product list of 30,000 rows and 8 columns", true,
         [] {
             Sheet sheet{"Products", {}};
             for (uint16_t r = 0; r < 30000; ++r)
                 for (uint16_t c = 0; c < 8; ++c) {
                     if (c % 4 == 3)
                         sheet.cells.push_back({r, c, Cell::Number, 0, {}, r * 1.25 + c});
                     else
                         sheet.cells.push_back({r, c, Cell::Text, 0, "NW-" + std::to_string(r) + "-" + std::to_string(c), 0});
                 }
             return legacy_workbook::bytes({}, {sheet});
         }},
    };
}

double statusMiB(const char* field)
{
    return loopback::statusMiB(getpid(), field);
}

void write(const Shape& shape, const QString& path)
{
    const std::string bytes = shape.make();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        throw std::runtime_error("the workbook cannot be written");
}

bool measure(const Shape& shape, const QString& path)
{
    const qint64 fileBytes = QFileInfo(path).size();
    // The peak from here on: writing 5 to clear_refs resets VmHWM.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = statusMiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    bool read = false;
    {
        TImportWorkbook book;
        try {
            book.LoadFromFile(path);
            qint64 cells = 0;
            for (int i = 0; i < book.SheetCount(); ++i)
                if (const auto sheet = book.Sheet(i))
                    cells += sheet->CellCount();
            outcome = "read, " + std::to_string(cells) + " cells";
            read = true;
        } catch (const std::exception& e) {
            outcome = std::string("refused: \"") + e.what() + "\"";
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double grown = (statusMiB("VmHWM:") - before) * 1.048576; // MB
    const bool met = grown <= 256 && (read || !shape.mustRead);
    std::printf("%s %-48s %7.1f KB file: +%6.1f MB (at most 256), %5.2f s, %s\n", met ? "met   " : "MISSED",
                shape.name, double(fileBytes) / 1000, grown, seconds, outcome.c_str());
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<Shape> all = shapes();
    if (argc == 1) {
        // Each shape read by a process of its own, which neither made the
        // file nor read another: none starts from memory that something
        // else left to the allocator.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("book.xls"));
        bool met = true;
        try {
            for (size_t i = 0; i < all.size(); ++i) {
                write(all[i], path);
                met = QProcess::execute(QCoreApplication::applicationFilePath(), {QString::number(i), path}) == 0 && met;
            }
        } catch (const std::exception& e) {
            std::printf("MISSED: %s\n", e.what());
            met = false;
        }
        return met ? 0 : 1;
    }
    TImportWorkbook::SetXlsReaderProgram(QStringLiteral(XLS_READER_EXECUTABLE), 60);
    return argc == 3 && measure(all.at(std::stoul(argv[1])), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
