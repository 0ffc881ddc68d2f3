#pragma once

#include "model/Bundle.h"
#include "model/KVNMachOBinary.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One dSYM bundle: its Info.plist values and the Mach-O file in Contents/Resources/DWARF.
class KVNdSYM {
public:
    // None when the path is missing, is not a bundle directory, has no DWARF directory or an
    // empty one. A DWARF file that cannot be opened leaves the dSYM without a binary.
    static std::shared_ptr<KVNdSYM> dSYMWithURL(const std::string& url);
    static std::shared_ptr<KVNdSYM> initWithURL(const std::string& url);

    const std::shared_ptr<model::Bundle>& bundle() const { return bundle_; }
    const std::shared_ptr<KVNMachOBinary>& binary() const { return binary_; }

    // The bundle identifier with a leading "com.apple.xcode.dsym." removed.
    std::optional<std::string> bundleIdentifier() const;
    std::optional<std::string> bundleVersion() const;      // "CFBundleVersion"
    std::optional<std::string> shortBundleVersion() const; // "CFBundleShortVersionString"
    std::optional<std::string> executableURL() const;
    std::optional<std::string> executablePath() const;

    void enumerateUUIDs(const KVNUUIDBlock& block) const;

    // The DWARF directory listed recursively: paths relative to it, each directory's entries
    // sorted byte-wise and a directory listed just before its contents. Symbolic links are
    // listed but not followed.
    static std::vector<std::string> RecursiveListing(const std::string& directory);

private:
    KVNdSYM(std::shared_ptr<model::Bundle> bundle, std::shared_ptr<KVNMachOBinary> binary)
        : bundle_(std::move(bundle)), binary_(std::move(binary)) {}

    std::shared_ptr<model::Bundle> bundle_;
    std::shared_ptr<KVNMachOBinary> binary_;
};
