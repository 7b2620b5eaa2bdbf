#pragma once
// Structural note edits: splitting a detected note in two and merging two neighbours. The
// effective note list is the analysis notes with every split applied, then every merge, each in
// list order. The page keeps the same rules; both must agree on ids, tie-breaks and texts.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/settings.h"

namespace varelune::processing::analysis {

// Each part of a split keeps at least two analysis frames.
inline constexpr double MIN_PART_SECONDS = 0.04;

inline constexpr std::string_view SPLIT_POSITION_MESSAGE = "Split inside the note, at least 40 ms from either end.";
inline constexpr std::string_view SPLIT_MISSING_MESSAGE = "A note split belongs to a note that no longer exists.";
inline constexpr std::string_view MERGE_MISSING_MESSAGE = "A note merge belongs to a note that no longer exists.";
inline constexpr std::string_view MERGE_APART_MESSAGE = "Merged notes must be next to each other.";

// The note `id` over [start, end) measured from its own frames: upper median MIDI value of the
// voiced frames, its rounded suggestion, the mean confidence of every frame in the span. Without
// a voiced frame the pitch values come from `parent`.
models::SungNote measured(std::span<const models::PitchFrame> frames, std::string id, double start, double end,
                          const models::SungNote& parent);

// The refusal text for splitting `note` at `at_seconds`, or none when the position is valid.
std::optional<std::string_view> split_error(const models::SungNote& note, double at_seconds);

// The effective note list, or the first refusal as "invalid_input" with the operation
// "tune_audio" (the same for every caller).
AppResult<std::vector<models::SungNote>> effective_notes(std::span<const models::SungNote> notes,
                                                         std::span<const models::PitchFrame> frames,
                                                         std::span<const models::NoteSplit> splits,
                                                         std::span<const models::NoteMerge> merges);

}  // namespace varelune::processing::analysis
