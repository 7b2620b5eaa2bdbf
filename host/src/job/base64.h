#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varelune::host::job {

// Standard Base64 with "=" padding and no line breaks.
std::string encodeBase64(const std::uint8_t* data, std::size_t size);

// Strict decoding: only the standard alphabet, padding only at the end, no whitespace. Texts whose
// decoded size would reach maxBytes are refused before anything is decoded.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, std::size_t maxBytes);

}  // namespace varelune::host::job
