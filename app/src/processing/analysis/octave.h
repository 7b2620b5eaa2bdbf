#pragma once
// Octave folding: the detector sometimes reports the octave above or below for a few frames
// inside one sustained note. Such a stretch is folded back to its neighbours' octave, but only
// when the audio itself repeats at the neighbouring octave's period, so that real octave leaps
// keep their pitch. The folded analysis is what correction follows and the piano roll shows; it
// is recomputed on demand and never stored.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "models/recording.h"
#include "processing/core/audio.h"

namespace varelune::processing::analysis {

// A frame takes part only with at least this confidence and a finite frequency above 0.
inline constexpr double MIN_CONFIDENCE = 0.8;
// Frames further apart start a new voiced run.
inline constexpr double MAX_GAP_SECONDS = 0.045;
// How far a jump may be from an exact octave and still count as one, in semitones.
inline constexpr double OCTAVE_TOLERANCE = 1.0;
// A waveform that repeats at a period scores near 0; an octave error's reported period scores
// 0.06-0.2 and the wrong alternative of a real stretch above 0.12.
inline constexpr double FITS = 0.1;

// The analysis with its octave-error frames folded and the notes over changed frames measured
// again; ids, boxes, confidences, key candidates and warnings are unchanged.
models::PitchAnalysis folded(const models::PitchAnalysis& analysis, const core::AudioAsset& asset);

// Frames of the same length and times; only the frequency of folded frames changes (doubled or
// halved).
std::vector<models::PitchFrame> fold_octave_errors(std::span<const models::PitchFrame> frames,
                                                   std::span<const double> mono, std::uint32_t sample_rate);

// Notes whose frames changed between `before` and `after` measured again over `after`, keeping
// their id, bounds and confidence; the others copied exactly.
std::vector<models::SungNote> remeasured(std::span<const models::SungNote> notes,
                                         std::span<const models::PitchFrame> before,
                                         std::span<const models::PitchFrame> after);

// Where the 30 ms window lies in the signal: the fold's own test floors the window's size and
// truncates the sample of `time`; the harmony guide rounds both, so its window sits centred on
// the frame's nearest sample.
enum class Window : std::uint8_t { Truncated, Rounded };

// How badly the 30 ms around `time` fails to repeat after `lag` samples (0 = repeats exactly),
// the best over lags within +-3 %; none near the start or end of the signal or in silence.
std::optional<double> mismatch(std::span<const double> mono, std::uint32_t sample_rate, double time, double lag,
                               Window window = Window::Truncated);

}  // namespace varelune::processing::analysis
