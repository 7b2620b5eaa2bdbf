#pragma once
// Harmony intervals: which interval each lead note gets (scale steps in the song's key, an
// explicit semitone interval, the chord under it) and the interval curve on the 5 ms automation
// grid. Pure arithmetic on notes, keys and chords; no audio.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "models/harmony.h"
#include "models/recording.h"
#include "models/settings.h"
#include "processing/automation/control_cache.h"

namespace varelune::processing::harmony {

inline constexpr std::string_view OPERATION = "render_harmony";
inline constexpr double PASSING_SECONDS = 0.25;
inline constexpr std::size_t MAX_CHORDS = 4000;
inline constexpr std::size_t MAX_CHORD_TONES = 8;
inline constexpr std::size_t MAX_NOTE_IDS = 100'000;
inline constexpr std::size_t MAX_NOTE_ID_BYTES = 200;
inline constexpr std::int32_t MAX_NOTE_SEMITONES = 24;

inline constexpr std::string_view BAD_NOTE_SEMITONES = "A harmony note must be within two octaves of the lead, and not on it.";
inline constexpr std::string_view BAD_CHORDS = "The song's chords are not valid.";
inline constexpr std::string_view BAD_CHORD_NOTES = "The notes set to the chord are not valid.";
inline constexpr std::string_view BAD_HOLD_NOTES = "The notes set to keep the note before are not valid.";

// One lead note on the source timeline with its harmony interval; the harmony sings
// `lead` + `semitones`.
struct NoteOffset {
    double start = 0.0;
    double end = 0.0;
    double semitones = 0.0;
    bool chosen = false;  // an explicit interval, or set to the chord: never overridden by a flick
    bool keep = false;    // set to keep the harmony of the note before
    std::int32_t lead = 0;

    bool operator==(const NoteOffset&) const = default;
};

// A lead note with the MIDI note the lead is corrected to on it.
using LeadNote = std::pair<models::SungNote, std::int32_t>;

// Semitones from `lead` to the note `steps` scale degrees away (the lead's own major scale
// without a key or with a chromatic one).
std::int32_t diatonic_offset(std::int32_t lead, const std::optional<models::MusicalKey>& key, std::int32_t steps);

// The chord sounding over most of [start, end) (the later one on a tie), or none.
std::optional<models::ChordSpan> chord_at(std::span<const models::ChordSpan> chords, double start, double end);

// The interval when following the chords: moved onto the triad of a I, IV or V chord under a
// held lead note that belongs to it, else the scale interval.
std::int32_t chord_offset(std::int32_t lead, double seconds, const std::optional<models::ChordSpan>& chord,
                          const std::optional<models::MusicalKey>& key, std::int32_t steps,
                          std::optional<std::int32_t> previous);

// The interval of a note set to the chord: the scale interval moved to the nearest chord tone.
std::int32_t forced_chord_offset(std::int32_t lead, const std::optional<models::ChordSpan>& chord,
                                 const std::optional<models::MusicalKey>& key, std::int32_t steps,
                                 std::optional<std::int32_t> previous);

// `interval` moved to the nearest chord tone within a minor third, on its side of the lead and at
// least a minor third from it; unchanged without such a tone.
std::int32_t chord_tone_offset(std::int32_t lead, std::int32_t interval, const models::ChordSpan& chord,
                               std::optional<std::int32_t> previous);

AppResult<void> validate_chords(std::span<const models::ChordSpan> chords, std::span<const std::string> chord_notes);

// The effective notes in time order, each with the MIDI note the lead is corrected to.
AppResult<std::vector<LeadNote>> lead_notes(const models::PitchAnalysis& analysis,
                                            const models::TuningSettings& settings,
                                            const automation::PreparedAnalysis& prepared);

// One NoteOffset per lead note, in time order.
AppResult<std::vector<NoteOffset>> note_offsets(const models::PitchAnalysis& analysis,
                                                const models::TuningSettings& settings,
                                                const automation::PreparedAnalysis& prepared,
                                                const models::HarmonyRequest& request);

// One interval per grid point: a gap keeps the earlier interval to its middle, and every change
// glides over 25 ms.
std::vector<double> offset_curve(std::span<const NoteOffset> notes, std::size_t count, double frame_seconds);

}  // namespace varelune::processing::harmony
