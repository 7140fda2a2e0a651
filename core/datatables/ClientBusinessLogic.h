#pragma once

// The program layer over the generated typed rules: one interface and one
// rules class per remote table. The interfaces add nothing; the rules
// inherit every accessor, and the documents rules compute the checksum of
// the local copy instead of reading the stored one.

#include "DataTables_Intf.h"

namespace datatables {

class IzrReportManufacturerProducts : public virtual IReportManufacturerProducts {
public:
    static constexpr const char* InterfaceId = ReportManufacturerProductsDefinition::ZrInterfaceId;
};
class IzrProductAccessories : public virtual IProductAccessories {
public:
    static constexpr const char* InterfaceId = ProductAccessoriesDefinition::ZrInterfaceId;
};
class IzrAccessoryProducts : public virtual IAccessoryProducts {
public:
    static constexpr const char* InterfaceId = AccessoryProductsDefinition::ZrInterfaceId;
};
class IzrProductVehicleNotes : public virtual IProductVehicleNotes {
public:
    static constexpr const char* InterfaceId = ProductVehicleNotesDefinition::ZrInterfaceId;
};
class IzrProductFeatures : public virtual IProductFeatures {
public:
    static constexpr const char* InterfaceId = ProductFeaturesDefinition::ZrInterfaceId;
};
class IzrProductFeatureValues : public virtual IProductFeatureValues {
public:
    static constexpr const char* InterfaceId = ProductFeatureValuesDefinition::ZrInterfaceId;
};
class IzrDocuments : public virtual IDocuments2 {
public:
    static constexpr const char* InterfaceId = Documents2Definition::ZrInterfaceId;
};
class IzrProductDocuments : public virtual IProductDocuments {
public:
    static constexpr const char* InterfaceId = ProductDocumentsDefinition::ZrInterfaceId;
};

class TzrReportManufacturerProductsRules : public TReportManufacturerProductsDataTableRules,
                                           public virtual IzrReportManufacturerProducts {
public:
    static constexpr const char* RulesId = ReportManufacturerProductsDefinition::ZrRulesId;
    using TReportManufacturerProductsDataTableRules::TReportManufacturerProductsDataTableRules;
};

class TzrProductAccessoriesRules : public TProductAccessoriesDataTableRules, public virtual IzrProductAccessories {
public:
    static constexpr const char* RulesId = ProductAccessoriesDefinition::ZrRulesId;
    using TProductAccessoriesDataTableRules::TProductAccessoriesDataTableRules;
};

class TzrAccessoryProductsRules : public TAccessoryProductsDataTableRules, public virtual IzrAccessoryProducts {
public:
    static constexpr const char* RulesId = AccessoryProductsDefinition::ZrRulesId;
    using TAccessoryProductsDataTableRules::TAccessoryProductsDataTableRules;
};

class TzrProductVehicleNotesRules : public TProductVehicleNotesDataTableRules, public virtual IzrProductVehicleNotes {
public:
    static constexpr const char* RulesId = ProductVehicleNotesDefinition::ZrRulesId;
    using TProductVehicleNotesDataTableRules::TProductVehicleNotesDataTableRules;
};

class TzrProductFeaturesRules : public TProductFeaturesDataTableRules, public virtual IzrProductFeatures {
public:
    static constexpr const char* RulesId = ProductFeaturesDefinition::ZrRulesId;
    using TProductFeaturesDataTableRules::TProductFeaturesDataTableRules;
};

class TzrProductFeatureValuesRules : public TProductFeatureValuesDataTableRules,
                                     public virtual IzrProductFeatureValues {
public:
    static constexpr const char* RulesId = ProductFeatureValuesDefinition::ZrRulesId;
    using TProductFeatureValuesDataTableRules::TProductFeatureValuesDataTableRules;
};

class TzrDocumentsRules : public TDocuments2DataTableRules, public virtual IzrDocuments {
public:
    static constexpr const char* RulesId = Documents2Definition::ZrRulesId;
    using TDocuments2DataTableRules::TDocuments2DataTableRules;

    // The CRC-32 of the file at LocalFilePath, computed on every call; 0
    // when there is no such file. The stored field is not read.
    int64_t GetLocalChecksum() const override;
};

class TzrProductDocumentsRules : public TProductDocumentsDataTableRules, public virtual IzrProductDocuments {
public:
    static constexpr const char* RulesId = ProductDocumentsDefinition::ZrRulesId;
    using TProductDocumentsDataTableRules::TProductDocumentsDataTableRules;
};

// Registers the eight rules classes under the tables' business-rules
// identifiers. Runs at program start; later calls do nothing.
void RegisterClientBusinessLogic();

} // namespace datatables
