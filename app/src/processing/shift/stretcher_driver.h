#pragma once
// Renders a span of the recording through the spectral stretcher, following the pitch-shift
// automation every 5 ms without changing its duration. The whole span goes through one
// continuous stretcher path, shift 0 included, so no dry/wet seam can cancel.

#include <cstddef>
#include <cstdint>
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

// The first frames [start, until) of that render only. The stretcher never looks ahead of what
// it has been given, so these are the same samples; the stream stops once they are out, a
// latency past `until` instead of past `end`.
AppResult<std::vector<float>> render_stretch_until(const core::AudioAsset& asset,
                                                   const models::PitchAnalysis& analysis,
                                                   std::span<const automation::Control> automation,
                                                   std::size_t start, std::size_t end, std::size_t until,
                                                   bool compensate_formants, const core::CancelFlag& cancel);

// What `render_stretch_until` reads: the automation at seconds [first, last] (interpolated, so
// with the grid points on either side) and `frames` of the recording from `start`.
struct StretchReads {
    double first = 0.0;
    double last = 0.0;
    std::size_t frames = 0;
};
StretchReads stretch_reads(std::uint32_t sample_rate, std::size_t channels, std::size_t start, std::size_t end,
                           std::size_t until);

}  // namespace varelune::processing::shift
