#pragma once
// A virtual X server for the window tests, on whatever display number is free (Xvfb picks it and
// writes it to the pipe -displayfd names), plus the shell commands the tests run against it.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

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
    ChildProcess xvfb{std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}};
    std::string name;  // ":<number>", empty when the server did not start

    // Xvfb prints its number once it is ready; on a loaded machine that alone has taken over 10 s,
    // so the limit only guards against a server that never comes up.
    VirtualDisplay() {
        using namespace std::chrono_literals;
        if (auto number = xvfb.read_line(60s)) name = ":" + *number;
    }
};

}  // namespace varelune::testing
