// Names of (cpu type, cpu subtype) pairs, as the platform's architecture tools spell them.
#include "macho/MachO.h"
#include "macho/MachOFormat.h"

#include <cstdint>

using namespace macho;

namespace {

// One row of the name table; the subtype holds the model with the capability bits already cleared.
struct ArchitectureName {
    std::int32_t cpuType;
    std::int32_t cpuSubtype;
    const char* name;
};

// Looked up in order; the first entry of a cpu type is its generic ("all") subtype.
constexpr ArchitectureName kNames[] = {
    {kCpuTypeX86, 3, "i386"},          {kCpuTypeX86, 4, "i486"},
    {kCpuTypeX86, 0x84, "i486SX"},     {kCpuTypeX86, 5, "i586"},
    {kCpuTypeX86, 0x16, "i686"},       {kCpuTypeX86, 0x36, "pentIIm3"},
    {kCpuTypeX86, 0x56, "pentIIm5"},   {kCpuTypeX86, 0x0a, "pentium4"},
    {kCpuTypeX86_64, 3, "x86_64"},     {kCpuTypeX86_64, 8, "x86_64h"},
    {kCpuTypeARM, 0, "arm"},           {kCpuTypeARM, 5, "armv4t"},
    {kCpuTypeARM, 6, "armv6"},         {kCpuTypeARM, 7, "armv5"},
    {kCpuTypeARM, 8, "xscale"},        {kCpuTypeARM, 9, "armv7"},
    {kCpuTypeARM, 10, "armv7f"},       {kCpuTypeARM, 11, "armv7s"},
    {kCpuTypeARM, 12, "armv7k"},       {kCpuTypeARM, 13, "armv8"},
    {kCpuTypeARM, 14, "armv6m"},       {kCpuTypeARM, 15, "armv7m"},
    {kCpuTypeARM, 16, "armv7em"},      {kCpuTypeARM64, 0, "arm64"},
    {kCpuTypeARM64, 1, "arm64v8"},     {kCpuTypeARM64, 2, "arm64e"},
    {kCpuTypeARM64_32, 1, "arm64_32"}, {kCpuTypePowerPC, 0, "ppc"},
    {kCpuTypePowerPC, 1, "ppc601"},    {kCpuTypePowerPC, 3, "ppc603"},
    {kCpuTypePowerPC, 4, "ppc603e"},   {kCpuTypePowerPC, 5, "ppc603ev"},
    {kCpuTypePowerPC, 6, "ppc604"},    {kCpuTypePowerPC, 7, "ppc604e"},
    {kCpuTypePowerPC, 9, "ppc750"},    {kCpuTypePowerPC, 10, "ppc7400"},
    {kCpuTypePowerPC, 11, "ppc7450"},  {kCpuTypePowerPC, 100, "ppc970"},
    {kCpuTypePowerPC64, 0, "ppc64"},   {kCpuTypePowerPC64, 100, "ppc970-64"},
    {kCpuTypeMC680x0, 1, "m68k"},      {kCpuTypeMC680x0, 2, "m68040"},
    {kCpuTypeMC680x0, 3, "m68030"},    {kCpuTypeMC88000, 0, "m88k"},
    {kCpuTypeHPPA, 0, "hppa"},         {kCpuTypeHPPA, 1, "hppa7100LC"},
    {kCpuTypeSPARC, 0, "sparc"},       {kCpuTypeI860, 0, "i860"},
    {kCpuTypeAny, 0, "little"},        {kCpuTypeAny, 1, "big"},
};

} // namespace

// Returns a static string that needs no freeing. Three pairs are matched on the raw subtype before
// masking; with capability bits set, those pairs fall through to the masked lookup, which gives
// the same names.
const char* KVNMachOGetArchitectureName(std::int32_t cpuType, std::int32_t cpuSubtype) {
    // These three come first, compared as stored.
    if (cpuType == kCpuTypeARM64 && cpuSubtype == 0) {
        return "arm64";
    }
    if (cpuType == kCpuTypeARM && cpuSubtype == 11) {
        return "armv7s";
    }
    if (cpuType == kCpuTypeARM && cpuSubtype == 12) {
        return "armv7k";
    }
    // Capability bits in the subtype's top byte do not change the architecture.
    const auto model = static_cast<std::int32_t>(static_cast<std::uint32_t>(cpuSubtype) &
                                                 ~kCpuSubtypeCapabilityMask);
    // Linear scan where the first match wins. Example: arm64 with capability bits in the top byte
    // and model 2 masks to 2 and returns "arm64e"; x86 subtype 3 gives "i386".
    for (const auto& entry : kNames) {
        if (entry.cpuType == cpuType && entry.cpuSubtype == model) {
            return entry.name;
        }
    }
    // Also reached for a known cpu type with an unlisted model, for example arm64 model 7.
    return "unknown";
}
