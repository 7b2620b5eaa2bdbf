/*
 * Tests the JSON writer. format_f64 turns doubles into text that reads back to the same bits, and
 * append_json_string escapes strings. to_compact_json writes records in the struct's declared
 * field order. to_json_tree followed by tree_text writes the same records with keys sorted. The
 * cases also pin down which optional values are written as null, which empty lists are kept, and
 * which are left out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "models/json.h"

using namespace varelune::models;

// The expected texts show the rules. Values print in plain notation with a trailing ".0" when they
// are whole, up to 1e15; 1e16 switches to exponent form with a signed exponent and no padding.
// 0.00001 stays plain but 0.000001 becomes "1e-6". The digits are the fewest that round-trip.
// 1234567890123456.7 has no exact double, so the nearest one prints as ...6.8. -0.0 keeps its
// sign, and NaN and both infinities become null.
TEST(JsonNumbers, FloatsTakeTheShortestRoundTripForm) {
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {1.0, "1.0"},
        {440.0, "440.0"},
        {0.02, "0.02"},
        {12.375, "12.375"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e17, "1.5e+17"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123456789012345.6, "123456789012345.6"},
        {1234567890123456.7, "1234567890123456.8"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {0.000123, "0.000123"},
        {-1e-7, "-1e-7"},
        {80.0, "80.0"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    // Streaming the expected text into the failure message names the failing case.
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

// Random bit patterns are written and read back. The test asks for identical bits, so the shortest
// form must never drop a digit the reader needs.
TEST(JsonNumbers, EveryWrittenFloatReadsBackToTheSameBits) {
    // The state never reaches zero from this seed, so the xorshift steps below keep producing new
    // values, and the fixed seed makes any failure repeat.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // bit_cast spreads the cases over raw bit patterns rather than over decimal values.
        // Non-finite patterns are skipped because they are written as null and cannot read back.
        const double value = std::bit_cast<double>(state);
        if (!std::isfinite(value)) continue;
        const std::string text = format_f64(value);
        const auto back = read_json_bytes<double>(text);
        ASSERT_TRUE(back.ok()) << text;
        // Comparing the integer bits rather than the doubles tells -0.0 apart from 0.0, which ==
        // would count as equal.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), state) << text;
    }
}

TEST(JsonStrings, EscapeOnlyWhatJsonForbidsRaw) {
    struct Case { std::string text; std::string json; };
    const Case cases[] = {
        {"note \"7\"\t\u00e9", "\"note \\\"7\\\"\\t\u00e9\""},
        {"a\\b/c", "\"a\\\\b/c\""},
        {std::string("\x01\x08\x0a\x0c\x0d\x1f", 6), "\"\\u0001\\b\\n\\f\\r\\u001f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"\x7f", "\"\x7f\""},
        {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\""},
        // Not UTF-8: replaced so the reply stays valid text.
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        std::string out;
        // append_json_string appends, quotes included, so out starts empty for each case.
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

namespace {

// Sets only the scalar fields, leaving each per-note list and optional control at its default. The
// compact and tree tests below show which defaults are written and which are dropped.
TuningSettings plain_settings() {
    TuningSettings s;
    s.profile = CorrectionProfile::Natural;
    s.preserve_formants = true;
    s.preserve_vibrato = true;
    s.correction_amount = 0.8;
    s.correction_speed_ms = 80.0;
    return s;
}

// Gives each per-note list and optional control one entry, so the sorted key list below shows the
// key each one adds once it is filled.
TuningSettings full_settings() {
    TuningSettings s = plain_settings();
    s.note_gain = {{"n-1", -3.5}};
    s.note_correction = {{"n-1", 0.5}};
    s.note_lengths = {{"n-2", 0.75}};
    s.note_timing = {{"n-2", -0.125}};
    s.vibrato = VibratoControl{0.0, std::nullopt};
    s.note_vibrato = {{"n-3", 0.5, 50.0}};
    s.note_attacks = {{"n-1", 1.0, -20.0, 120.0}};
    s.note_splits = {{"n-4", 1.25}};
    s.note_merges = {{{"n-5", "n-6"}}};
    s.quantization = QuantizationSettings{true, 120.0, 0.5, 4, 0.75};
    s.vibrato_amount = 0.25;
    s.key_override = MusicalKey{PitchClass::CSharp, Scale::Minor};
    s.note_overrides = {NoteOverride::target("n-1", 62), NoteOverride::unchanged("n-2")};
    return s;
}

// Joins the top-level keys with commas in iteration order. nlohmann::json objects are std::map
// based, so that order is sorted by key.
std::string keys_of(const nlohmann::json& tree) {
    std::string keys;
    for (auto it = tree.begin(); it != tree.end(); ++it) keys += (keys.empty() ? "" : ",") + it.key();
    return keys;
}

}  // namespace

// Each record is written both ways. The compact form follows declaration order, for example
// timeSeconds, frequencyHz, confidence. The tree form sorts keys bytewise. An unvoiced frame
// writes frequencyHz as null, a NaN confidence is written as null just as format_f64 does, and an
// "unchanged" override has no midi key.
TEST(JsonWrite, CompactFollowsDeclaredOrderAndTreeSortsKeys) {
    struct Case { const char* name; std::string compact; std::string tree; };
    const PitchFrame unvoiced{0.02, std::nullopt, 0.0};
    const PitchFrame nan_frame{0.04, 220.0, std::nan("")};
    const Case cases[] = {
        {"unvoiced frame", to_compact_json(unvoiced), tree_text(to_json_tree(unvoiced))},
        {"nan confidence", to_compact_json(nan_frame), tree_text(to_json_tree(nan_frame))},
        {"key", to_compact_json(MusicalKey{PitchClass::A, Scale::Minor}),
         tree_text(to_json_tree(MusicalKey{PitchClass::A, Scale::Minor}))},
        {"target override", to_compact_json(NoteOverride::target("n\"1", 60)),
         tree_text(to_json_tree(NoteOverride::target("n\"1", 60)))},
        {"unchanged override", to_compact_json(NoteOverride::unchanged("n-2")),
         tree_text(to_json_tree(NoteOverride::unchanged("n-2")))},
        {"merge", to_compact_json(NoteMerge{{"a", "b"}}), tree_text(to_json_tree(NoteMerge{{"a", "b"}}))},
        {"semitones", to_compact_json(NoteSemitones{"n", -2}), tree_text(to_json_tree(NoteSemitones{"n", -2}))},
    };
    // Indexed in the same order as cases; first is the compact text, second the tree text.
    const std::pair<std::string, std::string> expected[] = {
        {R"({"timeSeconds":0.02,"frequencyHz":null,"confidence":0.0})",
         R"({"confidence":0.0,"frequencyHz":null,"timeSeconds":0.02})"},
        {R"({"timeSeconds":0.04,"frequencyHz":220.0,"confidence":null})",
         R"({"confidence":null,"frequencyHz":220.0,"timeSeconds":0.04})"},
        {R"({"tonic":"A","scale":"minor"})", R"({"scale":"minor","tonic":"A"})"},
        {R"({"mode":"target","noteId":"n\"1","midi":60})", R"({"midi":60,"mode":"target","noteId":"n\"1"})"},
        {R"({"mode":"unchanged","noteId":"n-2"})", R"({"mode":"unchanged","noteId":"n-2"})"},
        {R"({"noteIds":["a","b"]})", R"({"noteIds":["a","b"]})"},
        {R"({"noteId":"n","semitones":-2})", R"({"noteId":"n","semitones":-2})"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].compact, expected[i].first) << cases[i].name;
        EXPECT_EQ(cases[i].tree, expected[i].second) << cases[i].name;
    }
}

// For the plain settings, compact output keeps quantization and keyOverride as null and
// noteOverrides as [], but omits the empty per-note lists and the absent vibrato controls. The
// full settings show the extra keys once those are filled.
TEST(JsonWrite, SettingsLeaveOutEmptyListsAndAbsentControls) {
    EXPECT_EQ(to_compact_json(plain_settings()),
              R"({"quantization":null,"profile":"natural","preserveFormants":true,"preserveVibrato":true,)"
              R"("keyOverride":null,"correctionAmount":0.8,"correctionSpeedMs":80.0,"noteOverrides":[]})");
    EXPECT_EQ(keys_of(to_json_tree(plain_settings())),
              "correctionAmount,correctionSpeedMs,keyOverride,noteOverrides,preserveFormants,preserveVibrato,"
              "profile,quantization");
    EXPECT_EQ(keys_of(to_json_tree(full_settings())),
              "correctionAmount,correctionSpeedMs,keyOverride,noteAttacks,noteCorrection,noteGain,noteLengths,"
              "noteMerges,noteOverrides,noteSplits,noteTiming,noteVibrato,preserveFormants,preserveVibrato,profile,"
              "quantization,vibrato,vibratoAmount");
    // The five QuantizationSettings values map in order to enabled, bpm, phaseSeconds, subdivision
    // and strength.
    EXPECT_EQ(to_compact_json(full_settings().quantization), R"({"enabled":true,"bpm":120.0,"phaseSeconds":0.5,"subdivision":4,"strength":0.75})");
    EXPECT_EQ(to_compact_json(std::optional<QuantizationSettings>()), "null");
}

// processing and noteGainEnvelopeVersion are optionals that vanish from the reply entirely when
// reset, rather than being written as null.
TEST(JsonWrite, RenderAndStatusReplies) {
    CorrectedAudio render;
    render.processing = ProcessingStats{3, 1, 2.5};
    render.note_gain_envelope_version = ENVELOPE_VERSION;
    render.pitch_frames = {{0.0, 220.0, 0.9}};
    render.timing_moves = {{1.0, 2.0, 1.0, 1.05}};
    render.corrected_notes = 4;
    render.peak_gain_db = 0.0;
    render.warnings = {"Short."};
    render.render_id = "render-7";
    render.asset_id = "asset-1";
    render.duration_seconds = 3.0;
    EXPECT_EQ(to_compact_json(render),
              R"({"processing":{"sections":3,"reusedSections":1,"processedSeconds":2.5},"noteGainEnvelopeVersion":2,)"
              R"("pitchFrames":[{"timeSeconds":0.0,"frequencyHz":220.0,"confidence":0.9}],)"
              R"("timingMoves":[{"sourceStartSeconds":1.0,"sourceEndSeconds":2.0,"sourceSeconds":1.0,"targetSeconds":1.05}],)"
              R"("correctedNotes":4,"peakGainDb":0.0,"warnings":["Short."],"renderId":"render-7","assetId":"asset-1",)"
              R"("durationSeconds":3.0})");
    render.processing.reset();
    render.note_gain_envelope_version.reset();
    // 16 is exactly the length of the expected prefix, so this checks that the reply now opens
    // with pitchFrames.
    EXPECT_EQ(to_compact_json(render).substr(0, 16), R"({"pitchFrames":[)");

    // The five flags are written in order as import, analysis, tuning, playback and export.
    const AppStatus status{"0.5.19", {true, true, true, true, true}};
    EXPECT_EQ(to_compact_json(status),
              R"({"version":"0.5.19","implemented":{"import":true,"analysis":true,"tuning":true,"playback":true,"export":true}})");

    const AudioMetadata metadata{"asset-1", "take.wav", AudioFormat::Wav, 3.0, 44100, 1, 24};
    EXPECT_EQ(to_compact_json(metadata),
              R"({"assetId":"asset-1","fileName":"take.wav","format":"wav","durationSeconds":3.0,"sampleRateHz":44100,"channels":1,"bitDepth":24})");

    // Missing levels on a NoteLevel are written as null, not left out, so each element keeps all
    // three keys.
    EXPECT_EQ(to_compact_json(std::vector<NoteLevel>{{"n-1", std::nullopt, std::nullopt}, {"n-2", -12.5, -3.0}}),
              R"([{"noteId":"n-1","rmsDbfs":null,"peakDbfs":null},{"noteId":"n-2","rmsDbfs":-12.5,"peakDbfs":-3.0}])");
    EXPECT_EQ(to_compact_json(std::vector<NoteTiming>{}), "[]");
    EXPECT_EQ(to_compact_json(std::optional<PitchAnalysis>()), "null");
    EXPECT_EQ(to_compact_json(ExportResult{"/tmp/a.wav", "render-2"}), R"({"outputPath":"/tmp/a.wav","renderId":"render-2"})");
}

// Unlike the settings' per-note lists, a HarmonyRequest tree keeps its defaulted fields: empty
// lists, false and a null key. Sorting reaches into the nested settings object as well.
TEST(JsonWrite, HarmonyRequestTreeKeepsDefaultsAndSortsKeys) {
    HarmonyRequest request;
    request.analysis_id = "analysis-3";
    request.settings = plain_settings();
    request.steps = 2;
    const auto tree = to_json_tree(request);
    EXPECT_EQ(keys_of(tree), "analysisId,chordNotes,chords,followChords,holdNotes,key,noteSemitones,settings,steps");
    EXPECT_EQ(tree_text(tree),
              R"({"analysisId":"analysis-3","chordNotes":[],"chords":[],"followChords":false,"holdNotes":[],)"
              R"("key":null,"noteSemitones":[],"settings":{"correctionAmount":0.8,"correctionSpeedMs":80.0,)"
              R"("keyOverride":null,"noteOverrides":[],"preserveFormants":true,"preserveVibrato":true,)"
              R"("profile":"natural","quantization":null},"steps":2})");
}

TEST(JsonWrite, TreeTextOfACarriedValueSortsEveryLevel) {
    nlohmann::json ui;
    ASSERT_TRUE(parse_json_text(R"({"b":{"z":1,"a":[{"y":-0,"x":2.50}]},"B":true,"a":"\u00e9"})", ui));
    EXPECT_EQ(tree_text(ui), "{\"B\":true,\"a\":\"\u00e9\",\"b\":{\"a\":[{\"x\":2.5,\"y\":-0.0}],\"z\":1}}");
}
