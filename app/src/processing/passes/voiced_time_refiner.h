#pragma once
// The voiced-time refiner: a post-pass over a grain render that follows a time map. Where the
// map really stretches or squeezes time, confident voiced passages are rebuilt from whole source
// pulses, one per measured cycle, so slides and vibrato never mix two pitches in one overlap.
// Translated stretches, unvoiced audio and anything uncertain keep the grain render untouched.
//
// Part of processing::passes; kept in its own file pair beside the stretcher driver.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error/app_error.h"
#include "processing/core/cancel.h"
#include "processing/analysis/pitch.h"

namespace varelune::processing::passes {

// One point of a time map: output frame -> source frame, both in frames as 64-bit floats.
struct MapPoint {
    double output = 0.0;
    double source = 0.0;

    bool operator==(const MapPoint&) const = default;
};

// The source position of output position t: linear between the points around t, slope 1 before
// the first and after the last point. `map` is sorted by output and not empty.
double map_at(std::span<const MapPoint> map, double t);

// Bridges short dips of a pitch track (entries every `hop_seconds`): detections of confidence
// 0.9 or more are voiced; a gap of at most 20 ms between two of them is kept voiced when every
// entry inside it still tracks the glide between its neighbours (confidence 0.8, within 0.08
// octave) and the neighbours lie within a quarter octave. Returns one frequency or none per entry.
std::vector<std::optional<double>> continuous_voiced_pitch(std::span<const std::optional<analysis::Pitch>> detections,
                                                           double hop_seconds);

// Rebuilds the voiced parts of the changed intervals of `map` in `output` (the grain render of
// `source` along that map; same layout and frame count). Reads only `source`; writes only output
// frames inside intervals whose duration the map changes. Fails only when cancelled, and then may
// leave the output partly refined.
AppResult<void> refine_voice(std::span<const float> source, std::span<float> output, std::size_t channels,
                             std::uint32_t sample_rate, std::span<const MapPoint> map, const core::CancelFlag& cancel);

}  // namespace varelune::processing::passes
