#pragma once
// The compiled-in configuration: what the shell must know before it starts. Fixed at build time;
// nothing at run time changes it.

#include <string>
#include <string_view>

#include "app_version.h"

namespace varelune::shell::config {

inline constexpr std::string_view PRODUCT_NAME = "Varelune";
inline constexpr std::string_view VERSION = VARELUNE_VERSION;
inline constexpr int VERSION_MAJOR = VARELUNE_VERSION_MAJOR;
inline constexpr int VERSION_MINOR = VARELUNE_VERSION_MINOR;
inline constexpr int VERSION_PATCH = VARELUNE_VERSION_PATCH;
inline constexpr std::string_view IDENTIFIER = "local.varelune.app";
inline constexpr std::string_view PACKAGE_NAME = "varelune";
inline constexpr std::string_view DESCRIPTION = "Standalone vocal pitch correction application skeleton";

inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr std::string_view WINDOW_URL = "index.html";
// The dash is an em dash with one blank on each side; the version is the one version text.
inline constexpr std::string_view WINDOW_TITLE = "Varelune v" VARELUNE_VERSION " \u2014 Early Preview";
inline constexpr int WINDOW_WIDTH = 1180;
inline constexpr int WINDOW_HEIGHT = 900;
inline constexpr int WINDOW_MIN_WIDTH = 720;
inline constexpr int WINDOW_MIN_HEIGHT = 600;

// The window's own origin, and the HTTP origin of serve mode (any loopback port: serve mode
// binds whatever port is free).
inline constexpr std::string_view SCHEME = "varelune";
inline constexpr std::string_view SCHEME_ORIGIN = "varelune://localhost";
inline constexpr std::string_view HTTP_ORIGIN = "http://127.0.0.1:*";

// The folder of this user's state that outlives a run but is not worth backing up (the record of
// temporary files in flight): $XDG_STATE_HOME/varelune, or ~/.local/state/varelune when that
// variable is unset or not absolute. Empty when neither the variable nor HOME gives a place.
std::string state_folder();

inline constexpr std::string_view DEV_SERVER_URL = "http://127.0.0.1:1420/";
inline constexpr std::string_view FRONTEND_DIST = "../dist";

// The content security policy of the delivered application, and the one that applies only while
// a window loads the page from the development server.
std::string production_csp();
std::string development_csp();

// The production policy with extra script sources appended to "script-src" (the script hashes of
// the page being served).
std::string csp_with_script_sources(std::string_view policy, std::string_view extra_sources);

// The self-update facility's settings. The endpoint is always https://<host> + UPDATE_PATH; the
// host and the release key are build settings, and a build without a host has no updates. A
// release must always be signed for the version the endpoint announced.
inline constexpr std::string_view UPDATE_PATH = "/downloads/varelune/latest.json";

struct UpdateSettings {
    std::string endpoint;    // empty: this build has no update server
    std::string public_key;  // Base64 of the two-line minisign public-key file
    std::string ca_file;     // empty: the system's trusted certificates
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string window_label;
    std::string window_url;
    std::string window_title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string csp;
    std::string dev_csp;
};

// Builds the configuration (start-up runs this on its own thread).
ShellConfig build();

}  // namespace varelune::shell::config
