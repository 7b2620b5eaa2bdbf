#pragma once
// What the window tests that walk a song share: a sung-like lead to import, and the probe's one
// answer line read from the window's standard error.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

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

}  // namespace varelune::testing
