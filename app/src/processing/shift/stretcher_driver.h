#pragma once
// Renders a span of the recording through the spectral stretcher, following the pitch-shift
// automation every 5 ms without changing its duration. The whole span goes through one
// continuous stretcher path, shift 0 included, so no dry/wet seam can cancel.

#include <cstddef>
#include <span>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "processing/core/cancel.h"
#include "processing/automation/control.h"
#include "processing/core/audio.h"

namespace varelune::processing::shift {

// Frames [start, end) of the shifted recording, interleaved, aligned with the recording.
// `compensate_formants` keeps the formants in place while the pitch moves. Fails only when
// cancelled.
AppResult<std::vector<float>> render_stretch(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                             std::span<const automation::Control> automation, std::size_t start,
                                             std::size_t end, bool compensate_formants, const core::CancelFlag& cancel);

}  // namespace varelune::processing::shift
