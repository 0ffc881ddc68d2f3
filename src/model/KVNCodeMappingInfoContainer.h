#pragma once

#include "model/KVNCodeMapping.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The description of one upload. Setting the dSYM file derives URL, build and display version
// and bundle ID from it. A copy (copyWithZone) keeps the dSYM file, API key and platform and
// starts without the per-slice UUID, architecture and data; use it, not the C++ copy, which
// is disabled so that the per-slice fields can never be carried over by accident.
class KVNCodeMappingInfoContainer final {
public:
    KVNCodeMappingInfoContainer() = default;
    KVNCodeMappingInfoContainer(const KVNCodeMappingInfoContainer&) = delete;
    KVNCodeMappingInfoContainer& operator=(const KVNCodeMappingInfoContainer&) = delete;

    std::shared_ptr<KVNCodeMappingInfoContainer> copyWithZone() const;
    std::shared_ptr<KVNCodeMappingInfoContainer> copy() const { return copyWithZone(); }

    const std::shared_ptr<KVNDSYMFile>& dSYMFile() const { return dSYMFile_; }
    void setDSYMFile(std::shared_ptr<KVNDSYMFile> file);

    const std::optional<std::string>& URL() const { return url_; }
    const std::optional<std::string>& buildVersion() const { return buildVersion_; }
    const std::optional<std::string>& displayVersion() const { return displayVersion_; }
    const std::optional<std::string>& bundleID() const { return bundleID_; }

    const std::optional<std::string>& APIKey() const { return apiKey_; }
    void setAPIKey(std::optional<std::string> key) { apiKey_ = std::move(key); }
    const std::optional<std::string>& platform() const { return platform_; }
    void setPlatform(std::optional<std::string> platform) { platform_ = std::move(platform); }
    const std::optional<std::string>& UUID() const { return uuid_; }
    void setUUID(std::optional<std::string> uuid) { uuid_ = std::move(uuid); }
    const std::optional<std::string>& architecture() const { return architecture_; }
    void setArchitecture(std::optional<std::string> architecture) {
        architecture_ = std::move(architecture);
    }
    const std::optional<std::vector<std::uint8_t>>& data() const { return data_; }
    void setData(std::optional<std::vector<std::uint8_t>> data) { data_ = std::move(data); }

private:
    std::shared_ptr<KVNDSYMFile> dSYMFile_;
    std::optional<std::string> url_, buildVersion_, displayVersion_, bundleID_;
    std::optional<std::string> apiKey_, platform_, uuid_, architecture_;
    std::optional<std::vector<std::uint8_t>> data_;
};
