/*
 * Computes the checksum of a document's local copy from the file itself, and registers the eight
 * rules classes under the identifiers by which tables are bound to their rules. Registration is
 * asked for during static initialisation and again by the data module's constructor; whichever
 * comes first does the work.
 */
#include "ClientBusinessLogic.h"

#include "util/FileCrc32.h"

#include <filesystem>
#include <mutex>

namespace datatables {

int64_t TzrDocumentsRules::GetLocalChecksum() const
{
    const std::string path = GetLocalFilePath();
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be examined counts as no regular
    // file and gives 0 too.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return 0;
    return GetFileCrc32(path);
}

void RegisterClientBusinessLogic()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = data::tableRulesRegistry();
        registry.add<TzrReportManufacturerProductsRules>(TzrReportManufacturerProductsRules::RulesId);
        registry.add<TzrProductAccessoriesRules>(TzrProductAccessoriesRules::RulesId);
        registry.add<TzrAccessoryProductsRules>(TzrAccessoryProductsRules::RulesId);
        registry.add<TzrProductVehicleNotesRules>(TzrProductVehicleNotesRules::RulesId);
        registry.add<TzrProductFeaturesRules>(TzrProductFeaturesRules::RulesId);
        registry.add<TzrProductFeatureValuesRules>(TzrProductFeatureValuesRules::RulesId);
        registry.add<TzrDocumentsRules>(TzrDocumentsRules::RulesId);
        registry.add<TzrProductDocumentsRules>(TzrProductDocumentsRules::RulesId);
    });
}

namespace {

// At start, before any table is bound: this file is linked whenever the
// data module is.
[[maybe_unused]] const bool registeredAtStart = (RegisterClientBusinessLogic(), true);

} // namespace

} // namespace datatables
