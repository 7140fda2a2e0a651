/*
 * Sets up the tables of a product's details, fills them from two remote services and writes their
 * changes back. The constructor defines fields, links and events first, then binds the rules and
 * the envelope. Each data or update request passes through PrepareRemoteCall, which picks channel
 * and message by the session location and stamps the session id. Loading sets parameters and where
 * clauses before it fills; saving first gives rows without a stored product id the real one. New
 * rows take their product from currentProductId_, which a save sets but a load does not.
 */
#include "DataAbstractData.h"

#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "session/TzrSessionManager.h"

#include "zrUsers_Intf.h"

#include "secrets/Secrets.h"

namespace datatables {

namespace {

// The pack's default whole-call time-out of a data-table request.
constexpr long DataTableTimeoutMs = 600000;
constexpr const char* SessionIdField = "SessionId";

void defineFields(data::DataTable& table, const data::FieldList& fields)
{
    for (const data::FieldDef& f : fields)
        table.addField(f);
}

} // namespace

// The session manager is kept by reference and must outlive this object.
TDataAbstractData::TDataAbstractData(session::TzrSessionManager& sessionManager, IntegerSource sessionManufacturerId,
                                     IntegerSource sessionCompanyId)
    : ProductsAdapter("zrProductDAServices"),
      DocumentsAdapter("zrDocumentDAServices"),
      ReportManufacturerProductsTable(ReportManufacturerProductsDefinition::LogicalName),
      ProductAccessoriesTable(ProductAccessoriesDefinition::LogicalName),
      AccessoryProductsTable(AccessoryProductsDefinition::LogicalName),
      ProductVehicleNotesTable(ProductVehicleNotesDefinition::LogicalName),
      ProductFeaturesTable(ProductFeaturesDefinition::LogicalName),
      ProductFeatureValuesTable(ProductFeatureValuesDefinition::LogicalName),
      ProductDocumentsTable(ProductDocumentsDefinition::LogicalName),
      ProductDocumentDetailsTable(Documents2Definition::LogicalName),
      sessionManager_(sessionManager),
      sessionManufacturerId_(std::move(sessionManufacturerId)),
      sessionCompanyId_(sessionCompanyId ? std::move(sessionCompanyId)
                                         : IntegerSource([&sessionManager] {
                                               // Asked at each call rather than stored once, so the
                                               // where clauses follow the login result of the
                                               // moment.
                                               return sessionManager.LoginResult().CompanyId();
                                           }))
{
    // The rules classes must be known before any table is bound to them.
    DataTables_Intf_Initialize();
    // Does nothing if the registration at program start has already run; calling it here removes
    // any dependence on the order of static initialisation.
    RegisterClientBusinessLogic();
    DefineTables();
    DataModuleCreate();
}

TDataAbstractData::~TDataAbstractData() = default;

void TDataAbstractData::DefineTables()
{
    defineFields(ReportManufacturerProductsTable, ReportManufacturerProductsDefinition::Fields());
    defineFields(ProductAccessoriesTable, ProductAccessoriesDefinition::Fields());
    defineFields(AccessoryProductsTable, AccessoryProductsDefinition::Fields());
    defineFields(ProductVehicleNotesTable, ProductVehicleNotesDefinition::Fields());
    defineFields(ProductFeaturesTable, ProductFeaturesDefinition::Fields());
    defineFields(ProductFeatureValuesTable, ProductFeatureValuesDefinition::Fields());
    defineFields(ProductDocumentsTable, ProductDocumentsDefinition::Fields());
    defineFields(ProductDocumentDetailsTable, Documents2Definition::Fields());

    // Zero is a starting value that also fixes the parameter's type as int32_t. LoadProductDetails
    // puts the real id into the ProductId and AccessoryId parameters before it fills those tables.
    ReportManufacturerProductsTable.setParam("ManufacturerId", data::Value(int32_t(0)));
    ProductAccessoriesTable.setParam("ProductId", data::Value(int32_t(0)));
    AccessoryProductsTable.setParam("AccessoryId", data::Value(int32_t(0)));
    ProductVehicleNotesTable.setParam("ProductId", data::Value(int32_t(0)));

    for (data::DataTable* t : {&ReportManufacturerProductsTable, &ProductAccessoriesTable, &AccessoryProductsTable,
                               &ProductVehicleNotesTable, &ProductFeaturesTable, &ProductFeatureValuesTable})
        t->setAdapter(&ProductsAdapter);
    ProductDocumentsTable.setAdapter(&DocumentsAdapter);
    ProductDocumentDetailsTable.setAdapter(&DocumentsAdapter);

    // The handlers capture this. The class can be neither copied nor assigned, so the pointer
    // stays right for as long as the tables, which are members, exist.
    ProductAccessoriesTable.events.afterInsert = [this](data::DataTable&) { ProductAccessoriesTableAfterInsert(); };
    AccessoryProductsTable.events.afterInsert = [this](data::DataTable&) { AccessoryProductsTableAfterInsert(); };
    ProductVehicleNotesTable.events.afterInsert = [this](data::DataTable&) { ProductVehicleNotesTableAfterInsert(); };
    ProductFeatureValuesTable.events.afterInsert = [this](data::DataTable&) {
        ProductFeatureValuesTableAfterInsert();
    };
    ProductFeatureValuesTable.events.beforePost = [this](data::DataTable&) {
        ProductFeatureValuesTableBeforePost();
    };

    // Detail rows are asked for with the master rows' DocumentId values,
    // fetched when the master is, and sent with the master's apply.
    data::LinkOptions link;
    link.cascadeOpenClose = true;
    link.cascadeApply = true;
    link.cascadeDelete = true;
    link.autoFetch = true;
    ProductDocumentDetailsTable.setMaster(&ProductDocumentsTable, "DocumentId", "DocumentId", link);

    for (data::RemoteAdapter* adapter : {&ProductsAdapter, &DocumentsAdapter}) {
        // Only a starting pair: PrepareRemoteCall replaces both before each data and update
        // request, when the session location is known.
        adapter->setMessage(&BinMessage);
        adapter->setChannel(&HttpChannel);
        adapter->beforeGetDataCall = [this](data::RemoteAdapter&, data::RemoteAdapter::Call) { PrepareRemoteCall(); };
        adapter->beforeUpdateDataCall = [this](data::RemoteAdapter&, data::RemoteAdapter::Call) {
            PrepareRemoteCall();
        };
    }
}

// The handler captures this and is installed on the HTTP channel and on the library channel, both
// members, so it does not outlive the object it calls. The session manager decides through
// `retry`, which is passed on by reference.
remoting::Channel::FailureHandler TDataAbstractData::FailureHandler()
{
    // A session the server no longer knows is re-established and the
    // request sent again, with the session manager's guard against loops.
    return [this](remoting::Channel& channel, std::exception_ptr error, bool& retry) {
        sessionManager_.HandleChannelFailure(channel, std::move(error), retry);
    };
}

// Must run after the rules classes are registered and the tables defined, as the constructor does
// it: the identifiers set here are looked up among the registered ones.
void TDataAbstractData::DataModuleCreate()
{
    HttpChannel.setFailureHandler(FailureHandler());
    HttpChannel.setTimeout(DataTableTimeoutMs);

    AccessoryProductsTable.setBusinessRulesId(AccessoryProductsDefinition::ZrRulesId);
    ProductAccessoriesTable.setBusinessRulesId(ProductAccessoriesDefinition::ZrRulesId);
    ReportManufacturerProductsTable.setBusinessRulesId(ReportManufacturerProductsDefinition::ZrRulesId);
    ProductVehicleNotesTable.setBusinessRulesId(ProductVehicleNotesDefinition::ZrRulesId);
    ProductFeaturesTable.setBusinessRulesId(ProductFeaturesDefinition::ZrRulesId);
    ProductFeatureValuesTable.setBusinessRulesId(ProductFeatureValuesDefinition::ZrRulesId);
    // This table is bound under the Documents2 identifier, the one TzrDocumentsRules is registered
    // for; GetDocuments depends on that pairing.
    ProductDocumentDetailsTable.setBusinessRulesId(Documents2Definition::ZrRulesId);
    ProductDocumentsTable.setBusinessRulesId(ProductDocumentsDefinition::ZrRulesId);

    std::string password;
    session::GetEnvelopePassword(password);
    // One envelope object serves both messages, so the password is read once and a change of
    // message format with the location keeps the same envelope.
    EncryptionEnvelope = std::make_shared<remoting::AesEnvelope>(password);
    secrets::wipe(password);
    BinMessage.addEnvelope(EncryptionEnvelope);
    SoapMsg.setSendUntyped(true);
    SoapMsg.addEnvelope(EncryptionEnvelope);
}

// The choice is made afresh on each call because the session location may differ from one request
// to the next. An override from UseChannel wins, and the location is then not looked at.
remoting::Channel& TDataAbstractData::ChannelForLocation()
{
    if (channelOverride_)
        return *channelOverride_;
    const std::string& location = sessionManager_.Location();
    if (session::TransportFactory::IsServiceLibrary(location)) {
        // Made on first need and then kept. The failure handler is set once here, while the
        // library name below is set on each call so that it follows the location.
        if (!LibraryChannel) {
            LibraryChannel = std::make_unique<remoting::LibraryChannel>();
            LibraryChannel->setFailureHandler(FailureHandler());
        }
        LibraryChannel->setLibraryName(location);
        return *LibraryChannel;
    }
    HttpChannel.setTargetUrl(location);
    return HttpChannel;
}

// A channel set with UseChannel has no influence here: the message format still follows the
// session location.
remoting::Message& TDataAbstractData::MessageForLocation()
{
    const std::string& location = sessionManager_.Location();
    if (session::TransportFactory::IsServiceLibrary(location) || session::TransportFactory::IsBinaryUrl(location))
        return BinMessage;
    return SoapMsg;
}

remoting::Channel& TDataAbstractData::CurrentChannel()
{
    return ChannelForLocation();
}

// The channel is not owned: the caller must keep it alive until another one or null is set. The
// change reaches the adapters with the next PrepareRemoteCall.
void TDataAbstractData::UseChannel(remoting::Channel* channel)
{
    channelOverride_ = channel;
}

void TDataAbstractData::PrepareRemoteCall()
{
    remoting::Channel& channel = ChannelForLocation();
    remoting::Message& message = MessageForLocation();
    // Both adapters are switched, whichever of them is about to send, so they do not end up on
    // different channels or formats.
    for (data::RemoteAdapter* adapter : {&ProductsAdapter, &DocumentsAdapter}) {
        adapter->setChannel(&channel);
        adapter->setMessage(&message);
    }

    // May log in first (the before-session event).
    const std::string id = sessionManager_.GetSessionId();
    if (id.empty()) {
        // Never under the session of whoever was logged in before.
        BinMessage.setClientId(remoting::NullGuid);
        // Both messages are cleared, not just the chosen one, since either may still carry an
        // identifier from an earlier request under another location.
        SoapMsg.setClientId(remoting::NullGuid);
        throw session::SessionError("No user is logged in.");
    }
    // Braces are taken off and put back, so an id that comes with or without them ends in the same
    // form: {X} and X both give {X}.
    std::string bare;
    for (char c : id)
        if (c != '{' && c != '}')
            bare += c;
    // Raises for text that is no GUID, before anything is sent.
    message.setClientId("{" + bare + "}");
}

// ---- where clauses

void TDataAbstractData::SetProductDocumentsWhere(int32_t productId)
{
    // Cleared first, or the condition of the product loaded before would stay beside the new one.
    ProductDocumentsTable.where().clear();
    ProductDocumentsTable.where().add("ProductId", data::Value(productId));
}

void TDataAbstractData::SetFeatureValuesWhere(int32_t productId)
{
    // As with the documents, the old product's condition must go before the new one is added.
    ProductFeatureValuesTable.where().clear();
    ProductFeatureValuesTable.where().add("ProductId", data::Value(productId));
}

void TDataAbstractData::SetAccessoryWhere()
{
    ProductAccessoriesTable.where().clear();
    AccessoryProductsTable.where().clear();
    // Both clauses are already empty at this point, so company 1 leaves without any condition. For
    // company 2 with manufacturer 12, both tables are limited to ManufacturerId 12. The parameters
    // set in LoadProductDetails still narrow the rows to the product.
    if (sessionCompanyId_() == 1)
        return;
    ProductAccessoriesTable.where().add("ManufacturerId", data::Value(sessionManufacturerId_()));
    AccessoryProductsTable.where().add("ManufacturerId", data::Value(sessionManufacturerId_()));
}

// ---- load and save

void TDataAbstractData::CloseProductDetails()
{
    GetProductAccessories().close();
    GetAccessoryProducts().close();
    GetProductVehicleNotes().close();
    GetProductFeatureValues().close();
    // The detail is closed ahead of its master here, although the link's cascadeOpenClose ties the
    // two together as well.
    GetDocuments().close();
    GetProductDocuments().close();
}

// Parameters and where clauses have to be in place before the fills, which send them.
// currentProductId_ is left as it was, so a caller that will insert rows for this product must
// also call SetCurrentProductId.
void TDataAbstractData::LoadProductDetails(int32_t productId)
{
    CloseProductDetails();

    ProductAccessoriesTable.setParam("ProductId", data::Value(productId));
    // The same product id goes in as AccessoryId: in this table the product stands on the
    // accessory side of the link.
    AccessoryProductsTable.setParam("AccessoryId", data::Value(productId));
    ProductVehicleNotesTable.setParam("ProductId", data::Value(productId));

    SetProductDocumentsWhere(productId);
    SetAccessoryWhere();
    SetFeatureValuesWhere(productId);

    // The four product-area tables come back in one request.
    ProductsAdapter.fill({&ProductAccessoriesTable, &AccessoryProductsTable, &ProductVehicleNotesTable,
                          &ProductFeatureValuesTable});
    DocumentsAdapter.fill({&ProductDocumentsTable});
    // Usually open already: filling the master opens its detail.
    ProductDocumentDetailsTable.open();
}

// Walks all rows, rewrites those whose key is null or not positive, and returns to the row it
// started from. With productId 57 and keys 42, -1 and null, the first row is skipped and the other
// two become 57.
void TDataAbstractData::AssignProductId(data::DataTable& table, const char* keyField, int32_t productId)
{
    if (!table.active() || table.recordCount() == 0)
        return;
    const int kept = table.recId();
    // Bound controls would otherwise follow the cursor through every row. Each way out below this
    // line, the exception included, has to enable them again.
    table.disableControls();
    try {
        for (table.first(); !table.eof(); table.next()) {
            const data::Field key = table.field(keyField);
            // Stored products have positive ids; anything else is the
            // placeholder of a row added before the product had one.
            if (!key.isNull() && key.asInt32() > 0)
                continue;
            table.edit();
            key.setInt32(productId);
            table.post();
        }
        // The row is found again by record id rather than by position; 0 is taken to mean that
        // there was no current row.
        if (kept != 0)
            table.gotoRecId(kept);
    } catch (...) {
        table.enableControls();
        throw;
    }
    table.enableControls();
}

void TDataAbstractData::SaveProductDetails(int32_t productId)
{
    // A product saved for the first time: its details were added while it
    // had no id, and must reach the server under the one it has now.
    if (productId > 0) {
        // Each table is given with the name of its own product key, which is AccessoryId for
        // AccessoryProducts. Rows that already carry a positive id keep it, even if it differs
        // from productId.
        AssignProductId(ProductAccessoriesTable, "ProductId", productId);
        AssignProductId(AccessoryProductsTable, "AccessoryId", productId);
        AssignProductId(ProductVehicleNotesTable, "ProductId", productId);
        AssignProductId(ProductFeatureValuesTable, "ProductId", productId);
        AssignProductId(ProductDocumentsTable, "ProductId", productId);
        // Set before anything is sent, so rows inserted later get this id through the insert
        // events even if the requests below fail.
        currentProductId_ = productId;
    }
    ProductsAdapter.applyTables(
        {&ProductAccessoriesTable, &AccessoryProductsTable, &ProductVehicleNotesTable, &ProductFeatureValuesTable});
    // The column exists only for the duration of the documents update, so it is added just before
    // and removed on both ways out.
    AddSessionIdField(ProductDocumentDetailsTable);
    // Unless changed, the limit is 8 << 20, or 8,388,608 bytes for a request.
    try {
        // The detail's changes go with the master's.
        DocumentsAdapter.applyTablesInParts({&ProductDocumentsTable}, DocumentBytesPerRequest, "DocumentId");
    } catch (...) {
        RemoveSessionIdField(ProductDocumentDetailsTable);
        throw;
    }
    RemoveSessionIdField(ProductDocumentDetailsTable);
}

void TDataAbstractData::LoadProductFeatures()
{
    // An open table is kept as it is, together with names that are still pending.
    if (!ProductFeaturesTable.active())
        ProductsAdapter.fill({&ProductFeaturesTable});
}

bool TDataAbstractData::SaveProductFeatures()
{
    // A name kept pending (its dialog closed while the server refused or was
    // away) may already be a product's feature under its provisional id; once
    // stored, that value must name the stored id, or it is refused for good.
    std::vector<std::pair<int, int32_t>> provisional;
    // Negative feature ids are the provisional ones. The record id is noted with each, because the
    // feature id is the very value that changes when the row is stored.
    if (ProductFeaturesTable.active()) {
        IzrProductFeatures& features = GetProductFeatures();
        for (features.first(); !features.eof(); features.next())
            if (features.GetProductFeatureId() < 0)
                provisional.emplace_back(ProductFeaturesTable.recId(), features.GetProductFeatureId());
    }
    bool applied = false;
    try {
        applied = ProductsAdapter.applyTables({&ProductFeaturesTable});
    } catch (...) {
        // A call that raised may still have stored some of the rows. Those are carried over here
        // as well; rows whose id is still not positive are skipped.
        TakeStoredFeatureIds(provisional);
        throw;
    }
    TakeStoredFeatureIds(provisional);
    return applied;
}

// Replaces provisional feature ids in the values table by the stored ones. If record 4 had the id
// -2 and now has 310, each value row with -2 is set to 310. Both tables must be in Browse state,
// otherwise nothing is changed.
void TDataAbstractData::TakeStoredFeatureIds(const std::vector<std::pair<int, int32_t>>& provisional)
{
    // A row still being edited is left alone: moving off it would post it.
    if (provisional.empty() || ProductFeaturesTable.state() != data::TableState::Browse ||
        ProductFeatureValuesTable.state() != data::TableState::Browse)
        return;
    IzrProductFeatures& features = GetProductFeatures();
    IzrProductFeatureValues& values = GetProductFeatureValues();
    const int current = ProductFeatureValuesTable.recId();
    for (const auto& [recId, oldId] : provisional) {
        if (!ProductFeaturesTable.gotoRecId(recId))
            continue;
        // Copied out before the inner loop because each post there runs the before-post handler,
        // which moves the cursor of the features table. For the same reason the outer loop finds
        // its row by record id and not with next().
        const int32_t stored = features.GetProductFeatureId();
        if (stored <= 0)
            continue;
        for (values.first(); !values.eof(); values.next())
            if (values.GetProductFeatureId() == oldId) {
                values.edit();
                values.SetProductFeatureId(stored);
                values.post();
            }
    }
    if (current != 0)
        ProductFeatureValuesTable.gotoRecId(current);
}

void TDataAbstractData::AddSessionIdField(data::DataTable& table)
{
    // A column that is already there is kept, so a repeated call does not add a second one.
    if (table.fieldIndex(SessionIdField) >= 0)
        return;
    table.addField({.name = SessionIdField, .type = data::FieldType::Guid, .flags = data::FieldFlag::NotLogged});
}

void TDataAbstractData::RemoveSessionIdField(data::DataTable& table)
{
    table.removeField(SessionIdField);
}

// ---- typed getters

IzrProductAccessories& TDataAbstractData::GetProductAccessories()
{
    // Here and in the getters below, the interface asked for must be one that the rules class
    // bound in DataModuleCreate implements.
    return ProductAccessoriesTable.rulesAs<IzrProductAccessories>();
}

IzrAccessoryProducts& TDataAbstractData::GetAccessoryProducts()
{
    return AccessoryProductsTable.rulesAs<IzrAccessoryProducts>();
}

IzrProductVehicleNotes& TDataAbstractData::GetProductVehicleNotes()
{
    return ProductVehicleNotesTable.rulesAs<IzrProductVehicleNotes>();
}

IzrProductFeatures& TDataAbstractData::GetProductFeatures()
{
    return ProductFeaturesTable.rulesAs<IzrProductFeatures>();
}

IzrProductFeatureValues& TDataAbstractData::GetProductFeatureValues()
{
    return ProductFeatureValuesTable.rulesAs<IzrProductFeatureValues>();
}

IzrProductDocuments& TDataAbstractData::GetProductDocuments()
{
    return ProductDocumentsTable.rulesAs<IzrProductDocuments>();
}

IzrDocuments& TDataAbstractData::GetDocuments()
{
    // Through this interface GetLocalChecksum reaches the override in TzrDocumentsRules, which
    // works from the file and not from the stored field.
    return ProductDocumentDetailsTable.rulesAs<IzrDocuments>();
}

// ---- insert defaults and the feature lookup

void TDataAbstractData::ProductAccessoriesTableAfterInsert()
{
    // The value is 0 until a product id has been set; SaveProductDetails later replaces such a 0
    // by the id it is given.
    GetProductAccessories().SetProductId(currentProductId_);
}

void TDataAbstractData::AccessoryProductsTableAfterInsert()
{
    // The product is the accessory in this table, so its id goes into AccessoryId.
    GetAccessoryProducts().SetAccessoryId(currentProductId_);
}

void TDataAbstractData::ProductVehicleNotesTableAfterInsert()
{
    GetProductVehicleNotes().SetProductId(currentProductId_);
}

void TDataAbstractData::ProductFeatureValuesTableAfterInsert()
{
    IzrProductFeatureValues& values = GetProductFeatureValues();
    values.SetProductId(currentProductId_);
    values.Setvalue(true);
}

// Turns the feature name of the row into its id by a search from the first feature on. The
// features table is left on the matching row, not put back. If it has no rows, the loop does not
// run and the post is refused with DataError.
void TDataAbstractData::ProductFeatureValuesTableBeforePost()
{
    IzrProductFeatureValues& values = GetProductFeatureValues();
    IzrProductFeatures& features = GetProductFeatures();
    const std::string name = values.GetProductFeature();
    features.first();
    const int count = features.recordCount();
    for (int i = 0; i < count; ++i) {
        // Exact comparison: the first of several equal names wins.
        if (features.GetProductFeature() == name) {
            // Overwrites any id the row had, so the name decides which feature is stored.
            values.SetProductFeatureId(features.GetProductFeatureId());
            return;
        }
        features.next();
    }
    // Posted anyway, the row would keep whatever feature id it had (a key
    // field) and be stored as a value of some other feature, or of none.
    throw data::DataError("Unknown product feature \"" + name + "\"");
}

} // namespace datatables
