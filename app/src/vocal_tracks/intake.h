#pragma once
// Making a WAV file the lead recording.

#include "error/app_error.h"
#include "models/recording.h"
#include "models/requests.h"
#include "state/audio_state.h"

namespace varelune::vocal_tracks {

// The blocking part of import_audio, run while the caller holds the busy flag: reads and decodes
// the file, then replaces the lead's recording and drops its analysis, render and additional
// singers, each slot under its own lock. Nothing changes unless the whole import succeeded.
AppResult<models::AudioMetadata> import_audio(const state::AudioState& state, const models::ImportRequest& request);

}  // namespace varelune::vocal_tracks
