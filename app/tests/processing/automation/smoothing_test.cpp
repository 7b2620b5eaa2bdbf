// Smoothing of the automation, fade lengths and voiced joins between notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "processing/automation/smoothing.h"
#include "automation_fixtures.h"

// The fixtures bring varelune, the automation namespace and the records the suites use.
using namespace automation_fixtures;

// ---- Smoothing and joins ---------------------------------------------------------------------

TEST(TuningSmoothing, RadiusProtectionAndEnds) {
    // Runs one smoothing pass over the whole range. Written points start at shift 1, wet 1 and 200
    // Hz and unwritten points at all zeros, so the shifts show how the pass blends across the edge
    // at point 50.
    const auto smoothed = [](double speed, std::vector<std::uint8_t> written) {
        std::vector<Control> automation(written.size());
        for (std::size_t i = 0; i < automation.size(); ++i)
            automation[i] = written[i] ? Control{1.0, 1.0, 200.0} : Control{0.0, 0.0, 0.0};
        smooth_controls_range(automation, written, speed, 0, automation.size());
        return automation;
    };
    // The first 50 points are unwritten and the remaining 150 are written, which gives a single
    // edge between points 49 and 50.
    std::vector<std::uint8_t> written(200, 1);
    for (std::size_t i = 0; i < 50; ++i) written[i] = 0;
    const auto at0 = smoothed(0, written);
    const auto at35 = smoothed(35, written);
    const auto at40 = smoothed(40, written);
    const auto at41 = smoothed(41, written);
    // Speeds 0, 35 and 40 must give identical shifts everywhere while 41 changes point 55, so the
    // smoothing radius holds steady up to a speed of 40 and changes just above it.
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(at0[i].shift, at40[i].shift);
        EXPECT_EQ(at35[i].shift, at40[i].shift);
    }
    EXPECT_NE(at41[55].shift, at40[55].shift);
    EXPECT_EQ(at40[49].shift, 0.0);  // protected
    // Point 50: the window mean over eight zeros and nine ones, faded by distance 1 of 8.
    double inside = 0.0, all = 0.0;
    // Rebuilds the expected value over a window from d = -8 to 8. Weights rise to 1 at d = 0 and
    // would reach zero only at |d| = 9, and only d >= 0 falls on written ones.
    for (int d = -8; d <= 8; ++d) {
        const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * (1.0 - std::abs(d) / 9.0));
        all += w;
        if (d >= 0) inside += w;
    }
    // The window mean is then scaled by the edge fade at distance 1 of 8, 0.5 - 0.5 cos(pi/8),
    // about 0.038. Point 50 therefore starts the ramp near zero rather than at the mean.
    EXPECT_NEAR(at40[50].shift, inside / all * (0.5 - 0.5 * std::cos(std::numbers::pi / 8.0)), 1e-12);
    // Point 100's window holds only ones, so its shift stays exactly 1.
    EXPECT_NEAR(at40[100].shift, 1.0, 1e-12);
    EXPECT_LT(at40[199].shift, 0.8);  // beyond the end counts as zero
    // wet at point 100 and hz at point 120 keep their written values, and the unwritten point 10
    // keeps hz 0.
    EXPECT_EQ(at40[100].wet, 1.0);
    EXPECT_EQ(at40[10].hz, 0.0);
    EXPECT_EQ(at40[120].hz, 200.0);
}

TEST(TuningSmoothing, FadeLengths) {
    // The expected values pin glide_fade at a long, a middle and a very short first argument, and
    // with the second argument cut to 0.1. quick_fade(0.05) here gives a tenth of its argument.
    EXPECT_NEAR(glide_fade(2.0, 1.0), 0.35, 1e-12);
    EXPECT_NEAR(glide_fade(0.5, 1.0), 0.1309, 1e-4);
    EXPECT_NEAR(glide_fade(0.02, 1.0), 0.012, 1e-12);
    EXPECT_NEAR(glide_fade(1.0, 0.1), 0.035, 1e-12);
    EXPECT_NEAR(quick_fade(0.05), 0.005, 1e-12);
}

TEST(TuningBridge, OnlyContinuouslyVoicedJoins) {
    // Two notes meeting at 1.0 s over a sung glide.
    const Contour glide = [](double t) -> std::optional<double> {
        // Pitch rises one semitone linearly from 0.95 s to 1.05 s, so the sung glide straddles the
        // notes' meeting at 1.0 s and the voice never stops.
        return 60.0 + std::clamp((t - 0.95) / 0.1, 0.0, 1.0);
    };
    const auto base = synthetic::frames_from(2.0, glide);
    const auto left = synthetic::note_over(base, "l", 0.5, 1.0);
    const auto right = synthetic::note_over(base, "r", 1.0, 1.5);
    // 401 control points cover the analysis. The bridge comes back as the index range lo..hi
    // together with the analysis frames it spans.
    const std::size_t n = 401;
    const auto bridge = voiced_bridge(left, right, base.frames, n);
    ASSERT_TRUE(bridge);
    // The range runs from 194 to 206, symmetric about point 200, and its frames reach at least
    // 0.03 s past 1.0 s on either side.
    EXPECT_EQ(bridge->lo, 194u);
    EXPECT_EQ(bridge->hi, 206u);
    EXPECT_LE(bridge->frames.front().time_seconds, 0.97);
    EXPECT_GE(bridge->frames.back().time_seconds, 1.03);

    // Each case breaks one condition of the accepted join: the gap between the notes, an overlap,
    // the confidence or pitch of frame 50, or the frame spacing by deleting frame 50. Every case
    // must refuse the bridge.
    struct Case { const char* name; double right_start; void (*spoil)(PitchAnalysis&); };
    const Case cases[] = {
        {"0.081 s apart", 1.081, nullptr},
        {"overlapping", 0.99, nullptr},
        {"low confidence", 1.0, [](PitchAnalysis& a) { a.frames[50].confidence = 0.84; }},
        {"step of 1.6", 1.0, [](PitchAnalysis& a) { a.frames[50].frequency_hz = synthetic::hz_of(62.2); }},
        {"frames 0.04 apart", 1.0, [](PitchAnalysis& a) { a.frames.erase(a.frames.begin() + 50); }},
    };
    for (const auto& c : cases) {
        // Each case works on its own copy of the analysis and of the right note, so one spoilt
        // frame never leaks into the next case.
        PitchAnalysis spoilt = base;
        if (c.spoil) c.spoil(spoilt);
        auto r = right;
        r.start_seconds = c.right_start;
        EXPECT_FALSE(voiced_bridge(left, r, spoilt.frames, n)) << c.name;
    }
}

TEST(TuningBridge, CarriesTheOffsetAcrossTheJoin) {
    const Contour glide = [](double t) -> std::optional<double> {
        return 60.0 + std::clamp((t - 0.95) / 0.1, 0.0, 1.0);
    };
    auto analysis = synthetic::frames_from(2.0, glide);
    synthetic::add_note(analysis, "l", 0.5, 1.0);
    synthetic::add_note(analysis, "r", 1.0, 1.5);
    // The shift is 0.2 before point 200 and -0.4 from it on, a step of -0.6. Points 195 to 205 are
    // then zeroed, leaving a hole the join must fill.
    std::vector<Control> automation(401, Control{0.2, 1.0, 262.0});
    for (std::size_t i = 200; i < 401; ++i) automation[i].shift = -0.4;
    for (std::size_t i = 195; i < 206; ++i) automation[i] = Control{};  // the box edges faded out

    TuningSettings settings;
    auto joined = automation;
    connect_voiced_transitions(joined, analysis.notes, analysis.frames, settings, std::nullopt);
    // The filled points follow a smoothstep from 0.2 at point 194 to -0.4 at 206, with f = (i -
    // 194) / 12. For example, point 200 has f = 0.5 and smoothstep 0.5, so its shift is 0.2 - 0.3
    // = -0.1.
    for (std::size_t i = 195; i < 206; ++i) {
        const double f = static_cast<double>(i - 194) / 12.0;
        EXPECT_NEAR(joined[i].shift, 0.2 + (-0.6) * f * f * (3.0 - 2.0 * f), 1e-12) << i;
        EXPECT_EQ(joined[i].wet, 1.0);
        // The pitch written over the join follows the sung glide at each point's time, to within
        // 0.02 semitones.
        const double sung = glide(static_cast<double>(i) * CONTROL_SECONDS).value();
        EXPECT_NEAR(midi_of(joined[i].hz), sung, 0.02) << i;
    }

    // A join next to a note left unchanged, or with a per-note amount of 0, is never bridged.
    settings.note_overrides = {NoteOverride::unchanged("r")};
    // Both guarded runs must leave the automation equal to the input: first with note r marked
    // unchanged, then with a per-note correction of 0 on note l.
    auto kept = automation;
    connect_voiced_transitions(kept, analysis.notes, analysis.frames, settings, std::nullopt);
    EXPECT_EQ(kept, automation);
    settings.note_overrides.clear();
    // The overrides are cleared first so that the per-note amount is the only reason left for
    // skipping the join.
    settings.note_correction = {{"l", 0.0}};
    connect_voiced_transitions(kept, analysis.notes, analysis.frames, settings, std::nullopt);
    EXPECT_EQ(kept, automation);
}
