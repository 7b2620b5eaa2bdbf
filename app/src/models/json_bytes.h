#pragma once
// Reading one record straight from a whole JSON text in bytes (the imported-harmony request and
// the session manifest), in one pass and strictly: RFC 8259 only (no byte-order mark, comments or
// trailing commas), at most 127 open arrays and objects, a field given twice refused, integers
// only from integer literals within range, floats correctly rounded and 1e400 refused.
//
//   auto request = models::read_json_bytes<models::ImportedHarmonyRequest>(bytes);
//   if (!request.ok()) return AppError::invalid_input(...);   // the fault itself reaches no user
//
// A reader of a larger record (the session manifest) drives a JsonByteReader itself and hands
// members to models::deserialize(reader, record) so the position and nesting budget run through
// the whole text.

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/fields.h"
#include "models/json_read.h"
#include "models/read_result.h"

namespace varelune::models {

class JsonByteReader {
public:
    explicit JsonByteReader(std::span<const std::uint8_t> bytes);
    explicit JsonByteReader(std::string_view text);

    // State of one open object or array while its members are walked.
    struct Cursor {
        bool first = true;
    };
    struct Number {
        std::string_view text;
        bool negative = false;
        bool integer = false;  // no fraction, no exponent
    };

    // Each step skips whitespace first and fails (recording the fault) on anything unexpected.
    bool begin_object(Cursor& cursor);  // '{', spending one unit of the nesting budget
    bool begin_array(Cursor& cursor);   // '['
    // The next key ('"' … '"' ':'), or false in `more` at '}' (which gives the budget back).
    // The key stays valid until the next string is read.
    bool next_key(Cursor& cursor, bool& more, std::string_view& key);
    // Whether another element follows, or false in `more` at ']'.
    bool next_element(Cursor& cursor, bool& more);

    bool peek(char& c);  // the next byte after whitespace, not consumed
    bool read_null();
    bool read_bool(bool& out);
    bool read_string(std::string& out);
    bool read_string_view(std::string_view& out);  // valid until the next string is read
    bool read_number(Number& out);
    bool read_f64(double& out);
    template <typename I>
    bool read_integer(I& out);
    // Skips one well-formed value of any depth without spending the budget.
    bool skip_value();
    // Copies one value into a tree (for values held aside or carried unread), spending the budget.
    bool read_value(nlohmann::json& out);
    // Only whitespace may follow.
    bool finish();

    bool fail(std::string_view what);
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    std::size_t position() const { return pos_; }

private:
    void skip_ws();
    bool expect(char c);
    bool literal(std::string_view word);
    bool spend();
    // At the closing bracket: ends the container and gives its budget back; else takes the comma
    // between members.
    bool step(Cursor& cursor, char closing, bool& more);
    bool scan_string(std::string_view& out);
    bool read_value_at(nlohmann::json& out);
    bool parse_u64(std::string_view digits, std::uint64_t& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    int budget_ = 128;
    std::string scratch_;
    std::string error_;
    bool failed_ = false;
};

template <typename I>
bool JsonByteReader::read_integer(I& out) {
    Number number;
    if (!read_number(number)) return false;
    if (!number.integer) return fail("an integer without fraction or exponent");
    std::uint64_t magnitude = 0;
    if (!parse_u64(number.text.substr(number.negative ? 1 : 0), magnitude)) return false;
    if (number.negative) {
        // Minus zero is no integer here, and every unsigned field refuses a sign.
        if (magnitude == 0 || !std::is_signed_v<I>) return fail("a non-negative integer");
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<I>::max()) + 1) return fail("integer in range");
        out = static_cast<I>(-static_cast<std::int64_t>(magnitude - 1) - 1);
        return true;
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return fail("integer in range");
    out = static_cast<I>(magnitude);
    return true;
}

template <typename T>
bool deserialize(JsonByteReader& reader, T& out);

namespace json_detail {

template <typename T>
bool read_bytes_record(JsonByteReader& r, T& out) {
    char c = 0;
    if (!r.peek(c)) return false;
    JsonByteReader::Cursor cursor;
    if (c == '{') {
        if (!r.begin_object(cursor)) return false;
        std::array<bool, field_count<T>> given{};
        for (;;) {
            bool more = false;
            std::string_view key;
            if (!r.next_key(cursor, more, key)) return false;
            if (!more) break;
            const std::size_t index = field_index<T>(key);
            if (index == field_count<T>) {
                if constexpr (fields::RefusesUnknownKeys<T>) return r.fail("a known field");
                if (!r.skip_value()) return false;
                continue;
            }
            if (given[index]) return r.fail("a field given once");
            given[index] = true;
            bool ok = true;
            std::size_t i = 0;
            std::apply([&](const auto&... f) { ((i++ == index ? (ok = deserialize(r, out.*(f.member))) : false), ...); },
                       fields::Record<T>::fields);
            if (!ok) return false;
        }
        return settle_absent<T>(given, [&](std::string_view key) { return r.fail("the required field `" + std::string(key) + "`"); });
    }
    if (c == '[') {
        // Every field but an object-only one has its place: one element per field, except that
        // defaulted fields may be left off the end.
        if (!r.begin_array(cursor)) return false;
        bool ok = true;
        bool ended = false;
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        if (!ok || (f.flags & fields::OBJECT_ONLY)) return;
                        if (ended) {
                            ok = (f.flags & fields::DEFAULTED) || r.fail("one element per field");
                            return;
                        }
                        bool more = false;
                        ok = r.next_element(cursor, more);
                        if (!ok) return;
                        if (!more) {
                            ended = true;
                            ok = (f.flags & fields::DEFAULTED) || r.fail("one element per field");
                            return;
                        }
                        ok = deserialize(r, out.*(f.member));
                    }(),
                    ...);
            },
            fields::Record<T>::fields);
        if (!ok) return false;
        if (ended) return true;
        bool more = false;
        if (!r.next_element(cursor, more)) return false;
        return !more || r.fail("no more elements than fields");
    }
    return r.fail("an object or an array");
}

template <typename E>
bool read_bytes_enum(JsonByteReader& r, E& out) {
    constexpr auto& names = fields::Enum<E>::names;
    auto pick = [&](std::string_view name) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return r.fail("a known variant name");
    };
    char c = 0;
    if (!r.peek(c)) return false;
    if (c == '"') {
        std::string_view name;
        return r.read_string_view(name) && pick(name);
    }
    if (c != '{') return r.fail("a variant name");
    JsonByteReader::Cursor cursor;
    bool more = false;
    std::string_view name;
    if (!r.begin_object(cursor) || !r.next_key(cursor, more, name)) return false;
    if (!more) return r.fail("one member naming the variant");
    if (!pick(name) || !r.read_null()) return false;
    if (!r.next_key(cursor, more, name)) return false;
    return !more || r.fail("only one member naming the variant");
}

bool read_bytes_note_override(JsonByteReader& r, NoteOverride& out);

}  // namespace json_detail

// Reads one value at the reader's position, leaving it just behind the value.
template <typename T>
bool deserialize(JsonByteReader& r, T& out) {
    using namespace json_detail;
    if constexpr (std::is_same_v<T, std::string>) {
        return r.read_string(out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return r.read_bool(out);
    } else if constexpr (std::is_same_v<T, double>) {
        return r.read_f64(out);
    } else if constexpr (std::is_integral_v<T>) {
        return r.read_integer(out);
    } else if constexpr (fields::HasEnum<T>) {
        return read_bytes_enum(r, out);
    } else if constexpr (is_optional<T>::value) {
        char c = 0;
        if (!r.peek(c)) return false;
        if (c == 'n') {
            out.reset();
            return r.read_null();
        }
        out.emplace();
        return deserialize(r, *out);
    } else if constexpr (is_vector<T>::value) {
        JsonByteReader::Cursor cursor;
        if (!r.begin_array(cursor)) return false;
        out.clear();
        for (;;) {
            bool more = false;
            if (!r.next_element(cursor, more)) return false;
            if (!more) return true;
            out.emplace_back();
            if (!deserialize(r, out.back())) return false;
        }
    } else if constexpr (is_text_map<T>::value) {
        // An object of entries; a key given twice is refused like a repeated field.
        JsonByteReader::Cursor cursor;
        if (!r.begin_object(cursor)) return false;
        out.clear();
        for (;;) {
            bool more = false;
            std::string_view key;
            if (!r.next_key(cursor, more, key)) return false;
            if (!more) return true;
            auto [at, fresh] = out.try_emplace(std::string(key));
            if (!fresh) return r.fail("a map without repeated keys");
            if (!deserialize(r, at->second)) return false;
        }
    } else if constexpr (std::is_same_v<T, std::array<std::string, 2>> || std::is_same_v<T, std::array<double, 2>>) {
        // A pair: two note ids, or a span's start and end.
        constexpr std::string_view want = std::is_same_v<T, std::array<double, 2>> ? "two numbers" : "two note ids";
        JsonByteReader::Cursor cursor;
        if (!r.begin_array(cursor)) return false;
        for (auto& element : out) {
            bool more = false;
            if (!r.next_element(cursor, more)) return false;
            if (!more) return r.fail(want);
            if (!deserialize(r, element)) return false;
        }
        bool more = false;
        if (!r.next_element(cursor, more)) return false;
        return !more || r.fail(want);
    } else if constexpr (std::is_same_v<T, NoteOverride>) {
        return read_bytes_note_override(r, out);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return r.read_value(out);
    } else {
        static_assert(fields::HasRecord<T>, "no byte reader for this type");
        return read_bytes_record(r, out);
    }
}

// Reads a whole text holding one record, followed by nothing but whitespace.
template <typename T>
ReadResult<T> read_json_bytes(std::span<const std::uint8_t> bytes) {
    JsonByteReader reader(bytes);
    T value{};
    if (!deserialize(reader, value) || !reader.finish()) return ReadResult<T>::failure(reader.error());
    return value;
}

template <typename T>
ReadResult<T> read_json_bytes(std::string_view text) {
    return read_json_bytes<T>(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace varelune::models
