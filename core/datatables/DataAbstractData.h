#pragma once

#include "ClientBusinessLogic.h"

#include "data/DataTable.h"
#include "data/RemoteAdapter.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Envelope.h"
#include "remoting/HttpChannel.h"
#include "remoting/LibraryChannel.h"
#include "remoting/SoapMessage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace session {
class TzrSessionManager;
}

namespace datatables {

// The client side of the remote data tables of a product's details: eight
// in-memory tables filled from the data-table services and written back
// through them, on a channel and a binary message of their own that carry
// the current session. One per program; user-interface thread only.
class TDataAbstractData {
public:
    using IntegerSource = std::function<int32_t()>;

    // The session manufacturer's id is read through `sessionManufacturerId`
    // whenever a where clause needs it; the company id defaults to the login
    // result's. Raises what GetEnvelopePassword raises.
    TDataAbstractData(session::TzrSessionManager& sessionManager, IntegerSource sessionManufacturerId,
                      IntegerSource sessionCompanyId = {});
    ~TDataAbstractData();
    TDataAbstractData(const TDataAbstractData&) = delete;
    TDataAbstractData& operator=(const TDataAbstractData&) = delete;

    // ---- components, under the names the rest of the program uses
    std::shared_ptr<remoting::AesEnvelope> EncryptionEnvelope;
    remoting::BinaryMessage BinMessage;
    // For a server location that is neither a binary URL nor a service
    // library: such a location answers SOAP only.
    remoting::SoapMessage SoapMsg;
    remoting::HttpChannel HttpChannel;
    // Made when the session location is a local service library.
    std::unique_ptr<remoting::LibraryChannel> LibraryChannel;
    data::RemoteAdapter ProductsAdapter;
    data::RemoteAdapter DocumentsAdapter;

    data::DataTable ReportManufacturerProductsTable;
    data::DataTable ProductAccessoriesTable;
    data::DataTable AccessoryProductsTable;
    data::DataTable ProductVehicleNotesTable;
    data::DataTable ProductFeaturesTable;
    data::DataTable ProductFeatureValuesTable;
    data::DataTable ProductDocumentsTable;
    data::DataTable ProductDocumentDetailsTable; // Documents2, the detail of ProductDocuments

    // ---- operations
    // The creation handler, run by the constructor: channel failures go to
    // the session manager, the tables get their rules, the message its
    // envelope.
    void DataModuleCreate();
    // Before every data and update request: the channel goes to the session
    // location and the message carries the session id as client identifier.
    // Without a session (nobody logged in, even after the before-session
    // event) the identifier is cleared and SessionError raised; for an id
    // that is not a GUID the conversion error. Either way nothing is sent.
    void PrepareRemoteCall();

    int32_t CurrentProductId() const { return currentProductId_; }
    void SetCurrentProductId(int32_t productId) { currentProductId_ = productId; }

    // Closes and refills the six detail tables for the product; pending
    // changes are dropped.
    void LoadProductDetails(int32_t productId);
    // Closes the six detail tables: no product's rows are left in them.
    void CloseProductDetails();
    // Sends the pending changes of the six detail tables: the products area
    // first, then the documents (not when the first raised). Rows added
    // while the product had no id yet (a product key of -1, 0 or none) get
    // `productId` first, which also becomes CurrentProductId; an id of 0 or
    // less changes no row.
    void SaveProductDetails(int32_t productId);
    // About how many bytes of documents one update request carries; many
    // new pictures go in several requests, each document with its link.
    size_t DocumentBytesPerRequest = size_t(8) << 20;
    // Fills ProductFeatures unless it is open already.
    void LoadProductFeatures();
    // Sends the pending changes of ProductFeatures; true when it was open.
    bool SaveProductFeatures();

    IzrProductAccessories& GetProductAccessories();
    IzrAccessoryProducts& GetAccessoryProducts();
    IzrProductVehicleNotes& GetProductVehicleNotes();
    IzrProductFeatures& GetProductFeatures();
    IzrProductFeatureValues& GetProductFeatureValues();
    IzrProductDocuments& GetProductDocuments();
    IzrDocuments& GetDocuments();

    // ---- steps of the operations
    void SetProductDocumentsWhere(int32_t productId);
    // Company 1 sees the links of every manufacturer, any other company
    // only those whose ManufacturerId is its own.
    void SetAccessoryWhere();
    void SetFeatureValuesWhere(int32_t productId);
    // The GUID column "SessionId" that the documents update carries; it is
    // not logged, so it holds no client value.
    static void AddSessionIdField(data::DataTable& table);
    static void RemoveSessionIdField(data::DataTable& table);

    // The channel requests go through now.
    remoting::Channel& CurrentChannel();
    // Sends through `channel` instead of the one for the session location
    // (an in-process server); null returns to the location's.
    void UseChannel(remoting::Channel* channel);

private:
    void DefineTables();
    // Writes productId into the rows whose keyField holds no stored product's id.
    static void AssignProductId(data::DataTable& table, const char* keyField, int32_t productId);
    remoting::Channel& ChannelForLocation();
    remoting::Message& MessageForLocation();
    remoting::Channel::FailureHandler FailureHandler();

    void ProductAccessoriesTableAfterInsert();
    void AccessoryProductsTableAfterInsert();
    void ProductVehicleNotesTableAfterInsert();
    void ProductFeatureValuesTableAfterInsert();
    void ProductFeatureValuesTableBeforePost();
    void TakeStoredFeatureIds(const std::vector<std::pair<int, int32_t>>& provisional);

    session::TzrSessionManager& sessionManager_;
    IntegerSource sessionManufacturerId_;
    IntegerSource sessionCompanyId_;
    remoting::Channel* channelOverride_ = nullptr;
    int32_t currentProductId_ = 0;
};

} // namespace datatables
