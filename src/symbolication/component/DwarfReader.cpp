/*
 * Opens a Mach-O slice as an LLVM object with a DWARF context and reads it in two passes.
 * collectFunctions clips each subprogram's address ranges to the text section and names the
 * function. collectLines parses each distinct line table into address segments with interned paths
 * for a LineCollector. State holds the slice bounds, object and context that both passes share. It
 * also copies strings that lie outside the slice into a StringStore, and it hands back each unit's
 * mapped bytes once they are read. LLVM errors are consumed, and the damaged unit, table or entry
 * is skipped.
 */
#include "symbolication/component/DwarfReader.h"

#include "symbolication/component/ResidentPages.h"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugLine.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFFormValue.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Object/ObjectFile.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace symbolication::component {

namespace {

// Damaged debug information is read as far as it goes; nothing is printed.
void Ignore(llvm::Error error) {
    llvm::consumeError(std::move(error));
}

// Binary search over a table that must be sorted by address, and only an exact match counts: for
// addresses {0x100, 0x180} and 0x140, lower_bound stops at 0x180, which differs, so the result is
// null.
const char* TableNameAt(const std::vector<TableSymbol>& table, std::uint64_t address) {
    auto it = std::lower_bound(
        table.begin(), table.end(), address,
        [](const TableSymbol& symbol, std::uint64_t a) { return symbol.address < a; });
    return it != table.end() && it->address == address ? it->name : nullptr;
}

} // namespace

// Shared by both passes; object and context point into [begin, end), so the mapping must outlive
// the reader.
struct DwarfReader::State {
    const char* begin = nullptr;
    const char* end = nullptr;
    std::unique_ptr<llvm::object::ObjectFile> object;
    std::unique_ptr<llvm::DWARFContext> context;

    // Strings inside the mapped slice live as long as the symbolicator; others (sections LLVM
    // had to copy) are copied again before the reader goes.
    const char* keep(const char* text, StringStore& store) const {
        // Null passes through unchanged, as does any pointer into the slice.
        if (text == nullptr || (text >= begin && text < end)) {
            return text;
        }
        return store.save(text);
    }

    // Pages of the mapped file that have been read are given back as the reading goes on.
    void release(const char* from, const char* to) const {
        // Ranges outside the slice, which lie in sections LLVM copied to the heap, and empty
        // ranges are skipped, so ReleaseMappedPages only ever sees the mapping.
        if (from >= begin && to <= end && from < to) {
            ReleaseMappedPages(from, to);
        }
    }
    void release(const llvm::DWARFSection& section, std::uint64_t from, std::uint64_t to) const {
        const llvm::StringRef data = section.Data;
        // The end is clamped to the section: a unit whose next offset is 0x1200 in a 0x1000-byte
        // section releases up to 0x1000.
        to = std::min<std::uint64_t>(to, data.size());
        if (from < to) {
            release(data.data() + from, data.data() + to);
        }
    }
};

DwarfReader::DwarfReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
DwarfReader::~DwarfReader() = default;

std::unique_ptr<DwarfReader> DwarfReader::Open(const std::uint8_t* slice, std::uint64_t size) {
    auto state = std::make_unique<State>();
    state->begin = reinterpret_cast<const char*>(slice);
    state->end = state->begin + size;
    // The buffer refers to the mapped bytes in place, so uncopied section data lies inside [begin,
    // end), which keep and release rely on.
    llvm::MemoryBufferRef buffer(llvm::StringRef(state->begin, size), "slice");
    auto object = llvm::object::ObjectFile::createMachOObjectFile(buffer);
    if (!object) {
        Ignore(object.takeError());
        return nullptr;
    }
    state->object = std::move(*object);
    // Ignore serves as both the recoverable-error and the warning handler, so damaged DWARF is
    // read as far as it goes.
    state->context = llvm::DWARFContext::create(
        *state->object, llvm::DWARFContext::ProcessDebugRelocations::Process, nullptr, "", Ignore,
        Ignore);
    return std::unique_ptr<DwarfReader>(new DwarfReader(std::move(state)));
}

void DwarfReader::collectFunctions(TextBounds text, const std::vector<TableSymbol>& table,
                                   std::vector<FunctionRange>& ranges,
                                   std::vector<const char*>& names, StringStore& store) {
    for (const auto& unit : state_->context->compile_units()) {
        for (const llvm::DWARFDebugInfoEntry& entry : unit->dies()) {
            if (entry.getTag() != llvm::dwarf::DW_TAG_subprogram) {
                continue;
            }
            const llvm::DWARFDie die(unit.get(), &entry);
            auto found = die.getAddressRanges();
            if (!found) {
                Ignore(found.takeError());
                continue;
            }
            // A function's number is the count of names so far; a name is pushed only when at
            // least one range was pushed, so names[f] always matches the ranges tagged f.
            const auto function = static_cast<std::uint32_t>(names.size());
            std::uint64_t lowest = UINT64_MAX;
            for (const auto& range : *found) {
                // Clipping to the text section: [0x0F00, 0x1100) with text [0x1000, 0x2000)
                // becomes [0x1000, 0x1100), and a range wholly outside gives start >= end and is
                // dropped.
                const std::uint64_t start = std::max(range.LowPC, text.start);
                const std::uint64_t end = std::min(range.HighPC, text.end);
                if (start < end) {
                    ranges.push_back({start, end, function});
                    lowest = std::min(lowest, start);
                }
            }
            if (lowest == UINT64_MAX) {
                continue; // no code in the text section
            }
            // The symbol table is consulted at the lowest clipped start; when no entry sits
            // exactly there, the DWARF linkage name is used, and it may be null.
            const char* name = TableNameAt(table, lowest);
            if (name == nullptr) {
                name = state_->keep(die.getSubroutineName(llvm::DINameKind::LinkageName), store);
            }
            names.push_back(name);
        }
        // One unit's entries at a time: dSYMs of large programs hold millions of them.
        unit->clear();
        // The unit's bytes of the info section run from its offset to the next unit's offset.
        state_->release(unit->getInfoSection(), unit->getOffset(), unit->getNextUnitOffset());
    }
}

void DwarfReader::collectLines(PathTable& paths, LineCollector& lines) {
    llvm::DWARFContext& context = *state_->context;
    const llvm::DWARFObject& object = context.getDWARFObj();
    // Several units may name the same line-table offset; seen makes each table parsed and fed only
    // once.
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint32_t> pathOfFile;
    std::string path;
    // Marks a file not yet resolved, kept apart from kNone, which is cached for files that cannot
    // be named.
    constexpr std::uint32_t kUnknown = PathTable::kNone - 1;
    for (const auto& unit : context.compile_units()) {
        const llvm::DWARFDie unitDie = unit->getUnitDIE();
        const auto offset =
            llvm::dwarf::toSectionOffset(unitDie.find(llvm::dwarf::DW_AT_stmt_list));
        if (!offset || !seen.insert(*offset).second) {
            continue;
        }
        llvm::DWARFDataExtractor data(object, object.getLineSection(), context.isLittleEndian(),
                                      unit->getAddressByteSize());
        llvm::DWARFDebugLine::LineTable table;
        std::uint64_t cursor = *offset;
        if (llvm::Error error = table.parse(data, &cursor, context, unit.get(), Ignore)) {
            Ignore(std::move(error));
            continue;
        }
        // Only the bytes the parser consumed, from the table's offset to the cursor, are released.
        state_->release(object.getLineSection(), *offset, cursor);
        const char* compilationDirectory = unit->getCompilationDir();
        // One slot more than the file names, so an index equal to their count still has a slot,
        // since file numbers may start at 1.
        pathOfFile.assign(table.Prologue.FileNames.size() + 1, kUnknown);
        // Resolves a file number lazily and caches the result: out-of-range numbers give kNone,
        // and a failed lookup is stored as kNone so it is not retried.
        const auto pathId = [&](std::uint64_t file) {
            if (file >= pathOfFile.size()) {
                return PathTable::kNone;
            }
            if (pathOfFile[file] == kUnknown) {
                path.clear();
                pathOfFile[file] =
                    table.getFileNameByIndex(
                        file, compilationDirectory ? compilationDirectory : "",
                        llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, path)
                        ? paths.intern(path)
                        : PathTable::kNone;
            }
            return pathOfFile[file];
        };
        for (const auto& sequence : table.Sequences) {
            // Sequences that LLVM marks invalid yield no segments.
            if (!sequence.isValid()) {
                continue;
            }
            lines.beginSequence();
            // Each row and its successor bound a segment, and the last row only ends it: rows at
            // 0x10, 0x14, 0x14 and 0x20 give [0x10,0x14) and [0x14,0x20), while the empty pair is
            // dropped below.
            for (unsigned i = sequence.FirstRowIndex; i + 1 < sequence.LastRowIndex; ++i) {
                const auto& row = table.Rows[i];
                const std::uint64_t next = table.Rows[i + 1].Address.Address;
                if (next > row.Address.Address) {
                    // A line in a file that cannot be named says nothing usable.
                    const std::uint32_t file = pathId(row.File);
                    lines.addSegment(row.Address.Address, next, file,
                                     file == PathTable::kNone ? TextIndex::kNoLine : row.Line);
                }
            }
        }
        // Frees the unit's parsed entries before the next unit is read, as in collectFunctions.
        unit->clear();
    }
}

} // namespace symbolication::component
