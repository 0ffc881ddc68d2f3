#include "symbolication/KVNSymbolProcessor.h"

#include "macho/MachO.h"
#include "platform/Assert.h"
#include "platform/Files.h"
#include "platform/Identifiers.h"
#include "symbolication/Demangler.h"
#include "symbolication/KVNSymbolicationProxy.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace symbolication {

namespace {

constexpr const char* kTextRegionName = "__TEXT __text";
constexpr std::int64_t kHighestLineNumber = 99999;

// Adapts a C++ callable to the component's callback-plus-context convention.
template <typename Handle, typename Callable> void Invoke(void* context, Handle handle) {
    (*static_cast<Callable*>(context))(handle);
}

platform::ErrorPtr NoDWARFFileError(const std::string& path) {
    return platform::Error::WithReason(KVNSymbolicationErrorDomain,
                                       KVNSymbolicationErrorNoDWARFFile,
                                       "No DWARF file in the dSYM at " + path);
}

platform::ErrorPtr ComponentUnavailableError() {
    return platform::Error::WithReason(
        KVNSymbolicationErrorDomain, KVNSymbolicationErrorComponentUnavailable,
        std::string("The symbolication component (") + KVNSymbolicationProxy::kLibraryName +
            ") is not installed or lacks functions; no cSYM can be made");
}

// Files list indices by path. The component hands out the same pointer for the same path
// within an owner, so most look-ups end at the pointer; the text is compared only for a
// pointer not seen before.
class FileIndexer {
public:
    explicit FileIndexer(std::vector<std::string>& files) : files_(files) {}

    std::int64_t indexOf(const char* path) {
        if (path == nullptr) {
            return -1;
        }
        if (path == lastPointer_) {
            return lastIndex_;
        }
        auto [slot, added] = byPointer_.try_emplace(path, -1);
        if (added) {
            slot->second = indexOfText(path);
        }
        lastPointer_ = path;
        lastIndex_ = slot->second;
        return lastIndex_;
    }

private:
    std::int64_t indexOfText(const char* path) {
        const std::size_t length = std::strlen(path);
        if (!IsValidUTF8(path, length)) {
            return -1; // a path that is no text has no file
        }
        std::string text(path, length);
        auto [slot, added] = byText_.try_emplace(text, static_cast<std::int64_t>(files_.size()));
        if (added) {
            files_.push_back(std::move(text));
        }
        return slot->second;
    }

    std::vector<std::string>& files_;
    std::unordered_map<const char*, std::int64_t> byPointer_;
    std::unordered_map<std::string, std::int64_t> byText_;
    const char* lastPointer_ = nullptr;
    std::int64_t lastIndex_ = -1;
};

// Every slice of the file fails with the same error, named as the Mach-O reader names it.
void FailEverySlice(const std::string& file, const platform::ErrorPtr& error,
                    const KVNSymbolProcessor::SymbolicationDataBlock& block) {
    KVNMachOFile opened;
    if (!KVNMachOFileInitWithPath(&opened, file.c_str())) {
        return;
    }
    std::vector<std::pair<KVNSymbolProcessor::UUIDString, std::string>> slices;
    KVNMachOFileEnumerateSlices(&opened, [&](KVNMachOSliceRecord* slice) {
        KVNSymbolProcessor::UUIDString uuid;
        KVNMachOSliceEnumerateLoadCommands(
            slice, [&](std::uint32_t command, std::uint32_t, const void* pointer) {
                if (command == 0x1b) { // LC_UUID
                    uuid = KVNMachONormalizeUUID(KVNMachOGetUUID(pointer));
                }
            });
        slices.emplace_back(uuid, KVNMachOSliceGetArchitectureName(slice));
    });
    KVNMachOFileDestroy(&opened);
    for (const auto& [uuid, architecture] : slices) {
        block(KVNSymbolSourceType::Unknown, uuid, architecture, {}, {}, {}, error);
    }
}

void CollectOwner(KVNCSSymbolOwnerRef owner, const KVNSymbolProcessor::UUIDString& uuid,
                  const std::string& architecture,
                  const KVNSymbolProcessor::SymbolicationDataBlock& block) {
    const std::uint64_t base = KVNSymbolOwnerGetBaseAddress(owner);
    std::vector<std::string> files;
    std::vector<std::string> symbols;
    std::vector<KVNSymbolRange> ranges;
    FileIndexer indexer(files);
    KVNSymbolProcessor::enumerateTextRegionSymbolsForOwner(
        owner, [&](KVNCSSymbolRef symbol, const std::optional<std::string>& name) {
            if (!name) {
                return; // no name: skipped with all its ranges
            }
            const auto symbolIndex = static_cast<std::int64_t>(symbols.size());
            symbols.push_back(*name);
            KVNSymbolProcessor::enumerateSymbolRangesForSymbol(
                symbol, base, [&](const KVNSymbolRange& found) {
                    KVNSymbolRange& range = ranges.emplace_back(found);
                    range.setSymbolIndex(symbolIndex);
                    range.setFileIndex(indexer.indexOf(found.path()));
                });
        });
    platform::ErrorPtr error;
    if (symbols.empty()) {
        error = platform::Error::Make(KVNSymbolicationErrorDomain, KVNSymbolicationErrorNoSymbols);
    } else if (ranges.empty()) {
        error = platform::Error::Make(KVNSymbolicationErrorDomain, KVNSymbolicationErrorNoRanges);
    } else if (!uuid || uuid->empty()) {
        error = platform::Error::Make(KVNSymbolicationErrorDomain, KVNSymbolicationErrorNoUUID);
    }
    block(KVNSymbolProcessor::sourceTypeOfOwner(owner), uuid, architecture, files, symbols, ranges,
          error);
}

bool IsBlockHelperName(std::string_view name) {
    return name.starts_with("__copy_helper_block") || name.starts_with("__destroy_helper_block") ||
           name.starts_with("__block_global");
}

// Appends integers without a temporary string each.
void AppendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

} // namespace

const char* KVNSymbolSourceTypeName(KVNSymbolSourceType type) {
    switch (type) {
    case KVNSymbolSourceType::Dsym:
        return "dsym";
    case KVNSymbolSourceType::Dylib:
        return "dylib";
    case KVNSymbolSourceType::DyldSharedCache:
        return "dyld-shared-cache";
    case KVNSymbolSourceType::Static:
        return "static";
    case KVNSymbolSourceType::Unknown:
        break;
    }
    return "unknown";
}

void KVNSymbolProcessor::load() {
    static std::once_flag once;
    std::call_once(once, [] { KVNSymbolicationProxy::dynamicallyLoadLatestCoreSymbolication(); });
}

std::optional<std::string> KVNSymbolProcessor::executablePathForInputPath(const std::string& path) {
    if (!path.ends_with("dSYM")) {
        return path;
    }
    const std::string directory = platform::JoinPath(path, "Contents/Resources/DWARF");
    const auto entries = platform::ListDirectory(directory);
    if (!entries || entries->empty()) {
        return std::nullopt;
    }
    return platform::JoinPath(directory, entries->front());
}

KVNSymbolSourceType KVNSymbolProcessor::sourceTypeOfOwner(KVNCSSymbolOwnerRef owner) {
    if (KVNSymbolOwnerIsDsym(owner)) {
        return KVNSymbolSourceType::Dsym;
    }
    if (KVNSymbolOwnerIsDylib(owner)) {
        return KVNSymbolSourceType::Dylib;
    }
    if (KVNSymbolOwnerIsDyldSharedCache(owner)) {
        return KVNSymbolSourceType::DyldSharedCache;
    }
    if (KVNSymbolOwnerIsObject(owner)) {
        return KVNSymbolSourceType::Static;
    }
    return KVNSymbolSourceType::Unknown;
}

void KVNSymbolProcessor::enumerateSymbolOwnersAtPath(const std::string& path,
                                                     const OwnerBlock& block) {
    MAPSEND_ASSERT(!path.empty());
    MAPSEND_ASSERT(block);
    if (!KVNSymbolicationProxy::isFullyResolved()) {
        return;
    }
    auto perOwner = [&](KVNCSSymbolOwnerRef owner, KVNCSArchitecture architecture) {
        MAPSEND_ASSERT(!KVNIsNull(owner));
        const std::uint8_t* bytes = KVNSymbolOwnerGetCFUUIDBytes(owner);
        const UUIDString uuid =
            bytes != nullptr ? UUIDString(platform::UUIDBytesToHex(bytes)) : std::nullopt;
        // Every 64-bit ARM variant is "arm64" in cSYMs.
        std::string name;
        if (KVNArchitectureIs64Bit(architecture) && !KVNArchitectureIsX86_64(architecture)) {
            name = "arm64";
        } else if (const char* family = KVNArchitectureGetFamilyName(architecture)) {
            name = family;
        }
        block(owner, uuid, name);
    };
    auto perSymbolicator = [&](KVNCSSymbolicatorRef symbolicator) {
        MAPSEND_ASSERT(!KVNIsNull(symbolicator));
        const KVNCSArchitecture architecture = KVNSymbolicatorGetArchitecture(symbolicator);
        auto withArchitecture = [&](KVNCSSymbolOwnerRef owner) {
            perOwner(owner, architecture);
        };
        KVNSymbolicatorForeachSymbolOwnerAtTime(
            symbolicator, 0, &Invoke<KVNCSSymbolOwnerRef, decltype(withArchitecture)>,
            &withArchitecture);
    };
    KVNSymbolicatorForeachSymbolicatorWithPath(
        path.c_str(), &Invoke<KVNCSSymbolicatorRef, decltype(perSymbolicator)>, &perSymbolicator);
}

void KVNSymbolProcessor::enumerateTextRegionSymbolsForOwner(KVNCSSymbolOwnerRef owner,
                                                            const SymbolBlock& block) {
    MAPSEND_ASSERT(block);
    if (!KVNSymbolicationProxy::isFullyResolved()) {
        return;
    }
    const KVNCSRegionRef region = KVNSymbolOwnerGetRegionWithName(owner, kTextRegionName);
    auto perSymbol = [&](KVNCSSymbolRef symbol) {
        MAPSEND_ASSERT(!KVNIsNull(symbol));
        const char* raw = KVNSymbolGetName(symbol);
        std::optional<std::string> name;
        if (raw == nullptr) {
            name = "(null)";
        } else if (const std::size_t length = std::strlen(raw); IsValidUTF8(raw, length)) {
            name.emplace(raw, length);
        }
        if (name && name->starts_with("_T")) {
            name = Demangler::demangle(*name);
        }
        block(symbol, name);
    };
    KVNRegionForeachSymbol(region, &Invoke<KVNCSSymbolRef, decltype(perSymbol)>, &perSymbol);
}

void KVNSymbolProcessor::enumerateSymbolRangesForSymbol(KVNCSSymbolRef symbol, std::uint64_t base,
                                                        const RangeBlock& block) {
    MAPSEND_ASSERT(block);
    if (!KVNSymbolicationProxy::isFullyResolved()) {
        return;
    }
    bool any = false;
    auto perSourceInfo = [&](KVNCSSourceInfoRef sourceInfo) {
        MAPSEND_ASSERT(!KVNIsNull(sourceInfo));
        any = true;
        KVNSymbolRange range;
        range.setPath(KVNSourceInfoGetPath(sourceInfo));
        const std::int64_t line = KVNSourceInfoGetLineNumber(sourceInfo);
        if (line <= kHighestLineNumber) {
            range.setLineNumber(line);
        }
        const KVNCSRange absolute = KVNSourceInfoGetRange(sourceInfo);
        range.setRange({absolute.location - base, absolute.length});
        block(range);
    };
    KVNSymbolForeachSourceInfo(symbol, &Invoke<KVNCSSourceInfoRef, decltype(perSourceInfo)>,
                               &perSourceInfo);
    if (!any) {
        // A symbol without line information still maps its whole range to itself.
        KVNSymbolRange range;
        const KVNCSRange absolute = KVNSymbolGetRange(symbol);
        range.setRange({absolute.location - base, absolute.length});
        block(range);
    }
}

void KVNSymbolProcessor::enumerateSymbolicationDataFromFile(const std::string& path,
                                                            const SymbolicationDataBlock& block) {
    MAPSEND_ASSERT(block);
    MAPSEND_ASSERT(!path.empty());
    const auto file = executablePathForInputPath(path);
    if (!file) {
        block(KVNSymbolSourceType::Unknown, std::nullopt, "", {}, {}, {}, NoDWARFFileError(path));
        return;
    }
    if (!KVNSymbolicationProxy::isFullyResolved()) {
        FailEverySlice(*file, ComponentUnavailableError(), block);
        return;
    }
    enumerateSymbolOwnersAtPath(
        *file, [&](KVNCSSymbolOwnerRef owner, const UUIDString& uuid, const std::string& arch) {
            CollectOwner(owner, uuid, arch, block);
        });
}

void KVNSymbolProcessor::enumerateFormattedDataVersion(int version, const std::string& path,
                                                       const FormattedDataBlock& block) {
    MAPSEND_ASSERT(block);
    enumerateSymbolicationDataFromFile(
        path,
        [&](KVNSymbolSourceType sourceType, const UUIDString& uuid, const std::string& architecture,
            const std::vector<std::string>& files, const std::vector<std::string>& symbols,
            const std::vector<KVNSymbolRange>& ranges, const platform::ErrorPtr& error) {
            const std::string data = formattedDataVersion(version, sourceType, uuid, architecture,
                                                          files, symbols, ranges);
            block(sourceType, uuid, architecture, data, error);
        });
}

std::string KVNSymbolProcessor::formattedDataVersion(
    int /*version*/, KVNSymbolSourceType sourceType, const UUIDString& uuid,
    const std::string& arch, const std::vector<std::string>& files,
    const std::vector<std::string>& symbols, const std::vector<KVNSymbolRange>& ranges) {
    std::size_t estimate = 128 + ranges.size() * 32;
    for (const auto& file : files) {
        estimate += file.size() + 1;
    }
    for (const auto& symbol : symbols) {
        estimate += symbol.size() + 1;
    }
    std::string out;
    out.reserve(estimate);
    const auto count = [&out](const char* label, std::size_t n) {
        out += label;
        AppendInteger(out, static_cast<std::int64_t>(n));
    };
    out += "code_mapping\t1\t";
    out += KVNSymbolSourceTypeName(sourceType);
    out += '\t';
    out += uuid ? *uuid : std::string("(null)");
    out += '\t';
    out += arch;
    count("\t", files.size());
    count("\t", symbols.size());
    count("\t", ranges.size());
    count("\nfiles\t", files.size());
    out += '\n';
    for (const auto& file : files) {
        out += file;
        out += '\n';
    }
    count("symbols\t", symbols.size());
    out += '\n';
    for (const auto& symbol : symbols) {
        out += symbol;
        out += '\n';
    }
    count("ranges\t", ranges.size());
    out += '\n';
    for (const auto& range : ranges) {
        AppendInteger(out, static_cast<std::int64_t>(range.range().location));
        out += '\t';
        AppendInteger(out, static_cast<std::int64_t>(range.range().length));
        out += '\t';
        AppendInteger(out, range.symbolIndex());
        out += '\t';
        AppendInteger(out, range.fileIndex());
        out += '\t';
        AppendInteger(out, range.lineNumber());
        out += '\n';
    }
    return out;
}

bool KVNSymbolProcessor::enumerateSymbolsFromFile(const std::string& path,
                                                  platform::ErrorPtr* error,
                                                  const NameBlock& block) {
    MAPSEND_ASSERT(block);
    const auto file = executablePathForInputPath(path);
    if (!file) {
        if (error != nullptr) {
            *error = NoDWARFFileError(path);
        }
        return true;
    }
    std::unordered_set<std::string> names;
    enumerateSymbolOwnersAtPath(
        *file, [&](KVNCSSymbolOwnerRef owner, const UUIDString&, const std::string&) {
            enumerateTextRegionSymbolsForOwner(
                owner, [&](KVNCSSymbolRef, const std::optional<std::string>& name) {
                    if (name && !name->empty() && *name != "(null)" && !IsBlockHelperName(*name)) {
                        names.insert(*name);
                    }
                });
        });
    for (const auto& name : names) {
        block(name);
    }
    return true;
}

} // namespace symbolication
