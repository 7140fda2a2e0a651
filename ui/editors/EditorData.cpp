/*
 * Passes the product editors' requests for data on to the application data module, one call for
 * one call. EditorDataOrDefault picks the source: the caller's own object when given, else a
 * shared adapter over the running program's module.
 */
#include "EditorData.h"

#include "appdata/ApplicationData.h"
#include "settings/Settings.h"

#include <stdexcept>

const zrSizeTypeArray& TApplicationEditorData::GetSizeTypes()
{
    return data_.GetSizeTypes();
}

void TApplicationEditorData::LoadAttributeStructure()
{
    data_.LoadAttributeStructure();
}

attributes::TzrAttributeStructure& TApplicationEditorData::GetAttributeStructure()
{
    return data_.GetAttributeStructure();
}

QString TApplicationEditorData::GetAttributePath(int32_t attributeId)
{
    // The structure's texts are UTF-8 already.
    return QString::fromStdString(data_.GetAttributePath(attributeId));
}

int32_t TApplicationEditorData::ReadInteger(const QString& name, int32_t defaultValue)
{
    return data_.GetSettings().ReadInteger(name, defaultValue);
}

void TApplicationEditorData::WriteInteger(const QString& name, int32_t value)
{
    data_.GetSettings().WriteInteger(name, value);
}

session::RemoteContext& TApplicationEditorData::GetRemoteContext()
{
    return data_.GetRemoteContext();
}

// The caller does not own the result. When a later call finds another module, the old adapter is
// destroyed, so a reference kept from before that call must no longer be used.
TEditorData& EditorDataOrDefault(TEditorData* data)
{
    if (data)
        return *data;
    TApplicationData* application = ApplicationData();
    if (!application)
        throw std::logic_error("The product editors need the application data module.");
    // One adapter per module: a new module (tests make several) gets its own.
    static std::unique_ptr<TApplicationEditorData> adapter;
    static TApplicationData* adapted = nullptr;
    if (!adapter || adapted != application) {
        adapter = std::make_unique<TApplicationEditorData>(*application);
        adapted = application;
    }
    return *adapter;
}
