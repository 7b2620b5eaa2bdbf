#pragma once
// Identifiers: the process-wide counter and the rules for the ids the page makes itself.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace varelune::models {

// "<prefix>-<n>" from one process-wide counter shared by every prefix, starting at 1.
std::string next_id(std::string_view prefix);

// The most additional singers beside the lead, and the most imported harmony files a session
// holds.
inline constexpr std::size_t MAX_VOCAL_TRACKS = 15;
inline constexpr std::size_t MAX_HARMONY_FILES = 8;

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_": the rule of harmony file ids.
bool valid_file_id(std::string_view id);

// A file id that is not exactly "lead", the page's name of the main recording (other spellings
// such as "Lead" pass).
bool valid_track_id(std::string_view id);

// At most MAX_HARMONY_FILES ids, each valid, no two equal.
bool valid_file_ids(std::span<const std::string> ids);

}  // namespace varelune::models
