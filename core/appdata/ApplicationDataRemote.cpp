// The application data module's remote operations and the caches they fill.
#include "appdata/ApplicationData.h"

#include "session/RemoteContext.h"
#include "session/TzrSessionManager.h"
#include "trees/CategoryList.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"
#include "zrDocuments_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/BinaryStream.h"

#include <QDir>
#include <QSaveFile>

namespace {

using appdata::AppDataError;

// One remote call's frame: the wait cursor, the proxy on the session's
// channel and message, and the session id, taken after the proxy so that
// the channel it runs on is the one hooked for re-login. `beforeSessionId`
// runs in between. The proxy goes before the wait cursor does.
template <class Service>
class RemoteCall {
public:
    template <class Create>
    RemoteCall(session::RemoteContext& context, Create create, const std::function<void()>& beforeSessionId = {})
        : wait_(context)
    {
        remoting::Channel& channel = context.channel();
        remoting::Message& message = context.message();
        service_ = create(message, channel);
        if (beforeSessionId)
            beforeSessionId();
        sessionId_ = context.sessionId();
    }

    Service& operator*() const { return *service_; }
    Service* operator->() const { return service_.get(); }
    const std::string& sessionId() const { return sessionId_; }

private:
    session::WaitBracket wait_;
    std::unique_ptr<Service> service_;
    std::string sessionId_;
};

using ProductCall = RemoteCall<IzrProductServices>;
using DocumentCall = RemoteCall<IzrDocumentServices>;

ProductCall productCall(session::RemoteContext& context, const std::function<void()>& beforeSessionId = {})
{
    return ProductCall(context, &CozrProductServices::Create, beforeSessionId);
}

// A name only: nothing that could lead the file out of its folder.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// A category's name by the depth-first walk: a match ends the scan of its
// level; a category with sub-categories is walked before its next sibling.
void findCategoryName(const TkvoCategoryList& list, int32_t categoryId, QString& name)
{
    for (int i = 0; i < list.Count(); ++i) {
        const TkvoCategory* category = list.GetItem(i);
        if (category->CategoryId() == categoryId) {
            name = category->Category();
            return;
        }
        if (category->Children().Count() > 0)
            findCategoryName(category->Children(), categoryId, name);
    }
}

} // namespace

// ---- Manufacturer, manufacturers, size types

zrProductManufacturer& TApplicationData::GetManufacturer()
{
    FetchManufacturer();
    return *manufacturer_;
}

void TApplicationData::FetchManufacturer()
{
    if (HasCurrentManufacturer())
        return;
    std::unique_ptr<zrProductManufacturer> answer;
    {
        ProductCall call = productCall(GetRemoteContext());
        // Asking for the session id may have logged in, which fetches it.
        if (HasCurrentManufacturer())
            return;
        call->GetSessionManufacturer(call.sessionId(), answer);
    }
    if (!answer)
        throw AppDataError("The server sent no manufacturer for this session.");
    // Into the object that exists, so references to it stay good.
    if (manufacturer_)
        manufacturer_->Assign(answer.get());
    else
        manufacturer_ = std::move(answer);
    manufacturerUser_ = GetSessionManager().Username();
}

bool TApplicationData::SetManufacturer(const zrProductManufacturer& manufacturer)
{
    {
        ProductCall call = productCall(GetRemoteContext());
        call->SetManufacturer(call.sessionId(), &manufacturer);
    }
    SelectManufacturer(manufacturer);
    // The list that the manufacturer switch copies from holds what was
    // stored too: switching back must not bring the old details (which
    // the next save would write over the new ones).
    UpdateListedManufacturer(manufacturer);
    return true;
}

void TApplicationData::UpdateListedManufacturer(const zrProductManufacturer& manufacturer)
{
    if (!allManufacturers_)
        return;
    for (int i = 0; i < allManufacturers_->Count(); ++i) {
        zrProductManufacturer2* entry = allManufacturers_->GetItems(i);
        if (entry && entry->ManufacturerID() == manufacturer.ManufacturerID())
            entry->Assign(&manufacturer);
    }
}

zrProductManufacturer& TApplicationData::RefreshManufacturer()
{
    const int32_t id = GetManufacturer().ManufacturerID();
    std::unique_ptr<zrProductManufacturer2Array> answer;
    {
        // The one call that answers any manufacturer the user may edit,
        // also the one an administrator switched to.
        ProductCall call = productCall(GetRemoteContext());
        call->GetAllProductManufacturers2(call.sessionId(), answer);
    }
    if (answer) {
        for (const zrProductManufacturer2* stored : *answer) {
            if (stored && stored->ManufacturerID() == id) {
                SelectManufacturer(*stored);
                UpdateListedManufacturer(*manufacturer_);
                break;
            }
        }
    }
    return *manufacturer_;
}

void TApplicationData::SelectManufacturer(const zrProductManufacturer& manufacturer)
{
    // Copied into the object that exists, so references to it stay good.
    if (!manufacturer_)
        manufacturer_ = std::make_unique<zrProductManufacturer>();
    if (manufacturer_.get() != &manufacturer)
        manufacturer_->Assign(&manufacturer);
    manufacturerUser_ = GetSessionManager().Username();
}

zrProductManufacturer2Array& TApplicationData::GetAllManufacturers()
{
    if (!allManufacturers_) {
        std::unique_ptr<zrProductManufacturer2Array> answer;
        {
            ProductCall call = productCall(GetRemoteContext());
            call->GetAllProductManufacturers2(call.sessionId(), answer);
        }
        allManufacturers_ = answer ? std::move(answer) : std::make_unique<zrProductManufacturer2Array>();
    }
    return *allManufacturers_;
}

zrSizeTypeArray& TApplicationData::GetSizeTypes()
{
    if (!sizeTypes_) {
        std::unique_ptr<zrSizeTypeArray> answer;
        {
            ProductCall call = productCall(GetRemoteContext());
            call->GetSizeTypes(call.sessionId(), answer);
        }
        sizeTypes_ = answer ? std::move(answer) : std::make_unique<zrSizeTypeArray>();
    }
    return *sizeTypes_;
}

// ---- Categories

void TApplicationData::RefreshCategories()
{
    GetCategories().Load();
}

void TApplicationData::GetCategoryName(int32_t categoryId, QString& name)
{
    findCategoryName(GetCategories(), categoryId, name);
}

// ---- Product list and vehicle list

void TApplicationData::LoadManufacturerProducts(int32_t categoryId)
{
    if (categoryId < 0) {
        products_.reset();
        return;
    }
    // Replaced only once the new list is there: a failed load keeps the old.
    products_ = FetchManufacturerProducts(categoryId);
}

std::unique_ptr<zrProduct13Array> TApplicationData::FetchManufacturerProducts(int32_t categoryId)
{
    std::unique_ptr<zrProduct13Array> answer;
    {
        int32_t manufacturerId = 0;
        // The manufacturer is fetched when needed, before the session id is taken.
        ProductCall call =
            productCall(GetRemoteContext(), [&] { manufacturerId = GetManufacturer().ManufacturerID(); });
        call->GetManufacturerProducts8(call.sessionId(), categoryId, manufacturerId, answer);
    }
    // No array is no products: the list was loaded.
    return answer ? std::move(answer) : std::make_unique<zrProduct13Array>();
}

void TApplicationData::SetProducts(std::unique_ptr<zrProduct13Array> products)
{
    products_ = std::move(products);
}

void TApplicationData::LoadProductVehicles(int32_t productId)
{
    productVehicles_.reset();
    std::unique_ptr<zrVehicleArray> answer;
    {
        ProductCall call = productCall(GetRemoteContext());
        call->GetProductVehicles(call.sessionId(), productId, answer);
    }
    productVehicles_ = answer ? std::move(answer) : std::make_unique<zrVehicleArray>();
}

// ---- Products

std::unique_ptr<zrProduct10> TApplicationData::GetProduct(int32_t productId)
{
    std::unique_ptr<zrProduct10> answer;
    {
        ProductCall call = productCall(GetRemoteContext());
        call->GetProduct2(call.sessionId(), productId, answer);
    }
    if (answer && answer->ProductID() == 0)
        answer.reset();
    return answer;
}

void TApplicationData::SaveProduct(zrProduct13& product, const remoting::BinaryStream* picture,
                                   const remoting::BinaryStream* instructions, const std::function<void()>& stored)
{
    session::WaitBracket wait(GetRemoteContext());
    StoreProductRecord(product, picture, instructions);
    if (stored)
        stored();
    SaveProductDetails(product.ProductID());
}

void TApplicationData::StoreProductRecord(zrProduct13& product, const remoting::BinaryStream* picture,
                                          const remoting::BinaryStream* instructions)
{
    session::WaitBracket wait(GetRemoteContext());
    ProductCall call = productCall(GetRemoteContext());
    if (product.ProductID() == -1) {
        int32_t newId = 0;
        call->AddProduct8(call.sessionId(), &product, picture, instructions, newId);
        // The details would otherwise be sent for a product that does not exist.
        if (newId <= 0)
            throw AppDataError("The server did not store the new product.");
        product.setProductID(newId);
    } else {
        call->SetProduct8(call.sessionId(), &product, picture, instructions);
    }
}

void TApplicationData::SaveProductDetails(int32_t productId)
{
    if (dataTables_)
        dataTables_->SaveProductDetails(productId);
}

std::unique_ptr<zrProduct5> TApplicationData::FindProductByPartNumber(const QString& partNumber)
{
    session::WaitBracket wait(GetRemoteContext());
    std::unique_ptr<zrProduct5Array> answer;
    {
        ProductCall call = productCall(GetRemoteContext());
        call->GetProductsByPartNumber2(call.sessionId(), toWire(partNumber), answer);
    }
    if (!answer || answer->Count() == 0)
        return nullptr;
    const int32_t manufacturerId = GetManufacturer().ManufacturerID();
    for (const zrProduct5* product : *answer) {
        if (product && product->ManufacturerID() == manufacturerId) {
            auto copy = std::make_unique<zrProduct5>();
            copy->Assign(product);
            return copy;
        }
    }
    return nullptr;
}

std::unique_ptr<zrProduct5Array> TApplicationData::GetManufacturerProductsByCategories(const zrIntegerArray& categoryIds)
{
    std::unique_ptr<zrProduct5Array> answer;
    {
        int32_t manufacturerId = 0;
        ProductCall call =
            productCall(GetRemoteContext(), [&] { manufacturerId = GetManufacturer().ManufacturerID(); });
        call->GetManufacturerProductsByCategories2(call.sessionId(), manufacturerId, &categoryIds, answer);
    }
    return answer ? std::move(answer) : std::make_unique<zrProduct5Array>();
}

void TApplicationData::DeleteProduct(int32_t productId)
{
    ProductCall call = productCall(GetRemoteContext());
    call->DeleteProduct(call.sessionId(), productId);
}

bool TApplicationData::DeleteProducts(const zrIntegerArray& productIds)
{
    ProductCall call = productCall(GetRemoteContext());
    return call->DeleteProducts(call.sessionId(), &productIds);
}

// ---- Documents

bool TApplicationData::DownloadDocument(zrDocumentType documentType, const QString& fileName, const QString& folder)
{
    if (!isPlainFileName(fileName))
        return false;
    std::unique_ptr<remoting::BinaryStream> document;
    bool found = false;
    {
        DocumentCall call(GetRemoteContext(), &CozrDocumentServices::Create);
        found = call->GetDocument(call.sessionId(), documentType, toWire(fileName), document);
    }
    // "Found" without the bytes would leave the caller opening a file that
    // was never written.
    if (!found || !document)
        return false;
    const QDir target(folder);
    if (!QDir().mkpath(target.absolutePath()))
        return false;
    // Written aside and renamed, so a failed write leaves no partial file;
    // unbuffered, since a write that fails only at the closing flush would
    // still be committed.
    QSaveFile file(target.filePath(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const auto& bytes = document->bytes();
    if (!bytes.empty() &&
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        return false;
    return file.commit();
}

// ---- Vehicle associations

void TApplicationData::GetVehicleProductGroups(int32_t vehicleId, int32_t productId, QStringList& list)
{
    std::unique_ptr<zrIntegerArray> groups;
    {
        ProductCall call = productCall(GetRemoteContext());
        call->GetVehicleProductGroups(call.sessionId(), vehicleId, productId, groups);
    }
    // No answer is no news: the list stays as it was. An empty answer empties it.
    if (!groups)
        return;
    list.clear();
    for (int i = 0; i < groups->Count(); ++i)
        list.append(QString::number(groups->GetItems(i)));
}

void TApplicationData::ClearVehicleProductGroups(const zrVehicleProductArray& vehicleProducts)
{
    ProductCall call = productCall(GetRemoteContext());
    call->ClearVehicleProductGroups2(call.sessionId(), &vehicleProducts);
}

void TApplicationData::RemoveVehicleProducts(const zrVehicleProductArray& vehicleProducts)
{
    ProductCall call = productCall(GetRemoteContext());
    call->RemoveVehicleProducts2(call.sessionId(), &vehicleProducts);
}

void TApplicationData::AddVehicleProductGroups(const zrVehicleProductGroup2Array& groups)
{
    ProductCall call = productCall(GetRemoteContext());
    call->AddVehicleProductGroups2(call.sessionId(), &groups);
}

void TApplicationData::AddVehicleProductsByProduct(int32_t productId, const zrProduct5Array& products)
{
    ProductCall call = productCall(GetRemoteContext());
    call->AddVehicleProductsByProduct2(call.sessionId(), productId, &products);
}

int TApplicationData::AddUpdateProductsByPart(const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& products)
{
    ProductCall call = productCall(GetRemoteContext());
    int32_t added = 0;
    call->AddUpdateProductsByPart5(call.sessionId(), &fields, products, added);
    return added;
}
