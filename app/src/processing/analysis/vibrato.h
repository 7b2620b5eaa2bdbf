#pragma once
// Periodic vibrato found frame by frame in an analysis.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "models/recording.h"

namespace varelune::processing::analysis {

// Both in semitones: `depth` is the amplitude of the fitted oscillation, `deviation` its value at
// the frame's own time (how far the periodic motion lifts or lowers the pitch there).
struct Estimate {
    double deviation = 0.0;
    double depth = 0.0;

    bool operator==(const Estimate&) const = default;
};

// One estimate per frame, in frame order: the best sinusoid of 3 to 9 Hz fitted over the
// frames within 0.3 s, or none where the motion is not clearly periodic (too little motion,
// an unvoiced or doubtful frame or a gap nearby, a poor fit, or an implausible depth).
std::vector<std::optional<Estimate>> detect(std::span<const models::PitchFrame> frames);

// Solves a 4 x 4 system given as its augmented 4 x 5 matrix by Gauss-Jordan elimination with
// partial pivoting; none when a pivot falls below 1e-9.
std::optional<std::array<double, 4>> solve(std::array<std::array<double, 5>, 4> matrix);

}  // namespace varelune::processing::analysis
