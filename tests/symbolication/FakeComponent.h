#pragma once

// A scripted stand-in for the symbolication component: the processor's resolved function
// pointers are pointed at these functions, which serve owners, symbols and source infos from
// plain data. Lets the processor be tested on exactly the cases it must handle.

#include "symbolication/KVNSymbolicationProxy.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace symtest {

struct FakeInfo {
    std::uint64_t location = 0;
    std::uint64_t length = 0;
    const char* path = nullptr;
    std::int64_t line = -1;
};

struct FakeSymbol {
    const char* name = nullptr;
    std::uint64_t location = 0;
    std::uint64_t length = 0;
    std::vector<FakeInfo> infos;
    bool nullInfos = false; // hand out null source-info handles
};

struct FakeOwner {
    KVNCSArchitecture architecture{0x01000007, 3};
    std::optional<std::array<std::uint8_t, 16>> uuid;
    std::uint64_t base = 0;
    bool dsym = false;
    bool dylib = false;
    bool sharedCache = false;
    bool object = false;
    bool hasText = true;
    std::vector<FakeSymbol> symbols;
    // Hand out a null handle here instead of the real one (to check the assertions).
    bool nullSymbolicator = false;
    bool nullOwner = false;
    bool nullSymbols = false;
};

struct FakeFile {
    std::vector<FakeOwner> owners;
    int symbolicatorCalls = 0; // how often the component was asked for symbolicators
};

// Points every KVN function pointer at the fake for the life of the object, serving file;
// the previous pointers come back afterwards.
class FakeComponent {
public:
    explicit FakeComponent(FakeFile& file);
    ~FakeComponent();
    FakeComponent(const FakeComponent&) = delete;
    FakeComponent& operator=(const FakeComponent&) = delete;

private:
#define SYMTEST_SAVED_POINTER(name, result, parameters) KVNCS##name##Function saved##name##_;
    KVNCS_FUNCTIONS(SYMTEST_SAVED_POINTER)
#undef SYMTEST_SAVED_POINTER
};

std::array<std::uint8_t, 16> UUIDBytes(std::uint8_t first);

} // namespace symtest
