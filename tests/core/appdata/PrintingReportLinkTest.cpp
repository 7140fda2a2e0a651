#include "appdata/PrintingReportLink.h"
#include "appdata/PrintingSystem.h"

#include "settings/Settings.h"
#include "util/RegistryStore.h"

#include <QLocale>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace appdata;

namespace {

enum Column { PartNumber, Description, Category, Universal, Image, Created };

const QDateTime Printed(QDate(2009, 6, 7), QTime(9, 30));
const QDateTime CreatedAt(QDate(2008, 3, 7), QTime(14, 5, 0));

// A description of about `words` words, ending in a token that names its row.
QString describe(int row, int words)
{
    QStringList text;
    for (int i = 0; i < words; ++i)
        text << QString("word%1").arg(i);
    text << QString("end%1x").arg(row);
    return text.join(' ');
}

std::unique_ptr<QStandardItemModel> productModel(int rows)
{
    auto model = std::make_unique<QStandardItemModel>(rows, 6);
    model->setHorizontalHeaderLabels({"Part Number", "Description", "Category", "Universal", "Image", "Created"});
    for (int r = 0; r < rows; ++r) {
        model->setItem(r, PartNumber, new QStandardItem(QString("PN-%1").arg(r, 3, 10, QChar('0'))));
        // Every seventh product has a long description, every fifth none.
        model->setItem(r, Description, new QStandardItem(r % 5 == 0 ? QString() : describe(r, r % 7 == 0 ? 80 : 6)));
        model->setItem(r, Category, new QStandardItem(r < rows / 2 ? "Amplifiers" : "Remote Starters"));
        auto* universal = new QStandardItem;
        universal->setData(r % 2 == 0, Qt::DisplayRole);
        model->setItem(r, Universal, universal);
        auto* image = new QStandardItem;
        image->setData(true, Qt::DisplayRole);
        model->setItem(r, Image, image);
        auto* created = new QStandardItem;
        created->setData(CreatedAt, Qt::DisplayRole);
        model->setItem(r, Created, created);
    }
    return model;
}

// The text of each page of a PDF; empty when pdftotext is not installed.
QStringList pdfPages(const QString& pdf)
{
    const QString tool = QStandardPaths::findExecutable("pdftotext");
    if (tool.isEmpty())
        return {};
    QProcess process;
    process.start(tool, {"-layout", pdf, "-"});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {QString("pdftotext failed: ") + process.readAllStandardError()};
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split('\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

class ReportRendering : public testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("pdftotext").isEmpty())
            GTEST_SKIP() << "pdftotext is not installed";
        settings.SetRootKey(dir.filePath("registry.ini"));
        settings.SetKeyPath(ProgramRegistryKey());
        printing = std::make_unique<TPrintingSystem>(settings, dir.filePath("data"));
        printing->InitializePrinting(); // the default header and footer
    }

    // A link prepared as the reports prepare it, laid out like the
    // product report: preview line from Description, Image hidden.
    std::unique_ptr<TReportLink> productLink(QStandardItemModel& model, const QString& title)
    {
        auto link = std::make_unique<TReportLink>("ReportLink");
        link->SetModel(&model);
        link->FindColumn(Description)->Visible = false;
        link->FindColumn(Image)->Visible = false;
        link->FindColumn(PartNumber)->Bold = true;
        link->PreviewColumn = Description;
        link->ReportTitle = title;
        link->PrintedAt = Printed;
        printing->PrepareReportLink(*link);
        return link;
    }

    QTemporaryDir dir;
    TqlbSettings settings;
    std::unique_ptr<TPrintingSystem> printing;
};

} // namespace

TEST_F(ReportRendering, PagesCarryHeadersFootersAndWholeRecords)
{
    const auto model = productModel(90);
    const auto link = productLink(*model, "All Products");
    const QString pdf = dir.filePath("all.pdf");
    link->ExportToPdf(pdf);

    const QStringList pages = pdfPages(pdf);
    QPrinter printer(QPrinter::HighResolution);
    link->SetupPrinter(printer);
    ASSERT_EQ(pages.size(), link->PageCount(printer));
    ASSERT_GE(pages.size(), 3);

    const QString date = QLocale().toString(Printed.date(), QLocale::ShortFormat);
    int next = 0; // the record expected next, in model order
    for (int p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const QString& page = pages[p];
        EXPECT_EQ(page.contains("All Products"), p == 0);
        for (const char* caption : {"Part Number", "Category", "Universal", "Created"})
            EXPECT_TRUE(page.contains(caption)) << caption;
        EXPECT_FALSE(page.contains("Image"));
        EXPECT_FALSE(page.contains("Description"));
        EXPECT_TRUE(page.contains(QString("Page %1 of %2").arg(p + 1).arg(pages.size())));
        EXPECT_TRUE(page.contains(date));
        // Booleans are boxes and dates have no time.
        EXPECT_FALSE(page.contains("true", Qt::CaseInsensitive));
        EXPECT_FALSE(page.contains("14:05"));
        EXPECT_TRUE(page.contains(QLocale().toString(CreatedAt.date(), QLocale::ShortFormat)));

        // The records of the page follow on from the previous page, each
        // with all of its preview text.
        const int first = next;
        while (next < model->rowCount() && page.contains(model->item(next, PartNumber)->text())) {
            if (next % 5 != 0) {
                EXPECT_TRUE(page.contains(QString("end%1x").arg(next))) << "record " << next << " is split";
            }
            ++next;
        }
        EXPECT_GT(next, first) << "no records on this page";
    }
    EXPECT_EQ(next, model->rowCount());
}

TEST_F(ReportRendering, EmptyReportIsOnePageWithTitleAndHeaders)
{
    const auto model = productModel(0);
    const auto link = productLink(*model, "Unmatched Products");
    const QString pdf = dir.filePath("empty.pdf");
    link->ExportToPdf(pdf);

    const QStringList pages = pdfPages(pdf);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0].contains("Unmatched Products"));
    EXPECT_TRUE(pages[0].contains("Part Number"));
    EXPECT_TRUE(pages[0].contains("Page 1 of 1"));
}

// A text wider than the page (a pasted part number, say) is cut short
// itself; the other columns keep room for what they show.
TEST_F(ReportRendering, OneOverlongTextLeavesTheOtherColumnsReadable)
{
    const auto model = productModel(3);
    model->item(1, PartNumber)->setText(QString(300, 'X'));
    const auto link = productLink(*model, "Updated Products");
    const QString pdf = dir.filePath("long.pdf");
    link->ExportToPdf(pdf);

    const QStringList pages = pdfPages(pdf);
    ASSERT_EQ(pages.size(), 1);
    for (const char* caption : {"Part Number", "Category", "Universal", "Created"})
        EXPECT_TRUE(pages[0].contains(caption)) << caption;
    // "Ampli": the PDF may set "fi" as one ligature.
    EXPECT_EQ(pages[0].count("Ampli") + pages[0].count("Remote Starters"), 3) << pages[0].toStdString();
    EXPECT_EQ(pages[0].count(QLocale().toString(CreatedAt.date(), QLocale::ShortFormat)), 3);
    EXPECT_FALSE(pages[0].contains(QString(300, 'X'))) << "the long text is cut to the page";
}

// The preview line wraps; a text without blanks (a list of part numbers
// joined by slashes, say) wraps inside itself rather than being cut off.
TEST_F(ReportRendering, PreviewTextWithoutBlanksIsShownWhole)
{
    const auto model = productModel(3);
    const QString unbroken = QString(600, 'Q') + "/end";
    model->item(1, Description)->setText(unbroken);
    model->item(2, Description)->setText("two\nlines");
    const auto link = productLink(*model, "All Products");
    const QString pdf = dir.filePath("unbroken.pdf");
    link->ExportToPdf(pdf);

    const QStringList pages = pdfPages(pdf);
    ASSERT_EQ(pages.size(), 1);
    QString joined = pages[0];
    joined.remove(QRegularExpression("\\s"));
    EXPECT_TRUE(joined.contains(unbroken)) << pages[0].toStdString();
    EXPECT_TRUE(pages[0].contains(QRegularExpression("two\\s*\\n\\s*lines"))) << pages[0].toStdString();
}

TEST_F(ReportRendering, LandscapeAndMarginsOfTheLinkReachThePdf)
{
    const auto model = productModel(90);
    const auto link = productLink(*model, "All Products");
    QPrinter printer(QPrinter::HighResolution);
    link->SetupPrinter(printer);
    const int portraitPages = link->PageCount(printer);

    link->PrinterPage.Landscape = true;
    link->PrinterPage.MarginLeft = link->PrinterPage.MarginRight = 1000;
    const QString pdf = dir.filePath("landscape.pdf");
    link->ExportToPdf(pdf);
    link->SetupPrinter(printer);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_GT(link->PageCount(printer), portraitPages);

    const QString info = QStandardPaths::findExecutable("pdfinfo");
    if (info.isEmpty())
        return;
    QProcess process;
    process.start(info, {pdf});
    ASSERT_TRUE(process.waitForFinished(-1));
    EXPECT_TRUE(process.readAllStandardOutput().contains("792 x 612 pts")); // letter, landscape
}

// A thin line closes every record. Each is drawn whole: the background of
// the record below must not paint over half of it, or at the zoom of a
// preview or a PDF viewer every other line is lost.
TEST_F(ReportRendering, EveryRecordIsClosedByAWholeSeparator)
{
    const QString pdftoppm = QStandardPaths::findExecutable("pdftoppm");
    if (pdftoppm.isEmpty())
        GTEST_SKIP() << "pdftoppm is not installed";
    QStandardItemModel model(8, 1);
    model.setHorizontalHeaderLabels({"Part Number"});
    for (int r = 0; r < model.rowCount(); ++r)
        model.setItem(r, 0, new QStandardItem(QString("P%1").arg(r)));
    TReportLink link("ReportLink");
    link.SetModel(&model);
    link.ReportTitle = "All Products";
    link.PrintedAt = Printed;
    printing->PrepareReportLink(link);
    const QString pdf = dir.filePath("lines.pdf");
    link.ExportToPdf(pdf);

    // One column of pixels at 600 dpi, 2 inches in: inside the table, right
    // of the part numbers, left of the centred title and page number.
    constexpr int Dpi = 600;
    QProcess process;
    process.start(pdftoppm, {"-gray", "-r", QString::number(Dpi), "-f", "1", "-l", "1", "-x", QString::number(2 * Dpi),
                             "-y", "0", "-W", "1", "-H", QString::number(11 * Dpi), pdf});
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QByteArray pgm = process.readAllStandardOutput();
    // "P5\n1 6600\n255\n" and one byte per row.
    const qsizetype start = pgm.indexOf("255\n");
    ASSERT_TRUE(pgm.startsWith("P5") && start > 0);
    const QByteArray column = pgm.mid(start + 4);
    ASSERT_EQ(column.size(), 11 * Dpi);

    // Runs of grey: the column headers first, then one per separator.
    std::vector<int> runs;
    int length = 0;
    for (const char c : column) {
        if (uchar(c) < 220) {
            ++length;
        } else if (length > 0) {
            runs.push_back(length);
            length = 0;
        }
    }
    ASSERT_EQ(runs.size(), size_t(1 + model.rowCount()));
    // The pen is 1/96 inch wide: 6 pixels at 600 dpi, 3 when half covered.
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i], 5) << "separator " << i;
}

// A bottom margin narrower than the footer's distance from the edge plus
// its text: the records stop above the footer instead of running over the
// page number and the date.
TEST_F(ReportRendering, RecordsStayClearOfTheFooterWhateverTheMargin)
{
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    QStandardItemModel model(120, 1);
    model.setHorizontalHeaderLabels({"Part Number"});
    for (int r = 0; r < model.rowCount(); ++r)
        model.setItem(r, 0, new QStandardItem(QString("R%1").arg(r, 3, 10, QChar('0'))));
    TReportLink link("ReportLink");
    link.SetModel(&model);
    link.ReportTitle = "All Products";
    link.PrintedAt = Printed;
    printing->PrepareReportLink(link);
    link.PrinterPage.MarginBottom = 100; // the footer sits 200 from the edge
    const QString pdf = dir.filePath("footer.pdf");
    link.ExportToPdf(pdf);

    QProcess process;
    process.start(pdftotext, {"-bbox", "-f", "1", "-l", "1", pdf, "-"});
    ASSERT_TRUE(process.waitForFinished(-1));
    const QString words = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpression word(R"re(<word xMin="[-\d.]+" yMin="([-\d.]+)" xMax="[-\d.]+" yMax="([-\d.]+)">([^<]*)</word>)re");
    double footerTop = -1;
    double lowestRecord = -1;
    for (auto it = word.globalMatch(words); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(3) == "Page")
            footerTop = m.captured(1).toDouble();
        else if (m.captured(3).startsWith('R'))
            lowestRecord = std::max(lowestRecord, m.captured(2).toDouble());
    }
    ASSERT_GT(footerTop, 0) << words.toStdString();
    ASSERT_GT(lowestRecord, 0) << words.toStdString();
    EXPECT_LE(lowestRecord, footerTop);
    EXPECT_TRUE(pdfPages(pdf).value(0).contains("Page 1 of "));
}

TEST(ReportLink, WritingToAnUnusableFileRaises)
{
    QStandardItemModel model(1, 1);
    TReportLink link("ReportLink");
    link.SetModel(&model);
    EXPECT_THROW(link.ExportToPdf("/nonexistent-folder/report.pdf"), PrintingError);
}
