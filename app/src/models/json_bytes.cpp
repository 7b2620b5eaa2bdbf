/*
 * Reads JSON by pulling: the caller asks for what it expects next (an object key, an array
 * element, a string or a number), and the reader advances pos_ over text_, a view of bytes it does
 * not own. The first failure stores "expected … at byte N" in error_ and sticks, so callers just
 * return false upward and finish reports the outcome. Strings without escapes come back as views
 * of the text, and escaped ones are decoded into scratch_, which the next escaped string
 * overwrites. read_value builds nlohmann trees, skip_value passes over a value without building
 * one, and note overrides are read through both.
 */
#include "models/json_bytes.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "models/json_text.h"

namespace varelune::models {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as 1 to 4 bytes. The only caller passes at most 0x10FFFF, the largest
// value a surrogate pair yields, and never a lone surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// Whether a literal that no 64-bit float can hold lies below 1 (and so reads as zero) rather
// than above the largest float: the power of ten of its first significant digit decides.
bool is_tiny(std::string_view literal) {
    // Worked example: in "0.00012e-400" the integer part has no significant digit and the first
    // significant fraction digit is in place 4, so power is -4 and the sum -404 is below zero
    // (tiny). In "12e400" power is 1 and the sum 401 is not.
    std::size_t i = literal[0] == '-' ? 1 : 0;
    long long integer_digits = 0, fraction_digits = 0;
    long long first_integer_index = -1, first_fraction_place = 0;
    bool after_point = false;
    for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
        if (literal[i] == '.') {
            after_point = true;
            continue;
        }
        const bool significant = literal[i] != '0';
        if (!after_point) {
            if (significant && first_integer_index < 0) first_integer_index = integer_digits;
            ++integer_digits;
        } else {
            ++fraction_digits;
            // Fraction places count only while the integer part is all zeros, and the first
            // nonzero one makes the power minus its place.
            if (significant && first_integer_index < 0 && first_fraction_place == 0) {
                first_fraction_place = fraction_digits;
            }
        }
    }
    // With a significant integer digit, power is that digit's distance from the units place, so
    // "120.5" gives 3 - 1 - 0 = 2.
    const long long power =
        first_integer_index >= 0 ? integer_digits - 1 - first_integer_index : -first_fraction_place;
    long long exponent = 0;
    if (i < literal.size()) {
        ++i;
        bool negative = false;
        if (literal[i] == '+' || literal[i] == '-') negative = literal[i++] == '-';
        for (; i < literal.size(); ++i) {
            // Clamping at a billion keeps a long run of exponent digits from overflowing the
            // accumulator.
            exponent = std::min<long long>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
        }
        if (negative) exponent = -exponent;
    }
    return power + exponent < 0;
}

// A correctly rounded float from a literal that passed the JSON grammar; out of range when no
// 64-bit float holds it. libc++ before 20 has no floating-point from_chars, so the WebAssembly
// build falls back to strtod, whose locale there is always "C".
std::errc parse_f64(std::string_view literal, double& value) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 200000
    // strtod needs a NUL-terminated string, and the view is not terminated where the literal ends.
    std::string copy(literal);
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
    // Only overflow reports out of range here. An underflow also sets ERANGE but returns a tiny
    // value or zero, and that value is kept as read.
    return errno == ERANGE && std::isinf(value) ? std::errc::result_out_of_range : std::errc();
#else
    // from_chars reports out of range for underflow and overflow alike, and read_f64 tells the two
    // apart with is_tiny.
    const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // The whole literal must be consumed, or part of it would be dropped without notice.
    if (result.ec == std::errc() && result.ptr != literal.data() + literal.size()) return std::errc::invalid_argument;
    return result.ec;
#endif
}

}  // namespace

JsonByteReader::JsonByteReader(std::span<const std::uint8_t> bytes)
    : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

JsonByteReader::JsonByteReader(std::string_view text) : text_(text) {}

// Only the first failure is recorded, with the byte offset where it was noticed. It returns false
// so callers can write return fail(...).
bool JsonByteReader::fail(std::string_view what) {
    if (!failed_) {
        failed_ = true;
        error_ = "expected " + std::string(what) + " at byte ";
        append_u64(error_, pos_);
    }
    return false;
}

void JsonByteReader::skip_ws() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

bool JsonByteReader::peek(char& c) {
    skip_ws();
    // Reaching the end where a value must start is an error, so peek also serves as the
    // end-of-text check.
    if (pos_ >= text_.size()) return fail("a value");
    c = text_[pos_];
    return true;
}

bool JsonByteReader::expect(char c) {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != c) return fail(std::string("'") + c + "'");
    ++pos_;
    return true;
}

bool JsonByteReader::literal(std::string_view word) {
    skip_ws();
    // substr clamps at the end of the text, so a word cut short simply fails to match.
    if (text_.substr(pos_, word.size()) != word) return fail(word);
    pos_ += word.size();
    return true;
}

bool JsonByteReader::spend() {
    // Each open object or array spends one unit, and step gives it back at the closing bracket,
    // which bounds how deep read_value_at recurses. The last unit is never spent.
    if (budget_ <= 1) return fail("at most 127 nested arrays and objects");
    --budget_;
    return true;
}

bool JsonByteReader::begin_object(Cursor& cursor) {
    cursor.first = true;
    return expect('{') && spend();
}

bool JsonByteReader::begin_array(Cursor& cursor) {
    cursor.first = true;
    return expect('[') && spend();
}

bool JsonByteReader::step(Cursor& cursor, char closing, bool& more) {
    skip_ws();
    // A closing bracket ends the container even right after the opening one, and it returns the
    // unit that begin_object or begin_array spent.
    if (pos_ < text_.size() && text_[pos_] == closing) {
        ++pos_;
        ++budget_;
        more = false;
        return true;
    }
    // Each entry after the first needs a comma. A trailing comma is not caught here: more comes
    // back true, and the value read that follows fails on the bracket.
    if (!cursor.first && !expect(',')) return false;
    cursor.first = false;
    more = true;
    return true;
}

bool JsonByteReader::next_key(Cursor& cursor, bool& more, std::string_view& key) {
    if (!step(cursor, '}', more)) return false;
    if (!more) return true;
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != '"') return fail("a string key");
    // The key may point into scratch_, which the next escaped string overwrites, so callers must
    // use or copy it before they read the value.
    return scan_string(key) && expect(':');
}

bool JsonByteReader::next_element(Cursor& cursor, bool& more) { return step(cursor, ']', more); }

bool JsonByteReader::read_null() { return literal("null"); }

bool JsonByteReader::read_bool(bool& out) {
    char c = 0;
    if (!peek(c)) return false;
    // The word is chosen by its first byte, so anything other than 't' must then spell "false".
    out = c == 't';
    return literal(out ? "true" : "false");
}

bool JsonByteReader::scan_string(std::string_view& out) {
    if (!expect('"')) return false;
    const std::size_t start = pos_;
    bool escaped = false;
    while (true) {
        if (pos_ >= text_.size()) return fail("the end of the string");
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') break;
        // JSON forbids raw bytes below 0x20 inside strings; they must be escaped.
        if (c < 0x20) return fail("no raw control byte in a string");
        if (c >= 0x80) {
            // Each multi-byte sequence must be valid UTF-8 (a length of 0 means it is not), and
            // once escaping has begun it is copied whole.
            const std::size_t n = utf8_sequence_length(text_, pos_);
            if (n == 0) return fail("UTF-8 text");
            if (escaped) scratch_.append(text_, pos_, n);
            pos_ += n;
            continue;
        }
        if (c != '\\') {
            if (escaped) scratch_.push_back(static_cast<char>(c));
            ++pos_;
            continue;
        }
        // At the first escape, the prefix read so far is copied into scratch_, and from then on
        // every byte, raw or decoded, is appended there. A string with no escapes is returned as a
        // view of the text with no copy.
        if (!escaped) {
            escaped = true;
            scratch_.assign(text_, start, pos_ - start);
        }
        if (pos_ + 1 >= text_.size()) return fail("an escape");
        const char e = text_[pos_ + 1];
        pos_ += 2;
        switch (e) {
            case '"': scratch_.push_back('"'); break;
            case '\\': scratch_.push_back('\\'); break;
            case '/': scratch_.push_back('/'); break;
            case 'b': scratch_.push_back('\b'); break;
            case 'f': scratch_.push_back('\f'); break;
            case 'n': scratch_.push_back('\n'); break;
            case 'r': scratch_.push_back('\r'); break;
            case 't': scratch_.push_back('\t'); break;
            case 'u': {
                auto hex4 = [&](std::uint32_t& v) {
                    if (pos_ + 4 > text_.size()) return false;
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
                        if (h < 0) return false;
                        v = v * 16 + static_cast<std::uint32_t>(h);
                    }
                    pos_ += 4;
                    return true;
                };
                std::uint32_t cp = 0;
                if (!hex4(cp)) return fail("four hexadecimal digits");
                // A low surrogate cannot start a pair.
                if (cp >= 0xdc00 && cp <= 0xdfff) return fail("a high surrogate before a low one");
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    std::uint32_t low = 0;
                    if (text_.substr(pos_, 2) != "\\u") return fail("a low surrogate");
                    pos_ += 2;
                    if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return fail("a low surrogate");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                append_utf8(scratch_, cp);
                break;
            }
            default: return fail("a known escape");
        }
    }
    out = escaped ? std::string_view(scratch_) : text_.substr(start, pos_ - start);
    ++pos_;
    return true;
}

bool JsonByteReader::read_string_view(std::string_view& out) {
    char c = 0;
    if (!peek(c)) return false;
    // The quote is checked here, not in scan_string, so that the error says a string was expected
    // rather than a quote.
    if (c != '"') return fail("a string");
    return scan_string(out);
}

bool JsonByteReader::read_string(std::string& out) {
    std::string_view view;
    if (!read_string_view(view)) return false;
    out.assign(view);
    return true;
}

bool JsonByteReader::read_number(Number& out) {
    skip_ws();
    const std::size_t start = pos_;
    // at returns NUL past the end, which no digit, sign or point test matches, so the scan needs
    // no separate bounds checks.
    auto at = [&](std::size_t i) { return i < text_.size() ? text_[i] : '\0'; };
    out.negative = at(pos_) == '-';
    if (out.negative) ++pos_;
    // JSON allows no leading zeros, so in "012" only "0" is taken and the next read meets the '1'.
    if (at(pos_) == '0') {
        ++pos_;
    } else if (at(pos_) >= '1' && at(pos_) <= '9') {
        while (is_digit(at(pos_))) ++pos_;
    } else {
        return fail("a number");
    }
    // integer stays true only when there is no fraction and no exponent, so "1.0" and "1e2" are
    // read as floats.
    out.integer = true;
    if (at(pos_) == '.') {
        out.integer = false;
        ++pos_;
        if (!is_digit(at(pos_))) return fail("a digit after the point");
        while (is_digit(at(pos_))) ++pos_;
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
        out.integer = false;
        ++pos_;
        if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
        if (!is_digit(at(pos_))) return fail("a digit in the exponent");
        while (is_digit(at(pos_))) ++pos_;
    }
    out.text = text_.substr(start, pos_ - start);
    return true;
}

bool JsonByteReader::read_f64(double& out) {
    Number number;
    if (!read_number(number)) return false;
    double value = 0.0;
    const std::errc ec = parse_f64(number.text, value);
    if (ec == std::errc::result_out_of_range) {
        // An out-of-range literal is either below the smallest float, which becomes a zero with
        // the literal's sign, or above the largest, which is refused.
        if (!is_tiny(number.text)) return fail("a number within the range of a 64-bit float");
        value = number.negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return fail("a number");
    }
    // out is written only on success.
    out = value;
    return true;
}

bool JsonByteReader::parse_u64(std::string_view digits, std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // Both overflow and trailing text fail, so "18446744073709551616" (2^64) is refused.
    if (ec != std::errc() || end != digits.data() + digits.size()) return fail("an integer within 64 bits");
    return true;
}

bool JsonByteReader::skip_value() {
    // An explicit stack replaces recursion and no budget is spent, so each level of nesting costs
    // one byte here instead of a stack frame.
    std::string open;  // the kinds of the containers still open, innermost last
    for (;;) {
        char c = 0;
        if (!peek(c)) return false;
        bool value_done = true;
        std::string_view ignored;
        switch (c) {
            case '{':
                ++pos_;
                skip_ws();
                if (pos_ < text_.size() && text_[pos_] == '}') {
                    ++pos_;
                } else {
                    // A non-empty object reads its first key and colon here, then the loop comes
                    // back to read that member's value.
                    open.push_back('{');
                    if (!read_string_view(ignored) || !expect(':')) return false;
                    value_done = false;
                }
                break;
            case '[':
                ++pos_;
                skip_ws();
                if (pos_ < text_.size() && text_[pos_] == ']') {
                    ++pos_;
                } else {
                    open.push_back('[');
                    value_done = false;
                }
                break;
            case '"':
                if (!scan_string(ignored)) return false;
                break;
            case 't':
                if (!literal("true")) return false;
                break;
            case 'f':
                if (!literal("false")) return false;
                break;
            case 'n':
                if (!literal("null")) return false;
                break;
            default: {
                Number number;
                if (!read_number(number)) return false;
            }
        }
        // A container that was just opened is still waiting for its first value.
        if (!value_done) continue;
        // Close every container that ends here; stop where another value follows.
        while (!open.empty()) {
            skip_ws();
            const char next = pos_ < text_.size() ? text_[pos_] : '\0';
            const char closing = open.back() == '{' ? '}' : ']';
            if (next == closing) {
                ++pos_;
                open.pop_back();
                continue;
            }
            // After a comma the loop goes on to the next entry; in an object, that entry's key and
            // colon are read first.
            if (next != ',') return fail("',' or a closing bracket");
            ++pos_;
            if (open.back() == '{' && (!read_string_view(ignored) || !expect(':'))) return false;
            break;
        }
        // Skipping ends with a value that is outside any container, or once the outermost
        // container closes.
        if (open.empty()) return true;
    }
}

bool JsonByteReader::read_value(nlohmann::json& out) { return read_value_at(out); }

bool JsonByteReader::read_value_at(nlohmann::json& out) {
    char c = 0;
    if (!peek(c)) return false;
    Cursor cursor;
    switch (c) {
        case '{': {
            if (!begin_object(cursor)) return false;
            out = nlohmann::json::object();
            auto& object = out.get_ref<nlohmann::json::object_t&>();
            for (;;) {
                bool more = false;
                std::string_view key;
                if (!next_key(cursor, more, key)) return false;
                if (!more) return true;
                // The key is copied before the value is read because it may point into scratch_. A
                // repeated key resets its slot, so the later value wins.
                nlohmann::json& slot = object[std::string(key)];
                slot = nullptr;
                if (!read_value_at(slot)) return false;
            }
        }
        case '[': {
            if (!begin_array(cursor)) return false;
            out = nlohmann::json::array();
            auto& array = out.get_ref<nlohmann::json::array_t&>();
            for (;;) {
                bool more = false;
                if (!next_element(cursor, more)) return false;
                if (!more) return true;
                array.emplace_back();
                if (!read_value_at(array.back())) return false;
            }
        }
        case '"': {
            std::string text;
            if (!read_string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't':
        case 'f': {
            bool value = false;
            if (!read_bool(value)) return false;
            out = value;
            return true;
        }
        case 'n':
            out = nullptr;
            return read_null();
        default: {
            const std::size_t start = pos_;
            Number number;
            if (!read_number(number)) return false;
            // Integers keep their kind while they fit; "-0" and larger ones become floats.
            if (number.integer) {
                std::uint64_t magnitude = 0;
                const auto digits = number.text.substr(number.negative ? 1 : 0);
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
                if (ec == std::errc() && end == digits.data() + digits.size()) {
                    if (!number.negative) {
                        out = magnitude;
                        return true;
                    }
                    // The negation goes through magnitude - 1 so that 2^63 reaches the int64
                    // minimum without overflow: -(2^63 - 1) - 1.
                    if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
                        out = static_cast<std::int64_t>(-static_cast<std::int64_t>(magnitude - 1) - 1);
                        return true;
                    }
                }
            }
            // Rewinds to the start of the literal so read_f64 parses it again as a float; for
            // example "-0" becomes -0.0 and 2^64 becomes 1.8446744073709552e19.
            pos_ = start;
            double value = 0.0;
            if (!read_f64(value)) return false;
            out = value;
            return true;
        }
    }
}

bool JsonByteReader::finish() {
    // A failure the caller did not stop on still makes the whole read fail.
    if (failed_) return false;
    skip_ws();
    if (pos_ != text_.size()) return fail("only whitespace after the value");
    return true;
}

namespace json_detail {

bool read_bytes_note_override(JsonByteReader& r, NoteOverride& out) {
    // A mode's position in this list becomes its NoteOverrideMode value, so the list must follow
    // the order of the enum.
    constexpr std::array<std::string_view, 2> modes = {"target", "unchanged"};
    auto pick = [&](std::string_view name, NoteOverrideMode& mode) {
        for (std::size_t i = 0; i < modes.size(); ++i) {
            if (modes[i] == name) {
                mode = static_cast<NoteOverrideMode>(i);
                return true;
            }
        }
        return r.fail("`target` or `unchanged`");
    };
    ReadContext cx;
    cx.buffered = true;
    NoteOverrideMode mode{};
    char c = 0;
    if (!r.peek(c)) return false;
    JsonByteReader::Cursor cursor;
    if (c == '{') {
        if (!r.begin_object(cursor)) return false;
        bool has_mode = false;
        // The other members are parsed into values and handed over together, because "mode" may
        // come after them and read_override_body needs it first.
        std::vector<std::pair<std::string, nlohmann::json>> held;
        for (;;) {
            bool more = false;
            std::string_view key;
            if (!r.next_key(cursor, more, key)) return false;
            if (!more) break;
            if (key == "mode") {
                // A second "mode" is refused rather than allowed to replace the first.
                if (has_mode) return r.fail("one \"mode\"");
                has_mode = true;
                std::string_view name;
                if (!r.read_string_view(name) || !pick(name, mode)) return false;
                continue;
            }
            held.emplace_back(std::string(key), nullptr);
            if (!r.read_value(held.back().second)) return false;
        }
        if (!has_mode) return r.fail("\"mode\"");
        std::vector<Member> body;
        body.reserve(held.size());
        // Pointers into held are taken only after it stops growing, so no reallocation can leave
        // them dangling, and held outlives the call that uses them.
        for (const auto& [key, value] : held) body.push_back({key, &value});
        // The message from the body reader becomes this reader's error, placed at the byte just
        // after the override.
        if (!read_override_body(mode, std::span<const Member>(body), out, cx)) return r.fail(cx.error);
        return true;
    }
    // In the array form the mode comes first and the remaining elements follow in order, so an
    // empty array has no mode.
    if (c == '[') {
        bool more = false;
        std::string_view name;
        if (!r.begin_array(cursor) || !r.next_element(cursor, more)) return false;
        if (!more) return r.fail("\"mode\"");
        if (!r.read_string_view(name) || !pick(name, mode)) return false;
        std::vector<nlohmann::json> held;
        for (;;) {
            if (!r.next_element(cursor, more)) return false;
            if (!more) break;
            held.emplace_back();
            if (!r.read_value(held.back())) return false;
        }
        std::vector<const nlohmann::json*> body;
        body.reserve(held.size());
        for (const auto& value : held) body.push_back(&value);
        if (!read_override_body(mode, std::span<const nlohmann::json* const>(body), out, cx)) return r.fail(cx.error);
        return true;
    }
    // Anything other than an object or an array cannot be an override.
    return r.fail("a note override");
}

}  // namespace json_detail

}  // namespace varelune::models
