#pragma once
// The window tests' virtual X server (one of the test's own, see xvfb_server.h), plus the shell
// commands the tests run against it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "wait_until.h"
#include "xvfb_server.h"

namespace varelune::testing {

inline bool on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a shell command against the display and returns its output without the trailing blanks.
inline std::string run_on(const std::string& display, const std::string& command) {
    std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

struct VirtualDisplay {
    varelune::test::XvfbServer xvfb{varelune::test::NEVER_LIMIT};
    const std::string& name = xvfb.name();  // ":<number>", empty when the server did not start

    // How the server fares, for the failure message of a test that found no window.
    std::string state() const { return xvfb.state(); }
};

// WebKit's media layer keeps a registry of its plug-ins in the cache folder and builds it, loading
// every plug-in, when a page first opens audio. With a fresh cache folder per test that rebuild
// fell inside the page's own 15 s wait for a file's metadata, and beside a CPU hog it alone took
// 15 s. The window tests therefore share one registry in the build folder, brought up to date here
// before the program starts (when current, that only compares the plug-in files' times). Tests
// running side by side may both rebuild it: each writes a file of its own and renames it.
inline std::string shared_media_registry() {
    const std::filesystem::path folder = VARELUNE_TEST_CACHE;
    std::filesystem::create_directories(folder);
    const std::string registry = (folder / "gstreamer-registry.bin").string();
    const std::string command = "GST_REGISTRY='" + registry + "' gst-inspect-1.0 --exists playbin";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "gst-inspect-1.0 (gstreamer1.0-tools) could not build the media registry";
        return {};
    }
    return "GST_REGISTRY=" + registry;
}

// The window program's environment: the virtual display, the probe its page runs, the test's own
// folders under `home` (plug-ins, data, cache, state, config, temporary files), no audio device
// for the plug-in helper, and the shared media registry.
inline std::vector<std::string> window_environment(const VirtualDisplay& display, const std::string& probe, const std::string& home) {
    std::vector<std::string> environment{"DISPLAY=" + display.name,
                                         "VARELUNE_WINDOW_PROBE=" + probe,
                                         "VARELUNE_VST3_PATH=" + home + "/plugins",
                                         "XDG_DATA_HOME=" + home + "/data",
                                         "XDG_CACHE_HOME=" + home + "/cache",
                                         "XDG_STATE_HOME=" + home + "/state",
                                         "XDG_CONFIG_HOME=" + home + "/config",
                                         "TMPDIR=" + home + "/tmp",
                                         "ORRINEX_NULL_AUDIO=1"};
    if (std::string registry = shared_media_registry(); !registry.empty()) environment.push_back(std::move(registry));
    return environment;
}

}  // namespace varelune::testing
