/*
 * Loads the vehicle tree one level at a time: makes, models, years, body types, trims. A Load asks
 * the vehicle service for its own level only, using the ids in the list's key_, and LoadFromArray
 * turns the answer into nodes. A node gets a key with its own field filled in, and its SetKey
 * passes that to the child list, whose Load depends on it. The session manager goes down the same
 * way, so both must be set on a node before its children are loaded.
 */
#include "trees/VehicleList.h"

#include "trees/LoadSupport.h"

#include "session/RemoteContext.h"
#include "util/StorableText.h"

#include "zrVehicles_Intf.h"

QString pvxNormalizedName(const QString& name)
{
    // Blanks and control characters are everything up to the space, as the
    // names come from an 8-bit wire.
    qsizetype first = 0, last = name.size();
    // In a name of blanks only, first reaches last here, the loop below does not run and the
    // result is empty. Otherwise only the ends are cut: for two spaces, "Golf gti" and a tab,
    // first stops at 2 and last at 10, giving "GOLF GTI".
    while (first < last && name[first].unicode() <= ' ')
        ++first;
    while (last > first && name[last - 1].unicode() <= ' ')
        --last;
    // Upper case of the text, not of its bytes: "Citroën" becomes "CITROËN";
    // "ß" and "µ" stay, so the server still finds the name.
    return StorableUpperCase(name.mid(first, last - first));
}

namespace {

// The proxy and the session id of one vehicle-service call, taken in the
// order every remote call takes them.
struct VehicleCall {
    explicit VehicleCall(session::RemoteContext& context)
    {
        remoting::Channel& channel = context.channel();
        remoting::Message& message = context.message();
        service = CozrVehicleServices::Create(message, channel);
        // Read after Create, the order TkvoCategoryList::Load keeps too for its re-login hook.
        sessionId = context.sessionId();
    }
    std::unique_ptr<IzrVehicleServices> service;
    std::string sessionId;
};

} // namespace

// ---- Trims ----

TpvxTrim::TpvxTrim() : steeringSides_(std::make_unique<TpvxSteeringSideList>()) {}
TpvxTrim::~TpvxTrim() = default;

void TpvxTrim::SetKey(const VehicleKey& key)
{
    key_ = key;
    key_.Trim = pvxNormalizedName(key.Trim);
    // The steering sides get key_, not the argument, so they receive the trim in normalised form.
    steeringSides_->SetKey(key_);
}

void TpvxTrim::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    steeringSides_->SetSessionManager(manager);
}

QString TpvxTrim::GetTrim() const
{
    return pvxNormalizedName(key_.Trim);
}

void TpvxTrim::SetTrim(const QString& trim)
{
    // Goes through SetKey on a copy so that the steering sides follow the new trim; setting
    // key_.Trim alone would leave them with the old one.
    VehicleKey key = key_;
    key.Trim = trim;
    SetKey(key);
}

TpvxTrim* TpvxTrimList::Add()
{
    TpvxTrim* node = TpvxNodeList::Add();
    node->SetSessionManager(sessionManager_);
    return node;
}

void TpvxTrimList::Load()
{
    // Checked before Clear, so a list with no manager raises and keeps its nodes.
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "trim list");
    session::WaitBracket wait(context);
    // The old nodes go before the call is made, so if it raises the list stays empty.
    // TkvoCategoryList::Load differs, clearing only once an answer is there.
    Clear();
    VehicleCall call(context);
    std::unique_ptr<zrStringArray> trims;
    call.service->GetVehicleTrims3(call.sessionId, key_.MakeId, key_.ModelId, key_.Year, key_.BodyTypeId, trims);
    LoadFromArray(trims.get());
}

void TpvxTrimList::LoadFromArray(const zrStringArray* Trims)
{
    if (!Trims)
        return;
    // Appends to what is there and does not clear: 3 nodes present and 4 trims coming reserve room
    // for 7.
    items_.reserve(items_.size() + size_t(Trims->Count()));
    // One working copy serves the whole loop. Only Trim changes per round, so the ids of the
    // levels above are the same in each node.
    VehicleKey key = key_;
    for (int i = 0; i < Trims->Count(); ++i) {
        TpvxTrim* node = Add();
        node->SetSessionManager(sessionManager_);
        key.Trim = fromWire(Trims->GetItems(i));
        node->SetKey(key);
    }
    items_.shrink_to_fit();
}

// ---- Body types ----

TpvxBodyType::TpvxBodyType() : trims_(std::make_unique<TpvxTrimList>()) {}
TpvxBodyType::~TpvxBodyType() = default;

QString TpvxBodyType::GetBodyType() const
{
    return pvxNormalizedName(bodyType_);
}

void TpvxBodyType::SetBodyType(const QString& bodyType)
{
    bodyType_ = pvxNormalizedName(bodyType);
}

void TpvxBodyType::SetKey(const VehicleKey& key)
{
    key_ = key;
    // Without this the trim list would ask with its former ids, as its Load takes them from its
    // own key_.
    trims_->SetKey(key);
}

void TpvxBodyType::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    trims_->SetSessionManager(manager);
}

void TpvxBodyTypeList::Load()
{
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "body type list");
    session::WaitBracket wait(context);
    Clear();
    VehicleCall call(context);
    std::unique_ptr<zrVehicleBodyTypeArray> bodyTypes;
    call.service->GetVehicleBodyTypes2(call.sessionId, key_.MakeId, key_.ModelId, key_.Year, bodyTypes);
    LoadFromArray(bodyTypes.get());
}

void TpvxBodyTypeList::LoadFromArray(const zrVehicleBodyTypeArray* BodyTypes)
{
    if (!BodyTypes)
        return;
    items_.reserve(items_.size() + size_t(BodyTypes->Count()));
    VehicleKey key = key_;
    for (const zrVehicleBodyType* element : *BodyTypes) {
        if (!element)
            continue; // a nil slot names no body type
        TpvxBodyType* node = Add();
        node->SetSessionManager(sessionManager_);
        // From a list key of make 3, model 12, year 2008, a body type 5 yields 3, 12, 2008, 5; its
        // trims are asked for with those four numbers.
        key.BodyTypeId = element->BodyTypeID();
        node->SetKey(key);
        node->SetBodyType(fromWire(element->BodyType()));
    }
    // Count included the nil slots, so with 6 slots, 2 of them nil, room for 2 nodes is surplus
    // and is offered back.
    items_.shrink_to_fit();
}

// ---- Years ----

TpvxYear::TpvxYear() : bodyTypes_(std::make_unique<TpvxBodyTypeList>()) {}
TpvxYear::~TpvxYear() = default;

void TpvxYear::SetKey(const VehicleKey& key)
{
    key_ = key;
    bodyTypes_->SetKey(key);
}

void TpvxYear::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    bodyTypes_->SetSessionManager(manager);
}

void TpvxYearList::Load()
{
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "year list");
    session::WaitBracket wait(context);
    Clear();
    VehicleCall call(context);
    std::unique_ptr<zrIntegerArray> years;
    call.service->GetVehicleYears2(call.sessionId, key_.MakeId, key_.ModelId, years);
    LoadFromArray(years.get());
}

void TpvxYearList::LoadFromArray(const zrIntegerArray* Years)
{
    if (!Years)
        return;
    items_.reserve(items_.size() + size_t(Years->Count()));
    VehicleKey key = key_;
    for (int i = 0; i < Years->Count(); ++i) {
        TpvxYear* node = Add();
        node->SetSessionManager(sessionManager_);
        // The year is the node's value and its key field in one; there is no separate name to set,
        // unlike models and body types.
        key.Year = Years->GetItems(i);
        node->SetKey(key);
    }
    items_.shrink_to_fit();
}

// ---- Models ----

TpvxModel::TpvxModel() : years_(std::make_unique<TpvxYearList>()) {}
TpvxModel::~TpvxModel() = default;

void TpvxModel::SetKey(const VehicleKey& key)
{
    key_ = key;
    years_->SetKey(key);
}

QString TpvxModel::GetModel() const
{
    return pvxNormalizedName(model_);
}

void TpvxModel::SetModel(const QString& model)
{
    model_ = pvxNormalizedName(model);
}

void TpvxModel::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    years_->SetSessionManager(manager);
}

void TpvxModelList::Load()
{
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "model list");
    session::WaitBracket wait(context);
    Clear();
    VehicleCall call(context);
    std::unique_ptr<zrVehicleModelArray> models;
    call.service->GetVehicleModels2(call.sessionId, key_.MakeId, models);
    LoadFromArray(models.get());
}

void TpvxModelList::LoadFromArray(const zrVehicleModelArray* Models)
{
    if (!Models)
        return;
    items_.reserve(items_.size() + size_t(Models->Count()));
    VehicleKey key = key_;
    for (const zrVehicleModel* element : *Models) {
        if (!element)
            continue; // a nil slot names no model
        TpvxModel* node = Add();
        node->SetSessionManager(sessionManager_);
        key.ModelId = element->ModelID();
        node->SetKey(key);
        node->SetModel(fromWire(element->Model()));
        // Taken from the answer, not from the child list, which has not been loaded at this point.
        node->SetHasVehicles(element->HasVehicles());
    }
    items_.shrink_to_fit();
}

// ---- Makes ----

TpvxMake::TpvxMake() : models_(std::make_unique<TpvxModelList>()) {}
TpvxMake::~TpvxMake() = default;

QString TpvxMake::GetMake() const
{
    return pvxNormalizedName(make_);
}

void TpvxMake::SetMake(const QString& make)
{
    make_ = pvxNormalizedName(make);
}

void TpvxMake::SetKey(const VehicleKey& key)
{
    key_ = key;
    models_->SetKey(key);
}

void TpvxMake::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    models_->SetSessionManager(manager);
}

void TpvxMakeList::Load()
{
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "make list");
    session::WaitBracket wait(context);
    Clear();
    VehicleCall call(context);
    std::unique_ptr<zrVehicleMakeArray> makes;
    call.service->GetVehicleMakes2(call.sessionId, makes);
    LoadFromArray(makes.get());
}

void TpvxMakeList::LoadFromArray(const zrVehicleMakeArray* Makes)
{
    if (!Makes)
        return;
    items_.reserve(items_.size() + size_t(Makes->Count()));
    for (const zrVehicleMake* element : *Makes) {
        if (!element)
            continue; // a nil slot names no make
        TpvxMake* node = Add();
        node->SetSessionManager(sessionManager_);
        // Started afresh for each make, since no level stands above it: ModelId, Year and
        // BodyTypeId stay 0 and Trim empty until lower levels fill their own copies.
        VehicleKey key;
        key.MakeId = element->MakeID();
        node->SetKey(key);
        node->SetMake(fromWire(element->Make()));
        node->SetHasVehicles(element->HasVehicles());
    }
    items_.shrink_to_fit();
}

// ---- Root ----

TpvxVehicleList::TpvxVehicleList() : makes_(std::make_unique<TpvxMakeList>()) {}

TpvxVehicleList::TpvxVehicleList(session::RemoteContext& sessionManager) : TpvxVehicleList()
{
    // The delegated constructor has already made makes_, which SetSessionManager dereferences.
    SetSessionManager(&sessionManager);
}

TpvxVehicleList::~TpvxVehicleList() = default;

void TpvxVehicleList::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    // TpvxMakeList::LoadFromArray hands it on to each make it adds. A null manager is accepted
    // here, and a later Load of the makes then raises std::logic_error.
    makes_->SetSessionManager(manager);
}
