#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "processing/automation/correction.h"
#include "synthetic_analysis.h"

using namespace varelune;
using namespace varelune::processing::automation;
using models::NoteOverride;
using models::PitchAnalysis;
using models::TuningSettings;
using synthetic::Contour;

namespace {

double midi_of(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

TuningSettings keep_settings(double amount, double speed_ms = 0.0) {
    TuningSettings s;
    s.correction_amount = amount;
    s.correction_speed_ms = speed_ms;
    s.preserve_vibrato = true;
    return s;
}

PreparedAnalysis prepared_for(const PitchAnalysis& analysis) {
    return *prepare_analysis(analysis, nullptr);
}

Automation compute(const PitchAnalysis& analysis, const TuningSettings& settings, double duration,
                   const PreparedAnalysis& prepared) {
    auto result = controls_region(analysis, settings, duration, prepared, std::nullopt);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(result).value() : Automation{};
}

Automation compute(const PitchAnalysis& analysis, const TuningSettings& settings, double duration) {
    return compute(analysis, settings, duration, prepared_for(analysis));
}

std::string failure(const PitchAnalysis& analysis, const TuningSettings& settings, double duration) {
    auto result = controls_region(analysis, settings, duration, prepared_for(analysis), std::nullopt);
    if (result.ok()) return "(accepted)";
    EXPECT_EQ(result.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(result.error().operation, "tune_audio");
    return result.error().message;
}

// One steady note sung at `pitch` from 0.5 s to 1.5 s in a 2 s take.
PitchAnalysis steady_note(double pitch, double start = 0.5, double end = 1.5) {
    auto analysis = synthetic::frames_from(2.0, [=](double t) -> std::optional<double> {
        if (t < start || t >= end) return std::nullopt;
        return pitch;
    });
    synthetic::add_note(analysis, "n0", start, end);
    return analysis;
}

// The sung pitch after correction at control i, for a contour known at every time.
double corrected_at(const std::vector<Control>& automation, std::size_t i, const Contour& contour) {
    return *contour(static_cast<double>(i) * CONTROL_SECONDS) + automation[i].shift;
}

std::size_t index_of(double seconds) { return static_cast<std::size_t>(std::lround(seconds / CONTROL_SECONDS)); }

}  // namespace

// ---- Reading and formatting ------------------------------------------------------------------

TEST(TuningAt, InterpolatesShiftAndWetAndTakesTheFirstKnownHz) {
    const std::vector<Control> automation = {{0.0, 0.0, 0.0}, {1.0, 1.0, 220.0}, {0.5, 0.0, 0.0}};
    struct Case { double seconds; Control expected; };
    const Case cases[] = {
        {-0.001, {0.0, 0.0, 0.0}},
        {0.0025, {0.5, 0.5, 220.0}},    // point 0 has no hz: the later point's
        {0.0075, {0.75, 0.5, 220.0}},   // point 1's hz
        {0.0125, {0.25, 0.0, 0.0}},     // past the end both points read as zero
        {1.0, {0.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const Control got = at(automation, c.seconds);
        EXPECT_DOUBLE_EQ(got.shift, c.expected.shift) << c.seconds;
        EXPECT_DOUBLE_EQ(got.wet, c.expected.wet) << c.seconds;
        EXPECT_DOUBLE_EQ(got.hz, c.expected.hz) << c.seconds;
    }
}

TEST(TuningFormat, NoteNamesAndClocks) {
    EXPECT_EQ(note_name(60), "C4");
    EXPECT_EQ(note_name(64), "E4");
    EXPECT_EQ(note_name(59.5), "C4");
    EXPECT_EQ(note_name(62), "D4");
    EXPECT_EQ(note_name(0), "C-1");
    EXPECT_EQ(note_name(-1), "B-2");
    EXPECT_EQ(clock(76.8), "01:16.8");
    EXPECT_EQ(clock(3725.04), "62:05.0");
    EXPECT_EQ(clock(-3), "00:00.0");
    EXPECT_EQ(clock(59.96), "01:00.0");
}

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

// ---- Smoothing and joins ---------------------------------------------------------------------

TEST(TuningSmoothing, RadiusProtectionAndEnds) {
    const auto smoothed = [](double speed, std::vector<std::uint8_t> written) {
        std::vector<Control> automation(written.size());
        for (std::size_t i = 0; i < automation.size(); ++i)
            automation[i] = written[i] ? Control{1.0, 1.0, 200.0} : Control{0.0, 0.0, 0.0};
        smooth_controls_range(automation, written, speed, 0, automation.size());
        return automation;
    };
    std::vector<std::uint8_t> written(200, 1);
    for (std::size_t i = 0; i < 50; ++i) written[i] = 0;
    const auto at0 = smoothed(0, written);
    const auto at35 = smoothed(35, written);
    const auto at40 = smoothed(40, written);
    const auto at41 = smoothed(41, written);
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(at0[i].shift, at40[i].shift);
        EXPECT_EQ(at35[i].shift, at40[i].shift);
    }
    EXPECT_NE(at41[55].shift, at40[55].shift);
    EXPECT_EQ(at40[49].shift, 0.0);  // protected
    // Point 50: the window mean over eight zeros and nine ones, faded by distance 1 of 8.
    double inside = 0.0, all = 0.0;
    for (int d = -8; d <= 8; ++d) {
        const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * (1.0 - std::abs(d) / 9.0));
        all += w;
        if (d >= 0) inside += w;
    }
    EXPECT_NEAR(at40[50].shift, inside / all * (0.5 - 0.5 * std::cos(std::numbers::pi / 8.0)), 1e-12);
    EXPECT_NEAR(at40[100].shift, 1.0, 1e-12);
    EXPECT_LT(at40[199].shift, 0.8);  // beyond the end counts as zero
    EXPECT_EQ(at40[100].wet, 1.0);
    EXPECT_EQ(at40[10].hz, 0.0);
    EXPECT_EQ(at40[120].hz, 200.0);
}

TEST(TuningSmoothing, FadeLengths) {
    EXPECT_NEAR(glide_fade(2.0, 1.0), 0.35, 1e-12);
    EXPECT_NEAR(glide_fade(0.5, 1.0), 0.1309, 1e-4);
    EXPECT_NEAR(glide_fade(0.02, 1.0), 0.012, 1e-12);
    EXPECT_NEAR(glide_fade(1.0, 0.1), 0.035, 1e-12);
    EXPECT_NEAR(quick_fade(0.05), 0.005, 1e-12);
}

TEST(TuningBridge, OnlyContinuouslyVoicedJoins) {
    // Two notes meeting at 1.0 s over a sung glide.
    const Contour glide = [](double t) -> std::optional<double> {
        return 60.0 + std::clamp((t - 0.95) / 0.1, 0.0, 1.0);
    };
    const auto base = synthetic::frames_from(2.0, glide);
    const auto left = synthetic::note_over(base, "l", 0.5, 1.0);
    const auto right = synthetic::note_over(base, "r", 1.0, 1.5);
    const std::size_t n = 401;
    const auto bridge = voiced_bridge(left, right, base.frames, n);
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->lo, 194u);
    EXPECT_EQ(bridge->hi, 206u);
    EXPECT_LE(bridge->frames.front().time_seconds, 0.97);
    EXPECT_GE(bridge->frames.back().time_seconds, 1.03);

    struct Case { const char* name; double right_start; void (*spoil)(PitchAnalysis&); };
    const Case cases[] = {
        {"0.081 s apart", 1.081, nullptr},
        {"overlapping", 0.99, nullptr},
        {"low confidence", 1.0, [](PitchAnalysis& a) { a.frames[50].confidence = 0.84; }},
        {"step of 1.6", 1.0, [](PitchAnalysis& a) { a.frames[50].frequency_hz = synthetic::hz_of(62.2); }},
        {"frames 0.04 apart", 1.0, [](PitchAnalysis& a) { a.frames.erase(a.frames.begin() + 50); }},
    };
    for (const auto& c : cases) {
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
    std::vector<Control> automation(401, Control{0.2, 1.0, 262.0});
    for (std::size_t i = 200; i < 401; ++i) automation[i].shift = -0.4;
    for (std::size_t i = 195; i < 206; ++i) automation[i] = Control{};  // the box edges faded out

    TuningSettings settings;
    auto joined = automation;
    connect_voiced_transitions(joined, analysis.notes, analysis.frames, settings, std::nullopt);
    for (std::size_t i = 195; i < 206; ++i) {
        const double f = static_cast<double>(i - 194) / 12.0;
        EXPECT_NEAR(joined[i].shift, 0.2 + (-0.6) * f * f * (3.0 - 2.0 * f), 1e-12) << i;
        EXPECT_EQ(joined[i].wet, 1.0);
        const double sung = glide(static_cast<double>(i) * CONTROL_SECONDS).value();
        EXPECT_NEAR(midi_of(joined[i].hz), sung, 0.02) << i;
    }

    // A join next to a note left unchanged, or with a per-note amount of 0, is never bridged.
    settings.note_overrides = {NoteOverride::unchanged("r")};
    auto kept = automation;
    connect_voiced_transitions(kept, analysis.notes, analysis.frames, settings, std::nullopt);
    EXPECT_EQ(kept, automation);
    settings.note_overrides.clear();
    settings.note_correction = {{"l", 0.0}};
    connect_voiced_transitions(kept, analysis.notes, analysis.frames, settings, std::nullopt);
    EXPECT_EQ(kept, automation);
}

// ---- Correction --------------------------------------------------------------------------------

TEST(TuningCorrection, FlatNotePulledToTargetByAmount) {
    const auto analysis = steady_note(59.7);  // 30 cents flat of C4
    const Contour sung = [](double) -> std::optional<double> { return 59.7; };
    struct Case { double amount; double expected; };
    for (const auto& c : {Case{1.0, 60.0}, Case{0.5, 59.85}, Case{0.0, 59.7}}) {
        const auto result = compute(analysis, keep_settings(c.amount), 2.0);
        for (std::size_t i = index_of(0.7); i <= index_of(1.3); ++i)
            EXPECT_NEAR(corrected_at(result.controls, i, sung), c.expected, 1e-6) << c.amount << " at " << i;
        EXPECT_EQ(result.corrected.contains("n0"), c.amount > 0.0);
        // Silence before and after the note is never shifted.
        EXPECT_EQ(result.controls[index_of(0.3)], Control{});
        EXPECT_EQ(result.controls[index_of(1.7)], Control{});
    }
}

TEST(TuningCorrection, EligibilityAndMinimumAudibleShift) {
    // Short notes: body correction needs 0.14 s, whole-note correction only 0.04 s.
    const auto short_note = steady_note(59.7, 0.5, 0.63);
    EXPECT_TRUE(compute(short_note, keep_settings(0.75), 2.0).corrected.empty());
    EXPECT_TRUE(compute(short_note, keep_settings(1.0), 2.0).corrected.contains("n0"));
    auto unsure = steady_note(59.7);
    unsure.notes[0].confidence = 0.89;
    EXPECT_TRUE(compute(unsure, keep_settings(1.0), 2.0).corrected.empty());

    // 0.05 off at 50 % is 0.025: not audible, unless vibrato also needs work.
    const auto near = steady_note(59.95);
    EXPECT_TRUE(compute(near, keep_settings(0.5), 2.0).corrected.empty());
    auto with_vibrato_amount = keep_settings(0.5);
    with_vibrato_amount.vibrato_amount = 0.5;
    EXPECT_TRUE(compute(near, with_vibrato_amount, 2.0).corrected.contains("n0"));

    // In a key, 61.0 goes down to C; without one it is already on a semitone.
    const auto sharp = steady_note(61.0);
    auto keyed = keep_settings(0.5);
    keyed.key_override = models::MusicalKey{models::PitchClass::C, models::Scale::Major};
    const auto moved = compute(sharp, keyed, 2.0);
    EXPECT_NEAR(moved.controls[index_of(1.0)].shift, -0.5, 1e-6);
    EXPECT_TRUE(compute(sharp, keep_settings(0.5), 2.0).corrected.empty());
}

TEST(TuningCorrection, ManualDecisions) {
    const auto analysis = steady_note(59.7);
    // A target moves the whole note by its full offset even at amount 0, in keep and flatten mode.
    for (bool keep : {true, false}) {
        auto s = keep_settings(0.0);
        s.preserve_vibrato = keep;
        s.note_overrides = {NoteOverride::target("n0", 61)};
        const auto result = compute(analysis, s, 2.0);
        EXPECT_NEAR(result.controls[index_of(1.0)].shift, 1.3, 1e-9) << keep;
        // The glide fade ramps no faster than the voice slides.
        for (std::size_t i = 1; i < result.controls.size(); ++i)
            EXPECT_LE(std::abs(result.controls[i].shift - result.controls[i - 1].shift),
                      MAX_SHIFT_RATE * CONTROL_SECONDS + 1e-9);
    }
    // "Unchanged" gets no shift from any step, even at full amount.
    auto unchanged = keep_settings(1.0);
    unchanged.note_overrides = {NoteOverride::unchanged("n0")};
    const auto untouched = compute(analysis, unchanged, 2.0);
    for (const auto& c : untouched.controls) EXPECT_EQ(c.shift, 0.0);
    EXPECT_TRUE(untouched.corrected.empty());

    // A target with a per-note amount of 0.5 goes halfway from the recorded pitch.
    auto halfway = keep_settings(0.0);
    halfway.note_overrides = {NoteOverride::target("n0", 61)};
    halfway.note_correction = {{"n0", 0.5}};
    EXPECT_NEAR(compute(analysis, halfway, 2.0).controls[index_of(1.0)].shift, 0.65, 1e-6);

    // Decisions name effective notes: after a split, each part is its own note.
    auto parts = keep_settings(0.0);
    parts.note_splits = {{"n0", 1.0}};
    parts.note_overrides = {NoteOverride::target("n0:b", 61)};
    const auto split = compute(analysis, parts, 2.0);
    EXPECT_EQ(split.corrected, (std::set<std::string>{"n0:b"}));
    EXPECT_EQ(split.controls[index_of(0.75)].shift, 0.0);
    EXPECT_NEAR(split.controls[index_of(1.25)].shift, 1.3, 1e-9);
    parts.note_overrides = {NoteOverride::target("n0", 61)};
    EXPECT_EQ(failure(analysis, parts, 2.0), "A note edit belongs to an older analysis.");

    // A short note with a target and no settled body moves by the median of its confident frames.
    const auto brief = steady_note(59.7, 0.5, 0.6);
    auto brief_target = keep_settings(0.0);
    brief_target.note_overrides = {NoteOverride::target("n0", 60)};
    const auto brief_result = compute(brief, brief_target, 2.0);
    EXPECT_NEAR(brief_result.controls[index_of(0.55)].shift, 0.3, 1e-6);
    EXPECT_TRUE(brief_result.corrected.contains("n0"));
}

TEST(TuningCorrection, OpeningEdits) {
    const auto analysis = steady_note(60.0);
    auto s = keep_settings(0.0);
    s.note_attacks = {{"n0", 0.0, 0.0, 200.0}};
    EXPECT_TRUE(compute(analysis, s, 2.0).corrected.empty());

    s.note_attacks = {{"n0", 0.0, 50.0, 200.0}};
    const auto raised = compute(analysis, s, 2.0);
    EXPECT_TRUE(raised.corrected.contains("n0"));
    double peak = 0.0;
    for (std::size_t i = index_of(0.5); i <= index_of(0.7); ++i) peak = std::max(peak, raised.controls[i].shift);
    EXPECT_GT(peak, 0.45);
    EXPECT_LE(peak, 0.5 + 1e-9);
    EXPECT_LT(raised.controls[index_of(0.505)].shift, 0.1);  // fades in from the note start
    EXPECT_LT(std::abs(raised.controls[index_of(0.78)].shift), 1e-6);
}

TEST(TuningCorrection, ValidationSentences) {
    const std::string out_of_reach =
        "The note at 00:00.5 is sung at C4, and a manual target can move it at most two semitones, so D4 "
        "is out of reach. Choose a closer target or leave this note unchanged.";
    auto sung_low = steady_note(59.5);
    struct Case { const char* name; void (*edit)(TuningSettings&); std::string message; };
    const Case cases[] = {
        {"amount", [](TuningSettings& s) { s.correction_amount = 1.01; },
         "Correction amount must be 0–100% and speed 0–500 ms."},
        {"speed", [](TuningSettings& s) { s.correction_speed_ms = NAN; },
         "Correction amount must be 0–100% and speed 0–500 ms."},
        {"vibrato amount", [](TuningSettings& s) { s.vibrato_amount = -0.1; }, "Vibrato amount must be 0–100%."},
        {"vibrato limit", [](TuningSettings& s) { s.vibrato = models::VibratoControl{0.5, 9.0}; },
         "Vibrato needs 0–100% reduction and a 10–200 cent limit."},
        {"gain", [](TuningSettings& s) { s.note_gain = {{"n0", 12.5}}; },
         "Invalid, duplicate or stale note volume edit."},
        {"note amount", [](TuningSettings& s) { s.note_correction = {{"n0", 0.5}, {"n0", 0.5}}; },
         "Note tuning needs a unique note and an amount from 0–100%."},
        {"note vibrato", [](TuningSettings& s) { s.note_vibrato = {{"gone", 0.5, std::nullopt}}; },
         "Invalid or duplicate per-note vibrato edit."},
        {"stale override", [](TuningSettings& s) { s.note_overrides = {NoteOverride::unchanged("gone")}; },
         "A note edit belongs to an older analysis."},
        {"duplicate override",
         [](TuningSettings& s) { s.note_overrides = {NoteOverride::unchanged("n0"), NoteOverride::target("n0", 60)}; },
         "Duplicate note edits are not supported."},
        {"out of reach", [](TuningSettings& s) { s.note_overrides = {NoteOverride::target("n0", 62)}; },
         out_of_reach},
        {"midi above 127", [](TuningSettings& s) { s.note_overrides = {NoteOverride::target("n0", 200)}; },
         "The note at 00:00.5 is sung at C4, and a manual target can move it at most two semitones, so G#15 "
         "is out of reach. Choose a closer target or leave this note unchanged."},
        {"stale opening", [](TuningSettings& s) { s.note_attacks = {{"gone", 0.5, 0.0, 100.0}}; },
         "An opening edit belongs to an older analysis."},
        {"opening duration", [](TuningSettings& s) { s.note_attacks = {{"n0", 0.5, 0.0, 30.0}}; },
         "Opening edits need a unique note, 0–100% correction, -200–200 cents and 40–1500 ms duration."},
        {"split", [](TuningSettings& s) { s.note_splits = {{"gone", 1.0}}; },
         "A note split belongs to a note that no longer exists."},
    };
    for (const auto& c : cases) {
        TuningSettings s = keep_settings(0.5);
        c.edit(s);
        EXPECT_EQ(failure(sung_low, s, 2.0), c.message) << c.name;
    }

    // The measured pitch is within reach but the sustained body is not.
    auto drifting = steady_note(58.9);
    drifting.notes[0].measured_midi = 60.0;
    auto s = keep_settings(0.5);
    s.note_overrides = {NoteOverride::target("n0", 61)};
    EXPECT_EQ(failure(drifting, s, 2.0),
              "The selected target is more than two semitones from this note's sustained pitch. Choose a "
              "closer target or leave it unchanged.");
    // 1.8 semitones from the body is still moved.
    s.note_overrides = {NoteOverride::target("n0", 61)};
    drifting = steady_note(59.2);
    EXPECT_TRUE(compute(drifting, s, 2.0).corrected.contains("n0"));
}

// ---- Vibrato -----------------------------------------------------------------------------------

namespace {

// A held C4 with ±0.5 semitone vibrato at 5.5 Hz from 0.5 s to 2.5 s, with the estimates a
// perfect detector would give.
struct VibratoTake {
    PitchAnalysis analysis;
    PreparedAnalysis prepared;
    Contour sung;
};

VibratoTake vibrato_take(double start = 0.5, double end = 2.5, bool one_note = true) {
    VibratoTake take;
    const auto deviation = [](double t) { return 0.5 * std::cos(2.0 * std::numbers::pi * 5.5 * t); };
    take.sung = [=](double t) -> std::optional<double> {
        if (t < start || t >= end) return std::nullopt;
        return 60.0 + deviation(t);
    };
    take.analysis = synthetic::frames_from(3.0, take.sung);
    if (one_note) synthetic::add_note(take.analysis, "n0", start, end);
    take.prepared = prepared_for(take.analysis);
    take.prepared.expressive.assign(take.analysis.frames.size(), false);
    take.prepared.estimates.assign(take.analysis.frames.size(), std::nullopt);
    for (std::size_t k = 0; k < take.analysis.frames.size(); ++k) {
        const double t = take.analysis.frames[k].time_seconds;
        if (t >= start + 0.3 && t < end - 0.3) take.prepared.estimates[k] = processing::analysis::Estimate{deviation(t), 0.5};
    }
    return take;
}

// Half the peak-to-peak of the corrected pitch over [from, to].
double corrected_depth(const VibratoTake& take, const Automation& result, double from, double to) {
    double lo = 1e9, hi = -1e9;
    for (std::size_t i = index_of(from); i <= index_of(to); ++i) {
        const double p = corrected_at(result.controls, i, take.sung);
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    return (hi - lo) / 2.0;
}

}  // namespace

TEST(TuningVibrato, KeptOrReducedAsAsked) {
    const auto take = vibrato_take();
    struct Case { const char* name; void (*edit)(TuningSettings&); double lo, hi; };
    const Case cases[] = {
        {"kept at full correction", [](TuningSettings& s) { s.correction_amount = 1.0; }, 0.45, 0.55},
        {"kept without correction", [](TuningSettings&) {}, 0.49, 0.51},
        {"reduced by half", [](TuningSettings& s) { s.vibrato = models::VibratoControl{0.5, std::nullopt}; }, 0.22, 0.33},
        {"reduced by half at full amount",
         [](TuningSettings& s) {
             s.correction_amount = 1.0;
             s.vibrato = models::VibratoControl{0.5, std::nullopt};
         },
         0.22, 0.3},
        {"limited to 20 cents", [](TuningSettings& s) { s.vibrato = models::VibratoControl{0.0, 20.0}; }, 0.15, 0.26},
        {"per-note reduction", [](TuningSettings& s) { s.note_vibrato = {{"n0", 1.0, std::nullopt}}; }, 0.0, 0.1},
        {"flattened at full amount",
         [](TuningSettings& s) {
             s.correction_amount = 1.0;
             s.preserve_vibrato = false;
         },
         0.0, 0.05},
    };
    // With the estimates a perfect detector gives, and with those the analysis's own gives.
    const PreparedAnalysis detected = prepared_for(take.analysis);
    for (const PreparedAnalysis* prepared : {&take.prepared, &detected}) {
        for (const auto& c : cases) {
            TuningSettings s = keep_settings(0.0);
            c.edit(s);
            const auto result = compute(take.analysis, s, 3.0, *prepared);
            const double depth = corrected_depth(take, result, 1.0, 2.0);
            EXPECT_GE(depth, c.lo) << c.name;
            EXPECT_LE(depth, c.hi) << c.name;
        }
    }
}

TEST(TuningVibrato, BetweenNotesIsReportedOnce) {
    auto take = vibrato_take(0.5, 2.5, false);
    synthetic::add_note(take.analysis, "n0", 0.5, 0.9);  // the held vibrato, cut short
    auto s = keep_settings(0.0);
    s.vibrato = models::VibratoControl{1.0, std::nullopt};
    auto result = compute(take.analysis, s, 3.0, take.prepared);
    EXPECT_EQ(result.corrected, (std::set<std::string>{"n0", VIBRATO_BETWEEN_NOTES}));
    EXPECT_LT(corrected_depth(take, result, 1.2, 2.0), 0.15);  // what the 40 ms smoothing leaves

    // Around a note left unchanged selective vibrato leaves 40 ms on either side alone.
    s.note_overrides = {NoteOverride::unchanged("n0")};
    result = compute(take.analysis, s, 3.0, take.prepared);
    for (std::size_t i = index_of(0.46); i <= index_of(0.94); ++i) EXPECT_EQ(result.controls[i].shift, 0.0) << i;
}

TEST(TuningContinuity, NoStepBeyondTheSmoothingBetweenNotes) {
    // Two touching notes over a sung glide, corrected in opposite directions by different amounts.
    const Contour sung = [](double t) -> std::optional<double> {
        if (t < 0.5 || t >= 2.0) return std::nullopt;
        if (t < 0.95) return 59.7;
        if (t < 1.05) return 59.7 + (t - 0.95) / 0.1 * 1.4;
        return 61.1;
    };
    auto analysis = synthetic::frames_from(2.5, sung);
    synthetic::add_note(analysis, "a", 0.5, 1.0);
    synthetic::add_note(analysis, "b", 1.0, 2.0);
    for (double speed : {0.0, 100.0}) {
        const auto result = compute(analysis, keep_settings(0.5, speed), 2.5);
        EXPECT_EQ(result.corrected, (std::set<std::string>{"a", "b"}));
        double peak = 0.0, step = 0.0;
        for (std::size_t i = 1; i < result.controls.size(); ++i) {
            peak = std::max(peak, std::abs(result.controls[i].shift));
            step = std::max(step, std::abs(result.controls[i].shift - result.controls[i - 1].shift));
        }
        // A smoothed shift rises at most as fast as its fade (a cosine over r points) plus its
        // window mean.
        const double r = std::ceil(std::max(speed, 40.0) / 5.0);
        EXPECT_LE(step, peak * (std::numbers::pi / (2.0 * r) + 1.0 / (r + 1.0)) + 1e-9) << speed;
        // The glide between the bodies is expression: it stays as sung.
        EXPECT_EQ(result.controls[index_of(1.0)].shift, 0.0) << speed;
    }

    // Manual targets on both: the offset is carried across the join along a smoothstep over the
    // bridge's 12 points instead of fading back to the sung pitch at the box edges.
    auto targets = keep_settings(0.0);
    targets.note_overrides = {NoteOverride::target("a", 60), NoteOverride::target("b", 61)};
    const auto moved = compute(analysis, targets, 2.5);
    double step = 0.0;
    for (std::size_t i = 1; i < moved.controls.size(); ++i)
        step = std::max(step, std::abs(moved.controls[i].shift - moved.controls[i - 1].shift));
    EXPECT_LE(step, std::max(MAX_SHIFT_RATE * CONTROL_SECONDS, 1.5 * 0.4 / 12.0) + 1e-9);
    EXPECT_NEAR(moved.controls[index_of(1.0)].shift, 0.1, 1e-9);

    // At full amount the whole notes are pulled onto their targets; across the join the sung
    // glide (0.07 semitone per point) is kept rather than cut by the note boxes.
    const auto firm = compute(analysis, keep_settings(1.0), 2.5);
    for (std::size_t i = index_of(0.9); i <= index_of(1.1); ++i)
        EXPECT_LE(std::abs(corrected_at(firm.controls, i, sung) - corrected_at(firm.controls, i - 1, sung)),
                  0.1) << i;
}

// ---- Prepared analysis and automation cache ------------------------------------------------------

TEST(TuningPrepared, FingerprintFeedsIdsAndFrameBits) {
    // SipHash-1-3 (zero keys) of "analysis-7" 0xff "asset-3" 0xff, then per frame the time's bits,
    // 1 and the frequency's bits (or 0 when unvoiced), the confidence's bits; as computed by
    // PYTHONHASHSEED=0 python3 hash() of those bytes.
    PitchAnalysis analysis;
    analysis.analysis_id = "analysis-7";
    analysis.asset_id = "asset-3";
    analysis.frames = {{0.0, 220.0, 0.9}, {0.02, std::nullopt, 0.0}};
    EXPECT_EQ(analysis_fingerprint(analysis), 0x706ad89bb8328cdeULL);
}

TEST(TuningPrepared, ReusedWhileTheFingerprintMatches) {
    const auto analysis = steady_note(59.7);
    const auto first = prepare_analysis(analysis, nullptr);
    EXPECT_EQ(prepare_analysis(analysis, first).get(), first.get());
    EXPECT_EQ(first->expressive.size(), analysis.frames.size());
    EXPECT_EQ(first->estimates.size(), analysis.frames.size());

    auto nudged = analysis;
    nudged.frames[60].confidence = std::nextafter(nudged.frames[60].confidence, 2.0);
    const auto second = prepare_analysis(nudged, first);
    EXPECT_NE(second.get(), first.get());
    EXPECT_FALSE(same_prepared(*first, *second));
    auto renoted = analysis;
    renoted.notes.clear();
    EXPECT_EQ(prepare_analysis(renoted, first).get(), first.get());
}

namespace {

struct Cached {
    synthetic::Take take = synthetic::long_take(60.0);
    PreparedAnalysis prepared = prepared_for(take.analysis);

    ControlCache run(const TuningSettings& s, const ControlCache* previous) {
        auto result = controls_cached(take.analysis, s, take.duration, prepared, previous);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
        return result.ok() ? std::move(result).value() : ControlCache{};
    }
    const models::SungNote& note(std::size_t k) const { return take.analysis.notes[k]; }
};

// The previous automation with a mark that no computation writes, so that reuse shows.
ControlCache poisoned(ControlCache cache) {
    for (auto& c : cache.automation) c.hz = -1.0;
    cache.corrected.insert("poison");
    return cache;
}

bool same_bits(const Control& a, const Control& b) { return std::memcmp(&a, &b, sizeof(Control)) == 0; }

}  // namespace

TEST(TuningCache, OneNoteChangeRecomputesOnlyItsNeighbourhood) {
    Cached cached;
    auto s = keep_settings(0.6, 40.0);
    s.vibrato = models::VibratoControl{0.3, std::nullopt};
    const ControlCache before = cached.run(s, nullptr);
    ASSERT_FALSE(before.corrected.empty());

    const auto& changed = cached.note(50);
    auto edited = s;
    edited.note_overrides = {NoteOverride::target(changed.id, static_cast<std::uint8_t>(std::lround(changed.measured_midi) + 1))};
    const ControlCache after = cached.run(edited, &before);
    const ControlCache full = cached.run(edited, nullptr);
    ASSERT_EQ(after.automation.size(), before.automation.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < after.automation.size(); ++i) {
        const double t = static_cast<double>(i) * CONTROL_SECONDS;
        if (t < changed.start_seconds - 1.0 || t > changed.end_seconds + 1.0) {
            EXPECT_TRUE(same_bits(after.automation[i], before.automation[i])) << t;
        }
        if (!(after.automation[i] == before.automation[i])) ++differing;
    }
    EXPECT_GT(differing, 0u);
    // The patch agrees with a whole computation of the new settings.
    EXPECT_EQ(after.automation, full.automation);
    EXPECT_EQ(after.corrected, full.corrected);

    // Only the copied span is replaced: outside it the previous points survive untouched.
    const ControlCache patched = cached.run(edited, &(const ControlCache&)poisoned(before));
    for (std::size_t i = 0; i < patched.automation.size(); ++i) {
        const double t = static_cast<double>(i) * CONTROL_SECONDS;
        const bool copied = t >= changed.start_seconds - 1.0 - 1e-9 && t <= changed.end_seconds + 1.0 + 1e-9;
        if (t < changed.start_seconds - 1.0 - CONTROL_SECONDS || t > changed.end_seconds + 1.0 + CONTROL_SECONDS) {
            EXPECT_EQ(patched.automation[i].hz, -1.0) << t;
        } else if (copied) {
            EXPECT_NE(patched.automation[i].hz, -1.0) << t;
        }
    }
    EXPECT_TRUE(patched.corrected.contains("poison"));
}

TEST(TuningCache, ChangesThatLeaveThePitchAloneReuseTheAutomation) {
    Cached cached;
    auto s = keep_settings(0.8, 20.0);
    s.note_overrides = {NoteOverride::unchanged(cached.note(3).id), NoteOverride::target(cached.note(8).id,
                        static_cast<std::uint8_t>(std::lround(cached.note(8).measured_midi)))};
    const ControlCache base = poisoned(cached.run(s, nullptr));

    struct Case { const char* name; void (*edit)(TuningSettings&, const Cached&); };
    const Case reused[] = {
        {"gain", [](TuningSettings& e, const Cached& c) { e.note_gain = {{c.note(5).id, -4.0}}; }},
        {"timing", [](TuningSettings& e, const Cached& c) { e.note_timing = {{c.note(5).id, 0.1}}; }},
        {"length", [](TuningSettings& e, const Cached& c) { e.note_lengths = {{c.note(5).id, 0.4}}; }},
        {"quantization", [](TuningSettings& e, const Cached&) { e.quantization = models::QuantizationSettings{true, 120.0, 0.0, 2, 0.5}; }},
        {"override order", [](TuningSettings& e, const Cached&) { std::swap(e.note_overrides[0], e.note_overrides[1]); }},
    };
    for (const auto& c : reused) {
        TuningSettings edited = s;
        c.edit(edited, cached);
        const ControlCache result = cached.run(edited, &base);
        EXPECT_EQ(result.automation, base.automation) << c.name;
        EXPECT_EQ(result.corrected, base.corrected) << c.name;
    }

    const Case recomputed[] = {
        {"amount", [](TuningSettings& e, const Cached&) { e.correction_amount = 0.7; }},
        {"speed", [](TuningSettings& e, const Cached&) { e.correction_speed_ms = 30.0; }},
        {"key", [](TuningSettings& e, const Cached&) { e.key_override = models::MusicalKey{}; }},
        {"vibrato", [](TuningSettings& e, const Cached&) { e.vibrato = models::VibratoControl{}; }},
        {"vibrato amount", [](TuningSettings& e, const Cached&) { e.vibrato_amount = 1.0; }},
        {"preserve vibrato", [](TuningSettings& e, const Cached&) { e.preserve_vibrato = false; }},
        {"formants", [](TuningSettings& e, const Cached&) { e.preserve_formants = true; }},
        {"split", [](TuningSettings& e, const Cached& c) { e.note_splits = {{c.note(30).id, c.note(30).start_seconds + 0.2}}; }},
    };
    for (const auto& c : recomputed) {
        TuningSettings edited = s;
        c.edit(edited, cached);
        const ControlCache result = cached.run(edited, &base);
        EXPECT_FALSE(result.corrected.contains("poison")) << c.name;
        for (const auto& point : result.automation) ASSERT_NE(point.hz, -1.0) << c.name;
    }

    // Another prepared analysis, or another duration, is never patched.
    ControlCache foreign = base;
    foreign.fingerprint ^= 1;
    EXPECT_FALSE(cached.run(s, &foreign).corrected.contains("poison"));
    auto shorter = controls_cached(cached.take.analysis, s, 59.0, cached.prepared, &base);
    ASSERT_TRUE(shorter.ok());
    EXPECT_FALSE(shorter->corrected.contains("poison"));

    // Dropping a note's last entry counts as a change of that note only.
    TuningSettings dropped = s;
    dropped.note_overrides.erase(dropped.note_overrides.begin());
    const ControlCache after_drop = cached.run(dropped, &base);
    EXPECT_TRUE(after_drop.corrected.contains("poison"));
    EXPECT_EQ(after_drop.automation.back().hz, -1.0);
}

TEST(TuningCache, PatchesKeepThePseudoIdAndReportFailures) {
    Cached cached;
    auto s = keep_settings(0.5);
    ControlCache base = cached.run(s, nullptr);
    base.corrected.insert(VIBRATO_BETWEEN_NOTES);
    TuningSettings edited = s;
    edited.note_overrides = {NoteOverride::unchanged(cached.note(20).id)};
    EXPECT_TRUE(cached.run(edited, &base).corrected.contains(VIBRATO_BETWEEN_NOTES));

    // A failing patch leaves the caller's cache as it was and reports the sentence.
    edited.note_overrides = {NoteOverride::target(cached.note(20).id, 127)};
    const ControlCache copy = base;
    auto failed = controls_cached(cached.take.analysis, edited, cached.take.duration, cached.prepared, &base);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().operation, "tune_audio");
    EXPECT_EQ(base.automation, copy.automation);
    EXPECT_EQ(base.corrected, copy.corrected);
}
