#pragma once
// Lookups in the pitch frames shared by the correction's passes: the frames are sorted by time,
// so every lookup is a binary search.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>

#include "models/recording.h"

namespace varelune::processing::automation {

// 0 at x <= 0, 1 at x >= 1, a half cosine between.
inline double cosine_ramp(double x) {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(x, 0.0, 1.0));
}

inline bool usable_hz(const std::optional<double>& hz) { return hz && std::isfinite(*hz) && *hz > 0.0; }

// Frames with time below t (the index of the first frame at or after t).
inline std::size_t frames_below(std::span<const models::PitchFrame> frames, double t) {
    return static_cast<std::size_t>(
        std::partition_point(frames.begin(), frames.end(),
                             [t](const models::PitchFrame& f) { return f.time_seconds < t; }) -
        frames.begin());
}

// Frames with time at or below t.
inline std::size_t frames_at_or_below(std::span<const models::PitchFrame> frames, double t) {
    return static_cast<std::size_t>(
        std::partition_point(frames.begin(), frames.end(),
                             [t](const models::PitchFrame& f) { return f.time_seconds <= t; }) -
        frames.begin());
}

// The frame nearest to t; an exact tie takes the later frame.
inline std::optional<std::size_t> nearest_frame(std::span<const models::PitchFrame> frames, double t) {
    if (frames.empty()) return std::nullopt;
    const std::size_t r = frames_below(frames, t);
    if (r > 0 && (r == frames.size() || t - frames[r - 1].time_seconds < frames[r].time_seconds - t))
        return r - 1;
    return r;
}

// A frame that speaks for time t: voiced, confident enough and within 30 ms.
inline bool tracked(const models::PitchFrame& frame, double t, double min_confidence) {
    return usable_hz(frame.frequency_hz) && frame.confidence >= min_confidence &&
           std::abs(frame.time_seconds - t) <= 0.03;
}

}  // namespace varelune::processing::automation
