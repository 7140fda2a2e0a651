#include "ProgramModules.h"

#include "appdata/ApplicationData.h"
#include "appdata/PrintingSystem.h"
#include "datatables/DataAbstractData.h"

#include "zrCommon_Intf.h"

#include <memory>

namespace {

// One printing set-up per run of the application data module.
std::unique_ptr<appdata::TPrintingSystem>& printing()
{
    static std::unique_ptr<appdata::TPrintingSystem> system;
    return system;
}

} // namespace

void AddProgramModules(TApplicationDataOptions& options)
{
    options.createDataTables = [](TApplicationData& data) -> std::unique_ptr<appdata::DataTableModule> {
        // The manufacturer is read whenever a request needs it, so that a
        // switch of manufacturer or user takes effect at once.
        auto tables = std::make_unique<datatables::TDataAbstractData>(
            data.GetSessionManager(), [&data] { return data.GetManufacturer().ManufacturerID(); });
        return std::make_unique<appdata::OwnedDataTableModule<datatables::TDataAbstractData>>(std::move(tables));
    };
    options.initializePrinting = [](TApplicationData& data) {
        auto system = std::make_unique<appdata::TPrintingSystem>(data.GetSettings(), data.GetDataFolder());
        system->InitializePrinting();
        printing() = std::move(system);
    };
    options.finalizePrinting = [](TApplicationData&) {
        std::unique_ptr<appdata::TPrintingSystem> system = std::move(printing());
        if (system)
            system->FinalizePrinting();
    };
}

datatables::TDataAbstractData* DataAbstractData()
{
    TApplicationData* data = ApplicationData();
    return data ? data->GetDataAbstractDataAs<datatables::TDataAbstractData>() : nullptr;
}

appdata::TPrintingSystem* PrintingSystem()
{
    return printing().get();
}
