#pragma once
// Explicit note timing and length: where every note plays, how requested edits are fitted into
// the room that is there, and the render that re-times runs of edited notes.
//
// Positions are absolute: a NoteTiming offset is measured from the note's detected start and
// replaces the automatic (phrase quantization) offset; a NoteLength gives the played length.
// Every refusal is "invalid_input" for "tune_audio". All notes are effective notes (after
// splits and merges).
//
// The render follows one continuous time map per run of edited notes with waveform-aligned
// grains: unresized notes keep their exact samples, time is added or removed mostly where the
// recording is quiet, and the voiced-time refiner then rebuilds the voiced stretches whose
// duration the map changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/render.h"
#include "models/settings.h"
#include "processing/core/cancel.h"
#include "processing/passes/voiced_time_refiner.h"

namespace varelune::processing::passes {

using passes::MapPoint;

inline constexpr double MAX_OFFSET_SECONDS = 0.5;
// Placed notes may touch but not overlap by more than this.
inline constexpr double OVERLAP_TOLERANCE_SECONDS = 0.00001;
inline constexpr double LENGTH_TOLERANCE_SECONDS = 1e-6;

inline constexpr double GRAIN_SECONDS = 0.015;
inline constexpr double ALIGN_SECONDS = 0.01;
inline constexpr double FRAME_SECONDS = 0.005;
inline constexpr double REACH_SECONDS = 1.0;
inline constexpr double PAD_SECONDS = 0.04;
// The edge fades of a note moved as a block.
inline constexpr double BLOCK_FADE_SECONDS = 0.003;

inline constexpr std::string_view MISSING_RESIZED_NOTE = "This resized note no longer exists.";
inline constexpr std::string_view INVALID_LENGTH = "Note length must be between half and twice its original length.";
inline constexpr std::string_view INVALID_TIMING = "Invalid or duplicate note timing edit.";
inline constexpr std::string_view NO_ROOM =
    "There is no room for this timing edit. Reset its timing or reduce phrase quantization.";
inline constexpr std::string_view OUTSIDE_RECORDING = "This timing move goes outside the recording.";
inline constexpr std::string_view OVERLAPS_NOTE =
    "This timing move overlaps another note. Move it less, or reset the neighbouring note's timing.";
inline constexpr std::string_view EXTENDS_OUTSIDE = "This note extends outside the recording.";

// Where one note's audio is now (after phrase quantization) and where it must play, in frames
// of the buffer being edited (whole numbers held in doubles).
struct Range {
    double start = 0.0;
    double end = 0.0;

    double length() const { return end - start; }
    bool operator==(const Range&) const = default;
};

struct Place {
    Range src;
    Range out;
    bool changed = false;

    bool operator==(const Place&) const = default;
};

// One piece of a run's map. `shortest` and `longest` bound the output length it may take when a
// neighbouring gap needs or lacks time; `note` marks an output start that is a note onset.
struct Span {
    Range src;
    Range out;
    double shortest = 0.0;
    double longest = 0.0;
    bool note = false;

    double spare() const;  // output length it can still give up
    double room() const;   // output length it can still take on
    bool rigid() const;    // a pure translation of a non-empty stretch
};

// A piece of the source gap between two spans: how readily its speed changes and the slowest
// and fastest output-per-source speeds it may take.
struct Part {
    double length = 0.0;
    double weight = 0.0;
    double low = 0.0;
    double high = 0.0;
};

// The automatic offset of a note: from the first move whose source interval holds the whole
// note, else 0. Explicit moves stand first in a render's list, so an edited note finds its own.
double offset(const models::SungNote& note, std::span<const models::TimingMove> moves);

// The played length: its NoteLength's duration, else the detected length.
double length_of(const models::SungNote& note, std::span<const models::NoteLength> lengths);

// The timing edits with an entry added, at its automatic offset, for every resized note that
// has none (request entries first, then the added ones in length-list order).
AppResult<std::vector<models::NoteTiming>> with_lengths(std::span<const models::SungNote> notes,
                                                        std::span<const models::NoteTiming> timing,
                                                        std::span<const models::TimingMove> moves,
                                                        std::span<const models::NoteLength> lengths);

// Fits the requested offsets into the room between fixed automatic neighbours and the ends of a
// recording of `duration_seconds`, keeping note order and placed lengths. Returns the expanded
// list with clamped offsets, in expanded order.
AppResult<std::vector<models::NoteTiming>> resolve_with_lengths(std::span<const models::SungNote> notes,
                                                                std::span<const models::NoteTiming> timing,
                                                                std::span<const models::TimingMove> moves,
                                                                double duration_seconds,
                                                                std::span<const models::NoteLength> lengths);

// Renders the edits into `buffer` (interleaved; the render after phrase quantization) and puts
// their explicit moves at the front of `moves` (which holds the phrase moves). Without edits
// nothing changes. A failure may leave the buffer partly re-timed; the caller drops it.
// With `blocks`, the earlier form: lengths are not taken, and each moved note's samples are
// moved as a block with BLOCK_FADE_SECONDS fades instead of re-timing its run; the span it
// leaves falls silent.
AppResult<void> apply_with_lengths(std::span<float> buffer, std::size_t channels, std::uint32_t sample_rate,
                                   std::span<const models::SungNote> notes,
                                   std::span<const models::NoteTiming> timing,
                                   std::vector<models::TimingMove>& moves, const core::CancelFlag& cancel,
                                   std::span<const models::NoteLength> lengths,
                                   bool blocks = false);

// The time map of the run places[first..last] (sorted by src start) and its note onsets: the
// run's spans swept into order, room taken from or given to the notes where a gap cannot absorb
// the change, and each gap's parts fitted. Fails when a span would start before the previous ends.
struct RunMap {
    std::vector<MapPoint> map;
    std::vector<double> onsets;  // output frames
};
AppResult<RunMap> run_map(std::span<const float> copy, std::size_t channels, std::uint32_t sample_rate,
                          std::span<const Place> places, std::size_t first, std::size_t last);

// Re-times the run places[first..last] (sorted by src start) from `copy` into `buffer`. Writes
// only from the run's leading span to its trailing anchor.
AppResult<void> retime(std::span<const float> copy, std::span<float> buffer, std::size_t channels,
                       std::uint32_t sample_rate, std::span<const Place> places, std::size_t first, std::size_t last,
                       const core::CancelFlag& cancel);

// One speed per part so the gap lasts `want` output frames; quiet parts change most.
std::vector<double> fit(std::span<const Part> parts, double want);

// Follows `map` with waveform-aligned grains from `source` into `output` (same layout), pinning
// grains at the map's ends, its translated stretches and the given onsets (output frames).
// Writes only output frames from the map's first to its last output position.
AppResult<void> render(std::span<const float> source, std::span<float> output, std::size_t channels,
                       std::uint32_t sample_rate, std::span<const MapPoint> map, std::span<const double> onsets,
                       const core::CancelFlag& cancel);

// `render` without onsets, for callers with time maps of their own.
AppResult<void> follow_grains(std::span<const float> source, std::span<float> output, std::size_t channels,
                              std::uint32_t sample_rate, std::span<const MapPoint> map, const core::CancelFlag& cancel);

// Normalised correlation of `length` frames at `a` with those at `b` over every channel, taking
// every `stride`-th frame; none when the reference at `b` is effectively silent.
std::optional<double> similarity(std::span<const float> source, std::size_t channels, double a, double b,
                                 double length, double stride);

// A grain that leads into a pinned grain: its source position and the output frames until it.
struct Lead {
    double next = 0.0;
    double width = 0.0;
};

// The grain position within `tolerance` of `mapped` that best continues the previous grain (whose
// natural continuation is `natural`, `span` frames on) and, with a lead, best leads into the next.
double align(std::span<const float> source, std::size_t channels, double mapped, double tolerance, double step,
             double natural, double span, const std::optional<Lead>& lead);

}  // namespace varelune::processing::passes
