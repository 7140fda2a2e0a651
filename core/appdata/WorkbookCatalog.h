#pragma once

#include <QString>

#include <functional>

class zrCatalogVehicleProductsArray;
class zrIntegerArray;

namespace session {
class RemoteContext;
}

namespace appdata {

class TWorkbookSheet;

// Opens a written workbook with the desktop's program for it; raises
// WorkbookError when there is none.
using FileLauncher = std::function<void(const QString& fileName)>;
void OpenWithDesktop(const QString& fileName);

// The catalogue's time-out for an HTTP channel, raised only for its request.
inline constexpr long CatalogTimeoutMs = 1800000;

// What a catalogue export did.
struct TCatalogExport {
    bool Written = false; // false: the server sent no catalogue
    int Vehicles = 0;     // rows below the header
    int Products = 0;     // product columns
    // Why the written workbook could not be opened; empty when it was, or
    // when it was not to be opened.
    QString LaunchError;
};

// Lays the catalogue out on the sheet: row 0 "Make", "Model", "Year",
// "Body Type", "Trim Level" and, from column 5 on, the part number of each
// distinct product (by ProductId, in order of first appearance) over its
// column; row i + 1 the vehicle of entry i, with the product's part number
// in the column of every product that fits it. The year is a number when
// it reads as one; every other cell is plain text. Returns the counts.
TCatalogExport WriteCatalogSheet(const zrCatalogVehicleProductsArray& catalogue, TWorkbookSheet& sheet);

// Writes the catalogue workbook to the file (replacing it) and, when
// launch is set, opens it. Raises WorkbookError when it cannot be written;
// a workbook that was written but cannot be opened is not an error, the
// result says why.
TCatalogExport ExportCatalog(const zrCatalogVehicleProductsArray& catalogue, const QString& fileName, bool launch,
                             const FileLauncher& open = OpenWithDesktop);

// Asks the server for the catalogue of the products and exports it; no
// answer writes no workbook. An HTTP channel's time-out is CatalogTimeoutMs
// for the request and back to its own afterwards, also on failure; errors
// reach the caller.
TCatalogExport CreateProductCatalog(session::RemoteContext& context, const zrIntegerArray& productIds,
                                    const QString& fileName, bool launch, const FileLauncher& open = OpenWithDesktop);

} // namespace appdata
