#pragma once
// The additional-singer commands: import_vocal_track (a blocking job under the busy flag) and
// remove_vocal_track (on the main thread, also under the busy flag).

#include "commands/router.h"

namespace varelune::commands {

void bind_vocal_tracks(Router& router);

}  // namespace varelune::commands
