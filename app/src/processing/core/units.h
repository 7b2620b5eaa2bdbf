#pragma once
// Pitch units: MIDI note numbers (69 is A4 at 440 Hz, 12 per octave) and frequencies in Hz.
// Every module converts through these so that equal inputs round the same way everywhere.

#include <cmath>

namespace varelune::processing::core {

// Semitones above A4; the MIDI value less 69, kept apart where a curve is fitted around 0.
inline double semitones_from_a4(double hz) { return 12.0 * std::log2(hz / 440.0); }

inline double midi_of(double hz) { return 69.0 + semitones_from_a4(hz); }

inline double hz_of(double midi) { return 440.0 * std::exp2((midi - 69.0) / 12.0); }

}  // namespace varelune::processing::core
