/*
 * Turns records, their members and value trees into JSON by compile-time dispatch on the member
 * type. append_compact writes text directly, and tree_of builds an nlohmann::json. Both recurse
 * through optionals, vectors and records, reading each record's field table from
 * fields::Record<T>::fields through std::apply. Both leave out OMIT_EMPTY members that are absent
 * optionals or empty vectors. The public wrappers at the end only forward to these two.
 */
#pragma once
// Writing records as JSON, by their field tables: compact text (keys in declared order; replies,
// the session manifest, two cache keys) and the value tree (keys byte-sorted; settings keys,
// harmony cache identities, the rejection object).
//
//   std::string reply = models::to_compact_json(corrected);          // {"processing":…}
//   nlohmann::json tree = models::to_json_tree(settings);            // sorted, floats stay floats
//   std::string key = models::tree_text(tree);
//
// Lists reply as an array of records, an optional as null when absent, a positional record as an
// array of its fields; a command without a result replies "null". Writing never fails: non-finite floats are written as null.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/fields.h"
#include "models/json_text.h"

namespace varelune::models {

namespace json_detail {

// Trait pairs that single out std::optional and std::vector for the if constexpr chains below.
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
// A map keyed by text: a JSON object, one member per entry in key order.
template <typename T>
struct is_text_map : std::false_type {};
template <typename V>
struct is_text_map<std::map<std::string, V>> : std::true_type {};

// Only an absent optional or an empty vector counts as empty. Every other member, including an
// empty string or map, is written even when flagged OMIT_EMPTY.
template <typename M>
bool is_empty_value(const M& value) {
    if constexpr (is_optional<M>::value) {
        return !value.has_value();
    } else if constexpr (is_vector<M>::value) {
        return value.empty();
    } else {
        return false;
    }
}

// Indexes the name table by the enumerator's numeric value, so enumerators must run 0, 1, 2, and
// so on, in table order and stay within the table.
template <typename T>
std::string_view enum_name(T value) {
    return fields::Enum<T>::names[static_cast<std::size_t>(value)];
}

// Any mode other than Target is named "unchanged".
inline std::string_view mode_name(NoteOverrideMode mode) {
    return mode == NoteOverrideMode::Target ? "target" : "unchanged";
}

// Declared ahead because records, optionals and vectors recurse into one another.
template <typename T>
void append_compact(std::string& out, const T& value);

template <typename T>
nlohmann::json tree_of(const T& value);

template <typename T>
void append_record(std::string& out, const T& record) {
    // Positional records write every field in table order inside brackets and ignore OMIT_EMPTY.
    // The comma fold writes "" before the first field and "," before each later one.
    if constexpr (fields::WrittenPositionally<T>) {
        out.push_back('[');
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                ((out += first ? "" : ",", first = false, append_compact(out, record.*(f.member))), ...);
            },
            fields::Record<T>::fields);
        out.push_back(']');
        return;
    }
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& member = record.*(f.member);
                    if ((f.flags & fields::OMIT_EMPTY) && is_empty_value(member)) return;
                    if (!first) out.push_back(',');
                    first = false;
                    append_json_string(out, f.key);
                    out.push_back(':');
                    append_compact(out, member);
                }(),
                ...);
        },
        fields::Record<T>::fields);
    out.push_back('}');
}

template <typename T>
void append_compact(std::string& out, const T& value) {
    // Order matters here. bool is an unsigned integral type, so it must be caught before the
    // integer branches, or true would be written as 1.
    if constexpr (std::is_same_v<T, std::string>) {
        append_json_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, double>) {
        append_f64(out, value);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        append_u64(out, value);
    } else if constexpr (std::is_integral_v<T>) {
        append_i64(out, value);
    } else if constexpr (fields::HasEnum<T>) {
        append_json_string(out, enum_name(value));
    } else if constexpr (is_optional<T>::value) {
        if (value) {
            append_compact(out, *value);
        } else {
            out += "null";
        }
    } else if constexpr (is_vector<T>::value) {
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out.push_back(',');
            append_compact(out, value[i]);
        }
        out.push_back(']');
    } else if constexpr (is_text_map<T>::value) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, element] : value) {
            if (!first) out.push_back(',');
            first = false;
            append_json_string(out, key);
            out.push_back(':');
            append_compact(out, element);
        }
        out.push_back('}');
    } else if constexpr (std::is_same_v<T, std::array<std::string, 2>>) {
        // A pair of strings is written as a two-element array.
        out.push_back('[');
        append_json_string(out, value[0]);
        out.push_back(',');
        append_json_string(out, value[1]);
        out.push_back(']');
    } else if constexpr (std::is_same_v<T, NoteOverride>) {
        // The tag first, then the variant's fields.
        out += "{\"mode\":";
        append_json_string(out, mode_name(value.mode));
        out += ",\"noteId\":";
        append_json_string(out, value.note_id);
        // midi is written only for Target, so the member set depends on the mode.
        if (value.mode == NoteOverrideMode::Target) {
            out += ",\"midi\":";
            append_u64(out, value.midi);
        }
        out.push_back('}');
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        append_tree_text(out, value);
    } else {
        // Any type not handled above must have a field table, or compilation stops here.
        static_assert(fields::HasRecord<T>, "no JSON form for this type");
        append_record(out, value);
    }
}

// Builds the same shapes as append_compact, but as nlohmann values. Non-finite doubles become
// null, matching append_f64.
template <typename T>
nlohmann::json tree_of(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return value;
    } else if constexpr (std::is_same_v<T, double>) {
        if (!std::isfinite(value)) return nullptr;
        return value;
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        // Widening keeps unsigned and signed as distinct number kinds, so tree_text later writes
        // each with its own writer.
        return static_cast<std::uint64_t>(value);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (fields::HasEnum<T>) {
        return std::string(enum_name(value));
    } else if constexpr (is_optional<T>::value) {
        if (value) return tree_of(*value);
        return nullptr;
    } else if constexpr (is_vector<T>::value) {
        nlohmann::json array = nlohmann::json::array();
        auto& elements = array.get_ref<nlohmann::json::array_t&>();
        // Reserving once avoids regrowth while the elements are added.
        elements.reserve(value.size());
        for (const auto& element : value) elements.push_back(tree_of(element));
        return array;
    } else if constexpr (std::is_same_v<T, std::array<std::string, 2>>) {
        return nlohmann::json::array({value[0], value[1]});
    } else if constexpr (std::is_same_v<T, NoteOverride>) {
        nlohmann::json object = nlohmann::json::object();
        object["mode"] = std::string(mode_name(value.mode));
        object["noteId"] = value.note_id;
        // midi appears only for Target, as in the compact form.
        if (value.mode == NoteOverrideMode::Target) object["midi"] = static_cast<std::uint64_t>(value.midi);
        return object;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return value;
    } else {
        static_assert(fields::HasRecord<T>, "no JSON form for this type");
        // Positional records become arrays of every field, as in append_record.
        if constexpr (fields::WrittenPositionally<T>) {
            nlohmann::json array = nlohmann::json::array();
            std::apply([&](const auto&... f) { (array.push_back(tree_of(value.*(f.member))), ...); },
                       fields::Record<T>::fields);
            return array;
        }
        nlohmann::json object = nlohmann::json::object();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& member = value.*(f.member);
                        // Skipped members are absent from the object rather than set to null.
                        if ((f.flags & fields::OMIT_EMPTY) && is_empty_value(member)) return;
                        // The object orders its own keys, so the field table's order is not kept
                        // here, unlike in append_record.
                        object[std::string(f.key)] = tree_of(member);
                    }(),
                    ...);
            },
            fields::Record<T>::fields);
        return object;
    }
}

}  // namespace json_detail

// Appends the compact text of a record, a list of records, an optional record or a value tree.
template <typename T>
void append_compact_json(std::string& out, const T& value) {
    json_detail::append_compact(out, value);
}

// Same output as append_compact_json, returned in a fresh string.
template <typename T>
std::string to_compact_json(const T& value) {
    std::string out;
    json_detail::append_compact(out, value);
    return out;
}

// The value tree of a record (or list, optional, enumeration).
template <typename T>
nlohmann::json to_json_tree(const T& value) {
    return json_detail::tree_of(value);
}

}  // namespace varelune::models
