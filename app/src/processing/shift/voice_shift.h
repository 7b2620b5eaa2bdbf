#pragma once
// Pitch-synchronous re-pitching of one confident voice along the correction automation: whole
// source cycles, windowed, are laid onto a new pulse clock, so the formants stay where they were.
// Everything that is not a confident voiced passage with a requested shift is copied unchanged.
// Deterministic: equal inputs give equal bytes, which the region cache relies on.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "processing/core/cancel.h"
#include "processing/automation/control.h"
#include "processing/core/audio.h"

namespace varelune::processing::shift {

// Renders frames [start, end) of the re-pitched recording, interleaved with the recording's
// channel count. Fails only when cancelled.
AppResult<std::vector<float>> render(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                     std::span<const automation::Control> automation, std::size_t start,
                                     std::size_t end, const core::CancelFlag& cancel);

// One region of a cached render. Copies share the samples.
struct CachedRegion {
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<automation::Control> controls;  // every automation point the region's audio can depend on
    std::shared_ptr<const std::vector<float>> samples;
};

struct CachedRender {
    std::vector<float> samples;
    std::vector<CachedRegion> regions;
    double processed_seconds = 0.0;  // regions rendered anew; reused ones count 0
};

// `render` cut at the voiced-to-unvoiced turns, reusing every previous region whose span and
// automation slice are unchanged (`previous` is empty without a previous render). The joined
// output equals one `render` call bit for bit.
AppResult<CachedRender> render_cached(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                      std::span<const automation::Control> automation, std::size_t start,
                                      std::size_t end, std::span<const CachedRegion> previous,
                                      const core::CancelFlag& cancel);

// `render_cached` without the joined samples, for a caller that copies the regions' samples
// straight into a buffer of its own: they tile the span in order.
struct CachedRegions {
    std::vector<CachedRegion> regions;
    double processed_seconds = 0.0;
};
AppResult<CachedRegions> render_regions(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                        std::span<const automation::Control> automation, std::size_t start,
                                        std::size_t end, std::span<const CachedRegion> previous,
                                        const core::CancelFlag& cancel);

// The largest sample of `mono` within `radius` of `pred`, limited to [lo, hi], refined to a
// fraction of a frame. Also used by the voiced-time refiner.
double peak(std::span<const double> mono, double pred, double radius, double lo, double hi);

// The pulse one cycle after `last` at the same waveform phase, found by correlating the previous
// cycle with candidates 0.8 to 1.2 periods on, refined to a fraction of a frame.
double next_mark(std::span<const double> mono, double last, double period, double previous_period, double hi);

// The confident pitch in Hz at `t` seconds, or none (unvoiced, unsure, or a register jump).
std::optional<double> frequency(const models::PitchAnalysis& analysis, double t);

// Channel `c` at a fractional frame, linear between neighbours; frames past the end read as 0.
double sample(const core::AudioAsset& asset, double position, std::size_t channel);

// The output pulse positions for the source marks of one region ending at `hi`, holding the
// requested ratio in the body and a whole number of cycles at the hand-back near `hi - fade`.
std::vector<double> synthesis_marks(std::span<const double> marks, std::span<const automation::Control> automation,
                                    double sample_rate, double hi, double fade);

}  // namespace varelune::processing::shift
