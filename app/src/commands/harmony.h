#pragma once
// The harmony commands: render_harmony and render_imported_harmony. Their work lives in
// harmony_render/; the diagnostic lines it writes go to the application's sink.

#include "commands/router.h"

namespace varelune::commands {

void bind_harmony(Router& router);

}  // namespace varelune::commands
