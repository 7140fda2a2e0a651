#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class TApplicationData;
class zrSizeTypeArray;

namespace attributes {
class TzrAttributeStructure;
}

namespace session {
class RemoteContext;
}

// What the product editors take from the application: the size types, the
// attribute structure, one integer setting and the remote-call context.
// The running program's comes from the application data module; a test
// gives its own.
class TEditorData {
public:
    virtual ~TEditorData() = default;

    // The cached size types (fetched on first use).
    virtual const zrSizeTypeArray& GetSizeTypes() = 0;
    // Loads the attribute structure once per run.
    virtual void LoadAttributeStructure() = 0;
    virtual attributes::TzrAttributeStructure& GetAttributeStructure() = 0;
    // The attribute's group path and caption; empty for an unknown id.
    virtual QString GetAttributePath(int32_t attributeId) = 0;
    virtual int32_t ReadInteger(const QString& name, int32_t defaultValue) = 0;
    virtual void WriteInteger(const QString& name, int32_t value) = 0;
    virtual session::RemoteContext& GetRemoteContext() = 0;
};

// The editors' data over an application data module.
class TApplicationEditorData : public TEditorData {
public:
    explicit TApplicationEditorData(TApplicationData& data) : data_(data) {}

    const zrSizeTypeArray& GetSizeTypes() override;
    void LoadAttributeStructure() override;
    attributes::TzrAttributeStructure& GetAttributeStructure() override;
    QString GetAttributePath(int32_t attributeId) override;
    int32_t ReadInteger(const QString& name, int32_t defaultValue) override;
    void WriteInteger(const QString& name, int32_t value) override;
    session::RemoteContext& GetRemoteContext() override;

private:
    TApplicationData& data_;
};

// The given data, else the running program's module. Raises
// std::logic_error when neither exists.
TEditorData& EditorDataOrDefault(TEditorData* data);
