/*
 * Creates code-mapping sources and, for dSYM files, passes UUID enumeration to the opened dSYM,
 * building a UUID set and an API key from the file name.
 */
#include "model/KVNCodeMapping.h"

#include "model/UserLog.h"
#include "platform/Files.h"

std::shared_ptr<KVNCodeMapping> KVNCodeMapping::mappingWithURL(const std::string& url) {
    return std::make_shared<KVNCodeMapping>(url);
}

std::shared_ptr<KVNDSYMFile> KVNDSYMFile::initWithURL(const std::string& url) {
    auto dsym = KVNdSYM::initWithURL(url);
    if (!dsym) {
        return nullptr;
    }
    return std::make_shared<KVNDSYMFile>(url, std::move(dsym));
}

void KVNDSYMFile::enumerateUUIDs(const KVNUUIDBlock& block) const {
    if (dsym_) {
        dsym_->enumerateUUIDs(block);
    }
}

std::set<std::string> KVNDSYMFile::uuidSet() const {
    std::set<std::string> uuids;
    // A slice without a UUID adds nothing to the set and is only logged, so the set can be smaller
    // than the slice count, or empty.
    enumerateUUIDs([&](const std::optional<std::string>& uuid, const std::string& architecture) {
        if (uuid) {
            uuids.insert(*uuid);
        } else {
            model::KVNLog("[dSYM] unable to extract uuid for arch " + architecture);
        }
    });
    return uuids;
}

std::string KVNDSYMFile::APIKey() const {
    const std::string name = platform::LastPathComponent(URL());
    // With no "-" in the name, find returns npos and substr keeps the whole name; e.g.
    // "abc-1.dSYM" gives "abc".
    return name.substr(0, name.find('-'));
}
