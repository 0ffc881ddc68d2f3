#pragma once

#include "model/KVNdSYM.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

// A code-mapping source, named by its URL (a local path).
class KVNCodeMapping {
public:
    explicit KVNCodeMapping(std::string url) : url_(std::move(url)) {}
    virtual ~KVNCodeMapping() = default;

    static std::shared_ptr<KVNCodeMapping> mappingWithURL(const std::string& url);

    const std::string& URL() const { return url_; }
    std::int32_t source() const { return source_; }
    void setSource(std::int32_t source) { source_ = source; }
    const std::optional<std::string>& sourceName() const { return sourceName_; }

private:
    std::string url_;
    std::int32_t source_ = 0;
    std::optional<std::string> sourceName_;
};

// A dSYM bundle as a code-mapping source.
class KVNDSYMFile : public KVNCodeMapping {
public:
    KVNDSYMFile(std::string url, std::shared_ptr<KVNdSYM> dsym)
        : KVNCodeMapping(std::move(url)), dsym_(std::move(dsym)) {}

    // None when the dSYM at the URL cannot be opened.
    static std::shared_ptr<KVNDSYMFile> initWithURL(const std::string& url);

    const std::shared_ptr<KVNdSYM>& dsym() const { return dsym_; }
    void setDsym(std::shared_ptr<KVNdSYM> dsym) { dsym_ = std::move(dsym); }

    void enumerateUUIDs(const KVNUUIDBlock& block) const;
    // The slices' UUIDs; a slice without one is reported to the user log.
    std::set<std::string> uuidSet() const;
    // The file name up to its first "-".
    std::string APIKey() const;
    std::optional<std::string> instanceIdentifier() const { return std::nullopt; }

private:
    std::shared_ptr<KVNdSYM> dsym_;
};
