// Scale targets, expressive frames and the settled bodies of notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "processing/automation/note_body.h"
#include "automation_fixtures.h"

// The fixtures bring varelune, the automation namespace and the records the suites use.
using namespace automation_fixtures;

TEST(TuningKey, NearestInKey) {
    const models::MusicalKey c_major{models::PitchClass::C, models::Scale::Major};
    const models::MusicalKey a_minor{models::PitchClass::A, models::Scale::Minor};
    const models::MusicalKey chromatic{models::PitchClass::C, models::Scale::Chromatic};
    struct Case { double value; std::optional<models::MusicalKey> key; double expected; };
    const Case cases[] = {
        {61.0, c_major, 60.0}, {61.0, std::nullopt, 61.0}, {60.5, chromatic, 60.0},
        {60.5, std::nullopt, 61.0}, {66.4, a_minor, 67.0}, {-3.0, c_major, 0.0}, {130.0, c_major, 127.0},
    };
    for (const auto& c : cases) EXPECT_EQ(nearest_in_key(c.value, c.key), c.expected) << c.value;
    EXPECT_EQ(scale_of(a_minor), (std::pair<int, std::vector<int>>{9, {0, 2, 3, 5, 7, 8, 10}}));
}

// ---- Expressive frames and note bodies -------------------------------------------------------

TEST(TuningExpressive, VibratoIsNotMovementButASlideIs) {
    const Contour vibrato = [](double t) -> std::optional<double> {
        return 60.0 + 0.7 * std::sin(2.0 * std::numbers::pi * 5.5 * t);
    };
    const auto held = synthetic::frames_from(3.0, vibrato);
    const auto flags = expressive_frames(held.frames);
    for (std::size_t i = 20; i + 20 < flags.size(); ++i) EXPECT_FALSE(flags[i]) << i;

    // Steady, a 1-semitone slide over 0.3 s from 1.0 s, steady again.
    const Contour slide = [](double t) -> std::optional<double> {
        return 60.0 + std::clamp((t - 1.0) / 0.3, 0.0, 1.0);
    };
    const auto slid = synthetic::frames_from(2.5, slide);
    const auto slide_flags = expressive_frames(slid.frames);
    for (std::size_t i = 0; i < slid.frames.size(); ++i) {
        const double t = slid.frames[i].time_seconds;
        if (t >= 1.0 && t <= 1.3) {
            EXPECT_TRUE(slide_flags[i]) << t;
        }
        if (t < 0.6 || t > 1.8) {
            EXPECT_FALSE(slide_flags[i]) << t;
        }
    }
}

TEST(TuningExpressive, UnvoicedFramesAndGaps) {
    auto analysis = synthetic::frames_from(2.0, [](double) -> std::optional<double> { return 60.0; });
    // A lone unvoiced frame between confident neighbours keeps a smoothed pitch.
    analysis.frames[50].frequency_hz.reset();
    // Two unvoiced frames: the first has only one confident neighbour and is in motion.
    analysis.frames[80].frequency_hz.reset();
    analysis.frames[81].frequency_hz.reset();
    const auto flags = expressive_frames(analysis.frames);
    EXPECT_FALSE(flags[50]);
    EXPECT_TRUE(flags[78]);  // within 40 ms of frame 80
    EXPECT_TRUE(flags[83]);
    EXPECT_FALSE(flags[77]);
    EXPECT_FALSE(flags[30]);

    // A jump across a 60 ms hole in the analysis is not a slide.
    models::PitchAnalysis gapped;
    for (int i = 0; i < 100; ++i) {
        const double t = i * 0.02 + (i >= 50 ? 0.04 : 0.0);
        gapped.frames.push_back({t, synthetic::hz_of(i >= 50 ? 61.0 : 60.0), 0.98});
    }
    const auto gap_flags = expressive_frames(gapped.frames);
    EXPECT_FALSE(gap_flags[49]);
    EXPECT_FALSE(gap_flags[50]);
}

TEST(TuningBody, FindsTheLongestSettledRun) {
    const auto steady = steady_note(59.7);
    const auto expressive = expressive_frames(steady.frames);
    const auto body = note_body(steady.notes[0], steady.frames, expressive);
    ASSERT_TRUE(body);
    EXPECT_NEAR(body->centre, 59.7, 1e-9);
    EXPECT_GE(body->start, 0.52);
    EXPECT_LE(body->end, 1.48);

    // A note that is one glide has no body.
    auto glide = synthetic::frames_from(2.0, [](double t) -> std::optional<double> { return 58.0 + 2.0 * t; });
    synthetic::add_note(glide, "g", 0.5, 1.5);
    EXPECT_FALSE(note_body(glide.notes[0], glide.frames, expressive_frames(glide.frames)));

    // Of two settled runs of equal span the earlier is the body; a short run is none.
    std::vector<bool> flags(steady.frames.size(), false);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const double t = steady.frames[i].time_seconds;
        flags[i] = t > 0.85 && t < 1.15;
    }
    const auto split = note_body(steady.notes[0], steady.frames, flags);
    ASSERT_TRUE(split);
    EXPECT_NEAR(split->start, 0.52, 1e-9);
    EXPECT_NEAR(split->end, 0.84, 1e-9);
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = steady.frames[i].time_seconds > 0.62;
    EXPECT_FALSE(note_body(steady.notes[0], steady.frames, flags));
}
