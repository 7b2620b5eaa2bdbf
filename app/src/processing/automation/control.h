#pragma once
// The pitch-shift automation: one control every 5 ms over the whole recording. The correction
// writes it, the shifters read it only through `at`, and the render caches compare slices of it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace varelune::processing::automation {

// Spacing of the pitch-shift automation.
inline constexpr double CONTROL_SECONDS = 0.005;

// One automation point. `wet` and `hz` are not read by the shifters but take part in the exact
// comparisons by which the render caches decide that a slice of audio can be reused.
struct Control {
    double shift = 0.0;  // semitones, positive raises the voice
    double wet = 0.0;    // 1 where a pass wrote the point
    double hz = 0.0;     // the sung frequency the writing pass saw, 0 where nothing was written

    bool operator==(const Control&) const = default;
};

// A span of song time in seconds, inclusive at both ends for note membership.
struct Region {
    double start = 0.0;
    double end = 0.0;
};

// The automation and the ids of the notes it changes (their count is reported as corrected notes).
struct Automation {
    std::vector<Control> controls;
    std::set<std::string> corrected;
};

// The control at any time, interpolated between grid points; the renderers read only through it.
Control at(std::span<const Control> automation, double seconds);

// ---- The grid ----

// Points of the automation of a recording of `duration` seconds: both ends included.
inline std::size_t control_count(double duration) {
    if (!(duration > 0.0)) return 1;
    return static_cast<std::size_t>(std::ceil(duration / CONTROL_SECONDS)) + 1;
}

// Grid index of a time, clamped at 0 so that notes starting before the recording stay safe.
inline std::size_t ceil_index(double seconds) {
    return static_cast<std::size_t>(std::max(0.0, std::ceil(seconds / CONTROL_SECONDS)));
}
inline std::size_t floor_index(double seconds) {
    return static_cast<std::size_t>(std::max(0.0, std::floor(seconds / CONTROL_SECONDS)));
}

// A grid index at or before a time, whatever the rounding of the division.
inline std::size_t index_before(double seconds) {
    const std::size_t i = floor_index(seconds);
    return i > 0 ? i - 1 : 0;
}

// Index ranges are kept as signed so that "s1 = min(floor(end), n - 1)" may fall below s0.
inline std::ptrdiff_t floor_index_signed(double seconds) {
    return static_cast<std::ptrdiff_t>(std::floor(seconds / CONTROL_SECONDS));
}

}  // namespace varelune::processing::automation
