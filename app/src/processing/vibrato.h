#pragma once
// Periodic vibrato found frame by frame in an analysis.

namespace varelune::processing::vibrato {

// Both in semitones: `depth` is the amplitude of the fitted oscillation, `deviation` its value at
// the frame's own time (how far the periodic motion lifts or lowers the pitch there).
struct Estimate {
    double deviation = 0.0;
    double depth = 0.0;

    bool operator==(const Estimate&) const = default;
};

}  // namespace varelune::processing::vibrato
