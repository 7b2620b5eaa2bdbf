#pragma once
// The export commands: export_audio writes the current corrected render to a new WAV file,
// write_export writes a file that the page rendered and encoded itself. Both hold the busy flag
// for their whole run, so cancel_job can stop them and nothing else heavy runs meanwhile.

#include <optional>
#include <string>
#include <string_view>

#include "commands/router.h"

namespace varelune::commands {

void bind_export(Router& router);

namespace export_ {

// The text a write_export header field carries: only visible ASCII or tabs, standard Base64 with
// canonical "=" padding (no line breaks, no stray bits), decoding to UTF-8. None for anything else.
std::optional<std::string> header_text(std::string_view field);

}  // namespace export_

}  // namespace varelune::commands
