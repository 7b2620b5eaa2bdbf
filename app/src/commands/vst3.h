#pragma once
// The plug-in commands: the catalogue of installed effects (vst3_plugins), renders through a
// plug-in chain for exports (vst3_chain_audio, vst3_chain_render) and the single-plug-in jobs
// (vst3_audio, vst3_edit). Every one of them works on the blocking pool: a plug-in helper may run
// for minutes.

#include "commands/router.h"

namespace varelune::commands {

void bind_vst3(Router& router);

}  // namespace varelune::commands
