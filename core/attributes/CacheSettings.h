#pragma once

#include <memory>
#include <string>

namespace attributes {

// The typed settings the attribute cache keeps between runs: the settings
// store of the application answers them (a read yields the default when
// the setting is absent).
class CacheSettings {
public:
    virtual ~CacheSettings() = default;

    virtual double ReadFloat(const std::string& name, double defaultValue) = 0;
    virtual void WriteFloat(const std::string& name, double value) = 0;
    virtual std::string ReadString(const std::string& name, const std::string& defaultValue) = 0;
    virtual void WriteString(const std::string& name, const std::string& value) = 0;

    // While the answer lives, writes may wait to be stored together; none
    // (the default) stores each at once.
    class WriteBatch {
    public:
        virtual ~WriteBatch() = default;
    };
    virtual std::unique_ptr<WriteBatch> BatchWrites() { return nullptr; }
};

} // namespace attributes
