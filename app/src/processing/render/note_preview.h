#pragma once
// Note previews: the selected notes rendered as the correction will sound, over a short window
// around them instead of the whole recording, and the timing plan that previews share with the
// timing command.
//
// The timing plan is the list of phrase moves that quantization makes for a recording and its
// quantization settings, computed on the recording itself in place of a full render. It depends
// on nothing else, so callers cache it under `timing_plan_key`.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/render.h"
#include "models/settings.h"
#include "processing/automation/control.h"
#include "processing/core/audio.h"
#include "processing/core/profile.h"

namespace varelune::processing::render {

// The asset id, ":" and the quantization settings' record key (models/record_key.h): equal
// exactly when the plans are.
std::string timing_plan_key(const core::AudioAsset& recording, const models::TuningSettings& settings);

// The phrase moves of the settings' quantization over the recording. Empty, with nothing
// validated, unless quantization is present, enabled and of a strength above 0.
AppResult<std::vector<models::TimingMove>> timing_plan(const core::AudioAsset& recording,
                                                        const models::TuningSettings& settings);

// Time the user hears before the earliest selected note and after the end of the latest.
inline constexpr double LEAD_IN_SECONDS = 0.12;
inline constexpr double TAIL_SECONDS = 0.18;
// Rendered beyond the heard window on each side, so that the shifters and the timing edits have
// audio to read around it.
inline constexpr double MARGIN_SECONDS = 0.8;
// The render always reaches this far past the unmoved end of the latest selected note.
inline constexpr double AFTER_NOTE_SECONDS = 0.5;

inline constexpr std::string_view OPERATION = "preview_note";
inline constexpr std::string_view OTHER_RECORDING_MESSAGE = "This analysis belongs to another recording.";
inline constexpr std::string_view EMPTY_SELECTION_MESSAGE = "Select at least one note to preview.";
inline constexpr std::string_view MISSING_NOTE_MESSAGE = "A selected note is no longer in the current analysis.";
inline constexpr std::string_view INVALID_OFFSET_MESSAGE = "Invalid note timing offset.";
inline constexpr std::string_view OUTSIDE_MESSAGE = "The selection is outside the recording.";
inline constexpr std::string_view MOVE_OUTSIDE_MESSAGE = "A selected timing move falls outside the preview audio.";
inline constexpr std::string_view TOO_LONG_TIMING_MESSAGE =
    "This note is too long for a local timing preview. Apply to hear the full edit.";

// The preview of the selected notes: 8 bytes holding the song time of the first audio frame (a
// little-endian 64-bit float), then render audio of the heard window. Only a window around the
// selection is rendered, with `automation` (for the whole recording) and the timing `plan`; the
// timing and length edits of notes that the window does not hold are left out. `analysis` is the
// folded analysis. Cannot be cancelled. With a profile's preview limit the heard window ends at
// most that long after it starts, and a timed note whose window would be longer is refused.
AppResult<std::vector<std::uint8_t>> render_selection_with_controls(const core::AudioAsset& recording,
                                                                    const models::PitchAnalysis& analysis,
                                                                    const models::TuningSettings& settings,
                                                                    std::span<const std::string> note_ids,
                                                                    std::span<const models::TimingMove> plan,
                                                                    std::span<const automation::Control> automation,
                                                                    const core::Profile& profile = core::DESKTOP);

}  // namespace varelune::processing::render
