/*
 * Turns a product catalogue into a worksheet with one row per vehicle and one column per distinct
 * product, saves it and can open the result. CreateProductCatalog fetches the catalogue from the
 * server and passes it to ExportCatalog, which has WriteCatalogSheet fill the active sheet before
 * it saves and launches. One TCatalogExport collects the counts, then Written, then LaunchError on
 * the way back.
 */
#include "appdata/WorkbookCatalog.h"

#include "appdata/Workbook.h"
#include "appdata/WorkbookCells.h"
#include "util/WireText.h"

#include "session/RemoteContext.h"

#include "remoting/HttpChannel.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QDesktopServices>
#include <QHash>
#include <QUrl>

#include <memory>
#include <optional>

namespace appdata {

void OpenWithDesktop(const QString& fileName)
{
    // fromLocalFile escapes the path, so a name holding # or % still reaches the program whole.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)))
        throw WorkbookError("No program could open the workbook \"" + fileName.toStdString() + "\".");
}

TCatalogExport WriteCatalogSheet(const zrCatalogVehicleProductsArray& catalogue, TWorkbookSheet& sheet)
{
    TCatalogExport result;
    static const char* const Headers[] = {"Make", "Model", "Year", "Body Type", "Trim Level"};
    constexpr int FirstProductColumn = 5;
    for (int column = 0; column < FirstProductColumn; ++column)
        SetSheetCellText(sheet, column, 0, QString::fromLatin1(Headers[column]));

    QHash<int32_t, int> columns; // product id -> its column
    for (int i = 0; i < catalogue.Count(); ++i) {
        const zrCatalogVehicleProducts* entry = catalogue[i];
        if (!entry)
            continue; // an empty slot keeps its row empty
        // Rows follow the slot index and not the vehicle count: with slot 1 empty, slots 0 and 2
        // fill rows 1 and 3 while Vehicles ends at 2.
        const int row = i + 1;
        const zrCatalogVehicle& vehicle = *entry->Vehicle();
        SetSheetCellText(sheet, 0, row, fromWire(vehicle.Make()));
        SetSheetCellText(sheet, 1, row, fromWire(vehicle.Model()));
        // A year is a number, so that it sorts and filters as one.
        const QString year = fromWire(vehicle.Year()).trimmed();
        bool isNumber = false;
        // 2004 with blanks around it becomes the number 2004; 2004-05 or an empty year fails the
        // conversion and is stored as text.
        const int yearNumber = year.toInt(&isNumber);
        if (isNumber)
            sheet.SetNumber(2, row, yearNumber);
        else
            SetSheetCellText(sheet, 2, row, year);
        SetSheetCellText(sheet, 3, row, fromWire(vehicle.BodyType()));
        SetSheetCellText(sheet, 4, row, fromWire(vehicle.TrimLevel()));
        for (const zrCatalogProduct* product : *entry->Products()) {
            if (!product)
                continue;
            auto it = columns.find(product->ProductId());
            if (it == columns.end()) {
                // One column per product: a sheet's last column is the limit.
                if (FirstProductColumn + columns.size() >= TWorkbookSheet::MaxColumns)
                    throw WorkbookError("The catalogue cannot be written: a worksheet has room for "
                                        + std::to_string(TWorkbookSheet::MaxColumns - FirstProductColumn)
                                        + " products that fit vehicles, and the chosen products are more. "
                                          "Choose fewer products.");
                // The size is read before the insertion, so it is the next free offset: with two
                // products known, the third gets column 5 + 2 = 7.
                it = columns.insert(product->ProductId(), FirstProductColumn + int(columns.size()));
                // The column is named after the product it holds.
                SetSheetCellText(sheet, *it, 0, fromWire(product->PartNumber()));
            }
            SetSheetCellText(sheet, *it, row, fromWire(product->PartNumber()));
        }
        ++result.Vehicles;
    }
    result.Products = int(columns.size());
    return result;
}

TCatalogExport ExportCatalog(const zrCatalogVehicleProductsArray& catalogue, const QString& fileName, bool launch,
                             const FileLauncher& open)
{
    TWorkbook book;
    TCatalogExport result = WriteCatalogSheet(catalogue, book.ActiveSheet());
    // A failure to save leaves by exception, so Written is set only after a save and nothing is
    // launched without one.
    book.SaveToFile(fileName);
    result.Written = true;
    if (launch && open) {
        // The workbook is there whether or not a program opens it.
        try {
            open(fileName);
        } catch (const std::exception& error) {
            // what() is read as UTF-8, the encoding toStdString gave the file name in
            // OpenWithDesktop.
            result.LaunchError = QString::fromUtf8(error.what());
        }
    }
    return result;
}

TCatalogExport CreateProductCatalog(session::RemoteContext& context, const zrIntegerArray& productIds,
                                    const QString& fileName, bool launch, const FileLauncher& open)
{
    session::WaitBracket wait(context);
    remoting::Channel& channel = context.channel();
    // Stays empty for channels other than HTTP. It lives until the function returns, so the raised
    // time-out also spans the export, and its destructor runs on an exception too.
    std::optional<remoting::HttpChannel::ScopedTimeout> longTimeout;
    if (auto* http = dynamic_cast<remoting::HttpChannel*>(&channel))
        longTimeout.emplace(*http, CatalogTimeoutMs);
    remoting::Message& message = context.message();
    const std::unique_ptr<IzrProductServices> service = CozrProductServices::Create(message, channel);
    // After the proxy, so that the channel it runs on is the one hooked for re-login.
    const std::string sessionId = context.sessionId();
    std::unique_ptr<zrCatalogVehicleProductsArray> catalogue;
    service->GetProductCatalog(sessionId, &productIds, catalogue);
    // The default result has Written false and zero counts, which tells the caller that no file
    // was touched.
    if (!catalogue)
        return {};
    return ExportCatalog(*catalogue, fileName, launch, open);
}

} // namespace appdata
