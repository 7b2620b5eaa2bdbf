/*
 * Converts between bytes and standard padded Base64 through OpenSSL's block functions. Encoding
 * works in slices so each length fits OpenSSL's int. Decoding first checks length, padding,
 * alphabet and size limit itself, then lets OpenSSL decode and trims the zero bytes left where the
 * padding was.
 */
#include "job/base64.h"

#include <openssl/evp.h>

namespace varelune::host::job {

namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::string encodeBase64(const std::uint8_t* data, std::size_t size) {
    // Four characters per started 3-byte group, plus one for the NUL that EVP_EncodeBlock writes:
    // for 4 bytes that is 9, and the resize below keeps the 8 characters.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock takes an int length; encode in slices of whole 3-byte groups.
    constexpr std::size_t kSlice = 3 * (1u << 20);
    std::size_t written = 0;
    // A slice is a multiple of 3 bytes, so only the last slice can end in padding and the pieces
    // join into one valid text.
    for (std::size_t offset = 0; offset < size; offset += kSlice) {
        const std::size_t n = std::min(kSlice, size - offset);
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                            data + offset, static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, std::size_t maxBytes) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        // "=" is outside the alphabet, so an "=" anywhere before the trailing padding fails here.
        if (!inAlphabet(text[i])) return std::nullopt;
    }
    // Each group of four characters gives three bytes, less one per "=": "QUI=" gives 3 - 1 = 2
    // bytes.
    const std::size_t decodedSize = text.size() / 4 * 3 - padding;
    if (decodedSize >= maxBytes) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    if (!text.empty()) {
        const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        if (n < 0) return std::nullopt;
    }
    out.resize(decodedSize);
    return out;
}

}  // namespace varelune::host::job
