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
        sessionId = context.sessionId();
    }
    std::unique_ptr<IzrVehicleServices> service;
    std::string sessionId;
};

} // namespace

// ---- Trims ----

TpvxTrim::TpvxTrim() : steeringSides_(std::make_unique<TpvxSteeringSideList>()) {}
TpvxTrim::~TpvxTrim() = default;

void TpvxTrim::SetBodyTypeId(int32_t id)
{
    bodyTypeId_ = id;
    steeringSides_->SetBodyTypeId(id);
}

void TpvxTrim::SetMakeId(int32_t id)
{
    makeId_ = id;
    steeringSides_->SetMakeId(id);
}

void TpvxTrim::SetModelId(int32_t id)
{
    modelId_ = id;
    steeringSides_->SetModelId(id);
}

void TpvxTrim::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    steeringSides_->SetSessionManager(manager);
}

QString TpvxTrim::GetTrim() const
{
    return pvxNormalizedName(trim_);
}

void TpvxTrim::SetTrim(const QString& trim)
{
    trim_ = pvxNormalizedName(trim);
    steeringSides_->SetTrim(trim_);
}

void TpvxTrim::SetYear(int32_t year)
{
    year_ = year;
    steeringSides_->SetYear(year);
}

TpvxTrim* TpvxTrimList::Add()
{
    TpvxTrim* node = TpvxNodeList::Add();
    node->SetSessionManager(sessionManager_);
    return node;
}

void TpvxTrimList::Load()
{
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "trim list");
    session::WaitBracket wait(context);
    Clear();
    VehicleCall call(context);
    std::unique_ptr<zrStringArray> trims;
    call.service->GetVehicleTrims3(call.sessionId, makeId_, modelId_, year_, bodyTypeId_, trims);
    LoadFromArray(trims.get());
}

void TpvxTrimList::LoadFromArray(const zrStringArray* Trims)
{
    if (!Trims)
        return;
    items_.reserve(items_.size() + size_t(Trims->Count()));
    for (int i = 0; i < Trims->Count(); ++i) {
        TpvxTrim* node = Add();
        node->SetSessionManager(sessionManager_);
        node->SetMakeId(makeId_);
        node->SetModelId(modelId_);
        node->SetYear(year_);
        node->SetBodyTypeId(bodyTypeId_);
        node->SetTrim(fromWire(Trims->GetItems(i)));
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

void TpvxBodyType::SetBodyTypeId(int32_t id)
{
    bodyTypeId_ = id;
    trims_->SetBodyTypeId(id);
}

void TpvxBodyType::SetMakeId(int32_t id)
{
    makeId_ = id;
    trims_->SetMakeId(id);
}

void TpvxBodyType::SetModelId(int32_t id)
{
    modelId_ = id;
    trims_->SetModelId(id);
}

void TpvxBodyType::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    trims_->SetSessionManager(manager);
}

void TpvxBodyType::SetYear(int32_t year)
{
    year_ = year;
    trims_->SetYear(year);
}

void TpvxBodyTypeList::Load()
{
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "body type list");
    session::WaitBracket wait(context);
    Clear();
    VehicleCall call(context);
    std::unique_ptr<zrVehicleBodyTypeArray> bodyTypes;
    call.service->GetVehicleBodyTypes2(call.sessionId, makeId_, modelId_, year_, bodyTypes);
    LoadFromArray(bodyTypes.get());
}

void TpvxBodyTypeList::LoadFromArray(const zrVehicleBodyTypeArray* BodyTypes)
{
    if (!BodyTypes)
        return;
    items_.reserve(items_.size() + size_t(BodyTypes->Count()));
    for (const zrVehicleBodyType* element : *BodyTypes) {
        if (!element)
            continue; // a nil slot names no body type
        TpvxBodyType* node = Add();
        node->SetSessionManager(sessionManager_);
        node->SetMakeId(makeId_);
        node->SetModelId(modelId_);
        node->SetYear(year_);
        node->SetBodyTypeId(element->BodyTypeID());
        node->SetBodyType(fromWire(element->BodyType()));
    }
    items_.shrink_to_fit();
}

// ---- Years ----

TpvxYear::TpvxYear() : bodyTypes_(std::make_unique<TpvxBodyTypeList>()) {}
TpvxYear::~TpvxYear() = default;

void TpvxYear::SetMakeId(int32_t id)
{
    makeId_ = id;
    bodyTypes_->SetMakeId(id);
}

void TpvxYear::SetModelId(int32_t id)
{
    modelId_ = id;
    bodyTypes_->SetModelId(id);
}

void TpvxYear::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    bodyTypes_->SetSessionManager(manager);
}

void TpvxYear::SetYear(int32_t year)
{
    year_ = year;
    bodyTypes_->SetYear(year);
}

void TpvxYearList::Load()
{
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "year list");
    session::WaitBracket wait(context);
    Clear();
    VehicleCall call(context);
    std::unique_ptr<zrIntegerArray> years;
    call.service->GetVehicleYears2(call.sessionId, makeId_, modelId_, years);
    LoadFromArray(years.get());
}

void TpvxYearList::LoadFromArray(const zrIntegerArray* Years)
{
    if (!Years)
        return;
    items_.reserve(items_.size() + size_t(Years->Count()));
    for (int i = 0; i < Years->Count(); ++i) {
        TpvxYear* node = Add();
        node->SetSessionManager(sessionManager_);
        node->SetMakeId(makeId_);
        node->SetModelId(modelId_);
        node->SetYear(Years->GetItems(i));
    }
    items_.shrink_to_fit();
}

// ---- Models ----

TpvxModel::TpvxModel() : years_(std::make_unique<TpvxYearList>()) {}
TpvxModel::~TpvxModel() = default;

void TpvxModel::SetMakeId(int32_t id)
{
    makeId_ = id;
    years_->SetMakeId(id);
}

QString TpvxModel::GetModel() const
{
    return pvxNormalizedName(model_);
}

void TpvxModel::SetModel(const QString& model)
{
    model_ = pvxNormalizedName(model);
}

void TpvxModel::SetModelId(int32_t id)
{
    modelId_ = id;
    years_->SetModelId(id);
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
    call.service->GetVehicleModels2(call.sessionId, makeId_, models);
    LoadFromArray(models.get());
}

void TpvxModelList::LoadFromArray(const zrVehicleModelArray* Models)
{
    if (!Models)
        return;
    items_.reserve(items_.size() + size_t(Models->Count()));
    for (const zrVehicleModel* element : *Models) {
        if (!element)
            continue; // a nil slot names no model
        TpvxModel* node = Add();
        node->SetSessionManager(sessionManager_);
        node->SetMakeId(makeId_);
        node->SetModelId(element->ModelID());
        node->SetModel(fromWire(element->Model()));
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

void TpvxMake::SetMakeId(int32_t id)
{
    makeId_ = id;
    models_->SetMakeId(id);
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
        node->SetMakeId(element->MakeID());
        node->SetMake(fromWire(element->Make()));
        node->SetHasVehicles(element->HasVehicles());
    }
    items_.shrink_to_fit();
}

// ---- Root ----

TpvxVehicleList::TpvxVehicleList() : makes_(std::make_unique<TpvxMakeList>()) {}

TpvxVehicleList::TpvxVehicleList(session::RemoteContext& sessionManager) : TpvxVehicleList()
{
    SetSessionManager(&sessionManager);
}

TpvxVehicleList::~TpvxVehicleList() = default;

void TpvxVehicleList::SetSessionManager(session::RemoteContext* manager)
{
    sessionManager_ = manager;
    makes_->SetSessionManager(manager);
}
