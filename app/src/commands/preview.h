#pragma once
// The light commands on a recording's note timing: resolve_note_timing fits timing edits into
// the room there is, preview_note renders the selected notes around their place. Neither takes
// the busy flag nor reads the cancel flag, so both answer while a render or an export runs.

#include "commands/router.h"

namespace varelune::commands {

void bind_preview(Router& router);

}  // namespace varelune::commands
