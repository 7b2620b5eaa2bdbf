// Every command group binds its handlers here, one line each. A command whose group is not bound
// yet answers with the shell's "not found" rejection.
#include "commands/analysis.h"
#include "commands/app.h"
#include "commands/correction.h"
#include "commands/export.h"
#include "commands/harmony.h"
#include "commands/intake.h"
#include "commands/preview.h"
#include "commands/router.h"
#include "commands/rvc.h"
#include "commands/sessions.h"
#include "commands/vocal_tracks.h"
#include "commands/vst3.h"
#include "commands/vst3_stream.h"

namespace varelune::commands {

void bind_all(Router& router) {
    bind_app(router);
    bind_analysis(router);
    bind_intake(router);
    bind_export(router);
    bind_preview(router);
    bind_correction(router);
    bind_sessions(router);
    bind_vocal_tracks(router);
    bind_harmony(router);
    bind_vst3(router);
    bind_vst3_stream(router);
    bind_rvc(router);
}

}  // namespace varelune::commands
