#include "AttributeStructureLoader.h"

#include "session/RemoteContext.h"
#include "util/FileCrc32.h"

#include "zrVehicles_Intf.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

namespace attributes {

namespace {

std::string crcText(uint32_t crc)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", unsigned(crc));
    return buffer;
}

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Reads at most `maxBytes` of a regular file: a device, pipe or oversized
// file in the cache's place must not hang the program or exhaust memory.
QByteArray readBounded(const std::filesystem::path& file, size_t maxBytes)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw std::runtime_error("not a regular file");
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(in.errorString().toStdString());
    const qint64 size = in.size();
    if (size < 0 || quint64(size) > maxBytes)
        throw std::runtime_error("larger than " + std::to_string(maxBytes) + " bytes");
    QByteArray bytes = in.read(size + 1);
    if (size_t(bytes.size()) > maxBytes)
        throw std::runtime_error("larger than " + std::to_string(maxBytes) + " bytes");
    return bytes;
}

uint32_t crcOf(const QByteArray& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (!bytes.isEmpty())
        UpdateCrc32(bytes.constData(), size_t(bytes.size()), crc);
    return ~crc;
}

// The rest of the program relies on the one root category (id 0) that a
// structure is created with; a cache without it is not used.
bool hasOneRoot(const TzrAttributeStructure& structure)
{
    return structure.Categories().Count() == 1 && structure.Categories().GetCategory(0).CategoryId() == 0;
}

} // namespace

AttributeStructureLoader::AttributeStructureLoader(session::RemoteContext& context, CacheSettings& settings,
                                                   std::string dataFolder, std::function<double()> structureDate)
    : context_(context), settings_(settings), dataFolder_(std::move(dataFolder)), structureDate_(std::move(structureDate))
{
}

AttributeStructureLoader::~AttributeStructureLoader() = default;

void AttributeStructureLoader::AddRootCategory(TzrAttributeStructure& structure)
{
    structure.Categories().Add().SetCategory(RootCategoryName);
}

TzrAttributeStructure& AttributeStructureLoader::GetAttributeStructure()
{
    if (!structure_) {
        structure_ = std::make_unique<TzrAttributeStructure>();
        structure_->SetSessionManager(&context_);
        AddRootCategory(*structure_);
    }
    return *structure_;
}

double AttributeStructureLoader::StructureDate() const
{
    return structureDate_ ? structureDate_() : 0.0;
}

std::string AttributeStructureLoader::CacheFileName(const std::string& name) const
{
    return (std::filesystem::path(dataFolder_) / StructureFolder / (name + ".xml")).string();
}

void AttributeStructureLoader::LoadAttributeStructure()
{
    if (loaded_)
        return;
    session::WaitBracket wait(context_);
    TzrAttributeStructure& structure = GetAttributeStructure();
    if (!LoadAttributeCache()) {
        zrStructureRequest request;
        request.setAttributeCategories(true);
        request.setAttributeGroups(true);
        request.setAttributes(true);
        request.setAttributeTypes(true);
        std::unique_ptr<IzrVehicleServices> vehicles = CozrVehicleServices::Create(context_.message(), context_.channel());
        std::unique_ptr<zrStructureResult> result;
        vehicles->GetMultipleStructures(context_.sessionId(), &request, result);
        if (!result)
            throw AttributeStructureError("The server sent no attribute structure.");

        // Filled aside and swapped in whole, so a failure leaves the
        // structure as it was.
        TzrAttributeStructure fetched;
        fetched.SetSessionManager(&context_);
        AddRootCategory(fetched);
        fetched.Categories().GetCategory(0).Categories().LoadFromArray(*result->AttributeCategories());
        fetched.AttributeTypes().LoadFromArray(*result->AttributeTypes());
        structure.Swap(fetched);
        loaded_ = true;
        try {
            SaveAttributeCache();
        } catch (const std::exception& e) {
            // The structure is here for this run; only the next start has to fetch again.
            qWarning("Attribute cache not written: %s", e.what());
            if (onCacheFailure_ && !cacheFailureTold_) {
                cacheFailureTold_ = true;
                try {
                    onCacheFailure_(e.what());
                } catch (...) {
                    // Telling the user must not undo the fetch.
                }
            }
        }
    }
    loaded_ = true;
}

bool AttributeStructureLoader::LoadAttributeCache()
{
    const double serverDate = StructureDate();
    const double cacheDate = settings_.ReadFloat(CacheDateSetting, 0);
    // A date that is no number cannot show the cache to be current.
    if (!std::isfinite(serverDate) || !std::isfinite(cacheDate) || serverDate > cacheDate)
        return false;
    return LoadStructureCache(GetAttributeStructure(), AttributeCacheName);
}

bool AttributeStructureLoader::LoadStructureCache(TzrAttributeStructure& structure, const std::string& name)
{
    const std::filesystem::path file = CacheFileName(name);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return false;
    try {
        const QByteArray bytes = readBounded(file, limits_.maxBytes);
        if (!equalIgnoringCase(crcText(crcOf(bytes)), settings_.ReadString(name + CrcSettingSuffix, "")))
            return false;
        const XmlDocument document = XmlDocument::parse(bytes, limits_);

        TzrAttributeStructure cached;
        cached.SetSessionManager(structure.SessionManager());
        AddRootCategory(cached);
        const XmlNode& root = document.documentElement();
        // A root without the structure in it would pass for an empty
        // structure, loaded for good; the server has the real one.
        if (root.childCount() == 0 || !root.child(0).isElement())
            throw std::runtime_error("no structure in the file");
        cached.LoadFromXML(root.child(0));
        if (!hasOneRoot(cached))
            throw std::runtime_error("no single root category");
        structure.Swap(cached);
        return true;
    } catch (const std::exception& e) {
        // Whatever is wrong with the file, the server has the structure.
        qWarning("Attribute cache %s not used: %s", file.string().c_str(), e.what());
        return false;
    }
}

void AttributeStructureLoader::SaveStructureCache(const TzrAttributeStructure& structure, const std::string& name)
{
    const std::filesystem::path file = CacheFileName(name);
    std::filesystem::create_directories(file.parent_path());
    // Saving goes through a link to its target; a link or special file put
    // in the cache's place must be replaced, never written into.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, ec);
    if (std::filesystem::is_symlink(status) ||
        (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status)))
        std::filesystem::remove(file);
    XmlDocument document(name);
    XmlNode* node = nullptr;
    structure.SaveToXML(document.documentElement(), node);
    document.save(file.string());
    settings_.WriteString(name + CrcSettingSuffix, crcText(uint32_t(GetFileCrc32(file.string()))));
}

void AttributeStructureLoader::SaveAttributeCache()
{
    // The file's check sum and date in one write of the settings file, not
    // two, each waiting for the disk.
    const auto batch = settings_.BatchWrites();
    SaveStructureCache(GetAttributeStructure(), AttributeCacheName);
    settings_.WriteFloat(CacheDateSetting, StructureDate());
}

std::string AttributeStructureLoader::GetGroupPath(int32_t groupId, const std::string& path)
{
    const TzrAttributeCategoryList& categories = GetAttributeStructure().Categories();
    std::string result = path;
    // Parent ids come from the cache file too; a cycle among them must end.
    std::unordered_set<int32_t> visited{groupId};
    for (const TzrAttributeGroup* group = categories.FindGroup(groupId); group;) {
        result = group->Group() + "\\" + result;
        const int32_t parent = group->ParentGroupId();
        if (parent <= 0 || !visited.insert(parent).second)
            break;
        group = categories.FindGroup(parent);
    }
    return result;
}

std::string AttributeStructureLoader::GetAttributePath(int32_t attributeId)
{
    LoadAttributeStructure();
    const TzrAttribute* attribute = GetAttributeStructure().Categories().FindAttribute(attributeId);
    if (!attribute)
        return {};
    if (attribute->ParentGroupId() > 0)
        return GetGroupPath(attribute->ParentGroupId(), attribute->Caption());
    return attribute->Caption();
}

} // namespace attributes
