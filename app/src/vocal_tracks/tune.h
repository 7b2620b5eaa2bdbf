#pragma once
// Correcting a loaded recording, the lead or any additional singer: the render is made from the
// octave-folded analysis with everything the previous render of that recording can lend, and
// becomes that recording's current render only when it finished and was not cancelled. Also the
// source levels of the effective notes, which the page's volume controls show.

#include <memory>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/render.h"
#include "models/requests.h"
#include "processing/render/sectioned_render.h"
#include "state/audio_state.h"

namespace varelune::vocal_tracks {

// Takes the busy flag, renders the state that owns the analysis and stores the result as its
// current render. The sections run on `parallel` (the runtime's compute pool; none: one after the
// other); the result is the same bytes for any runner.
AppResult<models::CorrectedAudio> tune(const state::AudioState& state, const models::TuneRequest& request,
                                       const processing::core::Parallel& parallel = {});

// The same for a caller that already holds the busy flag: the command takes it on its task before
// the job is queued, so a cancel sent once the flag is held always reaches this render.
AppResult<models::CorrectedAudio> tune_holding(const state::AudioState& state, const models::TuneRequest& request,
                                               const processing::core::Parallel& parallel = {});

// What note_levels reads, looked up before its measuring job: the stored (not folded) analysis
// and the recording it names.
struct LevelSource {
    std::shared_ptr<const state::AudioAsset> asset;
    std::shared_ptr<const models::PitchAnalysis> analysis;
};
AppResult<LevelSource> level_source(const state::AudioState& state, std::string_view analysis_id);

// The source level under every effective note, in note order; note-edit refusals are
// "invalid_input" for "tune_audio".
AppResult<std::vector<models::NoteLevel>> note_levels(const LevelSource& source, const models::TuningSettings& settings);

}  // namespace varelune::vocal_tracks
