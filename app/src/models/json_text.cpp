/*
 * Writes numbers, strings and value trees as JSON text whose bytes depend only on the value, and
 * reads page text into an nlohmann::json tree under a depth cap and a value count. Every writer
 * appends to a caller's std::string. append_tree_text walks a tree and hands each scalar to
 * append_u64, append_i64, append_f64 or append_json_string, and append_json_string asks
 * utf8_sequence_length whether non-ASCII bytes may be copied. describe_value reuses the number
 * writers for messages but escapes strings its own way. parse_json_text drives nlohmann's SAX
 * parser with the private TreeBuilder, which keeps a stack of open containers and a count of
 * values still allowed.
 */
#include "models/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace varelune::models {

// Requires i < text.size(). The lead byte fixes the length and, for E0, ED, F0 and F4, narrows the
// second byte. E0 needs A0..BF, which rules out overlong three-byte forms. ED needs 80..9F, which
// rules out surrogates. F0 needs 90..BF, which rules out overlong four-byte forms. F4 needs
// 80..8F, which rules out values above U+10FFFF. C0, C1, F5..FF, or a continuation byte as lead,
// gives 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and this check comes before any
    // continuation byte is read.
    if (i + n > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    // Bytes after the second always take the full continuation range 80..BF.
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
    }
    return n;
}

void append_u64(std::string& out, std::uint64_t value) {
    // The longest value has 20 digits, so to_chars always fits in 24 bytes.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void append_i64(std::string& out, std::int64_t value) {
    // The most negative value takes 20 characters with its sign, which fits in 24.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void append_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign is written before the magnitude is formatted, so -0.0 comes out as "-0.0" and
    // everything below sees only positive values.
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0.0) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits, nearest the exact value among equals: "d.ddde±XX".
    char sci[40];
    const char* const sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    char digits[24];
    int n = 0;
    const char* p = sci;
    // Collects the significant digits without the point. For example, 440.0 gives "4.4e+02",
    // digits "44" and n = 2.
    for (; p < sci_end && *p != 'e'; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    // Reads the signed exponent after 'e', which is the power of ten of the first digit: 2 for
    // "4.4e+02".
    int exponent = 0;
    ++p;  // 'e'
    const bool negative_exponent = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p < sci_end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative_exponent) exponent = -exponent;

    // The longest form that can be written, "0.0000" followed by 17 digits, is 23 bytes.
    char text[48];
    char* w = text;
    auto put = [&](const char* from, int count) {
        for (int k = 0; k < count; ++k) *w++ = from[k];
    };
    auto zeros = [&](int count) {
        for (int k = 0; k < count; ++k) *w++ = '0';
    };
    // In plain notation the point falls after digit number exponent+1, which gives three layouts.
    if (exponent >= -5 && exponent <= 15) {
        // Whole number: zeros pad the digits out to exponent+1 places, then ".0" follows, so
        // digits "44" with exponent 2 give "440.0". A negative exponent never takes this branch,
        // because n is at least 1.
        if (n <= exponent + 1) {
            put(digits, n);
            zeros(exponent + 1 - n);
            put(".0", 2);
        } else if (exponent < 0) {
            // Below one: digits "1" with exponent -5 give "0." plus four zeros plus "1", which is
            // "0.00001".
            put("0.", 2);
            zeros(-exponent - 1);
            put(digits, n);
        } else {
            // Point inside the digits: 12.5 has digits "125" and exponent 1, giving "12" + "." +
            // "5".
            put(digits, exponent + 1);
            *w++ = '.';
            put(digits + exponent + 1, n - exponent - 1);
        }
    } else {
        *w++ = digits[0];
        if (n > 1) {
            *w++ = '.';
            put(digits + 1, n - 1);
        }
        *w++ = 'e';
        *w++ = exponent > 0 ? '+' : '-';
        w = std::to_chars(w, text + sizeof text, std::abs(exponent)).ptr;
    }
    out.append(text, w);
}

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the run of bytes that need nothing in one step.
        std::size_t run = i;
        while (run < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[run]);
            // DEL (0x7f) and '/' are outside this set and are copied unescaped.
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(text, i, run - i);
        i = run;
        if (i >= text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Each non-ASCII sequence is checked on its own. A valid one is copied whole. A byte that
        // starts no valid sequence becomes U+FFFD and is skipped alone, so the bytes after it are
        // tried again as possible starts.
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence_length(text, i);
            if (n == 0) {
                out += "\xef\xbf\xbd";
                ++i;
            } else {
                out.append(text, i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
        ++i;
    }
    out.push_back('"');
}

// Null, discarded and binary values all write null, and object keys go through append_json_string
// like any string. Keys come out in the tree's own iteration order. Nesting is followed by
// recursion, one call level per array or object.
void append_tree_text(std::string& out, const nlohmann::json& tree) {
    using value_t = nlohmann::json::value_t;
    switch (tree.type()) {
        case value_t::null:
        case value_t::discarded: out += "null"; return;
        case value_t::boolean: out += tree.get<bool>() ? "true" : "false"; return;
        // Unsigned and signed integers keep separate writers, so values above the int64 range come
        // out exactly.
        case value_t::number_unsigned: append_u64(out, tree.get<std::uint64_t>()); return;
        case value_t::number_integer: append_i64(out, tree.get<std::int64_t>()); return;
        case value_t::number_float: append_f64(out, tree.get<double>()); return;
        case value_t::string: append_json_string(out, tree.get_ref<const std::string&>()); return;
        case value_t::binary: out += "null"; return;
        case value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : tree) {
                if (!first) out.push_back(',');
                first = false;
                append_tree_text(out, element);
            }
            out.push_back(']');
            return;
        }
        case value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = tree.begin(); it != tree.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, it.key());
                out.push_back(':');
                append_tree_text(out, it.value());
            }
            out.push_back('}');
            return;
        }
    }
}

std::string tree_text(const nlohmann::json& tree) {
    std::string out;
    append_tree_text(out, tree);
    return out;
}

std::string describe_value(const nlohmann::json& value) {
    using value_t = nlohmann::json::value_t;
    std::string out;
    switch (value.type()) {
        case value_t::null:
        case value_t::discarded: return "null";
        case value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case value_t::number_unsigned:
            out = "integer `";
            append_u64(out, value.get<std::uint64_t>());
            return out + "`";
        case value_t::number_integer:
            out = "integer `";
            append_i64(out, value.get<std::int64_t>());
            return out + "`";
        case value_t::number_float:
            out = "floating point `";
            append_f64(out, value.get<double>());
            return out + "`";
        case value_t::string: {
            out = "string \"";
            for (unsigned char c : value.get_ref<const std::string&>()) {
                switch (c) {
                    case '"': out += "\\\""; break;
                    case '\\': out += "\\\\"; break;
                    case '\n': out += "\\n"; break;
                    case '\r': out += "\\r"; break;
                    case '\t': out += "\\t"; break;
                    case 0: out += "\\0"; break;
                    default:
                        if (c < 0x20 || c == 0x7f) {
                            static constexpr char hex[] = "0123456789abcdef";
                            out += "\\u{";
                            if (c >= 0x10) out.push_back(hex[c >> 4]);
                            out.push_back(hex[c & 15]);
                            out.push_back('}');
                        } else {
                            out.push_back(static_cast<char>(c));
                        }
                }
            }
            return out + "\"";
        }
        case value_t::binary: return "byte array";
        // Arrays and objects are named by kind only, without their contents.
        case value_t::array: return "sequence";
        case value_t::object: return "map";
    }
    // Reached only for a type value outside the cases above.
    return "null";
}

namespace {

// Builds the tree like nlohmann's own DOM parser, with a depth cap and "-0" kept as a float.
class TreeBuilder {
public:
    // Counts arrays and objects open at once: 128 may be open, and opening a 129th fails the
    // parse.
    static constexpr std::size_t MAX_DEPTH = 128;

    // left_ counts down from max_values, so max_values 0 rejects even a lone scalar.
    TreeBuilder(nlohmann::json& root, std::size_t max_values) : root_(root), left_(max_values) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    // Only a literal with a minus sign arrives here, so 0 means "-0".
    bool number_integer(std::int64_t v) { return v == 0 ? put(-0.0) : put(v); }
    bool number_unsigned(std::uint64_t v) { return put(v); }
    bool number_float(double v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    // Any handler returning false makes sax_parse stop and report failure. Binary values are
    // refused this way.
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(nlohmann::json::object()); }
    // The key is held until the next value arrives, and place files that value under it.
    bool key(std::string& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(nlohmann::json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Stores one value at the current position and returns its address; only containers keep that
    // address, on stack_. Only the innermost open container is ever changed, and a child is popped
    // before its parent gets another element. So the vector growth a push_back can cause never
    // moves a container still on the stack.
    nlohmann::json* place(nlohmann::json value) {
        --left_;
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        nlohmann::json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.get_ref<nlohmann::json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<nlohmann::json::array_t&>().back();
        }
        // Assignment replaces an earlier value of the same key: the last one wins.
        nlohmann::json& slot = parent.get_ref<nlohmann::json::object_t&>()[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(nlohmann::json value) {
        // Checked before place, so the value that would go past max_values fails the parse instead
        // of being stored.
        if (left_ == 0) return false;
        place(std::move(value));
        return true;
    }
    bool open(nlohmann::json container) {
        if (stack_.size() >= MAX_DEPTH || left_ == 0) return false;
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        // sax_parse calls end_object and end_array only to match an earlier start, so the stack is
        // not empty here.
        stack_.pop_back();
        return true;
    }

    nlohmann::json& root_;
    // Addresses of the open containers, outermost first; empty at top level.
    std::vector<nlohmann::json*> stack_;
    std::string key_;
    std::size_t left_;  // values still allowed
};

}  // namespace

bool parse_json_text(std::string_view text, nlohmann::json& out, std::size_t max_values) {
    // Building into a local means out keeps its old value when parsing fails, even part-way
    // through.
    nlohmann::json tree;
    TreeBuilder builder(tree, max_values);
    // strict = true rejects anything after the first value; the last argument leaves comments
    // unaccepted.
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                              true, false);
    if (!ok) return false;
    out = std::move(tree);
    return true;
}

}  // namespace varelune::models
