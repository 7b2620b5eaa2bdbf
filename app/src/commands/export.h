#pragma once
// The export commands: export_audio writes the current corrected render to a new WAV file,
// write_export writes a file that the page rendered and encoded itself. Both hold the busy flag
// for their whole run, so cancel_job can stop them and nothing else heavy runs meanwhile.

#include "commands/router.h"

namespace varelune::commands {

void bind_export(Router& router);

}  // namespace varelune::commands
