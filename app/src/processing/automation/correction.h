#pragma once
// Correction rendering: the analysis precomputation shared by every render of one analysis, the
// pitch-shift automation that the renderers follow, and the caches that let a changed setting
// re-render only what it affects.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/settings.h"
#include "processing/analysis/vibrato.h"

namespace varelune::processing::automation {

// Spacing of the pitch-shift automation.
inline constexpr double CONTROL_SECONDS = 0.005;
// The fastest a manual target ramps in or out where the voice carries on uncorrected (semitones
// per second): about how fast a singer slides between notes.
inline constexpr double MAX_SHIFT_RATE = 6.0;
// An automatic correction smaller than this (semitones) is not worth processing the note for.
inline constexpr double MIN_AUDIBLE_SHIFT = 0.03;
// Stands in the corrected set for vibrato reduced outside every detected note.
inline constexpr const char* VIBRATO_BETWEEN_NOTES = "vibrato-between-detected-notes";

// One automation point. `wet` and `hz` are not read by the shifters but take part in the exact
// comparisons by which the render caches decide that a slice of audio can be reused.
struct Control {
    double shift = 0.0;  // semitones, positive raises the voice
    double wet = 0.0;    // 1 where a pass wrote the point
    double hz = 0.0;     // the sung frequency the writing pass saw, 0 where nothing was written

    bool operator==(const Control&) const = default;
};

// A span of song time in seconds, inclusive at both ends for note membership.
struct Region {
    double start = 0.0;
    double end = 0.0;
};

// The automation and the ids of the notes it changes (their count is reported as corrected notes).
struct Automation {
    std::vector<Control> controls;
    std::set<std::string> corrected;
};

// The settled passage of a note: the part correction may move by one constant offset.
struct NoteBody {
    double start = 0.0;
    double end = 0.0;
    double centre = 0.0;  // MIDI value
};

// A continuously voiced join between two touching notes: automation indices lo < hi and the
// frames covering lo..hi (from the last frame at or before lo to the first at or after hi).
struct Bridge {
    std::size_t lo = 0;
    std::size_t hi = 0;
    std::span<const models::PitchFrame> frames;
};

// What depends on the analysis alone, computed once and shared unchanged by every render of it.
// Only `fingerprint` decides reuse.
struct PreparedAnalysis {
    std::uint64_t fingerprint = 0;
    std::vector<bool> expressive;  // per frame: inside a sustained directional movement left alone
    std::vector<std::optional<analysis::Estimate>> estimates;  // per frame
};

// The last automation with the settings keys it was computed from. Each holder owns its copy.
struct ControlCache {
    std::uint64_t fingerprint = 0;  // of the prepared analysis the automation was computed with
    std::string global;
    std::map<std::string, std::vector<std::string>> local;  // note id -> sorted entry texts
    std::vector<Control> automation;
    std::set<std::string> corrected;
};

// ---- Automation ----------------------------------------------------------------------------

// The control at any time, interpolated between grid points; the renderers read only through it.
Control at(std::span<const Control> automation, double seconds);

// The analysis notes after the settings' splits and merges, or the note-edit refusal as
// "invalid_input" for "tune_audio".
AppResult<std::vector<models::SungNote>> effective_notes(const models::PitchAnalysis& analysis,
                                                         const models::TuningSettings& settings);

// The automation of the whole recording, or with a region only the controls of that region are
// meaningful. Validation always covers every entry of the settings.
AppResult<Automation> controls_region(const models::PitchAnalysis& analysis,
                                      const models::TuningSettings& settings, double duration,
                                      const PreparedAnalysis& prepared,
                                      std::optional<Region> region);

// "E4" for 64: the note's pitch class and octave, for messages.
std::string note_name(double midi);
// "01:16.8" for 76.8 s: minutes (never wrapped), seconds and tenths, for messages.
std::string clock(double seconds);

// ---- Note bodies and expressive frames -------------------------------------------------------

std::vector<bool> expressive_frames(std::span<const models::PitchFrame> frames);
std::optional<NoteBody> note_body(const models::SungNote& note,
                                  std::span<const models::PitchFrame> frames,
                                  const std::vector<bool>& expressive);
// The scale note nearest to `value` (ties go down), or the nearest semitone without a key.
double nearest_in_key(double value, const std::optional<models::MusicalKey>& key);
// The tonic's pitch class and the scale's semitone steps above it.
std::pair<int, std::vector<int>> scale_of(const models::MusicalKey& key);

// ---- Smoothing and voiced transitions --------------------------------------------------------

// Smooths the shifts of [start, end) symmetrically; points whose `written` flag is false are
// protected: they keep zero shift and shifts fade toward them. `wet` and `hz` are left alone.
void smooth_controls_range(std::vector<Control>& automation, std::span<const std::uint8_t> written,
                           double speed_ms, std::size_t start, std::size_t end);
double quick_fade(double duration);
double glide_fade(double shift, double duration);
std::optional<Bridge> voiced_bridge(const models::SungNote& left, const models::SungNote& right,
                                    std::span<const models::PitchFrame> frames, std::size_t n);
// Carries the correction offset across voiced joins of touching notes instead of letting each
// note fade back to the sung pitch at its box edge.
void connect_voiced_transitions(std::vector<Control>& automation,
                                std::span<const models::SungNote> notes,
                                std::span<const models::PitchFrame> frames,
                                const models::TuningSettings& settings, std::optional<Region> region);

// ---- Prepared analysis and automation cache --------------------------------------------------

// SipHash-1-3 over the ids and, per frame, the bit patterns of time, frequency (or its absence)
// and confidence: everything the precomputation reads.
std::uint64_t analysis_fingerprint(const models::PitchAnalysis& analysis);

// Returns `previous` itself when its fingerprint matches, else a new object. Never fails.
std::shared_ptr<const PreparedAnalysis> prepare_analysis(
    const models::PitchAnalysis& analysis, const std::shared_ptr<const PreparedAnalysis>& previous);

bool same_prepared(const PreparedAnalysis& a, const PreparedAnalysis& b);

// The automation for these settings, reusing `previous` where its keys allow: per-note changes
// recompute the changed notes and 2 s around them, timing, length, quantization and gain changes
// reuse it unchanged, anything else recomputes the whole recording.
AppResult<ControlCache> controls_cached(const models::PitchAnalysis& analysis,
                                        const models::TuningSettings& settings, double duration,
                                        const PreparedAnalysis& prepared,
                                        const ControlCache* previous);

}  // namespace varelune::processing::automation
