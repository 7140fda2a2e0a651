// The names the export and catalogue wizards write workbooks under.
#include "wizards/SaveWorkbookDialog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(WorkbookNames, TheExtensionWrittenMatchesTheContent)
{
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {
        {"/data/products.xlsx", "/data/products.xlsx"},
        {"/data/products.XLSX", "/data/products.XLSX"},
        {"/data/products.xls", "/data/products.xlsx"}, // .xls content is never written
        {"/data/products.XLS", "/data/products.XLSx"},
        {"/data/products", "/data/products.xlsx"},
        {"/data/products.csv", "/data/products.csv.xlsx"},
        {"/data/v1.2 list", "/data/v1.2 list.xlsx"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkbookFileName(QString::fromUtf8(c.typed)), QString::fromUtf8(c.written)) << c.typed;
}

TEST(WorkbookNames, ANameNeedsAFileInAnExistingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("taken.xlsx")));
    const struct {
        QString typed;
        bool usable;
    } cases[] = {
        {dir.filePath("products.xlsx"), true},
        {dir.filePath("products"), true},
        {dir.filePath("sub/products.xls"), true},
        {"", false},
        {"products.xlsx", false},              // no folder: where would it go?
        {dir.path(), false},                   // only a folder
        {dir.path() + "/", false},
        {dir.filePath("sub"), false},          // a folder, though it has no extension
        {dir.filePath("taken"), false},        // written as taken.xlsx, which is a folder
        {dir.filePath("missing/products.xlsx"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWorkbookNameUsable(c.typed), c.usable) << c.typed.toStdString();
}
