/*
 * Maps each two-letter value-witness code to its function name through a constant table and a
 * linear lookup.
 */
#pragma once

// The value-witness functions, by their two-letter codes; both mangling schemes use the same ones.

#include <array>
#include <optional>
#include <string_view>

namespace symbolication::demangling {

struct ValueWitnessName {
    std::string_view code;
    std::string_view name;
};

// Codes compare case-sensitively, so "xx", "XX" and "Xx" are separate rows; every code here is
// unique, so at most one row matches.
inline constexpr std::array<ValueWitnessName, 24> kValueWitnesses{{
    {"al", "allocateBuffer"},
    {"ca", "assignWithCopy"},
    {"ta", "assignWithTake"},
    {"de", "deallocateBuffer"},
    {"xx", "destroy"},
    {"XX", "destroyBuffer"},
    {"Xx", "destroyArray"},
    {"CP", "initializeBufferWithCopyOfBuffer"},
    {"Cp", "initializeBufferWithCopy"},
    {"cp", "initializeWithCopy"},
    {"TK", "initializeBufferWithTakeOfBuffer"},
    {"Tk", "initializeBufferWithTake"},
    {"tk", "initializeWithTake"},
    {"pr", "projectBuffer"},
    {"Cc", "initializeArrayWithCopy"},
    {"Tt", "initializeArrayWithTakeFrontToBack"},
    {"tT", "initializeArrayWithTakeBackToFront"},
    {"xs", "storeExtraInhabitant"},
    {"xg", "getExtraInhabitantIndex"},
    {"ug", "getEnumTag"},
    {"up", "destructiveProjectEnumData"},
    {"ui", "destructiveInjectEnumTag"},
    {"et", "getEnumTagSinglePayload"},
    {"st", "storeEnumTagSinglePayload"},
}};

// Returns the name of the row whose code equals the argument exactly; an unknown or wrong-length
// code gives nullopt. The view refers to a string literal, so it stays valid for the whole
// program.
inline std::optional<std::string_view> ValueWitnessFor(std::string_view code) {
    for (const auto& w : kValueWitnesses) {
        if (w.code == code) {
            return w.name;
        }
    }
    return std::nullopt;
}

} // namespace symbolication::demangling
