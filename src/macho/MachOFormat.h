#pragma once

// Values and field offsets of the Mach-O and fat file formats, written down from the published
// format description. Only what the reader looks at is listed; structures are not overlaid on the
// mapping, every field is read by offset so that no read depends on alignment.

#include <cstdint>

namespace macho {

// First 32-bit word of a file or slice, read little-endian.
inline constexpr std::uint32_t kFatMagic = 0xcafebabe;
inline constexpr std::uint32_t kFatMagicSwapped = 0xbebafeca;
inline constexpr std::uint32_t kMagic32 = 0xfeedface;
inline constexpr std::uint32_t kMagic64 = 0xfeedfacf;
inline constexpr std::uint32_t kMagic32Swapped = 0xcefaedfe;
inline constexpr std::uint32_t kMagic64Swapped = 0xcffaedfe;

// Fat header: magic, architecture count; then 20-byte entries, all big-endian.
inline constexpr std::uint32_t kFatHeaderSize = 8;
inline constexpr std::uint32_t kFatArchSize = 20;
inline constexpr std::uint32_t kFatArchCpuType = 0;
inline constexpr std::uint32_t kFatArchCpuSubtype = 4;
inline constexpr std::uint32_t kFatArchOffset = 8;
inline constexpr std::uint32_t kFatArchSizeField = 12;

// Mach-O header.
inline constexpr std::uint32_t kHeaderSize32 = 28;
inline constexpr std::uint32_t kHeaderSize64 = 32;
inline constexpr std::uint32_t kHeaderCpuType = 4;
inline constexpr std::uint32_t kHeaderCpuSubtype = 8;
inline constexpr std::uint32_t kHeaderCommandCount = 16;
inline constexpr std::uint32_t kHeaderCommandsSize = 20;

// Load command: kind and size, then the kind's own fields.
inline constexpr std::uint32_t kLoadCommandHeaderSize = 8;

inline constexpr std::uint32_t kLoadCommandSegment = 0x1;
inline constexpr std::uint32_t kLoadCommandSymtab = 0x2;
inline constexpr std::uint32_t kLoadCommandLoadDylib = 0xc;
inline constexpr std::uint32_t kLoadCommandSegment64 = 0x19;
inline constexpr std::uint32_t kLoadCommandUUID = 0x1b;
inline constexpr std::uint32_t kLoadCommandEncryptionInfo = 0x21;
inline constexpr std::uint32_t kLoadCommandVersionMinMacOSX = 0x24;
inline constexpr std::uint32_t kLoadCommandVersionMinIPhoneOS = 0x25;
inline constexpr std::uint32_t kLoadCommandEncryptionInfo64 = 0x2c;
inline constexpr std::uint32_t kLoadCommandVersionMinTVOS = 0x2f;
inline constexpr std::uint32_t kLoadCommandVersionMinWatchOS = 0x30;

inline constexpr std::uint32_t kUUIDOffset = 8;
inline constexpr std::uint32_t kUUIDSize = 16;
inline constexpr std::uint32_t kDylibNameOffset = 8;
inline constexpr std::uint32_t kVersionMinVersionOffset = 8;
inline constexpr std::uint32_t kVersionMinSDKOffset = 12;
inline constexpr std::uint32_t kEncryptionCryptIdOffset = 16;

// Segment commands and the section headers that follow them.
inline constexpr std::uint32_t kSegmentNameOffset = 8;
inline constexpr std::uint32_t kNameFieldSize = 16;
inline constexpr std::uint32_t kSegment64VMAddress = 24;
inline constexpr std::uint32_t kSegment64VMSize = 32;
inline constexpr std::uint32_t kSegment64FileOffset = 40;
inline constexpr std::uint32_t kSegment64FileSize = 48;
inline constexpr std::uint32_t kSegment64SectionCount = 64;
inline constexpr std::uint32_t kSegment64Size = 72;
inline constexpr std::uint32_t kSegment32VMAddress = 24;
inline constexpr std::uint32_t kSegment32VMSize = 28;
inline constexpr std::uint32_t kSegment32FileOffset = 32;
inline constexpr std::uint32_t kSegment32FileSize = 36;
inline constexpr std::uint32_t kSegment32SectionCount = 48;
inline constexpr std::uint32_t kSegment32Size = 56;

inline constexpr std::uint32_t kSectionName = 0;
inline constexpr std::uint32_t kSectionSegmentName = 16;
inline constexpr std::uint32_t kSection64Address = 32;
inline constexpr std::uint32_t kSection64Size = 40;
inline constexpr std::uint32_t kSection64Offset = 48;
inline constexpr std::uint32_t kSection64Flags = 64;
inline constexpr std::uint32_t kSection64HeaderSize = 80;
inline constexpr std::uint32_t kSection32Address = 32;
inline constexpr std::uint32_t kSection32Size = 36;
inline constexpr std::uint32_t kSection32Offset = 40;
inline constexpr std::uint32_t kSection32Flags = 56;
inline constexpr std::uint32_t kSection32HeaderSize = 68;

// Symbol table command and its entries.
inline constexpr std::uint32_t kSymtabSymbolOffset = 8;
inline constexpr std::uint32_t kSymtabSymbolCount = 12;
inline constexpr std::uint32_t kSymtabStringOffset = 16;
inline constexpr std::uint32_t kSymtabStringSize = 20;
inline constexpr std::uint32_t kSymtabCommandSize = 24;
inline constexpr std::uint32_t kSymbolEntrySize32 = 12;
inline constexpr std::uint32_t kSymbolEntrySize64 = 16;
inline constexpr std::uint32_t kSymbolStringIndex = 0;
inline constexpr std::uint32_t kSymbolType = 4;
inline constexpr std::uint32_t kSymbolSection = 5;
inline constexpr std::uint32_t kSymbolDescription = 6;
inline constexpr std::uint32_t kSymbolValue = 8;
// Parts of a symbol's type byte.
inline constexpr std::uint8_t kSymbolTypeDebugMask = 0xe0;
inline constexpr std::uint8_t kSymbolTypeKindMask = 0x0e;
inline constexpr std::uint8_t kSymbolTypeExternal = 0x01;
inline constexpr std::uint8_t kSymbolKindUndefined = 0x0;
inline constexpr std::uint8_t kSymbolKindAbsolute = 0x2;
inline constexpr std::uint8_t kSymbolKindSection = 0xe;

// CPU types: the 64-bit ABI bit and the ILP32-on-64-bit ABI bit sit above the family number.
inline constexpr std::int32_t kCpuArchABI64 = 0x01000000;
inline constexpr std::int32_t kCpuArchABI64_32 = 0x02000000;
inline constexpr std::int32_t kCpuTypeAny = -1;
inline constexpr std::int32_t kCpuTypeVAX = 1;
inline constexpr std::int32_t kCpuTypeMC680x0 = 6;
inline constexpr std::int32_t kCpuTypeX86 = 7;
inline constexpr std::int32_t kCpuTypeX86_64 = kCpuTypeX86 | kCpuArchABI64;
inline constexpr std::int32_t kCpuTypeMC98000 = 10;
inline constexpr std::int32_t kCpuTypeHPPA = 11;
inline constexpr std::int32_t kCpuTypeARM = 12;
inline constexpr std::int32_t kCpuTypeARM64 = kCpuTypeARM | kCpuArchABI64;
inline constexpr std::int32_t kCpuTypeARM64_32 = kCpuTypeARM | kCpuArchABI64_32;
inline constexpr std::int32_t kCpuTypeMC88000 = 13;
inline constexpr std::int32_t kCpuTypeSPARC = 14;
inline constexpr std::int32_t kCpuTypeI860 = 15;
inline constexpr std::int32_t kCpuTypePowerPC = 18;
inline constexpr std::int32_t kCpuTypePowerPC64 = kCpuTypePowerPC | kCpuArchABI64;

// The top byte of a subtype carries capability flags (64-bit libraries, pointer
// authentication ABI), not the model.
inline constexpr std::uint32_t kCpuSubtypeCapabilityMask = 0xff000000u;

} // namespace macho
