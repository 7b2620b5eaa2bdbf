#pragma once
// A byte form of a record for cache keys. It walks the record's field table and writes each
// field's place in the table with its value, never its JSON key, so renaming a field on the wire
// cannot change which work a cache reuses. Two values get equal keys exactly when their JSON
// trees are equal: the tree writes a non-finite number as null, so the key writes it as none,
// and a field the writer leaves out when empty is left out here too.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "models/fields.h"
#include "models/json_write.h"

namespace varelune::models::record_key {

namespace detail {

inline void append_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
}

inline void append_text(std::string& out, std::string_view text) {
    out.push_back('s');
    append_u64(out, text.size());
    out.append(text);
}

}  // namespace detail

// Calls `visit(field, index)` for every field of R's table, in table order.
template <typename R, typename Visit>
void for_each_field(Visit&& visit) {
    std::apply(
        [&](const auto&... f) {
            std::size_t index = 0;
            (visit(f, index++), ...);
        },
        fields::Record<R>::fields);
}

// Whether a field of a table is the one of `member`.
template <auto Member, typename Field>
constexpr bool is(const Field& field) {
    if constexpr (std::is_same_v<decltype(field.member), decltype(Member)>) {
        return field.member == Member;
    } else {
        return false;
    }
}

template <typename T>
void append(std::string& out, const T& value);

// One field: its place in the table and its value; nothing when the writer would omit it.
template <typename R, typename Field>
void append_field(std::string& out, const R& record, const Field& field, std::size_t index) {
    const auto& member = record.*(field.member);
    if ((field.flags & fields::OMIT_EMPTY) && json_detail::is_empty_value(member)) return;
    out.push_back('f');
    detail::append_u64(out, index);
    append(out, member);
}

template <typename T>
void append(std::string& out, const T& value) {
    using json_detail::is_optional;
    using json_detail::is_vector;
    if constexpr (std::is_same_v<T, std::string>) {
        detail::append_text(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out.push_back('b');
        out.push_back(value ? '1' : '0');
    } else if constexpr (std::is_same_v<T, double>) {
        if (!std::isfinite(value)) {
            out.push_back('n');
        } else {
            out.push_back('d');
            detail::append_u64(out, std::bit_cast<std::uint64_t>(value));
        }
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        out.push_back('u');
        detail::append_u64(out, static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        out.push_back('i');
        detail::append_u64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    } else if constexpr (fields::HasEnum<T>) {
        out.push_back('e');
        detail::append_u64(out, static_cast<std::uint64_t>(value));
    } else if constexpr (is_optional<T>::value) {
        if (value) {
            append(out, *value);
        } else {
            out.push_back('n');
        }
    } else if constexpr (is_vector<T>::value) {
        out.push_back('l');
        detail::append_u64(out, value.size());
        for (const auto& element : value) append(out, element);
    } else if constexpr (std::is_same_v<T, std::array<std::string, 2>>) {
        out.push_back('a');
        detail::append_text(out, value[0]);
        detail::append_text(out, value[1]);
    } else if constexpr (std::is_same_v<T, NoteOverride>) {
        // As its JSON form: the target only belongs to a Target decision.
        out.push_back('o');
        out.push_back(value.mode == NoteOverrideMode::Target ? 't' : 'u');
        detail::append_text(out, value.note_id);
        if (value.mode == NoteOverrideMode::Target) append(out, value.midi);
    } else {
        static_assert(fields::HasRecord<T>, "no field table for this type");
        out.push_back('{');
        for_each_field<T>([&](const auto& field, std::size_t index) { append_field(out, value, field, index); });
        out.push_back('}');
    }
}

template <typename T>
std::string of(const T& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace varelune::models::record_key
