// The correction of whole recordings: targets, decisions, openings, refusals and vibrato.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "processing/automation/correction.h"
#include "automation_fixtures.h"
#include "processing/automation/smoothing.h"
#include "synthetic_analysis.h"

// The fixtures bring varelune, the automation namespace and the records the suites use.
using namespace automation_fixtures;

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
