#pragma once
// The intake commands: import_audio makes a WAV file the lead recording, preview_audio hands the
// page the bytes of a local audio file to decode, original_audio hands back a loaded recording's
// file bytes.

#include "commands/router.h"

namespace varelune::commands {

void bind_intake(Router& router);

}  // namespace varelune::commands
