/*
 * Helpers shared by the automation suites: they build settings, run the automation computation and
 * make one-note synthetic takes. `compute` and `failure` both prepare the analysis from scratch,
 * then call `controls_region` with no region. `compute` turns an error into a failed expectation
 * and an empty `Automation`. `failure` checks the error's code and operation and returns its
 * message, or "(accepted)". `corrected_at` and `index_of` map between control indices and seconds
 * through `CONTROL_SECONDS`.
 */
#pragma once
// Shared by the automation suites: settings, computations and one-note takes built in the test.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "processing/automation/correction.h"
#include "synthetic_analysis.h"

namespace automation_fixtures {

using namespace varelune;
using namespace varelune::processing::automation;
using models::NoteOverride;
using models::PitchAnalysis;
using models::TuningSettings;
using synthetic::Contour;

// A4 = 440 Hz is MIDI 69; for example, 220 Hz gives 69 + 12 × log2(0.5) = 57.
inline double midi_of(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

inline TuningSettings keep_settings(double amount, double speed_ms = 0.0) {
    TuningSettings s;
    s.correction_amount = amount;
    s.correction_speed_ms = speed_ms;
    // Vibrato is always preserved here, so the flatten mode needs an explicit change in the test.
    s.preserve_vibrato = true;
    return s;
}

inline PreparedAnalysis prepared_for(const PitchAnalysis& analysis) {
    // The result is dereferenced unchecked, and nullptr means there is no earlier preparation to
    // reuse.
    return *prepare_analysis(analysis, nullptr);
}

inline Automation compute(const PitchAnalysis& analysis, const TuningSettings& settings, double duration,
                   const PreparedAnalysis& prepared) {
    auto result = controls_region(analysis, settings, duration, prepared, std::nullopt);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    // The empty Automation lets the test run on; the expectation above has already recorded the
    // error's message.
    return result.ok() ? std::move(result).value() : Automation{};
}

inline Automation compute(const PitchAnalysis& analysis, const TuningSettings& settings, double duration) {
    return compute(analysis, settings, duration, prepared_for(analysis));
}

inline std::string failure(const PitchAnalysis& analysis, const TuningSettings& settings, double duration) {
    auto result = controls_region(analysis, settings, duration, prepared_for(analysis), std::nullopt);
    if (result.ok()) return "(accepted)";
    EXPECT_EQ(result.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(result.error().operation, "tune_audio");
    return result.error().message;
}

// One steady note sung at `pitch` from 0.5 s to 1.5 s in a 2 s take.
inline PitchAnalysis steady_note(double pitch, double start = 0.5, double end = 1.5) {
    auto analysis = synthetic::frames_from(2.0, [=](double t) -> std::optional<double> {
        if (t < start || t >= end) return std::nullopt;
        return pitch;
    });
    synthetic::add_note(analysis, "n0", start, end);
    return analysis;
}

// The sung pitch after correction at control i, for a contour known at every time.
inline double corrected_at(const std::vector<Control>& automation, std::size_t i, const Contour& contour) {
    // Control i sits at i × CONTROL_SECONDS, and the contour is dereferenced unchecked, so it must
    // be voiced at that time.
    return *contour(static_cast<double>(i) * CONTROL_SECONDS) + automation[i].shift;
}

// Rounds to the nearest control, so a time that falls a hair below a control still maps to it.
inline std::size_t index_of(double seconds) { return static_cast<std::size_t>(std::lround(seconds / CONTROL_SECONDS)); }

}  // namespace automation_fixtures
