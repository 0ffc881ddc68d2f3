#pragma once

// Turns a Mach-O file with debug information (normally the DWARF file of a dSYM) into one cSYM
// text per architecture slice, through the symbolication component's functions: symbolicator
// per slice -> symbol owner -> "__TEXT __text" region -> symbols -> source infos.
//
// cSYM text (UTF-8, fields separated by one tab, every line ended by one line feed):
//   code_mapping <version 1> <source kind> <uuid> <architecture> <#files> <#symbols> <#ranges>
//   files <#files>       then one path per line
//   symbols <#symbols>   then one name per line
//   ranges <#ranges>     then "<start> <length> <symbol> <file> <line>" per line,
// starts relative to the owner's base address, -1 for no file or no line.

#include "platform/Error.h"
#include "symbolication/KVNSymbolRange.h"
#include "symbolication/SymbolicationInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace symbolication {

// What kind of image a symbol owner is; the number is part of the format's model.
enum class KVNSymbolSourceType : int {
    Unknown = 0,
    Dylib = 1,
    Static = 2,
    DyldSharedCache = 3,
    Dsym = 4,
};

// The name the cSYM header gives the kind: "dsym", "dylib", "dyld-shared-cache", "static",
// "unknown".
const char* KVNSymbolSourceTypeName(KVNSymbolSourceType type);

inline constexpr const char* KVNSymbolicationErrorDomain = "KVNSymbolicationErrorDomain";

// Error codes of KVNSymbolicationErrorDomain.
enum KVNSymbolicationErrorCode : std::int64_t {
    KVNSymbolicationErrorNoSymbols = 0,            // the text region gave no symbol
    KVNSymbolicationErrorNoRanges = 1,             // symbols but no range
    KVNSymbolicationErrorNoUUID = 2,               // the owner's UUID is missing or empty
    KVNSymbolicationErrorComponentUnavailable = 3, // the component is absent or partly resolved
    KVNSymbolicationErrorNoDWARFFile = 4,          // a dSYM without a DWARF file
};

// Where one owner's cSYM text goes, piece by piece. A write answering false ends the text there
// (the sink is then dropped without close); close() follows a text written whole.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual bool write(std::string_view bytes) = 0;
    virtual void close() = 0;
};

class KVNSymbolProcessor {
public:
    using UUIDString = std::optional<std::string>;
    using OwnerBlock = std::function<void(KVNCSSymbolOwnerRef owner, const UUIDString& uuid,
                                          const std::string& architecture)>;
    // name is none when the symbol's name is not UTF-8.
    using SymbolBlock =
        std::function<void(KVNCSSymbolRef symbol, const std::optional<std::string>& name)>;
    using RangeBlock = std::function<void(const KVNSymbolRange& range)>;
    using SymbolicationDataBlock = std::function<void(
        KVNSymbolSourceType sourceType, const UUIDString& uuid, const std::string& architecture,
        const std::vector<std::string>& files, const std::vector<std::string>& symbols,
        const std::vector<KVNSymbolRange>& ranges, const platform::ErrorPtr& error)>;
    using FormattedDataBlock = std::function<void(
        KVNSymbolSourceType sourceType, const UUIDString& uuid, const std::string& architecture,
        const std::string& data, const platform::ErrorPtr& error)>;
    using NameBlock = std::function<void(const std::string& name)>;
    // Opens the sink for one owner's text once its kind and outcome are known; none: no text.
    using OpenTextSinkBlock = std::function<std::unique_ptr<TextSink>(
        KVNSymbolSourceType sourceType, const UUIDString& uuid, const std::string& architecture,
        const platform::ErrorPtr& error)>;

    // The class-load hook: loads the symbolication component (once per process). The front end
    // calls it first thing in main, before the command line is read.
    static void load();

    // For every symbol owner of the file: (kind, UUID, architecture, cSYM text, error or none).
    // The version is accepted, but the text always carries format version 1. A dSYM without a
    // DWARF file, and a component that is absent or partly resolved, give errors (the latter
    // once per slice, named as the Mach-O reader names it) instead of texts.
    static void enumerateFormattedDataVersion(int version, const std::string& path,
                                              const FormattedDataBlock& block);
    // Our addition, for large files: the same texts written to the sink opened for each owner,
    // so that no owner's whole text is held in memory.
    static void writeFormattedDataVersion(int version, const std::string& path,
                                          const OpenTextSinkBlock& open);
    // The same enumeration with the collected lists. The lists come also with an error.
    static void enumerateSymbolicationDataFromFile(const std::string& path,
                                                   const SymbolicationDataBlock& block);
    static std::string formattedDataVersion(int version, KVNSymbolSourceType sourceType,
                                            const UUIDString& uuid, const std::string& arch,
                                            const std::vector<std::string>& files,
                                            const std::vector<std::string>& symbols,
                                            const std::vector<KVNSymbolRange>& ranges);

    static void enumerateSymbolOwnersAtPath(const std::string& path, const OwnerBlock& block);
    static void enumerateTextRegionSymbolsForOwner(KVNCSSymbolOwnerRef owner,
                                                   const SymbolBlock& block);
    static void enumerateSymbolRangesForSymbol(KVNCSSymbolRef symbol, std::uint64_t base,
                                               const RangeBlock& block);

    // The file to hand to the component: for a path ending in "dSYM", the first entry of its
    // Contents/Resources/DWARF directory; any other path as it is. None when a dSYM has no
    // DWARF directory or it is empty.
    static std::optional<std::string> executablePathForInputPath(const std::string& path);

    // Calls the block once per distinct text-region name of all owners, leaving out empty
    // names, "(null)" and the compiler's block helpers. Always answers true; error, when
    // given, receives the reason when a dSYM has no DWARF file or the component is unusable.
    static bool enumerateSymbolsFromFile(const std::string& path, platform::ErrorPtr* error,
                                         const NameBlock& block);

    // Our addition: the source kind of an owner from its kind flags.
    static KVNSymbolSourceType sourceTypeOfOwner(KVNCSSymbolOwnerRef owner);
};

} // namespace symbolication
