#pragma once

// The slice's DWARF, read with LLVM's DebugInfoDWARF: the address ranges of every subprogram
// with code, and the rows of every line table. LLVM stays behind this interface.

#include "symbolication/component/TextIndex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace symbolication::component {

class DwarfReader {
public:
    // None when the bytes are no Mach-O image LLVM accepts; an image without DWARF gives a
    // reader that finds nothing.
    static std::unique_ptr<DwarfReader> Open(const std::uint8_t* slice, std::uint64_t size);
    ~DwarfReader();
    DwarfReader(const DwarfReader&) = delete;
    DwarfReader& operator=(const DwarfReader&) = delete;

    // Appends the ranges of every subprogram with code in the text section. names[f] gets the
    // function's name: the symbol-table entry at its lowest address when there is one (table
    // is sorted by address), else the name the debug information gives (linkage name first),
    // still mangled. Names that would not outlive the reader are copied into store.
    void collectFunctions(TextBounds text, const std::vector<TableSymbol>& table,
                          std::vector<FunctionRange>& ranges, std::vector<const char*>& names,
                          StringStore& store);

    // Feeds the rows of every line table (each once) to lines, with paths as the line table
    // composes them (compilation directory, include directory, file name).
    void collectLines(PathTable& paths, LineCollector& lines);

private:
    struct State;
    explicit DwarfReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace symbolication::component
