#pragma once
// Reading records from a value tree: command arguments as the shell parsed them, and the buffered
// reads of note overrides and the flattened harmony request.
//
// How a command task takes its argument (before it looks up any state or takes the busy flag):
//
//   auto request = models::read_argument<models::TuneRequest>(args, "tune_audio");
//   if (!request.ok()) return reject_with_text(request.error());
//   // "invalid args `request` for command `tune_audio`: missing field `analysisId`"
//
// The rejection is a plain text (sent as a JSON string), never an AppError. A call that carried a
// raw byte body instead of JSON arguments is refused with bytes_payload_rejection(command).
//
// Members are visited in the tree's byte-sorted key order, so the first fault met is the same
// whatever order the page wrote them in. Unknown keys are passed over without looking at their
// values.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/fields.h"
#include "models/json_text.h"
#include "models/json_write.h"
#include "models/read_result.h"

namespace varelune::models {

namespace json_detail {

using Json = nlohmann::json;

// One member of an object held aside while a reader sorts the others out.
struct Member {
    std::string_view key;
    const Json* value;
};

// A list never reserves more than 1 MiB up front, however long the page claims it is.
template <typename T>
std::size_t reserve_count(std::size_t n) {
    return std::min<std::size_t>(n, (std::size_t{1} << 20) / sizeof(T));
}

struct ReadContext {
    // The rules of a buffered value: seq overruns named "N elements in sequence", an enumeration's
    // unit written as {} accepted, a note override's variant given by its index.
    bool buffered = false;
    std::string error;

    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }
    bool invalid_type(const Json& found, std::string_view expected) {
        return fail("invalid type: " + describe_value(found) + ", expected " + std::string(expected));
    }
    bool invalid_length(std::size_t n, std::string_view expected) {
        std::string text = "invalid length ";
        append_u64(text, n);
        return fail(text + ", expected " + std::string(expected));
    }
    // More elements than the reader took.
    bool too_long(std::size_t length, std::size_t taken) {
        if (!buffered) return invalid_length(length, "fewer elements in array");
        return invalid_length(length, elements_in_sequence(taken));
    }
    static std::string elements_in_sequence(std::size_t n) {
        std::string text;
        append_u64(text, n);
        return text + (n == 1 ? " element in sequence" : " elements in sequence");
    }
};

inline std::string with_elements(std::string_view what, std::size_t n) {
    std::string text(what);
    text += " with ";
    append_u64(text, n);
    return text + (n == 1 ? " element" : " elements");
}

// "`wav`", "`a` or `b`", "one of `a`, `b`, `c`".
template <std::size_t N>
std::string variant_list(const std::array<std::string_view, N>& names) {
    // Appended piece by piece: GCC 12 at -O3 misreads `"`" + std::string(...)` as an overlapping
    // copy (-Wrestrict).
    auto ticked = [](std::string_view name) {
        std::string text;
        text.reserve(name.size() + 2);
        text += '`';
        text += name;
        text += '`';
        return text;
    };
    if constexpr (N == 1) {
        return ticked(names[0]);
    } else if constexpr (N == 2) {
        return ticked(names[0]) + " or " + ticked(names[1]);
    } else {
        std::string text = "one of ";
        for (std::size_t i = 0; i < N; ++i) {
            if (i) text += ", ";
            text += ticked(names[i]);
        }
        return text;
    }
}

template <typename I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else static_assert(sizeof(I) == 0, "unsupported integer field");
}

template <typename T>
bool read_value(const Json& v, T& out, ReadContext& cx);

template <typename I>
bool read_integer(const Json& v, I& out, ReadContext& cx) {
    constexpr std::string_view name = integer_name<I>();
    auto out_of_range = [&](auto n) {
        std::string text = "invalid value: integer `";
        if constexpr (std::is_signed_v<decltype(n)>) {
            append_i64(text, n);
        } else {
            append_u64(text, n);
        }
        return cx.fail(text + "`, expected " + std::string(name));
    };
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return out_of_range(n);
        out = static_cast<I>(n);
        return true;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))) {
            return out_of_range(n);
        }
        out = static_cast<I>(n);
        return true;
    }
    return cx.invalid_type(v, name);
}

template <typename E>
bool read_enum(const Json& v, E& out, ReadContext& cx) {
    constexpr auto& names = fields::Enum<E>::names;
    auto pick = [&](std::string_view text) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return cx.fail("unknown variant `" + std::string(text) + "`, expected " + variant_list(names));
    };
    if (v.is_string()) return pick(v.get_ref<const std::string&>());
    if (v.is_object()) {
        if (v.size() != 1) return cx.fail("invalid value: map, expected map with a single key");
        const auto it = v.begin();
        if (!pick(it.key())) return false;
        const Json& unit = it.value();
        if (unit.is_null() || (cx.buffered && unit.is_object() && unit.empty())) return true;
        return cx.invalid_type(unit, "unit");
    }
    return cx.invalid_type(v, "string or map");
}

template <typename T>
bool read_list(const Json& v, std::vector<T>& out, ReadContext& cx) {
    if (!v.is_array()) return cx.invalid_type(v, "a sequence");
    out.clear();
    out.reserve(reserve_count<T>(v.size()));
    for (const auto& element : v) {
        out.emplace_back();
        if (!read_value(element, out.back(), cx)) return false;
    }
    return true;
}

inline bool read_id_pair(const Json& v, std::array<std::string, 2>& out, ReadContext& cx) {
    constexpr std::string_view expected = "an array of length 2";
    if (!v.is_array()) return cx.invalid_type(v, expected);
    for (std::size_t i = 0; i < 2; ++i) {
        if (i >= v.size()) return cx.invalid_length(i, expected);
        if (!read_value(v[i], out[i], cx)) return false;
    }
    if (v.size() > 2) return cx.too_long(v.size(), 2);
    return true;
}

template <typename T>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(fields::Record<T>::fields)>>;

// Elements of the positional form: every field but those read from an object only.
template <typename T>
constexpr std::size_t positional_count = std::apply(
    [](const auto&... f) { return (std::size_t{0} + ... + ((f.flags & fields::OBJECT_ONLY) ? 0u : 1u)); },
    fields::Record<T>::fields);

// Index of the field named `key`, or the field count when none is.
template <typename T>
std::size_t field_index(std::string_view key) {
    std::size_t found = field_count<T>;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((f.key == key && found == field_count<T> ? (found = i, ++i) : ++i), ...); },
               fields::Record<T>::fields);
    return found;
}

template <typename T>
bool read_field(std::size_t index, const Json& v, T& out, ReadContext& cx) {
    bool ok = true;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((i++ == index ? (ok = read_value(v, out.*(f.member), cx)) : false), ...); },
               fields::Record<T>::fields);
    return ok;
}

template <typename F>
constexpr bool may_be_absent(const F& f) {
    using M = typename F::member_type;
    return (f.flags & fields::DEFAULTED) || is_optional<M>::value;
}

// Absent fields settle in declared order, so the first missing required one is named;
// `missing(key)` records the reader's own failure for it and returns false.
template <typename T, typename Missing>
bool settle_absent(const std::array<bool, field_count<T>>& given, Missing&& missing) {
    bool settled = true;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((settled && !given[i++] && !may_be_absent(f) ? (settled = missing(f.key)) : false), ...); },
               fields::Record<T>::fields);
    return settled;
}

// Object form over members given by `for_each(visit)`, visit(key, value) -> continue?.
template <typename T, typename ForEach>
bool read_members(ForEach&& for_each, T& out, ReadContext& cx) {
    std::array<bool, field_count<T>> given{};
    const bool ok = for_each([&](std::string_view key, const Json& value) {
        const std::size_t index = field_index<T>(key);
        if (index == field_count<T>) return true;
        if (given[index]) return cx.fail("duplicate field `" + std::string(key) + "`");
        given[index] = true;
        return read_field(index, value, out, cx);
    });
    if (!ok) return false;
    return settle_absent<T>(given, [&](std::string_view key) { return cx.fail("missing field `" + std::string(key) + "`"); });
}

template <typename T>
bool read_positional(const Json& v, T& out, ReadContext& cx) {
    const std::size_t length = v.size();
    bool ok = true;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!ok || (f.flags & fields::OBJECT_ONLY)) return;
                    const std::size_t index = i++;
                    if (index < length) {
                        ok = read_value(v[index], out.*(f.member), cx);
                    } else if (!(f.flags & fields::DEFAULTED)) {
                        ok = cx.invalid_length(index, with_elements("struct " + std::string(fields::Record<T>::name),
                                                                    positional_count<T>));
                    }
                }(),
                ...);
        },
        fields::Record<T>::fields);
    if (!ok) return false;
    if (length > positional_count<T>) return cx.too_long(length, positional_count<T>);
    return true;
}

template <typename T>
bool read_record(const Json& v, T& out, ReadContext& cx) {
    if (v.is_object()) {
        return read_members(
            [&](auto&& visit) {
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!visit(std::string_view(it.key()), it.value())) return false;
                }
                return true;
            },
            out, cx);
    }
    if (v.is_array()) return read_positional(v, out, cx);
    return cx.invalid_type(v, "struct " + std::string(fields::Record<T>::name));
}

// --- note overrides: the tag "mode" may stand anywhere, so the other members wait aside ---

bool read_override_tag(const Json& v, NoteOverrideMode& mode, ReadContext& cx);
bool read_override_body(NoteOverrideMode mode, std::span<const Member> body, NoteOverride& out, ReadContext& cx);
bool read_override_body(NoteOverrideMode mode, std::span<const Json* const> body, NoteOverride& out, ReadContext& cx);
bool read_note_override(const Json& v, NoteOverride& out, ReadContext& cx);
bool read_harmony_render_request(const Json& v, HarmonyRenderRequest& out, ReadContext& cx);

template <typename T>
bool read_value(const Json& v, T& out, ReadContext& cx) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return cx.invalid_type(v, "a string");
        out = v.get_ref<const std::string&>();
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return cx.invalid_type(v, "a boolean");
        out = v.get<bool>();
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        if (v.is_number_float()) {
            out = v.get<double>();
        } else if (v.is_number_unsigned()) {
            out = static_cast<double>(v.get<std::uint64_t>());
        } else if (v.is_number_integer()) {
            out = static_cast<double>(v.get<std::int64_t>());
        } else {
            return cx.invalid_type(v, "f64");
        }
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(v, out, cx);
    } else if constexpr (fields::HasEnum<T>) {
        return read_enum(v, out, cx);
    } else if constexpr (is_optional<T>::value) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return read_value(v, *out, cx);
    } else if constexpr (is_vector<T>::value) {
        return read_list(v, out, cx);
    } else if constexpr (std::is_same_v<T, std::array<std::string, 2>>) {
        return read_id_pair(v, out, cx);
    } else if constexpr (std::is_same_v<T, NoteOverride>) {
        return read_note_override(v, out, cx);
    } else if constexpr (std::is_same_v<T, HarmonyRenderRequest>) {
        return read_harmony_render_request(v, out, cx);
    } else if constexpr (std::is_same_v<T, Json>) {
        out = v;
        return true;
    } else {
        static_assert(fields::HasRecord<T>, "no reader for this type");
        return read_record(v, out, cx);
    }
}

}  // namespace json_detail

// Reads a record (list, optional, enumeration) from a value-tree node; the error is the text of
// the first fault.
template <typename T>
ReadResult<T> deserialize(const nlohmann::json& node) {
    json_detail::ReadContext cx;
    T value{};
    if (!json_detail::read_value(node, value, cx)) return ReadResult<T>::failure(std::move(cx.error));
    return value;
}

// The same, by the rules of a buffered value (the reads inside a harmony request).
template <typename T>
ReadResult<T> deserialize_buffered(const nlohmann::json& node) {
    json_detail::ReadContext cx;
    cx.buffered = true;
    T value{};
    if (!json_detail::read_value(node, value, cx)) return ReadResult<T>::failure(std::move(cx.error));
    return value;
}

inline std::string argument_rejection(std::string_view key, std::string_view command, std::string_view error) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(error);
}

// The rejection of a command that takes a record but was sent a raw byte body.
inline std::string bytes_payload_rejection(std::string_view command, std::string_view key = "request") {
    return argument_rejection(key, command,
                              "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                  " but the IPC call used a bytes payload");
}

// Takes a command's record argument from the argument object; on failure the error is the whole
// rejection text.
template <typename T>
ReadResult<T> read_argument(const nlohmann::json& args, std::string_view command, std::string_view key = "request") {
    const auto missing = [&] {
        return ReadResult<T>::failure(argument_rejection(
            key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
    };
    if (!args.is_object()) return missing();
    const auto it = args.find(key);
    if (it == args.end()) return missing();
    auto result = deserialize<T>(*it);
    if (!result.ok()) return ReadResult<T>::failure(argument_rejection(key, command, result.error()));
    return result;
}

}  // namespace varelune::models
