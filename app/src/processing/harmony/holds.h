#pragma once
// Holds and sustains: after a held note the lead often flicks to a quick note or falls off the
// note's end, where a backing singer would hold the harmony note instead. This finds the holds,
// places them on the 5 ms automation grid with the pitch to keep, and carries them out either by
// flattening the automation through the hold or, for a hold over a note set to keep the note
// before, by playing the held note's own steady sound on in waveform-aligned grains.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "models/recording.h"
#include "processing/automation/control.h"
#include "processing/harmony/intervals.h"

namespace varelune::processing::harmony {

inline constexpr double FLICK_GAP = 0.07;
inline constexpr double FLICK_SECONDS = 0.3;
inline constexpr double FALL_SECONDS = 0.35;
inline constexpr double LEAVING_SECONDS = 0.1;
inline constexpr double SUSTAIN_SOURCE_SECONDS = 0.06;
// Grid points of steady sound a kept hold needs to be sustained rather than flattened.
inline constexpr std::size_t SUSTAIN_SOURCE_POINTS = 12;

// Where the voice keeps the harmony of note `note` (an index into the NoteOffset list) from its
// end through the notes held over and the lead's fall.
struct Hold {
    std::size_t note = 0;
    double start = 0.0;
    double end = 0.0;
    bool kept = false;

    bool operator==(const Hold&) const = default;
};

// A range of grid points, end exclusive.
struct PointRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end > start ? end - start : 0; }
    bool operator==(const PointRange&) const = default;
};

// One hold on the control grid.
struct HoldPlan {
    bool kept = false;
    double pitch = 0.0;   // MIDI pitch the voice keeps
    PointRange body;      // where the pitch was measured
    PointRange steady;    // the held note's latest steady stretch; empty when none is close
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const HoldPlan&) const = default;
};

std::vector<Hold> holds(std::span<const NoteOffset> notes);

std::vector<HoldPlan> plan_holds(std::span<const automation::Control> automation,
                                 std::span<const models::PitchFrame> frames, std::span<const NoteOffset> notes,
                                 std::span<const Hold> holds);

// Pitch flattening: the automation through each plan re-pitches whatever is sung to the plan's
// pitch, joined by 20 ms ramps.
void shift_holds(std::vector<automation::Control>& automation, std::span<const models::PitchFrame> frames,
                 std::span<const HoldPlan> plans);

// Whether a plan is carried out by `sustain` rather than by `shift_holds`.
inline bool sustained(const HoldPlan& plan) { return plan.kept && plan.steady.size() >= SUSTAIN_SOURCE_POINTS; }

// Plays the plan's steady stretch on through the hold at the voice's own loudness there; leaves
// the samples untouched when the plan does not qualify or the grains cannot be rendered.
void sustain(std::vector<float>& samples, std::size_t channels, std::uint32_t sample_rate, const HoldPlan& plan);

}  // namespace varelune::processing::harmony
