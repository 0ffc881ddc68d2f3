#pragma once

// Builds small Mach-O and fat images in memory for tests: real layouts, with every field the
// reader looks at under the test's control (so broken counts and sizes are easy to make).

#include "macho/MachOFormat.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machotest {

inline void PutLE32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

inline void PutBE32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xff);
    }
}

inline std::string LE32(std::uint32_t v) {
    std::string s(4, '\0');
    PutLE32(s, 0, v);
    return s;
}

inline std::string LE64(std::uint64_t v) {
    return LE32(static_cast<std::uint32_t>(v)) + LE32(static_cast<std::uint32_t>(v >> 32));
}

inline std::string Name16(const std::string& name) {
    std::string field = name.substr(0, 16);
    field.resize(16, '\0');
    return field;
}

struct SectionSpec {
    std::string segment, name;
    std::uint64_t address = 0, size = 0;
    std::uint32_t offset = 0;
};

class MachOBuilder {
public:
    explicit MachOBuilder(std::uint32_t magic = macho::kMagic64,
                          std::int32_t cpuType = macho::kCpuTypeX86_64, std::int32_t cpuSubtype = 3)
        : magic_(magic), cpuType_(cpuType), cpuSubtype_(cpuSubtype) {}

    // A command of the given kind whose size is 8 + payload, padded to 8 bytes.
    MachOBuilder& command(std::uint32_t kind, std::string payload) {
        payload.resize((payload.size() + 8 + 7) / 8 * 8 - 8, '\0');
        return raw(kind, static_cast<std::uint32_t>(payload.size() + 8), payload);
    }
    // A command whose recorded size is given as is (for broken ones).
    MachOBuilder& raw(std::uint32_t kind, std::uint32_t recordedSize, const std::string& payload) {
        commands_ += LE32(kind) + LE32(recordedSize) + payload;
        ++count_;
        return *this;
    }
    MachOBuilder& uuid(const std::array<std::uint8_t, 16>& bytes) {
        return command(macho::kLoadCommandUUID, std::string(bytes.begin(), bytes.end()));
    }
    // The path is put after some padding, so its offset is not the usual 24.
    MachOBuilder& dylib(const std::string& path, std::uint32_t padding = 8) {
        const std::uint32_t offset = 24 + padding;
        std::string payload = LE32(offset) + LE32(2) + LE32(0x10000) + LE32(0x10000);
        payload += std::string(padding, 'x') + path + '\0';
        return command(macho::kLoadCommandLoadDylib, payload);
    }
    MachOBuilder& versionMin(std::uint32_t kind, std::uint32_t version, std::uint32_t sdk) {
        return command(kind, LE32(version) + LE32(sdk));
    }
    MachOBuilder& segment64(const std::string& name, std::uint64_t vmaddr, std::uint64_t vmsize,
                            const std::vector<SectionSpec>& sections = {}) {
        std::string payload = Name16(name) + LE64(vmaddr) + LE64(vmsize) + LE64(0) + LE64(0) +
                              LE32(7) + LE32(5) +
                              LE32(static_cast<std::uint32_t>(sections.size())) + LE32(0);
        for (const auto& s : sections) {
            payload += Name16(s.name) + Name16(s.segment) + LE64(s.address) + LE64(s.size) +
                       LE32(s.offset) + std::string(28, '\0');
        }
        return command(macho::kLoadCommandSegment64, payload);
    }
    MachOBuilder& segment32(const std::string& name, std::uint32_t vmaddr, std::uint32_t vmsize,
                            const std::vector<SectionSpec>& sections = {}) {
        std::string payload = Name16(name) + LE32(vmaddr) + LE32(vmsize) + LE32(0) + LE32(0) +
                              LE32(7) + LE32(5) +
                              LE32(static_cast<std::uint32_t>(sections.size())) + LE32(0);
        for (const auto& s : sections) {
            payload +=
                Name16(s.name) + Name16(s.segment) + LE32(static_cast<std::uint32_t>(s.address)) +
                LE32(static_cast<std::uint32_t>(s.size)) + LE32(s.offset) + std::string(24, '\0');
        }
        return command(macho::kLoadCommandSegment, payload);
    }
    MachOBuilder& symtab(std::uint32_t symoff, std::uint32_t nsyms, std::uint32_t stroff,
                         std::uint32_t strsize) {
        return command(macho::kLoadCommandSymtab,
                       LE32(symoff) + LE32(nsyms) + LE32(stroff) + LE32(strsize));
    }
    MachOBuilder& commandCount(std::uint32_t count) {
        countOverride_ = count;
        return *this;
    }
    // Bytes appended after the load commands (symbol tables, section contents).
    MachOBuilder& trailer(const std::string& bytes) {
        trailer_ = bytes;
        return *this;
    }

    std::size_t headerSize() const {
        return (magic_ == macho::kMagic64 || magic_ == macho::kMagic64Swapped) ? 32 : 28;
    }
    std::size_t commandsEnd() const { return headerSize() + commands_.size(); }

    std::string build() const {
        std::string out(headerSize(), '\0');
        PutLE32(out, 0, magic_);
        PutLE32(out, 4, static_cast<std::uint32_t>(cpuType_));
        PutLE32(out, 8, static_cast<std::uint32_t>(cpuSubtype_));
        PutLE32(out, 12, 6); // dSYM companion file
        PutLE32(out, 16, countOverride_ ? *countOverride_ : count_);
        PutLE32(out, 20, static_cast<std::uint32_t>(commands_.size()));
        return out + commands_ + trailer_;
    }

private:
    std::uint32_t magic_;
    std::int32_t cpuType_, cpuSubtype_;
    std::string commands_, trailer_;
    std::uint32_t count_ = 0;
    std::optional<std::uint32_t> countOverride_;
};

struct FatEntry {
    std::int32_t cpuType = 0, cpuSubtype = 0;
    std::string slice;        // placed at the next 16-byte boundary unless offset is set
    std::uint32_t offset = 0; // 0: place the slice; else record this offset (slice not placed)
    std::optional<std::uint32_t> size; // unset: the slice's size
};

// The default magic, read little-endian, is what real fat files hold (bytes ca fe ba be).
inline std::string FatFile(const std::vector<FatEntry>& entries,
                           std::uint32_t magic = macho::kFatMagicSwapped) {
    std::string out(8 + 20 * entries.size(), '\0');
    PutLE32(out, 0, magic);
    PutBE32(out, 4, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        std::uint32_t offset = e.offset;
        if (offset == 0) {
            out.resize((out.size() + 15) / 16 * 16, '\0');
            offset = static_cast<std::uint32_t>(out.size());
            out += e.slice;
        }
        const std::size_t at = 8 + 20 * i;
        PutBE32(out, at, static_cast<std::uint32_t>(e.cpuType));
        PutBE32(out, at + 4, static_cast<std::uint32_t>(e.cpuSubtype));
        PutBE32(out, at + 8, offset);
        PutBE32(out, at + 12, e.size.value_or(static_cast<std::uint32_t>(e.slice.size())));
        PutBE32(out, at + 16, 4);
    }
    return out;
}

} // namespace machotest
