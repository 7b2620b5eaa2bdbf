#pragma once
// The harmony guide: pitch trackers sometimes follow a voice's third harmonic for a few frames,
// reporting a note an octave and a fifth too high. A harmony voice built on that would leap, so
// before each render a short excursion is folded back down by three, but only when both
// neighbours agree on the lower register and the waveform itself repeats at the lower period.

#include <span>
#include <vector>

#include "models/recording.h"

namespace varelune::processing::harmony {

// 12 x log2(3): the jump from a fundamental to its third harmonic, in semitones.
inline constexpr double THIRD_HARMONIC = 19.019550008653873;

// A repaired copy of `frames`: same length and times, some frequencies divided by 3.
std::vector<models::PitchFrame> harmony_frames(std::span<const models::PitchFrame> frames,
                                               std::span<const double> mono, double sample_rate);

}  // namespace varelune::processing::harmony
