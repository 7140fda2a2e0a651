/*
 * Adapts the program's settings store to the interface the attribute cache uses: reads and writes
 * go straight to the store, with names and texts converted between UTF-8 std::string and QString.
 * No value is kept here.
 */
#pragma once

#include "CacheSettings.h"

#include "settings/Settings.h"

#include <QString>

namespace attributes {

// The attribute cache's settings in the program's settings store. Header
// only: whoever uses it links the settings library.
class TqlbCacheSettings : public CacheSettings {
public:
    explicit TqlbCacheSettings(TqlbSettings& settings) : settings_(settings) {}

    double ReadFloat(const std::string& name, double defaultValue) override
    {
        return settings_.ReadFloat(QString::fromStdString(name), defaultValue);
    }
    void WriteFloat(const std::string& name, double value) override
    {
        settings_.WriteFloat(QString::fromStdString(name), value);
    }
    std::string ReadString(const std::string& name, const std::string& defaultValue) override
    {
        return settings_.ReadString(QString::fromStdString(name), QString::fromStdString(defaultValue)).toStdString();
    }
    void WriteString(const std::string& name, const std::string& value) override
    {
        settings_.WriteString(QString::fromStdString(name), QString::fromStdString(value));
    }
    std::unique_ptr<WriteBatch> BatchWrites() override
    {
        // Ties the store's own batch to the lifetime of the returned object: destroying that
        // object through WriteBatch's virtual destructor ends the batch, so the caller must hold
        // it across the writes.
        struct Batch : WriteBatch {
            explicit Batch(TqlbSettings& settings) : batch(settings) {}
            TqlbSettings::Batch batch;
        };
        return std::make_unique<Batch>(settings_);
    }

private:
    // Not owned; the store must outlive this adapter.
    TqlbSettings& settings_;
};

} // namespace attributes
