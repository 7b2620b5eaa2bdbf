#pragma once
// The page-side bridge script; its contract with the page is web/src/shell/bridgeContract.ts.

#include <string>
#include <string_view>

namespace varelune::shell::bridge {

enum class Mode { Window, Serve };

// The script's text for one mode.
std::string script(Mode mode);

// Where serve mode serves the script, and the tag it inserts into HTML pages.
inline constexpr std::string_view SCRIPT_PATH = "/__varelune__/bridge.js";

// The HTML page with the script tag inserted right after <head> (or at the start when the page
// has no head tag).
std::string inject_script_tag(std::string_view html);

}  // namespace varelune::shell::bridge
