#include "WorkbookTestReader.h"

#include "FakeServer.h"

#include "appdata/Workbook.h"
#include "appdata/WorkbookCatalog.h"

#include "session/RemoteContext.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"
#include "remoting/HttpChannel.h"

#include "contracts.h"
#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace appdata;

namespace {

struct Fitted {
    int32_t id;
    std::string partNumber;
};

struct VehicleEntry {
    std::vector<std::string> vehicle; // make, model, year, body type, trim, steering side
    std::vector<Fitted> products;
};

std::unique_ptr<zrCatalogVehicleProductsArray> catalogueOf(const std::vector<VehicleEntry>& entries)
{
    auto catalogue = std::make_unique<zrCatalogVehicleProductsArray>();
    for (const VehicleEntry& e : entries) {
        auto entry = std::make_unique<zrCatalogVehicleProducts>();
        zrCatalogVehicle& v = *entry->Vehicle();
        v.setMake(e.vehicle.at(0));
        v.setModel(e.vehicle.at(1));
        v.setYear(e.vehicle.at(2));
        v.setBodyType(e.vehicle.at(3));
        v.setTrimLevel(e.vehicle.at(4));
        v.setSteeringSide(e.vehicle.at(5));
        for (const Fitted& f : e.products) {
            auto product = std::make_unique<zrCatalogProduct>();
            product->setProductId(f.id);
            product->setPartNumber(f.partNumber);
            entry->Products()->Add(std::move(product));
        }
        catalogue->Add(std::move(entry));
    }
    return catalogue;
}

// The rows of the single sheet as texts, trailing empty cells dropped.
// Every cell is plain text, but for the vehicles' years (column C).
std::vector<std::vector<QString>> rowsOf(const xlsx::Sheet& sheet)
{
    std::vector<std::vector<QString>> rows(size_t(sheet.rowCount()));
    for (auto it = sheet.cells.begin(); it != sheet.cells.end(); ++it) {
        const bool year = it.key().startsWith('C') && it.key().mid(1).toInt() > 1;
        EXPECT_TRUE(it->isString() || year) << it.key().toStdString() << " is not text";
        EXPECT_EQ(it->format.pattern, "") << it.key().toStdString() << " is styled";
        EXPECT_FALSE(it->format.bold) << it.key().toStdString() << " is styled";
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        int last = -1;
        for (int c = 0; c < 64; ++c)
            if (sheet.at(c, int(r)))
                last = c;
        for (int c = 0; c <= last; ++c)
            rows[r].push_back(sheet.text(c, int(r)));
    }
    return rows;
}

const std::vector<QString> HeaderRow{"Make", "Model", "Year", "Body Type", "Trim Level"};

// A context whose calls go to an in-process server, or through the channel
// the test gives it.
class CatalogContext : public session::RemoteContext {
public:
    CatalogContext() { contracts::initialize(); }

    remoting::Channel& channel() override { return http ? static_cast<remoting::Channel&>(*http) : inProcess; }
    remoting::Message& message() override { return binary; }
    std::string sessionId() override
    {
        if (http)
            timeoutAtCall = http->timeout();
        return "{00000000-0000-0000-0000-000000000001}";
    }
    void beginWait() override { ++waitDepth; }
    void endWait() override { --waitDepth; }

    FakeServer server;
    remoting::BinaryMessage binary;
    remoting::InProcessChannel inProcess{[this](std::span<const uint8_t> r) { return server(r); }};
    std::unique_ptr<remoting::HttpChannel> http;
    std::optional<long> timeoutAtCall;
    int waitDepth = 0;
};

} // namespace

TEST(WorkbookCatalog, ProductsKeepTheColumnOfTheirFirstAppearance)
{
    const auto catalogue = catalogueOf({
        {{"Honda", "Civic", "2009", "Sedan", "LX", "Left"}, {{10, "00123"}, {20, "12345"}}},
        {{"Toyota", "Camry", "2010", "Sedan", "", "Left"}, {{30, "X-9"}, {10, "00123"}}},
        {{"Ford", "F-150", "2008", "Pickup", "XLT", "Left"}, {}},
        {{"Ford", "Ranger", "2008", "Pickup", "", "Left"}, {{20, "12345"}, {40, "1E5"}}},
    });
    TWorkbookSheet sheet;
    const TCatalogExport counts = WriteCatalogSheet(*catalogue, sheet);
    EXPECT_EQ(counts.Vehicles, 4);
    EXPECT_EQ(counts.Products, 4);
    QTemporaryDir dir;
    const QString file = dir.filePath("catalogue.xlsx");
    ExportCatalog(*catalogue, file, false);

    // Each product column is headed by its part number.
    std::vector<QString> header = HeaderRow;
    header.insert(header.end(), {"00123", "12345", "X-9", "1E5"});
    const std::vector<std::vector<QString>> expected{
        header,
        {"Honda", "Civic", "2009", "Sedan", "LX", "00123", "12345"},
        {"Toyota", "Camry", "2010", "Sedan", "", "00123", "", "X-9"},
        {"Ford", "F-150", "2008", "Pickup", "XLT"},
        {"Ford", "Ranger", "2008", "Pickup", "", "", "12345", "", "1E5"},
    };
    const xlsx::Book book = xlsx::read(file);
    EXPECT_EQ(rowsOf(book.sheets.at(0)), expected);
    EXPECT_EQ(sheet.RowCount(), 5);
    EXPECT_EQ(sheet.ColumnCount(), 9); // no column for the steering side
    // The year is a number; part numbers that read like numbers stay text.
    EXPECT_FALSE(book.sheets[0].at(2, 1)->isString());
    EXPECT_TRUE(sheet.IsNumber(2, 1));
    EXPECT_FALSE(sheet.IsNumber(6, 1));
    EXPECT_FALSE(sheet.IsNumber(8, 4));
}

TEST(WorkbookCatalog, TextsAreConvertedFromTheWireAndTrimmed)
{
    const auto catalogue = catalogueOf({
        {{"Citro\xEBn", " C4 ", "2009 ", "Hatchback\t", "  ", "Right"}, {{7, "  AB-1\xB2  "}}},
    });
    QTemporaryDir dir;
    const QString file = dir.filePath("catalogue.xlsx");
    ExportCatalog(*catalogue, file, false);

    std::vector<QString> header = HeaderRow;
    header.push_back(QString::fromUtf8("AB-1²"));
    const std::vector<std::vector<QString>> expected{
        header,
        {QString::fromUtf8("Citroën"), "C4", "2009", "Hatchback", "", QString::fromUtf8("AB-1²")},
    };
    EXPECT_EQ(rowsOf(xlsx::read(file).sheets.at(0)), expected);
}

TEST(WorkbookCatalog, EmptyCatalogueGivesTheHeaderRowOnly)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("empty.xlsx");
    ExportCatalog(*catalogueOf({}), file, false);
    EXPECT_EQ(rowsOf(xlsx::read(file).sheets.at(0)), std::vector<std::vector<QString>>{HeaderRow});
}

// More products than a sheet has columns: a plain refusal, no file.
TEST(WorkbookCatalog, MoreProductsThanASheetHasColumnsAreRefusedPlainly)
{
    const int fit = TWorkbookSheet::MaxColumns - 5;
    VehicleEntry entry{{"Honda", "Civic", "2009", "Sedan", "LX", "Left"}, {}};
    for (int i = 1; i <= fit; ++i)
        entry.products.push_back({i, "P" + std::to_string(i)});
    {
        TWorkbookSheet sheet;
        EXPECT_EQ(WriteCatalogSheet(*catalogueOf({entry}), sheet).Products, fit);
    }
    entry.products.push_back({fit + 1, "ONE-MORE"});
    QTemporaryDir dir;
    const QString file = dir.filePath("wide.xlsx");
    try {
        ExportCatalog(*catalogueOf({entry}), file, false);
        ADD_FAILURE() << "written";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The catalogue cannot be written: a worksheet has room for 16379 products that fit vehicles, "
                  "and the chosen products are more. Choose fewer products.");
    }
    EXPECT_FALSE(QFile::exists(file));
}

TEST(WorkbookCatalog, EmptySlotsLeaveTheirRowEmpty)
{
    auto catalogue = catalogueOf({
        {{"Honda", "Civic", "2009", "Sedan", "LX", "Left"}, {{1, "A"}}},
        {{"Gone", "", "", "", "", ""}, {{3, "C"}}},
        {{"Kia", "Rio", "2011", "Sedan", "", "Left"}, {{2, "B"}, {1, "A"}}},
    });
    catalogue->SetItems(1, nullptr);
    catalogue->GetItems(2)->Products()->Add(nullptr);

    TWorkbookSheet sheet;
    WriteCatalogSheet(*catalogue, sheet);
    EXPECT_EQ(sheet.DisplayText(0, 2), "");
    EXPECT_EQ(sheet.DisplayText(0, 3), "Kia");
    EXPECT_EQ(sheet.DisplayText(5, 3), "A");
    EXPECT_EQ(sheet.DisplayText(6, 3), "B");
}

TEST(WorkbookCatalog, LaunchOpensTheWrittenFileOnlyWhenAsked)
{
    QTemporaryDir dir;
    const auto catalogue = catalogueOf({{{"Honda", "Civic", "2009", "Sedan", "LX", "Left"}, {{1, "A"}}}});
    for (const bool launch : {true, false}) {
        SCOPED_TRACE(launch);
        const QString file = dir.filePath(launch ? "open.xlsx" : "closed.xlsx");
        std::vector<QString> opened;
        ExportCatalog(*catalogue, file, launch, [&](const QString& name) {
            EXPECT_TRUE(QFile::exists(name));
            opened.push_back(name);
        });
        EXPECT_EQ(opened, launch ? std::vector<QString>{file} : std::vector<QString>{});
        EXPECT_TRUE(QFile::exists(file));
    }
}

TEST(WorkbookCatalog, AWorkbookNoProgramCanOpenIsWrittenAllTheSame)
{
    QTemporaryDir dir;
    const auto catalogue = catalogueOf({{{"Honda", "Civic", "2009", "Sedan", "LX", "Left"}, {{1, "A"}}}});
    const QString file = dir.filePath("written.xlsx");
    TCatalogExport result;
    EXPECT_NO_THROW(result = ExportCatalog(*catalogue, file, true, [](const QString& name) {
                        throw WorkbookError("No program could open the workbook \"" + name.toStdString() + "\".");
                    }));
    EXPECT_TRUE(result.Written);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(result.LaunchError.startsWith("No program could open")) << result.LaunchError.toStdString();
}

TEST(WorkbookCatalog, FailedSaveReachesTheCallerWithoutLaunching)
{
    QTemporaryDir dir;
    bool opened = false;
    const auto catalogue = catalogueOf({});
    EXPECT_THROW(ExportCatalog(*catalogue, dir.filePath("missing/catalogue.xlsx"), true,
                               [&](const QString&) { opened = true; }),
                 WorkbookError);
    EXPECT_FALSE(opened);
}

TEST(WorkbookCatalog, RequestSendsTheIdsAndWritesTheAnswer)
{
    QTemporaryDir dir;
    CatalogContext context;
    std::vector<int32_t> received;
    std::string session;
    context.server.handle = [&](remoting::ServerCall& call) {
        ASSERT_EQ(std::string(call.operation().name), "GetProductCatalog");
        session = call.param("SessionId").text;
        const auto* ids = static_cast<const zrIntegerArray*>(call.param("ProductIds").object.get());
        for (int i = 0; ids && i < ids->Count(); ++i)
            received.push_back(ids->GetItems(i));
        call.param("Catalog").object =
            catalogueOf({{{"Honda", "Civic", "2009", "Sedan", "LX", "Left"}, {{20, "0042"}}}});
    };
    zrIntegerArray ids;
    ids.Add(20);
    ids.Add(10);
    const QString file = dir.filePath("remote.xlsx");
    CreateProductCatalog(context, ids, file, false);

    EXPECT_EQ(received, (std::vector<int32_t>{20, 10}));
    EXPECT_EQ(session, "{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(context.waitDepth, 0);
    std::vector<QString> header = HeaderRow;
    header.push_back("0042");
    const std::vector<std::vector<QString>> expected{header, {"Honda", "Civic", "2009", "Sedan", "LX", "0042"}};
    EXPECT_EQ(rowsOf(xlsx::read(file).sheets.at(0)), expected);
}

TEST(WorkbookCatalog, NoAnswerWritesNoWorkbook)
{
    QTemporaryDir dir;
    CatalogContext context;
    zrIntegerArray ids;
    ids.Add(1);
    const QString file = dir.filePath("none.xlsx");
    CreateProductCatalog(context, ids, file, true, [](const QString&) { FAIL() << "nothing to open"; });
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(context.waitDepth, 0);
}

TEST(WorkbookCatalog, HttpTimeoutIsRaisedForTheRequestAndRestoredAfterAFailure)
{
    QTemporaryDir dir;
    CatalogContext context;
    // Nothing listens on port 1: the request fails at once.
    context.http = std::make_unique<remoting::HttpChannel>("http://127.0.0.1:1/BIN");
    context.http->setTimeout(45000);
    zrIntegerArray ids;
    ids.Add(1);
    const QString file = dir.filePath("failed.xlsx");
    EXPECT_ANY_THROW(CreateProductCatalog(context, ids, file, false));

    EXPECT_EQ(context.timeoutAtCall, CatalogTimeoutMs);
    EXPECT_EQ(context.http->timeout(), 45000);
    EXPECT_EQ(context.waitDepth, 0);
    EXPECT_FALSE(QFile::exists(file));
}
