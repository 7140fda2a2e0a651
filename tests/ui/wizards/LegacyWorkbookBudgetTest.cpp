// What the legacy workbook reader may hand the editor: a small file whose
// one long shared string fills very many cells would otherwise swell the
// editor by the cells times the text; real lists stay readable.
#include "LegacyWorkbook.h"

#include "wizards/ImportWorkbook.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using legacy_workbook::Cell;
using legacy_workbook::Sheet;

QString writeWorkbook(const QTemporaryDir& dir, const std::string& bytes)
{
    const QString path = dir.filePath("book.xls");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes.data(), qint64(bytes.size()));
    return path;
}

// One shared string of `length` characters in `count` cells of column A.
std::string oneStringEverywhere(size_t length, size_t count)
{
    Sheet sheet{"Parts", {}};
    for (size_t i = 0; i < count; ++i)
        sheet.cells.push_back({uint16_t(i), 0, Cell::Shared, 0, {}, 0});
    return legacy_workbook::bytes({std::string(length, 'L')}, {sheet});
}

} // namespace

TEST(LegacyWorkbookBudget, ManyCellsOfOneLongStringAreRefusedWhileFewerAreRead)
{
    const struct {
        const char* why;
        size_t cells;
        bool read;
    } cases[] = {
        // 20,000 cells of 8,000 characters: about 160 MB of text from a
        // file of 280 KB, and twice that in the editor.
        {"far over the budget", 20000, false},
        {"just over the budget", 7000, false},
        {"within the budget", 5000, true},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        const QString path = writeWorkbook(dir, oneStringEverywhere(8000, c.cells));
        TImportWorkbook book;
        try {
            book.LoadFromFile(path);
            ASSERT_TRUE(c.read) << c.why;
            const auto sheet = book.Sheet(0);
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->CellCount(), int(c.cells)) << c.why;
            EXPECT_EQ(sheet->CellText(0, int(c.cells) - 1), QString(8000, 'L')) << c.why;
        } catch (const ImportWorkbookError& error) {
            EXPECT_FALSE(c.read) << c.why;
            EXPECT_EQ(std::string(error.what()), "The workbook holds more cells and text than can be imported.")
                << c.why;
        }
    }
}

TEST(LegacyWorkbookBudget, AProductListOfTensOfThousandsOfRowsIsRead)
{
    Sheet sheet{"Products", {}};
    for (uint16_t row = 0; row < 30000; ++row)
        for (uint16_t column = 0; column < 8; ++column) {
            if (column == 3)
                sheet.cells.push_back({row, column, Cell::Number, 0, {}, row + 0.5});
            else
                sheet.cells.push_back(
                    {row, column, Cell::Text, 0, "NW-" + std::to_string(row) + "-" + std::to_string(column), 0});
        }
    QTemporaryDir dir;
    TImportWorkbook book;
    book.LoadFromFile(writeWorkbook(dir, legacy_workbook::bytes({}, {sheet})));
    const auto read = book.Sheet(0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->CellCount(), 240000);
    EXPECT_EQ(read->CellText(7, 29999), "NW-29999-7");
    EXPECT_EQ(read->CellNumber(3, 29999), 29999.5);
}
