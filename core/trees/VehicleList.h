#pragma once

#include "trees/VehicleKey.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class zrVehicleMakeArray;
class zrVehicleModelArray;
class zrIntegerArray;
class zrVehicleBodyTypeArray;
class zrStringArray;

namespace session {
class RemoteContext;
}

// The client-side tree of vehicle choices: make, model, model year, body type
// and trim level. Each level is fetched when first needed and then kept:
// callers test a child list's Count and Load it when it is 0.
//
// A list's VehicleKey is the key of the level it loads; a node's key setter
// passes its key on to its child list, which so always carries its parents'
// full key. The session manager goes down the same way.
// Names are kept trimmed and with ASCII letters upper-cased.

// What every level's list has: its nodes, owned, in the server's order.
template <class TNode>
class TpvxNodeList {
public:
    TpvxNodeList() = default;
    virtual ~TpvxNodeList() = default;
    TpvxNodeList(const TpvxNodeList&) = delete;
    TpvxNodeList& operator=(const TpvxNodeList&) = delete;

    int Count() const { return int(items_.size()); }
    // Raises std::out_of_range for an index outside 0..Count-1.
    TNode* GetItem(int Index) const
    {
        if (Index < 0 || Index >= Count())
            throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
        return items_[size_t(Index)].get();
    }
    // Frees every node and its subtree.
    void Clear() { items_.clear(); }
    // Appends a new node and returns it.
    TNode* Add()
    {
        items_.push_back(CreateItem());
        return items_.back().get();
    }

    session::RemoteContext* SessionManager() const { return sessionManager_; }
    void SetSessionManager(session::RemoteContext* manager) { sessionManager_ = manager; }

protected:
    // Makes the node that Add appends.
    virtual std::unique_ptr<TNode> CreateItem() { return std::make_unique<TNode>(); }

    std::vector<std::unique_ptr<TNode>> items_;
    session::RemoteContext* sessionManager_ = nullptr;
};

class TpvxMake;
class TpvxModel;
class TpvxYear;
class TpvxBodyType;
class TpvxTrim;

// Steering sides of one trim: keyed like the other levels, but nothing
// loads it, so it stays empty.
class TpvxSteeringSideList {
public:
    TpvxSteeringSideList() = default;
    virtual ~TpvxSteeringSideList() = default;
    TpvxSteeringSideList(const TpvxSteeringSideList&) = delete;
    TpvxSteeringSideList& operator=(const TpvxSteeringSideList&) = delete;

    int Count() const { return 0; }

    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key) { key_ = key; }
    int32_t BodyTypeId() const { return key_.BodyTypeId; }
    int32_t MakeId() const { return key_.MakeId; }
    int32_t ModelId() const { return key_.ModelId; }
    session::RemoteContext* SessionManager() const { return sessionManager_; }
    void SetSessionManager(session::RemoteContext* manager) { sessionManager_ = manager; }
    const QString& Trim() const { return key_.Trim; }
    int32_t Year() const { return key_.Year; }

private:
    VehicleKey key_;
    session::RemoteContext* sessionManager_ = nullptr;
};

class TpvxTrim {
public:
    TpvxTrim();
    virtual ~TpvxTrim();
    TpvxTrim(const TpvxTrim&) = delete;
    TpvxTrim& operator=(const TpvxTrim&) = delete;

    const VehicleKey& Key() const { return key_; }
    // The trim is normalised like SetTrim's.
    void SetKey(const VehicleKey& key);
    int32_t BodyTypeId() const { return key_.BodyTypeId; }
    int32_t MakeId() const { return key_.MakeId; }
    int32_t ModelId() const { return key_.ModelId; }
    session::RemoteContext* SessionManager() const { return sessionManager_; }
    void SetSessionManager(session::RemoteContext* manager);
    TpvxSteeringSideList& SteeringSides() { return *steeringSides_; }
    const TpvxSteeringSideList& SteeringSides() const { return *steeringSides_; }
    QString GetTrim() const;
    void SetTrim(const QString& trim);
    int32_t Year() const { return key_.Year; }

private:
    VehicleKey key_;
    session::RemoteContext* sessionManager_ = nullptr;
    std::unique_ptr<TpvxSteeringSideList> steeringSides_;
};

class TpvxTrimList : public TpvxNodeList<TpvxTrim> {
public:
    // GetVehicleTrims3 for this list's make, model, year and body type.
    void Load();
    void LoadFromArray(const zrStringArray* Trims);
    // Also gives the node this list's session manager.
    TpvxTrim* Add();

    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key) { key_ = key; }
    int32_t BodyTypeId() const { return key_.BodyTypeId; }
    int32_t MakeId() const { return key_.MakeId; }
    int32_t ModelId() const { return key_.ModelId; }
    int32_t Year() const { return key_.Year; }

private:
    VehicleKey key_;
};

class TpvxBodyType {
public:
    TpvxBodyType();
    virtual ~TpvxBodyType();
    TpvxBodyType(const TpvxBodyType&) = delete;
    TpvxBodyType& operator=(const TpvxBodyType&) = delete;

    QString GetBodyType() const;
    void SetBodyType(const QString& bodyType);
    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key);
    int32_t BodyTypeId() const { return key_.BodyTypeId; }
    int32_t MakeId() const { return key_.MakeId; }
    int32_t ModelId() const { return key_.ModelId; }
    session::RemoteContext* SessionManager() const { return sessionManager_; }
    void SetSessionManager(session::RemoteContext* manager);
    TpvxTrimList& Trims() { return *trims_; }
    const TpvxTrimList& Trims() const { return *trims_; }
    int32_t Year() const { return key_.Year; }

private:
    QString bodyType_;
    VehicleKey key_;
    session::RemoteContext* sessionManager_ = nullptr;
    std::unique_ptr<TpvxTrimList> trims_;
};

class TpvxBodyTypeList : public TpvxNodeList<TpvxBodyType> {
public:
    // GetVehicleBodyTypes2 for this list's make, model and year.
    void Load();
    void LoadFromArray(const zrVehicleBodyTypeArray* BodyTypes);

    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key) { key_ = key; }
    int32_t MakeId() const { return key_.MakeId; }
    int32_t ModelId() const { return key_.ModelId; }
    int32_t Year() const { return key_.Year; }

private:
    VehicleKey key_;
};

class TpvxYear {
public:
    TpvxYear();
    virtual ~TpvxYear();
    TpvxYear(const TpvxYear&) = delete;
    TpvxYear& operator=(const TpvxYear&) = delete;

    TpvxBodyTypeList& BodyTypes() { return *bodyTypes_; }
    const TpvxBodyTypeList& BodyTypes() const { return *bodyTypes_; }
    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key);
    int32_t MakeId() const { return key_.MakeId; }
    int32_t ModelId() const { return key_.ModelId; }
    session::RemoteContext* SessionManager() const { return sessionManager_; }
    void SetSessionManager(session::RemoteContext* manager);
    int32_t Year() const { return key_.Year; }

private:
    std::unique_ptr<TpvxBodyTypeList> bodyTypes_;
    VehicleKey key_;
    session::RemoteContext* sessionManager_ = nullptr;
};

class TpvxYearList : public TpvxNodeList<TpvxYear> {
public:
    // GetVehicleYears2 for this list's make and model.
    void Load();
    void LoadFromArray(const zrIntegerArray* Years);

    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key) { key_ = key; }
    int32_t MakeId() const { return key_.MakeId; }
    int32_t ModelId() const { return key_.ModelId; }

private:
    VehicleKey key_;
};

class TpvxModel {
public:
    TpvxModel();
    virtual ~TpvxModel();
    TpvxModel(const TpvxModel&) = delete;
    TpvxModel& operator=(const TpvxModel&) = delete;

    bool HasVehicles() const { return hasVehicles_; }
    void SetHasVehicles(bool value) { hasVehicles_ = value; }
    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key);
    int32_t MakeId() const { return key_.MakeId; }
    QString GetModel() const;
    void SetModel(const QString& model);
    int32_t ModelId() const { return key_.ModelId; }
    session::RemoteContext* SessionManager() const { return sessionManager_; }
    void SetSessionManager(session::RemoteContext* manager);
    TpvxYearList& Years() { return *years_; }
    const TpvxYearList& Years() const { return *years_; }

private:
    bool hasVehicles_ = false;
    VehicleKey key_;
    QString model_;
    session::RemoteContext* sessionManager_ = nullptr;
    std::unique_ptr<TpvxYearList> years_;
};

class TpvxModelList : public TpvxNodeList<TpvxModel> {
public:
    // GetVehicleModels2 for this list's make.
    void Load();
    void LoadFromArray(const zrVehicleModelArray* Models);

    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key) { key_ = key; }
    int32_t MakeId() const { return key_.MakeId; }

private:
    VehicleKey key_;
};

class TpvxMake {
public:
    TpvxMake();
    virtual ~TpvxMake();
    TpvxMake(const TpvxMake&) = delete;
    TpvxMake& operator=(const TpvxMake&) = delete;

    bool HasVehicles() const { return hasVehicles_; }
    void SetHasVehicles(bool value) { hasVehicles_ = value; }
    QString GetMake() const;
    void SetMake(const QString& make);
    const VehicleKey& Key() const { return key_; }
    void SetKey(const VehicleKey& key);
    int32_t MakeId() const { return key_.MakeId; }
    TpvxModelList& Models() { return *models_; }
    const TpvxModelList& Models() const { return *models_; }
    session::RemoteContext* SessionManager() const { return sessionManager_; }
    void SetSessionManager(session::RemoteContext* manager);

private:
    bool hasVehicles_ = false;
    QString make_;
    VehicleKey key_;
    std::unique_ptr<TpvxModelList> models_;
    session::RemoteContext* sessionManager_ = nullptr;
};

class TpvxMakeList : public TpvxNodeList<TpvxMake> {
public:
    // GetVehicleMakes2: every make.
    void Load();
    void LoadFromArray(const zrVehicleMakeArray* Makes);
};

// The root: the make list, created with the tree.
class TpvxVehicleList {
public:
    TpvxVehicleList();
    explicit TpvxVehicleList(session::RemoteContext& sessionManager);
    virtual ~TpvxVehicleList();
    TpvxVehicleList(const TpvxVehicleList&) = delete;
    TpvxVehicleList& operator=(const TpvxVehicleList&) = delete;

    TpvxMakeList& Makes() { return *makes_; }
    const TpvxMakeList& Makes() const { return *makes_; }
    session::RemoteContext* SessionManager() const { return sessionManager_; }
    // Sets the root's and the make list's.
    void SetSessionManager(session::RemoteContext* manager);

private:
    std::unique_ptr<TpvxMakeList> makes_;
    session::RemoteContext* sessionManager_ = nullptr;
};

// Trimmed of blanks and control characters at both ends and upper-cased
// (every letter, accented ones too).
QString pvxNormalizedName(const QString& name);
