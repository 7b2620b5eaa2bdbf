#pragma once
// The voice-conversion commands: configure_rvc, rvc_status and cancel_rvc on the main thread, and
// rvc_harmony, whose wait for the worker (up to an hour) runs on the growable blocking pool so
// that it never holds a task-pool thread.

#include "commands/router.h"

namespace varelune::commands {

void bind_rvc(Router& router);

}  // namespace varelune::commands
