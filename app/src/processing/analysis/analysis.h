#pragma once
// Pitch analysis of a decoded recording: one pitch frame every 20 ms, the sung notes in those
// frames (with vibrato pieces joined back into held notes), up to four key candidates and the
// warnings shown beside the result. The frame measurement, with reuse of unchanged frames, also
// re-measures every corrected render so that its pitch curve is measured exactly like this.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "processing/core/cancel.h"
#include "processing/core/audio.h"
#include "processing/core/profile.h"

namespace varelune::processing::analysis {

using models::HOP_SECONDS;

// Two sung notes closer than this are one continuous sound.
inline constexpr double TOUCHING_SECONDS = 0.045;
// The longest a piece off a held note's centre may last and still be a vibrato swing.
inline constexpr double VIBRATO_SWING_SECONDS = 0.15;

inline constexpr std::string_view WARNING_EXPERIMENTAL =
    "Experimental monophonic analysis (60–1200 Hz). Confidence measures periodicity, not correctness or "
    "musical intention.";
inline constexpr std::string_view WARNING_ESTIMATES =
    "Suggested notes are nearest-semitone estimates. Key scores are scale-fit heuristics, not "
    "probabilities; no key is selected automatically.";
inline constexpr std::string_view WARNING_STEREO =
    "Stereo analysis uses the channel with the most energy; original playback retains both channels.";
inline constexpr std::string_view WARNING_NO_NOTES =
    "No stable voiced notes found. Try a clean isolated vocal with less noise.";

struct MeasuredFrames {
    std::vector<models::PitchFrame> frames;
    // One hash per frame over the rate and the raw window: a render keeps them so that its next
    // re-measurement can skip windows that did not change.
    std::vector<std::uint64_t> hashes;
};

// Frames of the asset's mono signal, reusing a previous frame where the hash and time at the same
// index agree. Checks the cancel flag before every frame and after the last.
AppResult<MeasuredFrames> measure_frames_cached(const core::AudioAsset& asset, const core::CancelFlag& cancel,
                                                std::span<const std::uint64_t> previous_hashes = {},
                                                std::span<const models::PitchFrame> previous_frames = {});

// Fills `window` with the signal's samples from index `begin` on (0 outside the signal).
using WindowFill = std::function<void(std::ptrdiff_t begin, std::span<double> window)>;
// Samples [first, last) of a signal.
using FrameRange = std::pair<std::size_t, std::size_t>;

// As measure_frames_cached, for a signal of `length` samples read through `fill`, where the
// previous hashes and frames were measured on a signal that differs from this one only inside
// `changed` (ranges in order, not overlapping): a frame whose window touches none of them is
// taken over without being read. The result is what measure_frames_cached gives on the signal.
AppResult<MeasuredFrames> measure_frames_changed(std::size_t length, std::uint32_t sample_rate, const WindowFill& fill,
                                                 std::span<const FrameRange> changed, const core::CancelFlag& cancel,
                                                 std::span<const std::uint64_t> previous_hashes,
                                                 std::span<const models::PitchFrame> previous_frames);

// Every frame measured afresh.
AppResult<std::vector<models::PitchFrame>> measure_frames(const core::AudioAsset& asset, const core::CancelFlag& cancel);

// The whole analysis with a fresh "analysis" id, minted once the frames are measured. Without
// the profile's vibrato rejoin a wide vibrato may stay split into several notes.
AppResult<models::PitchAnalysis> run(const core::AudioAsset& asset, const core::CancelFlag& cancel,
                                     const core::Profile& profile = core::DESKTOP);

// A measured MIDI value rounded half away from zero and clamped to 0-127.
std::optional<std::uint8_t> suggested_midi(double measured_midi);

// "<analysis id>-note-<index>".
std::string note_id(std::string_view analysis_id, std::size_t index);

// The steps of run(), in calling order; public so that each rule can be checked on its own.

// Runs of at least four voiced frames within 0.8 semitone of their first frame.
std::vector<models::SungNote> segment_notes(std::span<const models::PitchFrame> frames, double duration_seconds,
                                            std::string_view analysis_id);

// Joins short pieces alternating around a held note (a wide vibrato) into that note.
std::vector<models::SungNote> rejoin_vibrato(std::span<const models::SungNote> notes,
                                             std::span<const models::PitchFrame> frames,
                                             std::string_view analysis_id);

// Joins the notes under periodic swings of the frame contour itself into one note per swing run.
std::vector<models::SungNote> rejoin_frame_vibrato(std::span<const models::SungNote> notes,
                                                   std::span<const models::PitchFrame> frames,
                                                   double duration_seconds, std::string_view analysis_id);

// Up to four major or minor keys by how much of the sung time falls on their scale.
std::vector<models::KeyCandidate> rank_keys(std::span<const models::SungNote> notes);

// The voiced frames with start - 1e-9 <= time < end - 1e-9 measured as one note (id left
// empty): upper median MIDI value, its rounded suggestion and their mean confidence.
models::SungNote measure_note(std::span<const models::PitchFrame> frames, double start, double end);

}  // namespace varelune::processing::analysis
