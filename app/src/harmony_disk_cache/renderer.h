#pragma once
// The texts the renderer fingerprint covers, stored in the program by the build
// (app/tools/embed_renderer_texts.cmake), in their fixed order, with the paths they were read from.

#include <span>
#include <string_view>

namespace varelune::harmony_disk_cache {

std::span<const std::string_view> renderer_texts();
std::span<const std::string_view> renderer_paths();

// The processor name that ends the fingerprint.
inline constexpr std::string_view RENDERER_PROCESSOR = "x86_64";

}  // namespace varelune::harmony_disk_cache
