#pragma once
// The byte-exact pieces of the JSON the back end writes: numbers, strings, and the text of a
// value tree. Replies, the session manifest and every cache key are built from these, so the same
// value always gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varelune::models {

// The shortest digits that read back to the same bits, in plain notation for decimal exponents
// -5..15 ("440.0", "0.00001") and exponent notation outside ("1e+16", "1.5e-7"); -0.0 keeps its
// sign; NaN and infinities are null.
void append_f64(std::string& out, double value);
std::string format_f64(double value);

void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

// A JSON string: quote, backslash and control bytes escaped, everything else (slash and non-ASCII
// included) copied. A byte sequence that is not UTF-8 becomes U+FFFD so the text stays valid.
void append_json_string(std::string& out, std::string_view text);

// Length of the valid UTF-8 sequence that starts at text[i], or 0 when none does (overlong forms,
// surrogates and values above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// The text of a value tree: compact, objects in the tree's (byte-sorted) key order, floats by
// append_f64.
void append_tree_text(std::string& out, const nlohmann::json& tree);
std::string tree_text(const nlohmann::json& tree);

// How a reader names a value it did not expect: "null", "boolean `true`", "integer `5`",
// "floating point `4.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);

// Parses the text the page sent into a value tree as the command readers expect it: integers
// kept apart from floats (-0 is the float -0.0), the last of repeated keys winning, at most 128
// nested arrays and objects so no later walk over it can exhaust the stack, and at most
// `max_values` values (objects, arrays and scalars) so no text can take more memory than its
// reader could use: the parse stops at the first value over. Nothing on failure.
bool parse_json_text(std::string_view text, nlohmann::json& out,
                     std::size_t max_values = std::numeric_limits<std::size_t>::max());

}  // namespace varelune::models
