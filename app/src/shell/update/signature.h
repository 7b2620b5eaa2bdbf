#pragma once
// Release signatures: minisign's format over Ed25519 with a BLAKE2b prehash. A release is
// accepted only when it is signed by the compiled-in key and its trusted comment names the
// version the update server announced, so an older signed release cannot be replayed as new.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/result.h"

namespace varelune::shell::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key as configured: Base64 of the two-line key file (a comment line, then the key line).
std::optional<PublicKey> parse_public_key(std::string_view base64_key_file);

inline constexpr std::string_view SIGNATURE_INVALID = "The update's signature is not valid.";
inline constexpr std::string_view WRONG_KEY = "The update is not signed with the release key.";
inline constexpr std::string_view WRONG_VERSION = "The update is not signed for the version offered.";

// Checks `data` against the text of its ".minisig" file; the failure is the text the page shows.
// Only prehashed signatures are taken (minisign's default): the legacy form signs the whole
// archive in memory twice over and is no longer made.
models::Result<void, std::string> verify(std::span<const std::uint8_t> data, std::string_view signature_file,
                                         const PublicKey& key, std::string_view announced_version);

}  // namespace varelune::shell::update
