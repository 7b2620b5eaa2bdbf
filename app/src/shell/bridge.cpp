/*
 * Fills the page-side bridge script's mode placeholder, and inserts the tag that loads that script
 * into an HTML page, inside the head tag when the page has one.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <cctype>

namespace varelune::shell::bridge {

// The script's text with its mode placeholder, generated from web/src/shell/bridgeScript.js.
extern const std::string_view SCRIPT_SOURCE;

std::string script(Mode mode) {
    std::string out(SCRIPT_SOURCE);
    const std::string_view marker = "@MODE@";
    out.replace(out.find(marker), marker.size(), mode == Mode::Window ? "window" : "serve");
    return out;
}

std::string inject_script_tag(std::string_view html) {
    const std::string tag = "<script src=\"" + std::string(SCRIPT_PATH) + "\"></script>";
    // Searching a lowercased copy lets "<HEAD>" match too; tolower maps byte to byte, so a
    // position found in the copy holds in the unchanged text.
    std::string lower(html);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string out(html);
    auto head = lower.find("<head>");
    // "<head " catches a head tag with attributes, e.g. "<head lang=en>", whose '>' marks the
    // insertion point; "<header" matches neither form.
    if (head == std::string::npos) head = lower.find("<head ");
    if (head != std::string::npos) {
        auto close = lower.find('>', head);
        if (close != std::string::npos) {
            out.insert(close + 1, tag);
            return out;
        }
    }
    return tag + out;
}

}  // namespace varelune::shell::bridge
