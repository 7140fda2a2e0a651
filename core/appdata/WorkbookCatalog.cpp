#include "appdata/WorkbookCatalog.h"

#include "appdata/Workbook.h"
#include "appdata/WorkbookCells.h"

#include "session/RemoteContext.h"

#include "remoting/Charset.h"
#include "remoting/HttpChannel.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QDesktopServices>
#include <QHash>
#include <QUrl>

#include <memory>
#include <optional>

namespace appdata {

namespace {

// Contract strings are Windows-1252.
QString fromWire(const std::string& text)
{
    return QString::fromStdString(remoting::cp1252ToUtf8(text));
}

} // namespace

void OpenWithDesktop(const QString& fileName)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)))
        throw WorkbookError("Cannot open the workbook \"" + fileName.toStdString() + "\"");
}

void WriteCatalogSheet(const zrCatalogVehicleProductsArray& catalogue, TWorkbookSheet& sheet)
{
    static const char* const Headers[] = {"Make", "Model", "Year", "Body Type", "Trim Level"};
    constexpr int FirstProductColumn = 5;
    for (int column = 0; column < FirstProductColumn; ++column)
        SetSheetCellText(sheet, column, 0, QString::fromLatin1(Headers[column]));

    QHash<int32_t, int> columns; // product id -> its column
    for (int i = 0; i < catalogue.Count(); ++i) {
        const zrCatalogVehicleProducts* entry = catalogue[i];
        if (!entry)
            continue; // an empty slot keeps its row empty
        const int row = i + 1;
        const zrCatalogVehicle& vehicle = *entry->Vehicle();
        SetSheetCellText(sheet, 0, row, fromWire(vehicle.Make()));
        SetSheetCellText(sheet, 1, row, fromWire(vehicle.Model()));
        SetSheetCellText(sheet, 2, row, fromWire(vehicle.Year()));
        SetSheetCellText(sheet, 3, row, fromWire(vehicle.BodyType()));
        SetSheetCellText(sheet, 4, row, fromWire(vehicle.TrimLevel()));
        for (const zrCatalogProduct* product : *entry->Products()) {
            if (!product)
                continue;
            auto it = columns.find(product->ProductId());
            if (it == columns.end())
                it = columns.insert(product->ProductId(), FirstProductColumn + int(columns.size()));
            SetSheetCellText(sheet, *it, row, fromWire(product->PartNumber()));
        }
    }
}

void ExportCatalog(const zrCatalogVehicleProductsArray& catalogue, const QString& fileName, bool launch,
                   const FileLauncher& open)
{
    TWorkbook book;
    WriteCatalogSheet(catalogue, book.ActiveSheet());
    book.SaveToFile(fileName);
    if (launch && open)
        open(fileName);
}

void CreateProductCatalog(session::RemoteContext& context, const zrIntegerArray& productIds, const QString& fileName,
                          bool launch, const FileLauncher& open)
{
    session::WaitBracket wait(context);
    remoting::Channel& channel = context.channel();
    std::optional<remoting::HttpChannel::ScopedTimeout> longTimeout;
    if (auto* http = dynamic_cast<remoting::HttpChannel*>(&channel))
        longTimeout.emplace(*http, CatalogTimeoutMs);
    remoting::Message& message = context.message();
    const std::unique_ptr<IzrProductServices> service = CozrProductServices::Create(message, channel);
    // After the proxy, so that the channel it runs on is the one hooked for re-login.
    const std::string sessionId = context.sessionId();
    std::unique_ptr<zrCatalogVehicleProductsArray> catalogue;
    service->GetProductCatalog(sessionId, &productIds, catalogue);
    if (catalogue)
        ExportCatalog(*catalogue, fileName, launch, open);
}

} // namespace appdata
