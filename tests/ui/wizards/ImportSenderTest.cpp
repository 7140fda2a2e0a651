// The import's rows on their way to the server: which rows make a product,
// the parts they go in, and what the summary says when a part does not land.
// Sheets are built in memory; the calls go to a stand-in or through the
// real proxy and message in this process.
#include "FakeServer.h"

#include "wizards/ImportBatch.h"
#include "wizards/ImportSender.h"
#include "wizards/ImportSheetModel.h"
#include "wizards/ImportWorkbook.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include "remoting/Channel.h"
#include "remoting/Charset.h"
#include "remoting/HttpChannel.h"
#include "remoting/SoapMessage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A sheet of text cells, the first row mapped by `choices`, and the batch
// an import of it into category 24 of manufacturer 2 would send.
struct SenderSheet {
    explicit SenderSheet(const std::vector<std::vector<QString>>& rows, const QStringList& choices)
    {
        auto sheet = std::make_shared<TImportSheet>(QStringLiteral("S"));
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                sheet->SetCell(int(c), int(r), rows[r][c]);
        sheet->Seal();
        mapping.Fill(sheet, false, true, 0);
        for (int c = 0; c < choices.size(); ++c)
            mapping.SetMapping(c, choices[c]);
    }
    TImportBatch batch() const { return TImportBatch::FromMapping(mapping, 24, 2); }

    TImportSheetModel mapping;
};

std::vector<std::vector<QString>> numberedRows(int count, const QString& text = QStringLiteral("d"))
{
    std::vector<std::vector<QString>> rows;
    for (int r = 1; r <= count; ++r)
        rows.push_back({QStringLiteral("P-%1").arg(r), text});
    return rows;
}

QStringList partNumbers(const zrProduct13Array& products)
{
    QStringList out;
    for (const zrProduct13* p : products)
        out << QString::fromStdString(remoting::cp1252ToUtf8(p->PartNumber()));
    return out;
}

// What a server does with a part: stores all of it as new products.
int storeAll(const zrStringArray&, std::unique_ptr<zrProduct13Array>& products)
{
    for (int i = 0; i < products->Count(); ++i)
        products->GetItems(i)->setProductID(1000 + i);
    return products->Count();
}

} // namespace

TEST(ImportBatch, PartNumbersGoInCapitalsAndOnceEach)
{
    // Of rows with the same part number, in any letter case, the first is
    // the one imported; the summary names the others and the row they repeat.
    SenderSheet sheet({{"nw-100a", "first", "large"},
                       {"NW-200", "other", ""},
                       {"Nw-100A", "second", ""},
                       {"caf\u00e9-1", "accented", ""},
                       {"CAF\u00c9-1", "again", ""},
                       {"nw-100a", "third", ""}},
                      {"Part Number", "Description", "Large Description"});
    TImportBatch batch = sheet.batch();
    EXPECT_EQ(partNumbers(*batch.Products), QStringList({"NW-100A", "NW-200", "CAF\u00c9-1"}));
    EXPECT_EQ(batch.Products->GetItems(0)->Description(), "first");
    EXPECT_EQ(batch.Products->GetItems(0)->LargeDescription(), "large");
    EXPECT_EQ(batch.ProductRows, QList<int>({1, 2, 4}));
    TImportSender().Send(batch, storeAll);
    EXPECT_EQ(batch.SummaryText(),
              "Products added: 3\n"
              "Products updated: 0\n"
              "Rows skipped: 3\n"
              "    Rows 3 and 6: the part number \"NW-100A\" is in row 1 already; only its first row is imported\n"
              "    Row 5: the part number \"CAF\u00c9-1\" is in row 4 already; only its first row is imported");
}

TEST(ImportBatch, ADescriptionTheWireCannotCarryMakesNoNewProduct)
{
    // Rows 1 and 2 stand for products the server has, row 3 for a new
    // one: a new product is not made without its description, while a
    // stored one keeps its own and takes the rest of the row.
    SenderSheet sheet({{"HAS-1", "\u03a9 speaker", "12.5", "\U0001F600"},
                       {"has-2", "\u6f22\u5b57", "", ""},
                       {"NEW-3", "\u03a9 speaker", "9.5", ""},
                       {"NEW-4", "fine", "", "\u03a9"}},
                      {"Part Number", "Description", "MSRP Price", "Application Notes"});
    TImportBatch batch = sheet.batch();
    ASSERT_EQ(batch.Products->Count(), 4);
    EXPECT_EQ(batch.Fields->GetItems(0), "PartNumber,MSRPPrice,UpdateOnly");
    EXPECT_EQ(batch.Fields->GetItems(3), "PartNumber,Description");
    TImportSender().Send(batch, [](const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& products) {
        // The server's answer: the stored products, the ones that may only
        // update left out when it has none of their part number.
        auto answer = std::make_unique<zrProduct13Array>();
        int added = 0;
        for (int i = 0; i < products->Count(); ++i) {
            const std::string part = products->GetItems(i)->PartNumber();
            const bool stored = part.rfind("HAS-", 0) == 0;
            if (!stored && fields.GetItems(i).find("UpdateOnly") != std::string::npos)
                continue;
            auto product = std::make_unique<zrProduct13>();
            product->setPartNumber(stored ? QString::fromStdString(part).toLower().toStdString() : part);
            product->setProductID(i + 1);
            added += stored ? 0 : 1;
            answer->Add(std::move(product));
        }
        products = std::move(answer);
        return added;
    });
    EXPECT_EQ(batch.SummaryText(),
              "Products added: 1\n"
              "Products updated: 2\n"
              "Rows skipped: 1\n"
              "    Row 3: the Description holds characters that cannot be sent: \u03a9; a new product is not added "
              "without one\n"
              "Cells not imported because they hold characters that cannot be sent: 4\n"
              "    Row 1, Description: \u03a9\n"
              "    Row 1, Application Notes: \U0001F600\n"
              "    Row 2, Description: \u6f22\u5b57\n"
              "    Row 4, Application Notes: \u03a9");
}

TEST(ImportSender, PartsStayWithinTheirCountAndSize)
{
    // Sizes in bytes, or in rows of the sheet (the rows are all alike).
    const struct {
        const char* why;
        int rows;
        int textLength;
        qint64 maxBytes;
        double maxRows;
        QList<int> sizes;
    } cases[] = {
        {"none", 0, 1, TImportSender::DefaultMaxBytes, 0, {}},
        {"by count", 1201, 1, TImportSender::DefaultMaxBytes, 0, {500, 500, 201}},
        {"exactly full", 1000, 1, TImportSender::DefaultMaxBytes, 0, {500, 500}},
        {"by size", 7, 1, 0, 3.5, {3, 3, 1}},
        {"by size, exactly full", 6, 1, 0, 3, {3, 3}},
        {"a row larger than a part goes alone", 3, 1000, 0, 0.5, {1, 1, 1}},
        {"long texts", 40, 100000, TImportSender::DefaultMaxBytes, 0, {13, 13, 13, 1}},
    };
    for (const auto& c : cases) {
        SenderSheet sheet(numberedRows(c.rows, QString(c.textLength, QLatin1Char('x'))),
                          {"Part Number", "Description"});
        const TImportBatch batch = sheet.batch();
        const qint64 maxBytes = c.maxRows > 0 ? qint64(c.maxRows * double(TImportSender::RequestBytes(
                                                                          *batch.Products->GetItems(0),
                                                                          batch.Fields->GetItems(0))))
                                              : c.maxBytes;
        QList<int> sizes;
        int next = 0;
        for (const auto& [first, count] : TImportSender(500, maxBytes).Parts(batch)) {
            EXPECT_EQ(first, next) << c.why;
            next = first + count;
            sizes << count;
        }
        EXPECT_EQ(sizes, c.sizes) << c.why;
    }
}

TEST(ImportSender, APartsRequestIsNoLargerThanItWasCounted)
{
    // The real request of each part, in the larger of the two messages, with
    // the texts that take the most room there: escaped characters, characters
    // that take three bytes, and control characters.
    // (Control characters at a cell's ends are trimmed away.)
    const QString worst = QString(2000, QLatin1Char('"')) + QString(2000, QChar(0x01)) + QString(2000, QChar(0x20AC));
    std::vector<std::vector<QString>> rows;
    for (int r = 1; r <= 60; ++r)
        rows.push_back({QStringLiteral("W-%1\"&<").arg(r), worst, worst, worst, worst, worst});
    SenderSheet sheet(rows, {"Part Number", "Description", "Large Description", "Application Notes",
                             "Website Link", "UPC"});
    TImportBatch batch = sheet.batch();
    constexpr qint64 MaxBytes = 1024 * 1024;
    FakeServer server;
    server.handle = [](remoting::ServerCall& call) {
        call.param("Added").integer = static_cast<const zrProduct13Array*>(call.param("Products").object.get())->Count();
    };
    std::vector<size_t> sizes;
    remoting::InProcessChannel channel([&](std::span<const uint8_t> request) {
        sizes.push_back(request.size());
        return server(request);
    });
    remoting::SoapMessage message;
    auto proxy = CozrProductServices::Create(message, channel);
    const TImportSender sender(500, MaxBytes);
    const auto parts = sender.Parts(batch);
    sender.Send(batch, [&](const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& products) {
        int32_t added = 0;
        proxy->AddUpdateProductsByPart5("{11111111-2222-3333-4444-555555555555}", &fields, products, added);
        return int(added);
    });
    ASSERT_EQ(sizes.size(), size_t(parts.size()));
    ASSERT_GT(parts.size(), 1);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [first, count] = parts[qsizetype(i)];
        qint64 counted = 0;
        for (int p = first; p < first + count; ++p)
            counted += TImportSender::RequestBytes(*batch.Products->GetItems(p), batch.Fields->GetItems(p));
        EXPECT_LE(qint64(sizes[i]), counted) << "part " << i;
        EXPECT_LE(qint64(sizes[i]), MaxBytes) << "part " << i;
    }
    EXPECT_EQ(batch.Added, 60);
}

TEST(ImportSender, APartThatDoesNotLandIsNamedAndTheOthersGoOn)
{
    // Seven products in parts of two: rows 1-2, 3-4, 5-6 and 7. Each case
    // has the second call fail in its own way.
    const struct {
        const char* why;
        std::function<void()> secondCall;
        bool raised;
        int calls;
        int added;
        QString notImported;
    } cases[] = {
        {"a fault: the server refused that part",
         [] { throw remoting::RemoteError("The category 24 does not exist"); }, false, 4, 5,
         "Rows not imported: 2\n"
         "    Rows 3 and 4: refused by the server: The category 24 does not exist"},
        {"too large for this server: the part goes again in halves",
         [] { throw remoting::TransportError("HTTP status 413 from the server", 413); }, false, 6, 7, ""},
        {"no answer: the import stops",
         [] { throw remoting::TransportError("Cannot reach the server: Connection refused"); }, true, 2, 2,
         "Rows not imported: 5\n"
         "    Rows 3 and 4: the import stopped here: Cannot reach the server: Connection refused\n"
         "    Rows 5 to 7: not sent, as the import stopped"},
    };
    for (const auto& c : cases) {
        SenderSheet sheet(numberedRows(7), {"Part Number", "Description"});
        TImportBatch batch = sheet.batch();
        int calls = 0;
        bool raised = false;
        try {
            TImportSender(2).Send(batch, [&](const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& products) {
                if (++calls == 2)
                    c.secondCall();
                return storeAll(fields, products);
            });
        } catch (const remoting::TransportError&) {
            raised = true;
        }
        EXPECT_EQ(raised, c.raised) << c.why;
        EXPECT_EQ(calls, c.calls) << c.why;
        EXPECT_EQ(batch.Added, c.added) << c.why;
        const QString summary = batch.SummaryText();
        const QString expected = QStringLiteral("Products added: %1\nProducts updated: 0\nRows skipped: 0").arg(c.added) +
                                 (c.notImported.isEmpty() ? QString() : QStringLiteral("\n") + c.notImported);
        EXPECT_EQ(summary, expected) << c.why;
    }

    // A stop between two parts names the rows that were not sent.
    SenderSheet sheet(numberedRows(7), {"Part Number", "Description"});
    TImportBatch batch = sheet.batch();
    int calls = 0;
    struct Stop {};
    EXPECT_THROW(TImportSender(2).Send(
                     batch,
                     [&](const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& products) {
                         ++calls;
                         return storeAll(fields, products);
                     },
                     [&] {
                         if (calls == 2)
                             throw Stop();
                     }),
                 Stop);
    EXPECT_EQ(batch.SummaryText(), "Products added: 4\nProducts updated: 0\nRows skipped: 0\n"
                                   "Rows not imported: 3\n"
                                   "    Rows 5 to 7: not sent, as the import stopped");
}
