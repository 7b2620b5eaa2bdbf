/*
 * Tests the hold logic. holds() reads a list of NoteOffset and decides where the harmony keeps a
 * note's pitch past its end, through a short flick or fall, and where it follows the lead.
 * plan_holds turns those holds into plans against the automation and pitch frames. shift_holds
 * then rewrites the per-step shifts in the automation. sustain plays a held note on in the audio,
 * and sustained says whether a plan qualifies. The ShiftHolds tests call these in order: holds,
 * then plan_holds, then shift_holds.
 */
#include "processing/harmony/holds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "synthetic_analysis.h"

namespace {

using namespace varelune;
using namespace varelune::processing::harmony;
using processing::automation::Control;

// Builds a NoteOffset from start, end, semitones and lead note, with both flags false. It defaults
// to 4 semitones above lead 0.
NoteOffset note(double start, double end, double semitones = 4, std::int32_t lead = 0) {
    return NoteOffset{start, end, semitones, false, false, lead};
}
NoteOffset kept(double start, double end) {
    auto n = note(start, end);
    n.keep = true;
    return n;
}
NoteOffset chosen(NoteOffset n) {
    n.chosen = true;
    return n;
}

struct HoldCase {
    std::string name;
    std::vector<NoteOffset> notes;
    std::vector<Hold> expected;
};

TEST(Holds, HoldsFlicksAndFallsButFollowsLines) {
    // Holds read as {note index, start, end, kept}. A hold runs 0.35 s past the last note it
    // covers. For example, the flick ends at 1.12, so note 0 holds to 1.47. A following note that
    // starts after a gap ends the hold halfway into the gap, so a gap from 1.0 to 1.2 gives 1.1.
    // Harmony pitch is lead plus semitones: 69 + 7 = 76 = 72 + 4 holds through the dip to 1.14,
    // the middle of the gap from 1.12 to 1.16. 65 + 4 and 68 + 3 give other pitches, so the first
    // note gets no hold.
    const std::vector<HoldCase> cases = {
        {"flick then fall", {note(0, 1), note(1.02, 1.12), note(3, 4)}, {{0, 1.0, 1.47, false}, {2, 4.0, 4.35, false}}},
        {"straight into the next held note", {note(0, 1), note(1, 2)}, {{1, 2.0, 2.35, false}}},
        {"a fall stops halfway", {note(0, 1), note(1.2, 1.3)}, {{0, 1.0, 1.1, false}}},
        {"a line of quick notes", {note(0, 1), note(1, 1.18), note(1.18, 1.36), note(1.36, 1.54)}, {}},
        {"a quick note into a held note", {note(0, 1), note(1, 1.1), note(1.1, 2)},
         {{0, 1.0, 1.1, false}, {2, 2.0, 2.35, false}}},
        {"a dip into another harmony pitch", {note(0, 1, 7, 69), note(1.04, 1.12, 4, 65), note(1.16, 2, 3, 68)},
         {{2, 2.0, 2.35, false}}},
        {"a dip into the same harmony pitch", {note(0, 1, 7, 69), note(1.04, 1.12, 4, 65), note(1.16, 2, 4, 72)},
         {{0, 1.0, 1.14, false}, {2, 2.0, 2.35, false}}},
        {"a chosen quick note", {note(0, 1), chosen(note(1.02, 1.12)), note(3, 4)}, {{2, 4.0, 4.35, false}}},
        {"a kept note", {note(0, 0.18), kept(0.18, 0.4), note(0.4, 0.82)}, {{0, 0.18, 0.4, true}, {2, 0.82, 1.17, false}}},
        {"kept notes whatever their length", {note(0, 1), kept(1.5, 2.5), chosen(kept(2.5, 2.6)), note(4, 5)},
         {{0, 1.0, 2.95, true}, {3, 5.0, 5.35, false}}},
        {"the first note keeps nothing", {kept(0, 1)}, {{0, 1.0, 1.35, false}}},
    };
    // Lengths are compared first so that a wrong count stops the case before the loop indexes past
    // either list.
    for (const auto& c : cases) {
        const auto found = holds(c.notes);
        ASSERT_EQ(found.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].note, c.expected[i].note) << c.name;
            EXPECT_NEAR(found[i].start, c.expected[i].start, 1e-9) << c.name;
            EXPECT_NEAR(found[i].end, c.expected[i].end, 1e-9) << c.name;
            EXPECT_EQ(found[i].kept, c.expected[i].kept) << c.name;
        }
    }
}

// Voice pitch at a time: recorded pitch plus the shift there.
double voice_at(const models::PitchAnalysis& a, const std::vector<Control>& automation, double t) {
    // Controls are 5 ms apart and frames 20 ms apart. For t = 1.1, p is 220 and the frame is
    // round(220 * 0.005 / 0.02) = 55. Frequency becomes MIDI as 69 + 12 * log2(f / 440).
    const auto p = static_cast<std::size_t>(std::lround(t / 0.005));
    const auto& f = a.frames[static_cast<std::size_t>(std::lround(static_cast<double>(p) * 0.005 / 0.02))];
    return 69.0 + 12.0 * std::log2(*f.frequency_hz / 440.0) + automation[p].shift;
}

std::vector<Control> curve_automation(const std::vector<NoteOffset>& notes, std::size_t count) {
    // Each 5 ms step takes the curve value as its shift. The other two Control fields are fixed at
    // 1.0 and 0.0.
    const auto curve = offset_curve(notes, count, 0.005);
    std::vector<Control> automation(count);
    for (std::size_t i = 0; i < count; ++i) automation[i] = Control{curve[i], 1.0, 0.0};
    return automation;
}

// The lead falls from 69 to 67 between 1.0 and 1.1 s. Note 0 aims at 69 + 4 = 73 and note 1 at 67
// + 3 = 70.
TEST(ShiftHolds, KeepsTheHeldPitchThroughAFall) {
    const auto a = synthetic::frames_from(2.0, [](double t) -> std::optional<double> {
        if (t < 1.0) return 69.0;
        if (t < 1.1) return 69.0 - 2.0 * (t - 1.0) / 0.1;
        return 67.0;
    });
    const std::vector<NoteOffset> notes = {note(0, 1, 4, 69), note(1.0, 1.1, 3, 67)};
    auto automation = curve_automation(notes, 400);
    // Before the holds are applied, 1.1 s reads the recorded 67 plus the curve's 3, which is 70.
    EXPECT_NEAR(voice_at(a, automation, 1.1), 70.0, 1e-9);
    const auto plans = plan_holds(automation, a.frames, notes, holds(notes));
    shift_holds(automation, a.frames, plans);
    // The hold from note 0 runs to 1.1 + 0.35 = 1.45 s, so every time checked through 1.4 s should
    // read 73. The 0.5 s check confirms that the note's body keeps 73.
    for (double t : {1.04, 1.06, 1.1, 1.2, 1.4, 0.5}) EXPECT_NEAR(voice_at(a, automation, t), 73.0, 0.01) << t;
}

// The lead starts falling at 0.96 s, before the note ends at 1.0 s.
TEST(ShiftHolds, StartsEarlyWhenTheLeadLeavesBeforeTheNoteEnds) {
    const auto a = synthetic::frames_from(2.0, [](double t) -> std::optional<double> {
        if (t < 0.96) return 69.0;
        if (t < 1.1) return 69.0 - 2.0 * (t - 0.96) / 0.14;
        return 67.0;
    });
    const std::vector<NoteOffset> notes = {note(0, 1, 4, 69)};
    auto automation = curve_automation(notes, 400);
    const auto plans = plan_holds(automation, a.frames, notes, holds(notes));
    ASSERT_EQ(plans.size(), 1u);
    // Step 200 is 1.0 s at 5 ms steps, so the plan must begin before the note's end.
    EXPECT_LT(plans[0].start, 200u);
    shift_holds(automation, a.frames, plans);
    for (double t : {0.5, 0.9, 0.96, 1.0, 1.06, 1.2, 1.3}) EXPECT_NEAR(voice_at(a, automation, t), 73.0, 0.05) << t;
}

constexpr std::uint32_t HOLDS_RATE = 48000;

// A4 at 0.5 for 1 s, then C5 at 0.25 for 0.4 s, then silence to 1.6 s.
std::vector<float> held_voice() {
    // Phase is accumulated instead of computed from t. This keeps the waveform continuous where
    // the pitch changes at 1.0 s. After 1.4 s the loop stops and the zeros stay.
    std::vector<float> v(static_cast<std::size_t>(1.6 * HOLDS_RATE), 0.0f);
    double phase = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / HOLDS_RATE;
        if (t >= 1.4) break;
        const double hz = t < 1.0 ? 440.0 : 523.25;
        phase += 2.0 * std::numbers::pi * hz / HOLDS_RATE;
        v[i] = static_cast<float>((t < 1.0 ? 0.5 : 0.25) * std::sin(phase));
    }
    return v;
}

HoldPlan held_plan() {
    // start 200 and end 260 are 5 ms steps, that is 1.0 to 1.3 s. The steady span 140 to 200 is
    // 0.7 to 1.0 s, ending where the hold begins.
    return HoldPlan{true, 69.0, {130, 180}, {140, 200}, 200, 260};
}

TEST(Sustain, PlaysTheHeldNoteOnAtTheFlicksLevel) {
    auto voice = held_voice();
    const auto before = voice;
    sustain(voice, 1, HOLDS_RATE, held_plan());
    const auto from = static_cast<std::size_t>(1.06 * HOLDS_RATE);
    const auto to = static_cast<std::size_t>(1.24 * HOLDS_RATE);
    std::size_t crossings = 0;
    double energy = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        if ((voice[i - 1] < 0.0f) != (voice[i] < 0.0f)) ++crossings;
        energy += static_cast<double>(voice[i]) * voice[i];
    }
    const double seconds = static_cast<double>(to - from) / HOLDS_RATE;
    // Zero crossings divided by two per second give the frequency. The region 1.06 to 1.24 s would
    // be 523.25 Hz unaltered, so about 440 Hz shows that the held note is sounding.
    EXPECT_NEAR(static_cast<double>(crossings) / 2.0 / seconds, 440.0, 15.0);
    // A sine of amplitude A has RMS A / sqrt(2). 0.25 is the level of the flick recorded over this
    // span.
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(to - from)), 0.25 / std::sqrt(2.0), 0.03);
    // 0.5 s lies before the hold and 1.35 s after its end at 1.3 s, so both samples must be
    // untouched.
    EXPECT_EQ(voice[static_cast<std::size_t>(0.5 * HOLDS_RATE)], before[static_cast<std::size_t>(0.5 * HOLDS_RATE)]);
    EXPECT_EQ(voice[static_cast<std::size_t>(1.35 * HOLDS_RATE)], before[static_cast<std::size_t>(1.35 * HOLDS_RATE)]);
}

TEST(Sustain, LeavesTheVoiceAloneWhenThePlanDoesNotQualify) {
    std::vector<HoldPlan> plans;
    auto short_steady = held_plan();
    // Four 5 ms steps of steady pitch.
    short_steady.steady = {196, 200};  // 20 ms
    auto late_steady = held_plan();
    // The steady span ends at 202, past the hold start at 200.
    late_steady.steady = {140, 202};
    auto empty = held_plan();
    // A hold of zero length.
    empty.end = empty.start;
    for (const auto& plan : {short_steady, late_steady, empty}) {
        auto voice = held_voice();
        const auto before = voice;
        sustain(voice, 1, HOLDS_RATE, plan);
        EXPECT_EQ(voice, before);
    }
    EXPECT_FALSE(sustained(short_steady));
    EXPECT_TRUE(sustained(held_plan()));
}

}  // namespace
