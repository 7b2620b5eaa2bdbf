#pragma once
// The light work on a recording's note timing: resolve_note_timing fits timing edits into the
// room there is, preview_note renders the selected notes around their place. Neither takes the
// busy flag nor reads the cancel flag, so both answer while a render or an export runs.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/render.h"
#include "models/requests.h"
#include "models/settings.h"
#include "state/audio_state.h"

namespace varelune::vocal_tracks {

// The timing plan of the recording and settings, from the owner's `timing_plan_cache` when its
// key matches, else computed without holding the lock and stored. A failed computation stores
// nothing; of two that miss together the later store wins.
AppResult<std::vector<models::TimingMove>> cached_timing_plan(const state::AudioState& owner,
                                                              const state::AudioAsset& recording,
                                                              const models::TuningSettings& settings);

// The body of resolve_note_timing once the owner, analysis and recording are found: the request's
// timing edits expanded for resized notes and fitted into the room left by the phrase moves.
AppResult<std::vector<models::NoteTiming>> resolve_note_timing(const state::AudioState& owner,
                                                               const models::PitchAnalysis& analysis,
                                                               const state::AudioAsset& recording,
                                                               const models::TuningSettings& settings);

// The body of preview_note once its source (the state that owns the analysis, the lead or a
// further singer, with the analysis and its recording) is found: the timing plan (cached), the
// folded analysis, the automation computed from the last preview's or the current render's, and
// the render of the window around the selection. Only the plan and automation slots change.
AppResult<std::vector<std::uint8_t>> preview_note(const state::AnalysisSource& source,
                                                  const models::NotePreviewRequest& request);

}  // namespace varelune::vocal_tracks
