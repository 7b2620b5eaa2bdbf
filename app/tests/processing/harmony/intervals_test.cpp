/*
 * Tests how a harmony interval is chosen. diatonic_offset counts scale steps from a lead MIDI note
 * in a key. chord_offset and forced_chord_offset place that interval on a chord tone. chord_at
 * picks the chord under a time span, and offset_curve turns note offsets into a per-step shift
 * curve. validate_chords and note_offsets check request data and report named errors. LeadFixture
 * builds an analysis from synthetic frames to drive note_offsets and lead_notes.
 */
#include "processing/harmony/intervals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "synthetic_analysis.h"

namespace {

using namespace varelune;
using namespace varelune::processing::harmony;
using models::ChordSpan;
using models::MusicalKey;
using models::PitchClass;
using models::Scale;

const MusicalKey A_MAJOR{PitchClass::A, Scale::Major};
const MusicalKey A_MINOR{PitchClass::A, Scale::Minor};
// Read as start, end, root and tones. Pitch classes count from C, so E is 4 and {4, 8, 11} is E,
// G#, B.
const ChordSpan E_CHORD{0, 10, 4, {4, 8, 11}};
const ChordSpan D_CHORD{0, 10, 2, {2, 6, 9}};
const ChordSpan A_CHORD{0, 10, 9, {9, 1, 4}};
const ChordSpan FSM_CHORD{0, 10, 6, {6, 9, 1}};

struct DiatonicCase {
    std::int32_t lead;
    std::optional<MusicalKey> key;
    std::int32_t steps;
    std::int32_t expected;
};

TEST(DiatonicOffset, CountsScaleDegreesInTheKey) {
    const std::vector<DiatonicCase> cases = {
        {69, A_MAJOR, 2, 4},   {71, A_MAJOR, 2, 3},   {73, A_MAJOR, 2, 3},   {69, A_MAJOR, -2, -3},
        {73, A_MAJOR, -2, -4}, {69, A_MAJOR, 4, 7},   {69, A_MAJOR, -5, -8}, {76, A_MAJOR, 7, 12},
        {76, A_MAJOR, -7, -12}, {80, A_MAJOR, 2, 3},  {72, A_MAJOR, 2, 3},   {69, A_MINOR, 2, 3},
        {62, std::nullopt, 2, 4}, {62, MusicalKey{PitchClass::C, Scale::Chromatic}, -2, -3},
    };
    // For example, A4 (69) two steps up in A major reaches C#, 4 semitones, while B (71) reaches
    // D, 3. G# (80) reaches B, 3. With no key, 62 plus two steps gives 4.
    for (const auto& c : cases) {
        EXPECT_EQ(diatonic_offset(c.lead, c.key, c.steps), c.expected) << c.lead << " " << c.steps;
    }
}

struct ChordCase {
    std::string name;
    std::int32_t lead;
    double seconds;
    std::optional<ChordSpan> chord;
    std::optional<MusicalKey> key;
    std::int32_t steps;
    std::int32_t expected;
};

TEST(ChordOffset, MovesHeldNotesOntoPrimaryTriads) {
    const std::vector<ChordCase> cases = {
        {"B over E", 71, 1.0, E_CHORD, A_MAJOR, 2, 5},
        {"A over D", 69, 1.0, D_CHORD, A_MAJOR, 2, 5},
        {"E over A", 76, 1.0, A_CHORD, A_MAJOR, 2, 5},
        {"A over A keeps the third", 69, 1.0, A_CHORD, A_MAJOR, 2, 4},
        {"over vi the scale colours stay", 76, 1.0, FSM_CHORD, A_MAJOR, 2, 4},
        {"passing note", 71, 0.2, E_CHORD, A_MAJOR, 2, 3},
        {"lead not in the chord", 73, 1.0, E_CHORD, A_MAJOR, 2, 3},
        {"below, never onto the lead", 71, 1.0, E_CHORD, A_MAJOR, -5, -7},
        {"no chord", 71, 1.0, std::nullopt, A_MAJOR, 2, 3},
        {"no key", 71, 1.0, E_CHORD, std::nullopt, 2, 4},
    };
    // For example, B over E: two steps gives D (+3), which is not in the chord, so it moves to E,
    // 71 + 5 = 76. The case 0.2 s long keeps the diatonic 3. Going down, 71 - 7 lands on E (64).
    for (const auto& c : cases) {
        EXPECT_EQ(chord_offset(c.lead, c.seconds, c.chord, c.key, c.steps, std::nullopt), c.expected) << c.name;
    }
}

TEST(ForcedChordOffset, SingsAChordToneWhateverTheChord) {
    // The C# lead over F#m is forced to F# (61 + 5 = 66). chord_offset on the next line keeps the
    // diatonic E.
    EXPECT_EQ(forced_chord_offset(61, FSM_CHORD, A_MAJOR, 2, std::nullopt), 5);
    EXPECT_EQ(chord_offset(61, 1.0, FSM_CHORD, A_MAJOR, 2, std::nullopt), 3);
    EXPECT_EQ(forced_chord_offset(71, E_CHORD, A_MAJOR, 2, std::nullopt), 5);
    EXPECT_EQ(chord_offset(71, 0.1, E_CHORD, A_MAJOR, 2, std::nullopt), 3);
    EXPECT_EQ(forced_chord_offset(64, E_CHORD, A_MAJOR, 2, std::nullopt), 4);
    EXPECT_EQ(forced_chord_offset(71, std::nullopt, A_MAJOR, 2, std::nullopt), 3);
    // With a single-tone chord on F, A plus 4 reaches C#, which is not F. The forced offset stays
    // diatonic here.
    EXPECT_EQ(forced_chord_offset(69, ChordSpan{0, 1, 5, {5}}, A_MAJOR, 2, std::nullopt), 4);

    const std::int32_t below = forced_chord_offset(61, FSM_CHORD, A_MAJOR, -2, std::nullopt);
    EXPECT_LE(below, -3);
    const int pc = (below + 61) % 12;
    // Going down, the tone must lie at least a minor third below and on F#, A or C#.
    EXPECT_TRUE(pc == 6 || pc == 9 || pc == 1) << below;
}

TEST(ChordAt, TakesTheChordOverMostOfTheSpan) {
    const std::vector<ChordSpan> chords = {{0, 1, 9, {9, 1, 4}}, {1, 3, 4, {4, 8, 11}}};
    // The span 0.8 to 1.6 overlaps the first chord for 0.2 s and the second for 0.6 s, so E wins.
    const auto under = chord_at(chords, 0.8, 1.6);
    ASSERT_TRUE(under.has_value());
    EXPECT_EQ(under->root, 4);
    EXPECT_FALSE(chord_at(chords, 4, 5).has_value());
    // Equal overlaps: the later chord in the list.
    EXPECT_EQ(chord_at(chords, 0.5, 1.5)->root, 4);
}

TEST(OffsetCurve, HoldsThroughGapsAndGlidesBetweenIntervals) {
    const std::vector<NoteOffset> notes = {{0.1, 0.3, 4, false, false, 60}, {0.5, 0.7, 3, false, false, 60}};
    // 200 steps of 5 ms make 1 s.
    const auto curve = offset_curve(notes, 200, 0.005);
    ASSERT_EQ(curve.size(), 200u);
    // Before the first note and up to 0.35 s in the gap, the curve holds 4.
    for (double t : {0.0, 0.2, 0.35}) EXPECT_DOUBLE_EQ(curve[static_cast<std::size_t>(std::lround(t / 0.005))], 4.0) << t;
    for (double t : {0.6, 0.95}) EXPECT_DOUBLE_EQ(curve[static_cast<std::size_t>(std::lround(t / 0.005))], 3.0) << t;
    // Index 80 is 0.4 s, inside the glide from 4 to 3.
    EXPECT_GT(curve[80], 3.0);
    EXPECT_LT(curve[80], 4.0);
    // No step changes by more than 0.2, so a change of one semitone takes at least five steps, 25
    // ms.
    for (std::size_t i = 1; i < curve.size(); ++i) EXPECT_LE(std::abs(curve[i] - curve[i - 1]), 1.0 / 5.0 + 1e-12);
    // With no notes, the curve is all zeros at the requested length.
    EXPECT_EQ(offset_curve({}, 17, 0.005), std::vector<double>(17, 0.0));
}

TEST(ValidateChords, RefusesDamagedChordData) {
    // Root 11 and tones 0 and 11 are accepted.
    EXPECT_TRUE(validate_chords(std::vector<ChordSpan>{{0, 1, 11, {0, 11}}}, {}).ok());
    // Each rejected set has one fault: a span with start equal to end, 4001 spans, a NaN end, root
    // 12, nine tones, or tone 12.
    const std::vector<std::vector<ChordSpan>> bad = {
        {{1, 1, 0, {0}}},
        std::vector<ChordSpan>(4001, ChordSpan{0, 1, 0, {0}}),
        {{0, std::nan(""), 0, {0}}},
        {{0, 1, 12, {0}}},
        {{0, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}}},
        {{0, 1, 0, {12}}},
    };
    for (const auto& chords : bad) {
        const auto result = validate_chords(chords, {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), AppError::invalid_input("render_harmony", std::string(BAD_CHORDS)));
    }
    // A chord-note id of 201 characters reports BAD_CHORD_NOTES, not BAD_CHORDS.
    const auto long_id = validate_chords({}, std::vector<std::string>{std::string(201, 'x')});
    ASSERT_FALSE(long_id.ok());
    EXPECT_EQ(long_id.error().message, BAD_CHORD_NOTES);
}

// A lead singing A4, B4, C#5, each 0.5 s, in an analysis built from frames.
struct LeadFixture {
    models::PitchAnalysis analysis;
    processing::automation::PreparedAnalysis prepared;
    LeadFixture() {
        // 1.6 s of synthetic frames. Notes end 20 ms before the next begins.
        analysis = synthetic::frames_from(1.6, [](double t) -> std::optional<double> {
            if (t < 0.5) return 69.0;
            if (t < 1.0) return 71.0;
            return 73.0;
        });
        synthetic::add_note(analysis, "n1", 0.0, 0.48);
        synthetic::add_note(analysis, "n2", 0.5, 0.98);
        synthetic::add_note(analysis, "n3", 1.0, 1.5);
        prepared = *processing::automation::prepare_analysis(analysis, nullptr);
    }
    models::HarmonyRequest request() const {
        models::HarmonyRequest r;
        r.analysis_id = analysis.analysis_id;
        r.key = A_MAJOR;
        r.steps = 2;
        return r;
    }
};

TEST(NoteOffsets, ChoosesEachNotesInterval) {
    const LeadFixture f;
    auto request = f.request();
    request.note_semitones = {{"n2", -5}, {"nobody", 7}};
    request.chords = {{1.0, 1.5, 6, {6, 9, 1}}};
    request.chord_notes = {"n3", "missing"};
    request.hold_notes = {"n2"};
    const auto offsets = note_offsets(f.analysis, request.settings, f.prepared, request);
    ASSERT_TRUE(offsets.ok()) << offsets.error().message;
    ASSERT_EQ(offsets->size(), 3u);
    // In the expected offsets the two flags follow the chosen and keep order shown by the holds
    // test. n2 has given semitones and is held, so both are set. n3 is a chord note, so only the
    // first is set.
    EXPECT_EQ((*offsets)[0], (NoteOffset{0.0, 0.48, 4, false, false, 69}));
    EXPECT_EQ((*offsets)[1], (NoteOffset{0.5, 0.98, -5, true, true, 71}));
    // C# two steps up gives E, which is not in F#m. As a chord note it is forced to F#, 73 + 5 =
    // 78.
    EXPECT_EQ((*offsets)[2], (NoteOffset{1.0, 1.5, 5, true, false, 73}));
}

TEST(NoteOffsets, LeadFollowsItsOwnOverridesAndKey) {
    const LeadFixture f;
    auto request = f.request();
    request.settings.note_overrides = {models::NoteOverride::target("n1", 64)};
    request.settings.key_override = MusicalKey{PitchClass::C, Scale::Major};
    const auto leads = lead_notes(f.analysis, request.settings, f.prepared);
    ASSERT_TRUE(leads.ok());
    // n1 takes its override of 64. B (71) is already in C major and stays.
    EXPECT_EQ((*leads)[0].second, 64);
    EXPECT_EQ((*leads)[1].second, 71);
    EXPECT_EQ((*leads)[2].second, 72);  // C#5 goes down to C5 in C major (tie to the lower)
}

TEST(NoteOffsets, ValidatesInOrder) {
    const LeadFixture f;
    struct Case {
        std::function<void(models::HarmonyRequest&)> change;
        std::string_view message;
    };
    const std::vector<Case> cases = {
        {[](auto& r) { r.note_semitones = {{"n1", 0}}; }, BAD_NOTE_SEMITONES},
        {[](auto& r) { r.note_semitones = {{"n1", 25}}; }, BAD_NOTE_SEMITONES},
        {[](auto& r) { r.note_semitones = {{"n1", 25}}; r.chords = {{1, 1, 0, {}}}; }, BAD_NOTE_SEMITONES},
        {[](auto& r) { r.chords = {{1, 1, 0, {}}}; }, BAD_CHORDS},
        {[](auto& r) { r.hold_notes = std::vector<std::string>(100'001, "n1"); }, BAD_HOLD_NOTES},
        {[](auto& r) { r.chord_notes = std::vector<std::string>(100'001, "n1"); r.hold_notes = r.chord_notes; },
         BAD_CHORD_NOTES},
    };
    for (const auto& c : cases) {
        auto request = f.request();
        c.change(request);
        const auto result = note_offsets(f.analysis, request.settings, f.prepared, request);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().operation, "render_harmony");
        EXPECT_EQ(result.error().message, c.message);
    }
    auto request = f.request();
    request.note_semitones = {{"n1", 24}, {"n2", -24}};
    EXPECT_TRUE(note_offsets(f.analysis, request.settings, f.prepared, request).ok());
    request.settings.note_merges = {models::NoteMerge{{"n1", "n3"}}};
    const auto merge = note_offsets(f.analysis, request.settings, f.prepared, request);
    ASSERT_FALSE(merge.ok());
    // The bad merge is reported under tune_audio, not render_harmony.
    EXPECT_EQ(merge.error().operation, "tune_audio");
}

}  // namespace
