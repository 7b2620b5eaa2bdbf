#pragma once
// The intake commands: import_audio makes a WAV file the lead recording, preview_audio hands the
// page the bytes of a local audio file to decode, original_audio hands back a loaded recording's
// file bytes.

#include "commands/router.h"
#include "error/app_error.h"
#include "models/recording.h"
#include "models/requests.h"
#include "state/audio_state.h"

namespace varelune::commands {

void bind_intake(Router& router);

namespace intake {

// The blocking part of import_audio, run while the caller holds the busy flag: reads and decodes
// the file, then replaces the lead's recording and drops its analysis, render and additional
// singers, each slot under its own lock. Nothing changes unless the whole import succeeded.
AppResult<models::AudioMetadata> import_audio(const state::AudioState& state, const models::ImportRequest& request);

}  // namespace intake

}  // namespace varelune::commands
