/*
 * Assembles the compiled-in shell configuration, including the production and development content
 * security policies built from one template, and adds a page's script hashes to a policy's
 * script-src directive.
 */
#include "shell/config.h"

#include "shell/user_folders.h"

namespace varelune::shell::config {

std::string state_folder() {
    const auto& state = user_folders().state;
    return state ? state->string() : std::string();
}

namespace {
// connect-src always allows the window's scheme, loopback HTTP on any port and loopback WebSockets
// on any port. The same extra text goes into both script-src and style-src, so it must begin with
// a blank.
std::string policy(std::string_view script_style_extra, std::string_view connect_extra) {
    std::string connect = std::string(SCHEME_ORIGIN) + " " + std::string(HTTP_ORIGIN) + " ws://127.0.0.1:*";
    connect += connect_extra;
    return "default-src 'self'; script-src 'self'" + std::string(script_style_extra) + "; style-src 'self'" +
           std::string(script_style_extra) + "; img-src 'self' data:; connect-src " + connect +
           "; object-src 'none'; base-uri 'self'; frame-src 'none'; media-src blob:";
}
}  // namespace

std::string production_csp() { return policy("", ""); }

std::string development_csp() {
    return policy(" 'unsafe-inline'", " http://127.0.0.1:1420 ws://127.0.0.1:1420");
}

std::string csp_with_script_sources(std::string_view csp, std::string_view extra_sources) {
    std::string out(csp);
    if (extra_sources.empty()) return out;
    const std::string_view directive = "script-src ";
    // The first "script-src " is the directive itself. The sources go just before the ';' that
    // ends it, or at the very end when it is last: "script-src 'self'; style-src" with
    // "'sha256-a'" becomes "script-src 'self' 'sha256-a'; style-src".
    auto at = out.find(directive);
    if (at == std::string::npos) return out;
    auto end = out.find(';', at);
    if (end == std::string::npos) end = out.size();
    // Appended piece by piece: GCC 12 at -O3 misreads `" " + std::string(...)` as an
    // overlapping copy (-Wrestrict).
    std::string added;
    added.reserve(extra_sources.size() + 1);
    added += ' ';
    added += extra_sources;
    out.insert(end, added);
    return out;
}

ShellConfig build() {
    ShellConfig c;
    c.product_name = PRODUCT_NAME;
    c.version = VERSION;
    c.identifier = IDENTIFIER;
    c.window_label = WINDOW_LABEL;
    c.window_url = WINDOW_URL;
    c.window_title = WINDOW_TITLE;
    c.width = WINDOW_WIDTH;
    c.height = WINDOW_HEIGHT;
    c.min_width = WINDOW_MIN_WIDTH;
    c.min_height = WINDOW_MIN_HEIGHT;
    c.csp = production_csp();
    c.dev_csp = development_csp();
    return c;
}

}  // namespace varelune::shell::config
