#pragma once
// The pitch correction: from an analysis and the tuning settings to the pitch-shift automation
// that the renderers follow, for the whole recording or for a region of it.
//
// The passes run in a fixed order: note bodies moved to their targets, selective vibrato,
// smoothing, manual targets, modulation, whole-note correction, openings, voiced bridges.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/settings.h"
#include "processing/automation/control.h"
#include "processing/automation/control_cache.h"
#include "processing/automation/track.h"
#include "processing/core/profile.h"

namespace varelune::processing::automation {

// An automatic correction smaller than this (semitones) is not worth processing the note for.
inline constexpr double MIN_AUDIBLE_SHIFT = 0.03;
// Stands in the corrected set for vibrato reduced outside every detected note.
inline constexpr const char* VIBRATO_BETWEEN_NOTES = "vibrato-between-detected-notes";

// The analysis notes after the settings' splits and merges, or the note-edit refusal as
// "invalid_input" for "tune_audio".
AppResult<std::vector<models::SungNote>> effective_notes(const models::PitchAnalysis& analysis,
                                                         const models::TuningSettings& settings);

// The automation of the whole recording, or with a region only the controls of that region are
// meaningful. Validation always covers every entry of the settings.
AppResult<Automation> controls_region(const models::PitchAnalysis& analysis,
                                      const models::TuningSettings& settings, double duration,
                                      const PreparedAnalysis& prepared,
                                      std::optional<Region> region,
                                      const core::Profile& profile = core::DESKTOP);

// The same as computed: only the points the computation can touch are held (all of them without
// a region), so that patching a few seconds of a long recording does not pay for the rest.
struct RegionResult {
    Points automation;
    std::set<std::string> corrected;
};
AppResult<RegionResult> compute_region(const models::PitchAnalysis& analysis,
                                       const models::TuningSettings& settings, double duration,
                                       const PreparedAnalysis& prepared, std::optional<Region> region,
                                       const core::Profile& profile = core::DESKTOP);

}  // namespace varelune::processing::automation
