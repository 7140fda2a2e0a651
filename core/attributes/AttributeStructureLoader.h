#pragma once

#include "AttributeStructure.h"
#include "CacheSettings.h"
#include "XmlNode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace session {
class RemoteContext;
}

namespace attributes {

// Raised when the server answers the structure request with nothing.
class AttributeStructureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads the attribute structure at most once per run: from the cache file
// in the data folder when it is current, else from the server, after which
// the cache file is rewritten. The file is current when the structure date
// announced at login is not later than the one stored with the file and
// the file's CRC-32 equals the one stored with it. A cache file that cannot
// be read for any reason (damaged, hostile, too large, too deep) is passed
// over and the structure fetched, leaving the structure as it was.
class AttributeStructureLoader {
public:
    static constexpr const char* AttributeCacheName = "AttributeCache";
    static constexpr const char* CacheDateSetting = "AttributeCacheDate"; // Float, a date-time
    static constexpr const char* CrcSettingSuffix = "Crc";                // String, 8 hex digits
    static constexpr const char* StructureFolder = "Structure";
    static constexpr const char* RootCategoryName = "Vehicle Information";

    // `structureDate` answers the attribute structure date of the current
    // login (days since 1899-12-30; 0 when unknown). `dataFolder` is the
    // user's data folder; the cache goes to its "Structure" folder.
    AttributeStructureLoader(session::RemoteContext& context, CacheSettings& settings, std::string dataFolder,
                             std::function<double()> structureDate);
    ~AttributeStructureLoader();
    AttributeStructureLoader(const AttributeStructureLoader&) = delete;
    AttributeStructureLoader& operator=(const AttributeStructureLoader&) = delete;

    // Created on first call with its one root category; the same object
    // for the whole run.
    TzrAttributeStructure& GetAttributeStructure();
    // Remote faults pass to the caller, as does AttributeStructureError for
    // an empty reply; the structure then counts as not loaded and the next
    // call tries again. A cache file that cannot be written does not undo
    // the fetch: the structure is loaded, and the failure is told once.
    void LoadAttributeStructure();
    bool Loaded() const { return loaded_; }
    // Told once per run, with the reason, when the cache cannot be written;
    // without a handler the failure is only logged.
    void SetCacheFailureHandler(std::function<void(const std::string& reason)> handler)
    {
        onCacheFailure_ = std::move(handler);
    }

    // True when the structure was read from a current cache file.
    bool LoadAttributeCache();
    bool LoadStructureCache(TzrAttributeStructure& structure, const std::string& name);
    // Raises what writing the file or reading it back raises.
    void SaveStructureCache(const TzrAttributeStructure& structure, const std::string& name);
    void SaveAttributeCache();

    // The names of the group and its outer groups, outermost first, each
    // followed by "\", then `path`. Does not load the structure.
    std::string GetGroupPath(int32_t groupId, const std::string& path);
    // The group path of the attribute followed by its caption; empty for
    // an unknown id. Loads the structure first.
    std::string GetAttributePath(int32_t attributeId);

    std::string CacheFileName(const std::string& name) const;
    // What a cache file may hold at most before it is passed over.
    void SetCacheLimits(const XmlLimits& limits) { limits_ = limits; }

    // Gives a new structure its root category.
    static void AddRootCategory(TzrAttributeStructure& structure);

private:
    double StructureDate() const;

    session::RemoteContext& context_;
    CacheSettings& settings_;
    std::string dataFolder_;
    std::function<double()> structureDate_;
    std::unique_ptr<TzrAttributeStructure> structure_;
    bool loaded_ = false;
    XmlLimits limits_;
    std::function<void(const std::string&)> onCacheFailure_;
    bool cacheFailureTold_ = false;
};

} // namespace attributes
