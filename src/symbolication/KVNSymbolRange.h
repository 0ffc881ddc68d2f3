#pragma once

// One collected address range of a cSYM: where a piece of a symbol's code lies (relative to the
// owner's base address) and which symbol, file and line it belongs to.

#include "symbolication/SymbolicationInterface.h"

#include <cstdint>
#include <optional>
#include <string>

namespace symbolication {

class KVNSymbolRange {
public:
    KVNCSRange range() const { return range_; }
    void setRange(KVNCSRange range) { range_ = range; }
    // Borrowed from the symbolication component: readable only while the owner's enumeration
    // runs.
    const char* path() const { return path_; }
    void setPath(const char* path) { path_ = path; }
    std::int64_t lineNumber() const { return lineNumber_; }
    void setLineNumber(std::int64_t lineNumber) { lineNumber_ = lineNumber; }
    std::int64_t symbolIndex() const { return symbolIndex_; }
    void setSymbolIndex(std::int64_t symbolIndex) { symbolIndex_ = symbolIndex; }
    std::int64_t fileIndex() const { return fileIndex_; }
    void setFileIndex(std::int64_t fileIndex) { fileIndex_ = fileIndex; }

    // The path as text; none when there is no path or it is not UTF-8.
    std::optional<std::string> filePath() const;
    // -1 when the range starts after the address, 1 when it ends at or before it, else 0.
    int compareToAddress(std::uint64_t address) const;
    bool containsAddress(std::uint64_t address) const { return compareToAddress(address) == 0; }
    std::string description() const;

private:
    KVNCSRange range_{0, 0};
    const char* path_ = nullptr;
    std::int64_t lineNumber_ = -1;
    std::int64_t symbolIndex_ = -1;
    std::int64_t fileIndex_ = -1;
};

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool IsValidUTF8(const char* text, std::size_t length);

} // namespace symbolication
