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

// Lays the catalogue out on the sheet: row 0 "Make", "Model", "Year",
// "Body Type", "Trim Level"; row i + 1 the vehicle of entry i; each
// distinct product (by ProductId, in order of first appearance) its own
// column from column 5 on, holding its part number in the rows of the
// vehicles it fits. Every cell is plain text.
void WriteCatalogSheet(const zrCatalogVehicleProductsArray& catalogue, TWorkbookSheet& sheet);

// Writes the catalogue workbook to the file (replacing it) and, when
// launch is set, opens it. Raises WorkbookError.
void ExportCatalog(const zrCatalogVehicleProductsArray& catalogue, const QString& fileName, bool launch,
                   const FileLauncher& open = OpenWithDesktop);

// Asks the server for the catalogue of the products and exports it; no
// answer writes no workbook. An HTTP channel's time-out is CatalogTimeoutMs
// for the request and back to its own afterwards, also on failure; errors
// reach the caller.
void CreateProductCatalog(session::RemoteContext& context, const zrIntegerArray& productIds, const QString& fileName,
                          bool launch, const FileLauncher& open = OpenWithDesktop);

} // namespace appdata
