/*
 * Opens a dSYM bundle. It checks that the bundle exists, is a directory bundle and has a
 * Contents/Resources/DWARF folder, lists that folder recursively, and opens the first listed entry
 * as the Mach-O binary. Version and identifier queries go to the bundle's dictionary. Executable
 * and UUID queries go to the binary, which may be absent.
 */
#include "model/KVNdSYM.h"

#include "platform/Files.h"

#include <filesystem>
#include <string_view>

namespace {

constexpr std::string_view kDSYMIdentifierPrefix = "com.apple.xcode.dsym.";

void ListInto(const std::string& directory, const std::string& prefix,
              std::vector<std::string>& out) {
    // A directory that cannot be listed adds nothing and is not reported.
    const auto names = platform::ListDirectory(directory);
    if (!names) {
        return;
    }
    for (const auto& name : *names) {
        const std::string path = platform::JoinPath(directory, name);
        // Entries are relative paths built from prefix, depth first, with each directory listed
        // before its contents; e.g. "a", then "a/b".
        out.push_back(prefix + name);
        std::error_code error;
        // Symlinked directories are recorded but not entered, so links are never followed out of
        // the tree or around a cycle.
        if (!std::filesystem::is_symlink(path, error) && platform::IsDirectory(path)) {
            ListInto(path, prefix + name + "/", out);
        }
    }
}

} // namespace

std::vector<std::string> KVNdSYM::RecursiveListing(const std::string& directory) {
    std::vector<std::string> out;
    ListInto(directory, "", out);
    return out;
}

std::shared_ptr<KVNdSYM> KVNdSYM::dSYMWithURL(const std::string& url) {
    return initWithURL(url);
}

std::shared_ptr<KVNdSYM> KVNdSYM::initWithURL(const std::string& url) {
    // The existence check runs before bundleWithPath, which itself refuses anything that is not a
    // directory.
    if (!platform::FileExists(url)) {
        return nullptr;
    }
    auto bundle = model::Bundle::bundleWithPath(url);
    if (!bundle) {
        return nullptr;
    }
    const std::string dwarf = platform::JoinPath(url, "Contents/Resources/DWARF");
    if (!platform::IsDirectory(dwarf)) {
        return nullptr;
    }
    const auto listing = RecursiveListing(dwarf);
    if (listing.empty()) {
        return nullptr;
    }
    // The first entry is used whatever it is; if it cannot be opened, binary is none and the dSYM
    // is still created without one.
    auto binary = KVNMachOBinary::initWithURL(platform::JoinPath(dwarf, listing.front()));
    return std::shared_ptr<KVNdSYM>(new KVNdSYM(std::move(bundle), std::move(binary)));
}

std::optional<std::string> KVNdSYM::bundleIdentifier() const {
    auto identifier = bundle_->bundleIdentifier();
    // E.g. "com.apple.xcode.dsym.com.example.app" becomes "com.example.app"; identifiers without
    // the prefix are returned unchanged.
    if (identifier && identifier->starts_with(kDSYMIdentifierPrefix)) {
        identifier->erase(0, kDSYMIdentifierPrefix.size());
    }
    return identifier;
}

std::optional<std::string> KVNdSYM::bundleVersion() const {
    return bundle_->objectForInfoDictionaryKey("CFBundleVersion");
}

std::optional<std::string> KVNdSYM::shortBundleVersion() const {
    return bundle_->objectForInfoDictionaryKey("CFBundleShortVersionString");
}

std::optional<std::string> KVNdSYM::executableURL() const {
    // Answers none when the DWARF entry could not be opened as a binary.
    return binary_ ? std::optional<std::string>(binary_->URL()) : std::nullopt;
}

std::optional<std::string> KVNdSYM::executablePath() const {
    return binary_ ? std::optional<std::string>(binary_->path()) : std::nullopt;
}

void KVNdSYM::enumerateUUIDs(const KVNUUIDBlock& block) const {
    if (binary_) {
        binary_->enumerateUUIDs(block);
    }
}
