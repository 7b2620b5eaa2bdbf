#pragma once
// Text in a call's header fields. Header fields carry only visible ASCII, so the page sends each
// text field (a path, an id) as standard Base64 of its UTF-8; exactly one spelling is accepted.

#include <optional>
#include <string>
#include <string_view>

#include "commands/router.h"

namespace varelune::commands {

// The text a header field carries: only visible ASCII or tabs, standard Base64 with canonical
// "=" padding (no line breaks, no stray bits), decoding to UTF-8. None for anything else.
std::optional<std::string> header_text(std::string_view field);

// The text of the call's header field `name`; none when the field is absent or not as above.
std::optional<std::string> header_text(const Call& call, std::string_view name);

}  // namespace varelune::commands
