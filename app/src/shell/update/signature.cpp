/*
 * Checks minisign-style release signatures with libsodium. parse_public_key unwraps the configured
 * Base64 key file into a key id and an Ed25519 key. verify reads the four-line signature file and
 * checks its key id and prehash tag. It then verifies the signature over the BLAKE2b digest of the
 * data, verifies the trusted comment against the same key, and only then looks for the announced
 * version in that comment. Every parse step goes through the local base64 and lines helpers, and
 * any mismatch ends in one of the header's fixed texts.
 */
#include "shell/update/signature.h"

#include <cstring>
#include <vector>

#include <sodium.h>

namespace varelune::shell::update {

namespace {

// Decodes standard Base64 into a buffer sized for the worst case, then trims it to the decoded
// length. The whole text must be consumed, so a character that does not decode, such as a line
// end, makes it fail. Example: 8 characters allocate 9 bytes and decode to at most 6.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines of a small text file, without their line ends ("\r\n" or "\n").
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    // Example: "a\r\nb\n\n" splits into "a", "b" and an empty line, and trailing empty lines are
    // then dropped, so a final newline adds no line.
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Looks through the tab-separated fields of the trusted comment for one that reads exactly
// "version:" followed by the version. For example, "timestamp:1\tversion:2.1" names "2.1" but not
// "2.10".
bool names_version(std::string_view trusted, std::string_view version) {
    while (true) {
        auto tab = trusted.find('\t');
        std::string_view field = trusted.substr(0, tab);
        if (field.substr(0, 8) == "version:" && field.substr(8) == version) return true;
        if (tab == std::string_view::npos) return false;
        trusted.remove_prefix(tab + 1);
    }
}

}  // namespace

// The outer Base64 wraps the two-line key file, and its second line is Base64 again of 42 bytes:
// the two-byte "Ed" tag, the 8-byte key id and the 32-byte key, copied out at offsets 2 and 10.
std::optional<PublicKey> parse_public_key(std::string_view base64_key_file) {
    if (sodium_init() < 0) return std::nullopt;
    auto file = base64(base64_key_file);
    if (!file) return std::nullopt;
    auto text = lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (text.size() != 2) return std::nullopt;
    auto raw = base64(text[1]);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

models::Result<void, std::string> verify(std::span<const std::uint8_t> data, std::string_view signature_file,
                                         const PublicKey& key, std::string_view announced_version) {
    if (sodium_init() < 0) return std::string(SIGNATURE_INVALID);
    // After trailing blank lines are dropped, the file must be exactly four lines: a comment, the
    // signature, the "trusted comment: " line and the global signature.
    auto text = lines(signature_file);
    if (text.size() != 4 || text[2].substr(0, TRUSTED_PREFIX.size()) != TRUSTED_PREFIX) {
        return std::string(SIGNATURE_INVALID);
    }
    auto signature = base64(text[1]);
    auto global = base64(text[3]);
    // The signature blob is 74 bytes: a two-byte algorithm tag, the 8-byte key id and the 64-byte
    // Ed25519 signature.
    if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
        return std::string(SIGNATURE_INVALID);
    }
    // The key id is compared before the algorithm tag, so a package signed with another key
    // reports WRONG_KEY rather than SIGNATURE_INVALID.
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0) return std::string(WRONG_KEY);
    if ((*signature)[0] != 'E' || (*signature)[1] != 'D') return std::string(SIGNATURE_INVALID);

    // The signature covers the unkeyed 64-byte BLAKE2b digest of the data, not the data itself.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, data.data(), data.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    const std::uint8_t* sig = signature->data() + 10;
    if (crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data()) != 0) {
        return std::string(SIGNATURE_INVALID);
    }

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    std::string_view trusted = text[2].substr(TRUSTED_PREFIX.size());
    // The global signature is checked over the 64 signature bytes followed by the comment text
    // without its prefix.
    std::vector<std::uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
        return std::string(SIGNATURE_INVALID);
    }
    if (!names_version(trusted, announced_version)) return std::string(WRONG_VERSION);
    return {};
}

}  // namespace varelune::shell::update
