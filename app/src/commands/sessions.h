#pragma once
// The session commands: save_session, the two-phase open (prepare_session, prepared_backing,
// activate_session) and the stores a save reads (stage_backing, import_harmony_file,
// harmony_file_audio). A crashed job or a broken lock in any of them answers with the one
// session I/O error.

#include "commands/router.h"

namespace varelune::commands {

void bind_sessions(Router& router);

}  // namespace varelune::commands
