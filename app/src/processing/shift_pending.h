/*
 * Reads the correction automation, whose points lie CONTROL_SECONDS apart, at any time by blending
 * the two neighbouring points.
 */
#pragma once
// The automation point and its reader until the correction automation lands in processing::tuning.

#include <cmath>
#include <span>

#include "models/recording.h"
#include "models/render.h"
#include "processing/tuning.h"
#include "state/audio_state.h"

namespace varelune::processing::tuning {

struct Control {
    double shift = 0.0;
    double wet = 0.0;
    double hz = 0.0;
    bool operator==(const Control&) const = default;
};

// Example: 0.0125 s gives pos 2.5, so i is 2 and f is 0.5, halfway between points 2 and 3. Missing
// points read as a zero Control, so past the last point the shift fades to zero. Negative times
// read as zero. `hz` is not blended: it is a's, or b's when a's is not positive.
inline Control at(std::span<const Control> automation, double seconds) {
    if (seconds < 0.0) return {};
    const double pos = seconds / CONTROL_SECONDS;
    const double fl = std::floor(pos);
    const double f = pos - fl;
    const auto i = static_cast<std::size_t>(fl);
    const Control a = i < automation.size() ? automation[i] : Control{};
    const Control b = i + 1 < automation.size() ? automation[i + 1] : Control{};
    return {a.shift + (b.shift - a.shift) * f, a.wet + (b.wet - a.wet) * f, a.hz > 0.0 ? a.hz : b.hz};
}

}  // namespace varelune::processing::tuning
