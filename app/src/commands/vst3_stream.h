#pragma once
// The live chain commands: opening, feeding and closing a session (vst3_stream_open,
// vst3_stream_process, vst3_stream_close) and acting on a running one (vst3_stream_graph,
// vst3_stream_editor, vst3_stream_snapshot). Each looks its states and session up in the task and
// waits for the helper on the blocking pool: an open may take two minutes, an editor a day.

#include "commands/router.h"

namespace varelune::commands {

void bind_vst3_stream(Router& router);

}  // namespace varelune::commands
