/*
 * Reads symbols from a Mach-O file, or from the DWARF file inside a dSYM, through the
 * symbolication component. A path is first mapped to that executable. Owners are then walked per
 * symbolicator, each owner's text-region symbols are walked with checked, demangled names, and
 * each symbol's source info becomes base-relative ranges. The entry points build on these to give
 * collected lists, formatted cSYM text, text streamed into sinks, or a set of distinct names. When
 * the DWARF file is missing or the component is not fully resolved, failures are reported per
 * Mach-O slice, read with a separate reader, or once for the path.
 */
#include "symbolication/KVNSymbolProcessor.h"

#include "macho/MachO.h"
#include "macho/MachOFormat.h"
#include "platform/Assert.h"
#include "platform/Files.h"
#include "platform/Identifiers.h"
#include "symbolication/Demangler.h"
#include "symbolication/KVNSymbolicationProxy.h"
#include "symbolication/ProcessorSupport.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace symbolication {

namespace detail {

// Gives one (UUID, architecture name) pair per slice, or nothing when the file cannot be opened. A
// slice without a UUID load command keeps an empty UUID; with several such commands, the last one
// wins.
std::vector<std::pair<KVNSymbolProcessor::UUIDString, std::string>>
ReaderSlices(const std::string& file) {
    std::vector<std::pair<KVNSymbolProcessor::UUIDString, std::string>> slices;
    KVNMachOFile opened;
    if (!KVNMachOFileInitWithPath(&opened, file.c_str())) {
        return slices;
    }
    KVNMachOFileEnumerateSlices(&opened, [&](KVNMachOSliceRecord* slice) {
        KVNSymbolProcessor::UUIDString uuid;
        KVNMachOSliceEnumerateLoadCommands(
            slice, [&](std::uint32_t command, std::uint32_t, const void* pointer) {
                if (command == macho::kLoadCommandUUID) {
                    uuid = KVNMachONormalizeUUID(KVNMachOGetUUID(pointer));
                }
            });
        // Slices without a UUID are still listed, so FailEverySlice reports them too.
        slices.emplace_back(uuid, KVNMachOSliceGetArchitectureName(slice));
    });
    KVNMachOFileDestroy(&opened);
    return slices;
}

} // namespace detail

namespace {

using detail::FileIndexer;
using detail::Invoke;
using detail::kTextRegionName;

// Line numbers above this are not stored, so such ranges keep the default line value of
// KVNSymbolRange.
constexpr std::int64_t kHighestLineNumber = 99999;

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

// Every slice of the file fails with the same error, named as the Mach-O reader names it.
void FailEverySlice(const std::string& file, const platform::ErrorPtr& error,
                    const KVNSymbolProcessor::SymbolicationDataBlock& block) {
    // If the reader cannot open the file, the block is never called and the failure goes
    // unreported.
    for (const auto& [uuid, architecture] : detail::ReaderSlices(file)) {
        block(KVNSymbolSourceType::Unknown, uuid, architecture, {}, {}, {}, error);
    }
}

// Builds the three lists for one owner. Each range gets the index of its symbol within the named
// symbols and the index of its path within files. The error comes from the final counts and UUID.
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
    block(KVNSymbolProcessor::sourceTypeOfOwner(owner), uuid, architecture, files, symbols, ranges,
          detail::OwnerError(symbols.size(), ranges.size(), uuid));
}

// Block helper names are dropped only from the distinct-name listing, not from cSYM text.
bool IsBlockHelperName(std::string_view name) {
    return name.starts_with("__copy_helper_block") || name.starts_with("__destroy_helper_block") ||
           name.starts_with("__block_global");
}

} // namespace

// call_once makes concurrent first calls load once; later calls do nothing, whatever the first
// load achieved.
void KVNSymbolProcessor::load() {
    static std::once_flag once;
    std::call_once(once, [] { KVNSymbolicationProxy::dynamicallyLoadLatestCoreSymbolication(); });
}

// A path not ending in "dSYM" is taken as the executable itself. For a dSYM, the first entry
// ListDirectory reports under Contents/Resources/DWARF is used; a missing or empty directory gives
// none.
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

// The checks run in this order and the first match wins, so an owner that is both a dSYM and a
// dylib counts as Dsym.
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
    // With an unresolved component the block is never called. Callers check this themselves
    // beforehand, so they can report an error instead of empty output.
    if (!KVNSymbolicationProxy::isFullyResolved()) {
        return;
    }
    auto perOwner = [&](KVNCSSymbolOwnerRef owner, KVNCSArchitecture architecture) {
        MAPSEND_ASSERT(!KVNIsNull(owner));
        const std::uint8_t* bytes = KVNSymbolOwnerGetCFUUIDBytes(owner);
        // Missing UUID bytes give an empty UUID, which OwnerError later reports as NoUUID once the
        // owner has symbols and ranges.
        const UUIDString uuid =
            bytes != nullptr ? UUIDString(platform::UUIDBytesToHex(bytes)) : std::nullopt;
        // Every 64-bit ARM variant is "arm64" in cSYMs.
        std::string name;
        // Excluding x86_64 leaves the 64-bit ARM architectures; everything else takes its family
        // name, or an empty name when there is none.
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
        // A null name becomes the text "(null)" and counts as named. Invalid UTF-8 leaves the name
        // empty, so collectors skip the symbol and all its ranges.
        if (raw == nullptr) {
            name = "(null)";
        } else if (const std::size_t length = std::strlen(raw); IsValidUTF8(raw, length)) {
            name.emplace(raw, length);
        }
        // Only names starting "_T" are passed to the demangler; names it cannot demangle come back
        // unchanged.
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
        // Example: a line of 100000 is not set, while 99999 is kept.
        if (line <= kHighestLineNumber) {
            range.setLineNumber(line);
        }
        const KVNCSRange absolute = KVNSourceInfoGetRange(sourceInfo);
        // Example: absolute location 0x100003f00 with base 0x100000000 gives 0x3f00.
        range.setRange({absolute.location - base, absolute.length});
        block(range);
    };
    KVNSymbolForeachSourceInfo(symbol, &Invoke<KVNCSSourceInfoRef, decltype(perSourceInfo)>,
                               &perSourceInfo);
    if (!any) {
        // A symbol without line information still maps its whole range to itself.
        KVNSymbolRange range;
        // This fallback range has no path, so its file index becomes -1.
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
        // With no DWARF file there is no slice to name, so the block is called once with no UUID
        // and an empty architecture.
        block(KVNSymbolSourceType::Unknown, std::nullopt, "", {}, {}, {}, NoDWARFFileError(path));
        return;
    }
    if (!KVNSymbolicationProxy::isFullyResolved()) {
        // Each slice gets the Unknown type, empty lists and the same error.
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
    MAPSEND_ASSERT(!path.empty());
    const auto file = executablePathForInputPath(path);
    const bool resolved = KVNSymbolicationProxy::isFullyResolved();
    // Failure cases go through the list path, so each error comes with the text of empty lists: a
    // header with zero counts.
    if (!file || !resolved) {
        // The failures without an owner: the text of empty lists comes with each error.
        enumerateSymbolicationDataFromFile(
            path, [&](KVNSymbolSourceType sourceType, const UUIDString& uuid,
                      const std::string& architecture, const std::vector<std::string>& files,
                      const std::vector<std::string>& symbols,
                      const std::vector<KVNSymbolRange>& ranges, const platform::ErrorPtr& error) {
                block(sourceType, uuid, architecture,
                      formattedDataVersion(version, sourceType, uuid, architecture, files, symbols,
                                           ranges),
                      error);
            });
        return;
    }
    enumerateSymbolOwnersAtPath(
        *file, [&](KVNCSSymbolOwnerRef owner, const UUIDString& uuid, const std::string& arch) {
            // On success, each owner's text is built directly without collecting range objects.
            detail::FormatOwner(owner, uuid, arch, block);
        });
}

void KVNSymbolProcessor::writeFormattedDataVersion(int version, const std::string& path,
                                                   const OpenTextSinkBlock& open) {
    MAPSEND_ASSERT(open);
    MAPSEND_ASSERT(!path.empty());
    const auto file = executablePathForInputPath(path);
    // Here open receives the error first; output is written and committed only if it returns a
    // sink.
    if (!file || !KVNSymbolicationProxy::isFullyResolved()) {
        // Only failures come this way; their texts are small.
        enumerateFormattedDataVersion(version, path,
                                      [&](KVNSymbolSourceType sourceType, const UUIDString& uuid,
                                          const std::string& architecture, const std::string& data,
                                          const platform::ErrorPtr& error) {
                                          if (auto sink =
                                                  open(sourceType, uuid, architecture, error);
                                              sink && sink->write(data)) {
                                              sink->close();
                                          }
                                      });
        return;
    }
    enumerateSymbolOwnersAtPath(*file, [&](KVNCSSymbolOwnerRef owner, const UUIDString& uuid,
                                           const std::string& arch) {
        // open receives the owner's enumerated UUID and architecture name, plus the source type
        // and error known after the first walk.
        detail::WriteOwner(owner, uuid, arch,
                           [&](KVNSymbolSourceType sourceType, const platform::ErrorPtr& error) {
                               return open(sourceType, uuid, arch, error);
                           });
    });
}

// Always returns true; failures are reported only through error, and only when it is non-null.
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
    if (!KVNSymbolicationProxy::isFullyResolved()) {
        // Still "succeeds", but an empty set must not pass for a file without symbols.
        if (error != nullptr) {
            *error = ComponentUnavailableError();
        }
        return true;
    }
    // The set removes duplicates across owners and slices; the names reach the block in
    // unspecified order.
    std::unordered_set<std::string> names;
    enumerateSymbolOwnersAtPath(
        *file, [&](KVNCSSymbolOwnerRef owner, const UUIDString&, const std::string&) {
            enumerateTextRegionSymbolsForOwner(
                owner, [&](KVNCSSymbolRef, const std::optional<std::string>& name) {
                    // Empty names are dropped. So is "(null)", which covers both null names and
                    // real symbols with that text. Block helper names are dropped too.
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
