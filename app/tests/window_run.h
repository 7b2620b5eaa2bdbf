#pragma once
// What the window tests that walk a song share: a sung-like lead to import, the probe's one answer
// line read from the window's standard error, and one start of the window run to that answer.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "virtual_display.h"
#include "window_keys.h"

namespace varelune::testing {

// Notes of `note_seconds` each with a few harmonics and a gentle vibrato, mono, soft at each edge.
inline std::vector<double> sung_phrase(int rate, double note_seconds, const std::vector<double>& notes) {
    std::vector<double> samples;
    double phase = 0;
    const auto frames = static_cast<std::size_t>(rate * note_seconds);
    for (double note : notes) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            phase += 2 * std::numbers::pi * note * (1 + 0.003 * std::sin(2 * std::numbers::pi * 5 * t)) / rate;
            const double edge = std::min({1.0, static_cast<double>(i) / 2000, static_cast<double>(frames - i) / 2000});
            samples.push_back(0.5 * edge * (std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase)));
        }
    }
    return samples;
}

// The window's "probe …" line (its answer, or "probe-error …"), skipping everything else it
// prints; none when the window ends or says nothing within `limit`.
inline std::optional<std::string> probe_line(ChildProcess& app, std::chrono::milliseconds limit) {
    std::optional<std::string> line;
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
        line = app.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), true);
        if (!line || line->rfind("probe", 0) == 0) return line;
    }
    return std::nullopt;
}

// One start of the window: its probe's answer, why it gave none (or answered with a failure), and
// whether the program still ran once it answered.
struct WindowStart {
    nlohmann::json answer;
    std::string failure;
    bool alive = false;
};

// Starts the window on `display` with `probe` and the folders under `home`, answers its file
// choosers in turn ({title, path}) as a user would, and ends it once the probe has answered.
inline WindowStart run_window(const VirtualDisplay& display, const std::string& home, const std::string& probe,
                              const std::vector<std::pair<std::string, std::string>>& choosers, std::chrono::milliseconds limit) {
    std::vector<std::string> environment = window_environment(display, probe, home);
    environment.push_back("GTK_USE_PORTAL=0");
    ChildProcess app({VARELUNE_BINARY}, environment);
    std::atomic<bool> done{false};
    auto answered = std::async(std::launch::async, [&] {
        std::string steps;
        for (const auto& [title, path] : choosers) {
            const ChooserAnswer chooser = answer_file_chooser(display.name, title, path, done, limit);
            steps += title + ": " + chooser.earlier + chooser.step + "; ";
        }
        return steps;
    });
    const std::optional<std::string> line = probe_line(app, limit);
    done = true;
    const std::string steps = answered.get();
    WindowStart start;
    if (!line) start.failure = "the window gave no probe answer (it ended or hung); " + steps;
    else if (line->rfind("probe ", 0) != 0) start.failure = *line + "; " + steps;
    else start.answer = nlohmann::json::parse(line->substr(6));
    if (start.answer.contains("failure")) start.failure = start.answer.dump() + "; " + steps;
    int status = 0;
    start.alive = ::waitpid(app.pid(), &status, WNOHANG) == 0;
    app.signal(SIGKILL);
    app.wait_exit(std::chrono::seconds(10));
    return start;
}

}  // namespace varelune::testing
