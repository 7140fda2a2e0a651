/*
 * Exercises the settings of a printed page: title placeholders are filled in for a given page and
 * time, and a TPrinterPage is carried to and from a QPageLayout, a registry key and JSON. Sizes
 * are held as whole thousandths of an inch, so lengths given in millimetres come back rounded. The
 * loading tests start from a default page and compare with another one, so a refused value shows
 * as the default still in place. In the registry test each step builds on the values the earlier
 * ones left under the open key.
 */
#include "appdata/PrintingPage.h"

#include "util/RegistryStore.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace appdata;

namespace {

// Turns the text into a std::string, which gtest prints readably when a comparison fails.
std::string text(const QString& s)
{
    return s.toStdString();
}

} // namespace

TEST(PrintingPage, PlaceholdersAreReplacedByPageNumbersAndPrintDate)
{
    const QDateTime printed(QDate(2009, 6, 7), QTime(14, 5));
    // The expected texts come from the default locale in its short format, so the test does not
    // depend on the language of the machine.
    const QString date = QLocale().toString(printed.date(), QLocale::ShortFormat);
    const QString time = QLocale().toString(printed.time(), QLocale::ShortFormat);
    struct Case {
        QString title;
        QString expected;
    };
    // All rows are expanded as page 2 of 5. Names are matched with their case, and a bracket that
    // is not known stays in the title as typed.
    const std::vector<Case> cases{
        {"[Page # of Pages #]", "Page 2 of 5"},
        {"[Page #] / [Pages #]", "2 / 5"},
        {"Printed [Date Printed] at [Time Printed]", "Printed " + date + " at " + time},
        {"[Date & Time Printed]", QLocale().toString(printed, QLocale::ShortFormat)},
        {"[Page # of Pages #] - [Page #]", "Page 2 of 5 - 2"},
        {"[page #] [Unknown]", "[page #] [Unknown]"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(ExpandPageTitle(c.title, 2, 5, printed)), text(c.expected)) << text(c.title);
}

TEST(PrintingPage, DesignedPageIsLetterWithHalfInchMargins)
{
    // The same untouched page serves the later tests as the result of a refused load; half an inch
    // is a margin of 500 there.
    const QPageLayout layout = TPrinterPage().ToPageLayout();
    EXPECT_EQ(layout.pageSize().id(), QPageSize::Letter);
    EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
    EXPECT_EQ(layout.margins(QPageLayout::Inch), QMarginsF(0.5, 0.5, 0.5, 0.5));
}

TEST(PrintingPage, QtPageLayoutsConvertBothWays)
{
    struct Case {
        QPageLayout layout;
        int code, width, height;
        bool landscape;
        int left, top, right, bottom;
    };
    // A4 is 210 mm wide: 210 / 25.4 * 1000 = 8267.7, stored as 8268, and a margin of 20 mm becomes
    // 787. Width and height stay those of the upright sheet even in landscape. The 5 by 7 inch
    // sheet, no standard size, gets code 0.
    const std::vector<Case> cases{
        {QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 20, 10, 5), QPageLayout::Millimeter),
         9, 8268, 11693, true, 394, 787, 394, 197},
        {QPageLayout(QPageSize(QPageSize::Legal), QPageLayout::Portrait, QMarginsF(0.25, 1, 0.75, 0.5), QPageLayout::Inch),
         5, 8500, 14000, false, 250, 1000, 750, 500},
        {QPageLayout(QPageSize(QSizeF(5, 7), QPageSize::Inch, QString(), QPageSize::ExactMatch), QPageLayout::Portrait,
                     QMarginsF(0.3, 0.3, 0.3, 0.3), QPageLayout::Inch),
         0, 5000, 7000, false, 300, 300, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TPrinterPage page;
        page.HeaderDistance = 150;
        page.AssignPageLayout(c.layout);
        EXPECT_EQ(page.PaperCode, c.code);
        EXPECT_EQ(page.PaperWidth, c.width);
        EXPECT_EQ(page.PaperHeight, c.height);
        EXPECT_EQ(page.Landscape, c.landscape);
        EXPECT_EQ(page.MarginLeft, c.left);
        EXPECT_EQ(page.MarginTop, c.top);
        EXPECT_EQ(page.MarginRight, c.right);
        EXPECT_EQ(page.MarginBottom, c.bottom);
        EXPECT_EQ(page.HeaderDistance, 150); // not part of a Qt layout

        const QPageLayout back = page.ToPageLayout();
        // Compares the dimensions and not the names, which is enough for the custom sheet.
        EXPECT_TRUE(back.pageSize().isEquivalentTo(c.layout.pageSize()));
        EXPECT_EQ(back.orientation(), c.layout.orientation());
        const QMarginsF margins = back.margins(QPageLayout::Inch);
        // Measured against the rounded value: 10 mm was stored as 394, so 0.394 inch comes back
        // and not 0.3937.
        EXPECT_NEAR(margins.left(), c.left / 1000.0, 1e-9);
        EXPECT_NEAR(margins.bottom(), c.bottom / 1000.0, 1e-9);
    }
}

// Stored values come from outside (a registry edited by hand, a file of
// another version): geometry that leaves nothing to print on is refused as
// a whole, and a wrong type keeps the value it replaces.
TEST(PrintingPage, StoredGeometryIsTakenOnlyWhenUsable)
{
    QTemporaryDir dir;
    RegistryStore reg(dir.filePath("registry.ini"));
    // Saving, loading and the single writes below all work on the key opened here.
    ASSERT_TRUE(reg.openKey("Page", true));

    TPrinterPage wide;
    wide.Landscape = true;
    wide.MarginLeft = 1000;
    wide.FooterDistance = 300;
    wide.SaveGeometry(reg);
    TPrinterPage loaded;
    loaded.LoadGeometry(reg);
    EXPECT_TRUE(loaded.Landscape);
    EXPECT_EQ(loaded.MarginLeft, 1000);
    EXPECT_EQ(loaded.FooterDistance, 300);

    reg.writeInteger("MarginRight", 8000); // with the 1000 on the left: wider than portrait letter
    // Needed for the refusal: 1000 + 8000 = 9000 is more than the 8500 of upright letter, but
    // would fit across the sheet in landscape.
    reg.writeBool("Landscape", false);
    TPrinterPage refused;
    refused.LoadGeometry(reg);
    // The left margin of 1000 and the footer distance of 300, both usable by themselves, are
    // dropped along with the rest.
    EXPECT_EQ(refused, TPrinterPage());

    reg.writeInteger("MarginRight", 700);
    reg.writeString("MarginTop", "wide");
    // The margins fit again by now (1000 + 700), so the negative width is what gets this load
    // refused.
    reg.writeInteger("PaperWidth", -5);
    TPrinterPage negative;
    negative.LoadGeometry(reg);
    EXPECT_EQ(negative, TPrinterPage());
    // With a usable width the load goes through: the text under MarginTop leaves the default of
    // 500, while the 700 beside it is taken.
    reg.writeInteger("PaperWidth", 8500);
    TPrinterPage mixed;
    mixed.LoadGeometry(reg);
    EXPECT_EQ(mixed.MarginRight, 700);
    EXPECT_EQ(mixed.MarginTop, 500);

    // Two margins as large as a number holds leave no room either.
    const QJsonObject huge[] = {
        {{"MarginLeft", 2147483647}, {"MarginRight", 2147483647}},
        {{"MarginTop", 2147483647}, {"MarginBottom", 2147483647}},
    };
    // Added as 32-bit numbers the two margins would overflow, typically to -2, and seem to fit on
    // the sheet. The refusal must not depend on such a sum.
    for (const QJsonObject& json : huge) {
        TPrinterPage page;
        page.AssignJson(json);
        EXPECT_EQ(page, TPrinterPage()) << QJsonDocument(json).toJson().toStdString();
    }
}

TEST(PrintingPage, JsonKeepsGeometryAndBands)
{
    TPrinterPage page;
    page.PaperCode = 9;
    page.PaperWidth = 8268;
    page.PaperHeight = 11693;
    page.MarginTop = 750;
    page.PageFooter.FontName = "Arial";
    page.PageFooter.FontSize = 9;
    page.PageFooter.Center = {"[Page # of Pages #]", TitleAlignment::Bottom};
    page.PageHeader.Right = {"Catalogue", TitleAlignment::Center};

    // Goes through the written text and not just the object in memory, so what is compared has
    // survived being stored and parsed.
    const QJsonObject json = QJsonDocument::fromJson(QJsonDocument(page.ToJson()).toJson()).object();
    TPrinterPage read;
    read.AssignJson(json);
    EXPECT_EQ(read, page);

    TPrinterPage partial;
    // A text for Landscape and a number for PageFooter are passed over one by one, and the valid
    // MarginTop beside them still counts.
    partial.AssignJson(QJsonObject{{"MarginTop", 900}, {"Landscape", "yes"}, {"PageFooter", 3}});
    TPrinterPage expected;
    expected.MarginTop = 900;
    EXPECT_EQ(partial, expected);
}
