#include "commands/header_text.h"

#include <openssl/evp.h>

#include <vector>

#include "files/local_file.h"

namespace varelune::commands {

namespace {

// The 6-bit value of a standard-alphabet Base64 symbol, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 decoders are lenient in different ways (white space, missing padding, stray low bits);
// the check comes first so that exactly one spelling of each text is accepted.
bool canonical_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::size_t symbols = text.size() - padding;
    for (std::size_t i = 0; i < symbols; ++i) {
        if (sextet(text[i]) < 0) return false;
    }
    if (padding == 0) return true;
    // The bits of the last symbol that no output byte takes must be zero.
    const int last = sextet(text[symbols - 1]);
    return padding == 1 ? (last & 0x3) == 0 : (last & 0xF) == 0;
}

}  // namespace

std::optional<std::string> header_text(std::string_view field) {
    for (const char c : field) {
        const auto b = static_cast<unsigned char>(c);
        if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return std::nullopt;
    }
    if (!canonical_base64(field)) return std::nullopt;
    if (field.empty()) return std::string();
    std::vector<unsigned char> decoded(field.size() / 4 * 3);
    const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(field.data()),
                                  static_cast<int>(field.size()));
    if (n < 0) return std::nullopt;
    // The block decoder counts the padding as zero bytes.
    std::size_t length = static_cast<std::size_t>(n);
    if (field.ends_with("==")) {
        length -= 2;
    } else if (field.ends_with("=")) {
        length -= 1;
    }
    std::string text(reinterpret_cast<const char*>(decoded.data()), length);
    if (files::utf8_lossy(text) != text) return std::nullopt;
    return text;
}

std::optional<std::string> header_text(const Call& call, std::string_view name) {
    const std::string* field = call.header(name);
    if (field == nullptr) return std::nullopt;
    return header_text(*field);
}

}  // namespace varelune::commands
