#pragma once
// How many JSON values a reader of a record could ever take, counted from the record's field
// table. A command's arguments are parsed into a value tree before they are read, and a tree
// costs tens of bytes per value however small its text: a body of millions of `{}` would take
// gigabytes. The parser stops at a command's budget instead (see parse_json_text).
//
// Every value counts once: an object or array, and each scalar. A list counts LIST_ENTRIES of
// its element; lists in the requests are per note, so that is more notes than an hour of singing
// holds at four notes a second.

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

#include "models/fields.h"
#include "models/json_write.h"

namespace varelune::models {

inline constexpr std::size_t LIST_ENTRIES = 16'384;

// The budget of a type no table describes: generous, yet far below what the body limit allows.
inline constexpr std::size_t UNTABLED_VALUES = 1'000'000;

template <typename T>
constexpr std::size_t json_values();

namespace json_budget_detail {

template <typename T>
constexpr std::size_t record_values() {
    std::size_t total = 1;
    std::apply([&](const auto&... f) { ((total += json_values<typename std::decay_t<decltype(f)>::member_type>()), ...); },
               fields::Record<T>::fields);
    return total;
}

}  // namespace json_budget_detail

template <typename T>
constexpr std::size_t json_values() {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
        return 1;
    } else if constexpr (fields::HasEnum<T>) {
        return 2;  // a name, or a map of the name to its unit
    } else if constexpr (json_detail::is_optional<T>::value) {
        return json_values<typename T::value_type>();
    } else if constexpr (json_detail::is_vector<T>::value) {
        return 1 + LIST_ENTRIES * json_values<typename T::value_type>();
    } else if constexpr (std::is_same_v<T, std::array<std::string, 2>>) {
        return 3;
    } else if constexpr (std::is_same_v<T, NoteOverride>) {
        return 4;  // the object and its mode, note id and MIDI note
    } else if constexpr (fields::HasRecord<T>) {
        return json_budget_detail::record_values<T>();
    } else {
        return UNTABLED_VALUES;
    }
}

}  // namespace varelune::models
