#pragma once
// Note bodies: the settled passage of a sung note, found between its expressive movements, and
// the scale note the correction pulls it to.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "models/recording.h"
#include "models/settings.h"

namespace varelune::processing::automation {

// The settled passage of a note: the part correction may move by one constant offset.
struct NoteBody {
    double start = 0.0;
    double end = 0.0;
    double centre = 0.0;  // MIDI value
};

// Per frame: inside a sustained directional movement (a glide or slide) that correction leaves alone.
std::vector<bool> expressive_frames(std::span<const models::PitchFrame> frames);

inline bool expressive_at(const std::vector<bool>& expressive, std::size_t k) {
    return k < expressive.size() && expressive[k];
}

std::optional<NoteBody> note_body(const models::SungNote& note,
                                  std::span<const models::PitchFrame> frames,
                                  const std::vector<bool>& expressive);
// The same, with a scratch buffer the caller keeps across notes.
std::optional<NoteBody> note_body_with(const models::SungNote& note,
                                       std::span<const models::PitchFrame> frames,
                                       const std::vector<bool>& expressive, std::vector<double>& values);

// The scale note nearest to `value` (ties go down), or the nearest semitone without a key.
double nearest_in_key(double value, const std::optional<models::MusicalKey>& key);
// The tonic's pitch class and the scale's semitone steps above it.
std::pair<int, std::vector<int>> scale_of(const models::MusicalKey& key);

}  // namespace varelune::processing::automation
