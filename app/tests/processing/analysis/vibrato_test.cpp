// Per-frame vibrato estimates on frame contours made here, and the small linear solver.

#include "processing/analysis/vibrato.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "pitch_fixtures.h"

namespace {

using namespace varelune;
using processing::analysis::detect;
using processing::analysis::Estimate;
using processing::analysis::solve;
using test::contour_frames;

// The contour 0.2 + 0.15 t + 0.7 cos(2 pi 5.5 t) semitones above A4.
std::optional<double> drifting_vibrato(double t) {
    return 69.0 + 0.2 + 0.15 * t + 0.7 * std::cos(2.0 * test::PI * 5.5 * t);
}

TEST(Vibrato, RecoversDepthAndDeviation) {
    const auto frames = contour_frames(201, drifting_vibrato);
    const auto estimates = detect(frames);
    ASSERT_EQ(estimates.size(), frames.size());
    ASSERT_TRUE(estimates[100]);
    EXPECT_NEAR(estimates[100]->depth, 0.70, 0.01);
    EXPECT_NEAR(estimates[100]->deviation, 0.70, 0.01);

    // Along the whole middle the deviation follows the cosine while the depth stays.
    for (std::size_t i = 40; i <= 160; ++i) {
        ASSERT_TRUE(estimates[i]) << i;
        const double t = frames[i].time_seconds;
        EXPECT_NEAR(estimates[i]->depth, 0.70, 0.02) << i;
        EXPECT_NEAR(estimates[i]->deviation, 0.7 * std::cos(2.0 * test::PI * 5.5 * t), 0.03) << i;
    }
    // Near the ends the window is cut short: fewer than 24 frames or under 0.46 s.
    EXPECT_FALSE(estimates[0]);
    EXPECT_FALSE(estimates[200]);
}

TEST(Vibrato, NonPeriodicMotionGivesNoEstimate) {
    struct Case { const char* name; std::optional<double> (*contour)(double); };
    const Case cases[] = {
        {"steady", [](double) { return std::optional<double>(69.0); }},
        {"linear slide", [](double t) { return std::optional<double>(60.0 + 2.0 * t); }},
        {"single step", [](double t) { return std::optional<double>(t < 2.0 ? 69.0 : 71.0); }},
        {"one-frame spike", [](double t) { return std::optional<double>(std::abs(t - 2.0) < 0.005 ? 72.0 : 69.0); }},
    };
    for (const Case& c : cases) {
        const auto estimates = detect(contour_frames(201, c.contour));
        for (std::size_t i = 0; i < estimates.size(); ++i) EXPECT_FALSE(estimates[i]) << c.name << " frame " << i;
    }
}

TEST(Vibrato, DoubtfulFramesAndGapsBlockTheirWindows) {
    // One unvoiced frame at 2.0 s: no estimate there nor wherever the window contains it.
    auto frames = contour_frames(201, drifting_vibrato);
    frames[100].frequency_hz.reset();
    frames[100].confidence = 0.0;
    auto estimates = detect(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (std::abs(frames[i].time_seconds - 2.0) < 0.3 - 1e-9) {  // the window edge is a rounding matter
            EXPECT_FALSE(estimates[i]) << i;
        }
    }
    EXPECT_TRUE(estimates[60]);
    EXPECT_TRUE(estimates[140]);

    // A confidence under 0.9 counts as doubtful too.
    frames = contour_frames(201, drifting_vibrato);
    frames[100].confidence = 0.89;
    estimates = detect(frames);
    EXPECT_FALSE(estimates[100]);
    EXPECT_FALSE(estimates[90]);
    EXPECT_TRUE(estimates[60]);

    // Frames 40 ms apart around 2 s: windows that reach across the gap give nothing.
    frames = contour_frames(201, drifting_vibrato);
    frames.erase(frames.begin() + 100);
    estimates = detect(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double t = frames[i].time_seconds;
        if (t > 2.02 - 0.3 + 1e-9 && t < 1.98 + 0.3 - 1e-9) {
            EXPECT_FALSE(estimates[i]) << i;
        }
    }
    EXPECT_TRUE(estimates[60]);
}

TEST(Vibrato, SolveIsGaussJordanWithPartialPivoting) {
    // A system with a zero leading entry that needs a row swap.
    const std::array<std::array<double, 5>, 4> system = {{
        {0.0, 2.0, 1.0, 0.0, 5.0},
        {1.0, 1.0, 0.0, 0.0, 3.0},
        {0.0, 0.0, 3.0, 1.0, 7.0},
        {2.0, 0.0, 0.0, 1.0, 6.0},
    }};
    const auto x = solve(system);
    ASSERT_TRUE(x);
    // Check against the equations rather than a hand solution.
    for (const auto& row : system) {
        EXPECT_NEAR(row[0] * (*x)[0] + row[1] * (*x)[1] + row[2] * (*x)[2] + row[3] * (*x)[3], row[4], 1e-12);
    }
    // Singular: two equal rows.
    const std::array<std::array<double, 5>, 4> singular = {{
        {1.0, 2.0, 3.0, 4.0, 1.0},
        {1.0, 2.0, 3.0, 4.0, 2.0},
        {0.0, 1.0, 0.0, 0.0, 1.0},
        {0.0, 0.0, 1.0, 0.0, 1.0},
    }};
    EXPECT_FALSE(solve(singular));
}

}  // namespace
