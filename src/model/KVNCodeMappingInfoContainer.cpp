/*
 * Keeps an upload description's derived fields in step with its dSYM file and makes fresh
 * per-upload copies.
 */
#include "model/KVNCodeMappingInfoContainer.h"

void KVNCodeMappingInfoContainer::setDSYMFile(std::shared_ptr<KVNDSYMFile> file) {
    dSYMFile_ = std::move(file);
    // Resetting first means a null file, or one without an opened dSYM, leaves no values from the
    // previous file behind.
    url_.reset();
    buildVersion_.reset();
    displayVersion_.reset();
    bundleID_.reset();
    if (!dSYMFile_) {
        return;
    }
    url_ = dSYMFile_->URL();
    if (const auto& dsym = dSYMFile_->dsym()) {
        buildVersion_ = dsym->bundleVersion();
        displayVersion_ = dsym->shortBundleVersion();
        bundleID_ = dsym->bundleIdentifier();
    }
}

std::shared_ptr<KVNCodeMappingInfoContainer> KVNCodeMappingInfoContainer::copyWithZone() const {
    // UUID, architecture and data are not copied, so each copy starts without them.
    auto copy = std::make_shared<KVNCodeMappingInfoContainer>();
    copy->setDSYMFile(dSYMFile_);
    copy->setPlatform(platform_);
    copy->setAPIKey(apiKey_);
    return copy;
}
