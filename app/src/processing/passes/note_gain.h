#pragma once
// Per-note clip gain: validated with the correction settings (automation/validation.h), baked into every correction render
// as one feathered envelope on all channels, and the source level of each note for the page.
// The page evaluates the same envelope, so the two must agree step for step.

#include <cstdint>
#include <span>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/render.h"
#include "models/settings.h"
#include "processing/core/cancel.h"

namespace varelune::processing::passes {

// The envelope baked into renders; a render without the field baked the first form (gain inside
// the note only, 5 ms ramps), which the page still models.
inline constexpr std::uint32_t ENVELOPE_VERSION = 2;
// Each gain change eases over twice this, centred on the note boundary.
inline constexpr double FEATHER_SECONDS = 0.060;

// A signed change of the gain at a time on the output timeline.
struct GainStep {
    double time_seconds = 0.0;
    double delta_db = 0.0;
};

// 0 at p <= 0, 1 at p >= 1, with flat first and second derivatives at both ends.
double smootherstep(double p);

// Multiplies the rendered interleaved buffer by the gain envelope of the edited notes at their
// played places (after timing moves and length edits). All-zero edits leave it bit-identical.
// Refuses edits that automation::validate_note_gains refuses.
AppResult<void> apply(std::span<float> buffer, std::uint32_t channels, std::uint32_t sample_rate,
                      std::span<const models::SungNote> notes,
                      std::span<const models::NoteGain> gains,
                      std::span<const models::NoteLength> lengths,
                      std::span<const models::TimingMove> moves, const core::CancelFlag& cancel);

// RMS and peak of every note's span over all channels, in dBFS; none for digital silence.
std::vector<models::NoteLevel> measure(std::span<const float> samples, std::uint32_t channels,
                                       std::uint32_t sample_rate,
                                       std::span<const models::SungNote> notes);

}  // namespace varelune::processing::passes
