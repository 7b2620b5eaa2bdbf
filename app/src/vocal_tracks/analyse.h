#pragma once
// Analysing a loaded recording, the lead or any additional singer, and making the result that
// recording's current analysis.

#include <memory>
#include <optional>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/requests.h"
#include "state/audio_state.h"

namespace varelune::vocal_tracks {

// Takes the busy flag, measures the recording that owns `request.asset_id`, then swaps the new
// analysis in and drops that recording's render under both slot locks. A refused, failed or
// cancelled analysis leaves the previous analysis and render in place.
AppResult<std::shared_ptr<const models::PitchAnalysis>> analyse(const state::AudioState& state,
                                                                const models::AnalyseRequest& request);

// The same for a caller that already holds the busy flag (the command, which takes it on its task
// before the job is queued).
AppResult<std::shared_ptr<const models::PitchAnalysis>> analyse_holding(const state::AudioState& state,
                                                                        const models::AnalyseRequest& request);

// The octave-folded form of a stored analysis when folding changed some frame's frequency, else
// none (the page then keeps the analysis it has).
std::optional<models::PitchAnalysis> folded_if_changed(const models::PitchAnalysis& analysis,
                                                       const state::AudioAsset& asset);

}  // namespace varelune::vocal_tracks
