#pragma once
// The update server's answer at the one endpoint: {"version", "url", "signature"}, where "url" is
// the HTTPS address of the release archive and "signature" the text of its ".minisig" file.
// Versions compare as three numbers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/result.h"

namespace varelune::shell::update {

struct Offer {
    std::string version;
    std::string url;
    std::string signature;
};

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);

// The offer when it is newer than `running_version`, none when it is not; a malformed answer is
// the invalid-answer text.
models::Result<std::optional<Offer>, std::string> read_offer(std::span<const std::uint8_t> answer,
                                                             std::string_view running_version);

}  // namespace varelune::shell::update
