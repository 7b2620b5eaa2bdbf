#pragma once
// Note previews: the selected notes rendered as the correction will sound, over a short window
// around them instead of the whole recording, and the timing plan that previews share with the
// timing command.
//
// The timing plan is the list of phrase moves that quantization makes for a recording and its
// quantization settings, computed on the recording itself in place of a full render. It depends
// on nothing else, so callers cache it under `timing_plan_key`.

#include <string>
#include <vector>

#include "error/app_error.h"
#include "models/render.h"
#include "models/settings.h"
#include "state/records.h"

namespace varelune::processing::note_preview {

// The asset id, ":" and the quantization settings as compact JSON ("null" when there are none):
// equal exactly when the plans are.
std::string timing_plan_key(const state::AudioAsset& recording, const models::TuningSettings& settings);

// The phrase moves of the settings' quantization over the recording. Empty, with nothing
// validated, unless quantization is present, enabled and of a strength above 0.
AppResult<std::vector<models::TimingMove>> timing_plan(const state::AudioAsset& recording,
                                                        const models::TuningSettings& settings);

}  // namespace varelune::processing::note_preview
