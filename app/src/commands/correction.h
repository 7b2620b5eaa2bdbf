#pragma once
// The correction commands: tune_audio (the heavy render, busy flag and cancellation),
// corrected_audio (the kept render's bytes) and note_levels (source levels under the notes).

#include "commands/router.h"

namespace varelune::commands {

void bind_correction(Router& router);

}  // namespace varelune::commands
