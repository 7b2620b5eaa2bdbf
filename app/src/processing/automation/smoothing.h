#pragma once
// Smoothing of the automation and the fades and voiced bridges between corrected notes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "models/recording.h"
#include "models/settings.h"
#include "processing/automation/control.h"
#include "processing/automation/track.h"

namespace varelune::processing::automation {

// The fastest a manual target ramps in or out where the voice carries on uncorrected (semitones
// per second): about how fast a singer slides between notes.
inline constexpr double MAX_SHIFT_RATE = 6.0;

// A continuously voiced join between two touching notes: automation indices lo < hi and the
// frames covering lo..hi (from the last frame at or before lo to the first at or after hi).
struct Bridge {
    std::size_t lo = 0;
    std::size_t hi = 0;
    std::span<const models::PitchFrame> frames;
};

// Smooths the shifts of [start, end) symmetrically; points whose `written` flag is false are
// protected: they keep zero shift and shifts fade toward them. `wet` and `hz` are left alone.
void smooth_controls_range(std::vector<Control>& automation, std::span<const std::uint8_t> written,
                           double speed_ms, std::size_t start, std::size_t end);
// The same over held points; points outside the held span count as unwritten zeros.
void smooth_range(Points& automation, const Flags& written, double speed_ms, std::size_t start,
                  std::size_t end);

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
// The same over held points: joins whose ends are not held are left alone.
void connect_points(Points& automation, std::span<const models::SungNote> notes,
                    std::span<const models::PitchFrame> frames, const models::TuningSettings& settings,
                    std::optional<Region> region);

}  // namespace varelune::processing::automation
