#pragma once
// Phrase quantization: each sung phrase is translated as a whole toward the nearest line of a
// beat grid. Nothing is stretched; the stretch between two quiet splice points around the
// phrase plays a few milliseconds earlier or later and is crossfaded into the untouched audio
// at both splice points, so timing and expression inside the phrase stay exactly as sung.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/render.h"
#include "models/settings.h"
#include "processing/core/cancel.h"

namespace varelune::processing::passes {

inline constexpr std::string_view INVALID_SETTINGS_MESSAGE =
    "Choose a tempo from 40\u2013240 BPM, a valid beat grid, and strength from 0\u2013100%.";

// Longest move at full strength, in seconds.
inline constexpr double MAX_MOVE_SECONDS = 0.08;

// Moves the phrases of `source` in `output` (same length: the pitch-corrected render or a copy
// of the recording). Levels are measured on the source and, for splice points, on the output as
// it is on entry. Returns the phrase moves in phrase order; an empty list means no automatic
// timing. The settings are validated even when disabled, and invalid ones fail before anything
// is written; a cancelled call may leave some
// phrases moved, so the caller drops the whole buffer.
AppResult<std::vector<models::TimingMove>> apply(std::span<const float> source, std::span<float> output,
                                                  std::size_t channels, std::uint32_t sample_rate,
                                                  const models::QuantizationSettings& settings,
                                                  const core::CancelFlag& cancel);

}  // namespace varelune::processing::passes
