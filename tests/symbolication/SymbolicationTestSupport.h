/*
 * Gives the symbolication tests fixture paths and a plain view of what the Mach-O reader reports.
 * MachOFixture and CorpusFixture join a relative name onto one of the two fixture directories, or
 * return an empty string when that directory is empty. SYMTEST_REQUIRE_FIXTURES skips the calling
 * test if either directory is empty. ReaderSlices opens a file with the Mach-O reader and walks
 * its slices, collecting one SliceFacts per slice. It destroys the file before returning, so the
 * results hold only copied values.
 */
#pragma once

// Fixture paths and small helpers shared by the symbolication tests. Targets get
// MAPSEND_FIXTURE_DIR (the Mach-O fixtures), MAPSEND_SYMBOLICATION_FIXTURE_DIR (our generated
// programs) and the tool paths from tests/symbolication/CMakeLists.txt; an empty fixture
// directory means the toolchain is missing and fixture tests skip.

#include "macho/MachO.h"
#include "macho/MachOSymbols.h"
#include "platform/Files.h"
#include "support/Shell.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace symtest {

// An empty fixture directory yields an empty string rather than a path joined onto nothing.
inline std::string MachOFixture(const std::string& relative) {
    return std::string(MAPSEND_FIXTURE_DIR).empty()
               ? std::string()
               : platform::JoinPath(MAPSEND_FIXTURE_DIR, relative);
}

inline std::string CorpusFixture(const std::string& relative) {
    return std::string(MAPSEND_SYMBOLICATION_FIXTURE_DIR).empty()
               ? std::string()
               : platform::JoinPath(MAPSEND_SYMBOLICATION_FIXTURE_DIR, relative);
}

// The do/while(0) makes the macro a single statement. GTEST_SKIP returns from the enclosing
// function, so the macro must be used in the test body itself and not in a helper.
#define SYMTEST_REQUIRE_FIXTURES()                                                                 \
    do {                                                                                           \
        if (std::string(MAPSEND_FIXTURE_DIR).empty() ||                                            \
            std::string(MAPSEND_SYMBOLICATION_FIXTURE_DIR).empty()) {                              \
            GTEST_SKIP() << "fixture toolchain not available";                                     \
        }                                                                                          \
    } while (0)

// The DWARF file inside a dSYM made by the fixture builders.
inline std::string DwarfFileOf(const std::string& dsym) {
    // For ".../App.app.dSYM" the name is "App.app.dSYM". Cutting at the first '.' gives "App", so
    // the result is ".../App.app.dSYM/Contents/Resources/DWARF/App". A name without a dot is kept
    // whole, because find returns npos.
    const std::string name = platform::LastPathComponent(dsym);
    return platform::JoinPath(dsym, "Contents/Resources/DWARF/" + name.substr(0, name.find('.')));
}

// What the Mach-O reader says about one slice.
struct SliceFacts {
    std::string architecture;
    std::optional<std::string> uuid;
    std::uint64_t base = 0; // the __TEXT segment's address, 0 without one
    // Half-open bounds of the __TEXT,__text section; both stay 0 when the slice has no such
    // section.
    std::uint64_t textStart = 0;
    std::uint64_t textEnd = 0;
    bool isMachO = false;
};

// Returns an empty vector when the file cannot be opened; otherwise there is one entry per slice,
// in the order the reader enumerates them.
inline std::vector<SliceFacts> ReaderSlices(const std::string& path) {
    std::vector<SliceFacts> out;
    KVNMachOFile file;
    if (!KVNMachOFileInitWithPath(&file, path.c_str())) {
        return out;
    }
    KVNMachOFileEnumerateSlices(&file, [&](KVNMachOSliceRecord* slice) {
        SliceFacts facts;
        std::uint32_t magic = 0;
        // A slice shorter than four bytes keeps magic 0, so isMachO stays false.
        if (slice->size >= 4) {
            std::memcpy(&magic, slice->startAddress, 4);
        }
        // Only the 32- and 64-bit Mach-O header magics, read in host byte order, count.
        facts.isMachO = magic == 0xfeedface || magic == 0xfeedfacf;
        KVNMachOSliceEnumerateLoadCommands(
            slice, [&](std::uint32_t command, std::uint32_t, const void* pointer) {
                // The load command whose payload is read as a UUID; uuid stays empty without one,
                // and a later such command overwrites an earlier one.
                if (command == 0x1b) {
                    facts.uuid = KVNMachONormalizeUUID(KVNMachOGetUUID(pointer));
                }
            });
        facts.architecture = KVNMachOSliceGetArchitectureName(slice);
        bool baseFound = false;
        KVNMachOSliceEnumerateSegments(slice, [&](const KVNMachOSegmentInfo& segment) {
            // Only the first __TEXT segment sets base; any later one is ignored.
            if (!baseFound && std::strcmp(segment.name, "__TEXT") == 0) {
                facts.base = segment.vmaddr;
                baseFound = true;
            }
        });
        KVNMachOSection text;
        if (KVNMachOSliceInitSectionByName(slice, "__TEXT", "__text", &text)) {
            facts.textStart = text.address;
            facts.textEnd = text.address + text.size;
        }
        out.push_back(facts);
    });
    KVNMachOFileDestroy(&file);
    return out;
}

} // namespace symtest
