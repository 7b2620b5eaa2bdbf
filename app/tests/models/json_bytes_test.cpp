/*
 * Exercises read_json_bytes, the reader that parses raw text straight into records. The tests
 * cover its text grammar, number syntax and integer ranges, string escapes and UTF-8, record
 * shapes (objects or positional arrays), tagged note overrides, and the nesting budget. They also
 * cover round trips through the compact and tree writers, and the JsonByteReader being driven step
 * by step by an outer record. Helpers splice fixed JSON fragments, and check compares each case's
 * actual success against the expected one, reporting failures by case name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "models/json.h"

using namespace varelune::models;

namespace {

// Only success is reported; the value and the error are thrown away.
template <typename T>
bool reads(const std::string& text) {
    return read_json_bytes<T>(text).ok();
}

// `ok` is computed when the case is built, `expected` is the outcome wanted.
struct Case {
    const char* name;
    bool ok;
    bool expected;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.ok, c.expected) << c.name;
}

// A minimal valid TuningSettings object. Cases add members by cutting off the final '}' with
// substr(0, size() - 1) and appending.
const std::string kSettings =
    R"({"profile":"natural","preserveFormants":true,"preserveVibrato":false,"correctionAmount":1,)"
    R"("correctionSpeedMs":80,"noteOverrides":[]})";

// `field_override` goes right before the closing brace, so it must start with a comma. Passing
// just "," leaves a trailing comma, and passing a key already present repeats that key.
std::string metadata(const std::string& field_override = "") {
    return R"({"assetId":"asset-1","fileName":"a.wav","format":"wav","durationSeconds":3,"sampleRateHz":44100,)"
           R"("channels":1,"bitDepth":24)" +
           field_override + "}";
}

// `suggested` is spliced in unquoted as the raw value text.
std::string note(const std::string& suggested) {
    return R"({"id":"a-note-0","startSeconds":0,"endSeconds":1,"measuredMidi":60.2,"suggestedMidi":)" + suggested +
           R"(,"confidence":0.9})";
}

std::string imported(const std::string& settings) {
    return R"({"analysisId":"analysis-3","settings":)" + settings +
           R"(,"voiceKey":"v","chords":[],"chordNotes":[]})";
}

// `element` is the text inside the noteOverrides list, so several comma-separated overrides can be
// passed at once.
std::string with_override(const std::string& element) {
    return imported(R"({"profile":"natural","preserveFormants":true,"preserveVibrato":false,"correctionAmount":1,)"
                    R"("correctionSpeedMs":80,"noteOverrides":[)" +
                    element + "]}");
}

// Builds `depth` open brackets followed by `depth` closing ones; depth 3 gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

}  // namespace

// Only space, tab, CR and LF count as whitespace around the single value. Anything else after it
// fails, including a NUL byte or a second value, and a leading byte-order mark, comment or form
// feed fails too.
TEST(ReadBytes, TextRules) {
    check({
        {"plain", reads<AudioMetadata>(metadata()), true},
        {"trailing whitespace", reads<AudioMetadata>(metadata() + " \t\r\n"), true},
        {"leading whitespace", reads<AudioMetadata>("\n " + metadata()), true},
        {"second value", reads<AudioMetadata>(metadata() + metadata()), false},
        {"trailing NUL", reads<AudioMetadata>(metadata() + std::string(1, '\0')), false},
        {"trailing other byte", reads<AudioMetadata>(metadata() + " x"), false},
        {"empty", reads<AudioMetadata>(""), false},
        {"all whitespace", reads<AudioMetadata>("  \n"), false},
        {"byte-order mark", reads<AudioMetadata>("\xef\xbb\xbf" + metadata()), false},
        {"form feed is no whitespace", reads<AudioMetadata>("\f" + metadata()), false},
        {"comment", reads<AudioMetadata>("/*c*/" + metadata()), false},
        {"trailing comma in object", reads<AudioMetadata>(metadata(",")), false},
        {"double comma", reads<AudioMetadata>(metadata(R"(,,"x":1)")), false},
        {"missing colon", reads<AudioMetadata>(metadata(R"(,"x" 1)")), false},
        {"non-string key", reads<AudioMetadata>(metadata(",1:1")), false},
        {"trailing comma in list", reads<std::vector<double>>("[1,2,]"), false},
        {"missing comma in list", reads<std::vector<double>>("[1 2]"), false},
        {"leading comma in list", reads<std::vector<double>>("[,1]"), false},
        {"empty list", reads<std::vector<double>>("[ ]"), true},
        {"literal case", reads<bool>("True"), false},
        {"literal cut", reads<bool>("tru"), false},
        {"unterminated", reads<std::vector<double>>("[1"), false},
    });
}

// Underflow reads as zero with its sign kept, while overflow to infinity is rejected.
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one, 2^53.
TEST(ReadBytes, NumberGrammarAndRanges) {
    struct NumberCase { const char* text; bool ok; double value; };
    const NumberCase floats[] = {
        {"3", true, 3.0},         {"-0", true, -0.0},        {"0.5", true, 0.5},     {"1E2", true, 100.0},
        {"1e+2", true, 100.0},    {"1e-400", true, 0.0},     {"-1e-400", true, -0.0}, {"0.1e-999999999999", true, 0.0},
        {"1e400", false, 0},      {"-1e400", false, 0},      {"123456789e301", false, 0}, {"01", false, 0},
        {"+1", false, 0},         {".5", false, 0},          {"1.", false, 0},       {"1e", false, 0},
        {"NaN", false, 0},        {"Infinity", false, 0},    {"-", false, 0},        {"0x10", false, 0},
        {"9007199254740993", true, 9007199254740992.0},
    };
    for (const auto& c : floats) {
        auto result = read_json_bytes<double>(c.text);
        ASSERT_EQ(result.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*result, c.value) << c.text;
            // -0.0 compares equal to 0.0, so only signbit can tell that "-0" and "-1e-400" keep
            // their sign.
            EXPECT_EQ(std::signbit(*result), std::signbit(c.value)) << c.text;
        }
    }
    // The MIDI field takes only plain integer text: "60.0" and "6e1" fail although they equal 60,
    // as do "-0", -1 and 256, while null is allowed. "repeated channels" fails because metadata()
    // already holds channels, not because of the value, as the read below shows.
    check({
        {"midi 60", reads<SungNote>(note("60")), true},
        {"midi null", reads<SungNote>(note("null")), true},
        {"midi 256", reads<SungNote>(note("256")), false},
        {"midi 60.0", reads<SungNote>(note("60.0")), false},
        {"midi 6e1", reads<SungNote>(note("6e1")), false},
        {"midi -1", reads<SungNote>(note("-1")), false},
        {"midi -0", reads<SungNote>(note("-0")), false},
        {"midi string", reads<SungNote>(note("\"60\"")), false},
        {"rate with fraction", reads<AudioMetadata>(metadata(R"(,"sampleRateHz":44100.5)")), false},
        {"repeated channels", reads<AudioMetadata>(metadata(R"(,"channels":65535)")), false},
        {"u64 largest", reads<std::uint64_t>("18446744073709551615"), true},
        {"u64 beyond", reads<std::uint64_t>("18446744073709551616"), false},
        {"u32 beyond", reads<std::uint32_t>("4294967296"), false},
        {"u16 beyond", reads<std::uint16_t>("65536"), false},
    });
    // The largest channel count reads; the range check of 1 or 2 belongs to intake.
    auto meta = read_json_bytes<AudioMetadata>(
        R"({"channels":65535,"assetId":"a","fileName":"f","format":"wav","durationSeconds":3,"sampleRateHz":96000,"bitDepth":16})");
    // Members arrive in a different order here, and the integer text 3 reads into the double
    // duration as 3.0.
    ASSERT_TRUE(meta.ok()) << meta.error();
    EXPECT_EQ(meta->channels, 65535);
    EXPECT_EQ(meta->duration_seconds, 3.0);
}

// Escapes decode to UTF-8 and a surrogate pair becomes one four-byte sequence. Unpaired
// surrogates, raw control bytes, invalid or overlong UTF-8 and UTF-8-encoded surrogates all fail.
TEST(ReadBytes, StringRules) {
    struct StringCase { const char* name; std::string text; bool ok; std::string value; };
    const StringCase cases[] = {
        {"escapes", R"("\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t"},
        {"unicode escape either case", R"("\u00e9\u00E9")", true, "\u00e9\u00e9"},
        {"surrogate pair", R"("\ud83c\udfb5")", true, "\xf0\x9f\x8e\xb5"},
        {"raw UTF-8", "\"\xf0\x9f\x8e\xb5\"", true, "\xf0\x9f\x8e\xb5"},
        {"lone low surrogate", R"("\udfb5")", false, ""},
        {"high surrogate alone", R"("\ud83c")", false, ""},
        {"high surrogate then text", R"("\ud83cx")", false, ""},
        {"high surrogate then high", R"("\ud83c\ud83c")", false, ""},
        {"short unicode escape", R"("\u12")", false, ""},
        {"unknown escape", R"("\x41")", false, ""},
        {"raw tab", "\"a\tb\"", false, ""},
        {"raw NUL", std::string("\"a\0b\"", 5), false, ""},
        {"invalid UTF-8", "\"\xff\"", false, ""},
        {"overlong UTF-8", "\"\xc0\xaf\"", false, ""},
        {"encoded surrogate", "\"\xed\xa0\x80\"", false, ""},
        {"unterminated", "\"abc", false, ""},
    };
    // The decoded value is compared only for cases that must succeed.
    for (const auto& c : cases) {
        auto result = read_json_bytes<std::string>(c.text);
        ASSERT_EQ(result.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(*result, c.value) << c.name;
        }
    }
}

// Records read from an object with members in any order, or from an array of exactly their member
// count. Keys match case-sensitively after escape decoding. A known field repeated with the same
// value still fails, while repeated unknown keys pass.
TEST(ReadBytes, RecordShapes) {
    const std::string frame_ok = R"([0.02,null,0.0])";
    check({
        {"members in any order",
         reads<AudioMetadata>(R"({"bitDepth":24,"channels":1,"sampleRateHz":44100,"durationSeconds":3,"format":"wav","fileName":"a","assetId":"x"})"),
         true},
        {"escaped key", reads<MusicalKey>(R"({"t\u006fnic":"A","scale":"minor"})"), true},
        {"key of another case", reads<MusicalKey>(R"({"Tonic":"A","tonic":"A","scale":"minor"})"), true},
        {"only a key of another case", reads<MusicalKey>(R"({"Tonic":"A","scale":"minor"})"), false},
        {"repeated field, equal values", reads<NoteGain>(R"({"noteId":"n","gainDb":1,"gainDb":1})"), false},
        {"repeated unknown key", reads<NoteGain>(R"({"noteId":"n","x":1,"x":[2],"gainDb":1})"), true},
        {"positional frame", reads<PitchFrame>(frame_ok), true},
        {"positional frame of two", reads<PitchFrame>("[0.02,null]"), false},
        {"positional frame of four", reads<PitchFrame>("[0.02,null,0.0,1]"), false},
        {"record as string", reads<PitchFrame>(R"("0.02")"), false},
        {"positional render request", reads<RenderRequest>(R"(["render-id"])"), true},
        {"positional render request of two", reads<RenderRequest>(R"(["a","b"])"), false},
        {"flat tonic", reads<MusicalKey>(R"({"tonic":"Db","scale":"major"})"), false},
        {"format as map", reads<AudioMetadata>(metadata(R"(,"format":{"wav":null})").replace(metadata().find(R"("format":"wav",)"), 15, "")), true},
        {"format map value 0", reads<ExportRequest>(R"(["r","/a",{"wav":0}])"), false},
        {"format map two members", reads<ExportRequest>(R"(["r","/a",{"wav":null,"x":null}])"), false},
        {"format empty map", reads<ExportRequest>(R"(["r","/a",{}])"), false},
        {"format capitals", reads<ExportRequest>(R"(["r","/a","WAV"])"), false},
        {"format map capitals", reads<ExportRequest>(R"(["r","/a",{"WAV":null}])"), false},
        {"format number", reads<ExportRequest>(R"(["r","/a",0])"), false},
        {"merge object", reads<NoteMerge>(R"({"noteIds":["a","b"]})"), true},
        {"merge positional", reads<NoteMerge>(R"([["a","b"]])"), true},
        {"merge of one", reads<NoteMerge>(R"({"noteIds":["a"]})"), false},
        {"merge of three", reads<NoteMerge>(R"({"noteIds":["a","b","c"]})"), false},
        {"settings base", reads<TuningSettings>(kSettings), true},
        {"key override null", reads<TuningSettings>(kSettings.substr(0, kSettings.size() - 1) + R"(,"keyOverride":null})"), true},
        {"gain list null", reads<TuningSettings>(kSettings.substr(0, kSettings.size() - 1) + R"(,"noteGain":null})"), false},
        {"quantization null", reads<TuningSettings>(kSettings.substr(0, kSettings.size() - 1) + R"(,"quantization":null})"), true},
        {"settings positional 18",
         reads<TuningSettings>(R"([[],[],[],[],null,[],[],[],[],null,"natural",true,true,null,null,0.8,80,[]])"), true},
        {"settings positional 17",
         reads<TuningSettings>(R"([[],[],[],[],null,[],[],[],[],null,"natural",true,true,null,null,0.8,80])"), false},
        {"settings positional 19",
         reads<TuningSettings>(R"([[],[],[],[],null,[],[],[],[],null,"natural",true,true,null,null,0.8,80,[],1])"), false},
        {"imported without chordNotes",
         reads<ImportedHarmonyRequest>(R"({"analysisId":"a","settings":)" + kSettings + R"(,"voiceKey":"v","chords":[]})"), false},
        {"imported", reads<ImportedHarmonyRequest>(imported(kSettings)), true},
        {"analysis without notes key", reads<PitchAnalysis>(R"({"analysisId":"a","assetId":"b","frames":[],"keyCandidates":[],"warnings":[]})"), false},
        {"old render without processing",
         reads<CorrectedAudio>(R"({"pitchFrames":[],"timingMoves":[],"correctedNotes":0,"peakGainDb":0,"warnings":[],"renderId":"r","assetId":"a","durationSeconds":1})"), true},
    });
}

// The "mode" tag may appear anywhere in the object, but exactly once and as the lowercase string.
// The positional form is the tag followed by a fixed-length body, so a fourth element after
// target's three fails. "unchanged" still reads when it carries an extra midi member.
TEST(ReadBytes, NoteOverridesFromBytes) {
    check({
        {"tag first", reads<ImportedHarmonyRequest>(with_override(R"({"mode":"target","noteId":"n","midi":62})")), true},
        {"tag last", reads<ImportedHarmonyRequest>(with_override(R"({"noteId":"n","midi":62,"mode":"target"})")), true},
        {"positional", reads<ImportedHarmonyRequest>(with_override(R"(["target","n",62])")), true},
        {"unchanged with midi", reads<ImportedHarmonyRequest>(with_override(R"({"mode":"unchanged","noteId":"n","midi":1})")), true},
        {"tag twice", reads<ImportedHarmonyRequest>(with_override(R"({"mode":"target","noteId":"n","midi":62,"mode":"target"})")), false},
        {"no tag", reads<ImportedHarmonyRequest>(with_override(R"({"noteId":"n","midi":62})")), false},
        {"empty positional", reads<ImportedHarmonyRequest>(with_override("[]")), false},
        {"tag case", reads<ImportedHarmonyRequest>(with_override(R"({"mode":"Target","noteId":"n","midi":62})")), false},
        {"tag number", reads<ImportedHarmonyRequest>(with_override(R"({"mode":0,"noteId":"n","midi":62})")), false},
        {"body field twice", reads<ImportedHarmonyRequest>(with_override(R"({"mode":"target","noteId":"n","noteId":"m","midi":62})")), false},
        {"midi fraction", reads<ImportedHarmonyRequest>(with_override(R"({"mode":"target","noteId":"n","midi":62.5})")), false},
        {"long body", reads<ImportedHarmonyRequest>(with_override(R"(["target","n",62,1])")), false},
    });
    // Object and positional overrides can be mixed in one list, and they are read in list order.
    auto read = read_json_bytes<ImportedHarmonyRequest>(with_override(R"({"midi":62,"noteId":"n","mode":"target"},["unchanged","m"])"));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->settings.note_overrides,
              (std::vector<NoteOverride>{NoteOverride::target("n", 62), NoteOverride::unchanged("m")}));
}

// 127 open levels read and 128 fail. A skipped unknown value is not limited by the budget (a
// million levels pass) but must still be well formed. The override object is the fourth open level
// (request, settings, noteOverrides, override), so 123 inner arrays make 127 levels and 124 make
// 128.
TEST(ReadBytes, NestingBudget) {
    check({
        {"127 open", reads<nlohmann::json>(nested_arrays(127)), true},
        {"128 open", reads<nlohmann::json>(nested_arrays(128)), false},
        {"unknown key nests 1000", reads<MusicalKey>(R"({"x":)" + nested_arrays(1000) + R"(,"tonic":"A","scale":"minor"})"), true},
        {"unknown key nests a million", reads<MusicalKey>(R"({"x":)" + nested_arrays(1'000'000) + R"(,"tonic":"A","scale":"minor"})"), true},
        {"unknown key badly formed", reads<MusicalKey>(R"({"x":[[1,]],"tonic":"A","scale":"minor"})"), false},
        {"unknown key unterminated", reads<MusicalKey>(R"({"x":[[[)"), false},
        {"override member nests 123", reads<ImportedHarmonyRequest>(with_override(R"({"mode":"unchanged","noteId":"n","x":)" + nested_arrays(123) + "}")), true},
        {"override member nests 124", reads<ImportedHarmonyRequest>(with_override(R"({"mode":"unchanged","noteId":"n","x":)" + nested_arrays(124) + "}")), false},
        {"a million open", reads<nlohmann::json>(std::string(1'000'000, '[')), false},
    });
}

namespace {

// Builds 40 frames 0.02 s apart. Every fifth frame has no pitch and zero confidence; the others
// rise by 2^(1/120) per frame and shift confidence by 1e-9, so the round trip needs every digit.
// The warnings carry a non-ASCII dash, a tab and quotes.
PitchAnalysis sample_analysis() {
    PitchAnalysis a;
    a.analysis_id = "analysis-2";
    a.asset_id = "asset-1";
    for (int i = 0; i < 40; ++i) {
        const double t = i * 0.02;
        a.frames.push_back({t, i % 5 ? std::optional(220.0 * std::pow(2.0, i / 120.0)) : std::nullopt, i % 5 ? 0.87654321 + i * 1e-9 : 0.0});
    }
    a.notes = {{"analysis-2-note-0", 0.1, 0.5, 57.03, 57, 0.9}, {"analysis-2-note-1", 0.5, 0.78, 58.9, std::nullopt, 0.4}};
    a.key_candidates = {{{PitchClass::ASharp, Scale::Minor}, 0.75}, {{PitchClass::CSharp, Scale::Major}, 0.5}};
    a.warnings = {"Pitch is unclear in places \u2013 check the notes.", "Tab\there \"quoted\""};
    return a;
}

// Every list is non-empty and every optional is set, so each member is written; the note ids
// include ':' and '+'.
TuningSettings every_list_settings() {
    TuningSettings s;
    s.note_gain = {{"n-1", -3.5}, {"n:a", 12.0}};
    s.note_correction = {{"n-1", 0.5}};
    s.note_lengths = {{"n-2", 0.75}};
    s.note_timing = {{"n-2", -0.125}};
    s.vibrato = VibratoControl{0.0, std::nullopt};
    s.note_vibrato = {{"n-3", 0.5, 50.0}, {"n-4", 1.0, std::nullopt}};
    s.note_attacks = {{"n-1", 1.0, -20.0, 120.0}};
    s.note_splits = {{"n-4", 1.25}};
    s.note_merges = {{{"n-5", "n-6"}}};
    s.quantization = QuantizationSettings{true, 120.0, -0.5, 4, 0.75};
    s.profile = CorrectionProfile::Natural;
    s.preserve_formants = true;
    s.preserve_vibrato = false;
    s.vibrato_amount = 0.25;
    s.key_override = MusicalKey{PitchClass::B, Scale::Chromatic};
    s.correction_amount = 0.8;
    s.correction_speed_ms = 80.0;
    s.note_overrides = {NoteOverride::target("n-1", 62), NoteOverride::unchanged("n-2+n-3")};
    return s;
}

}  // namespace

// Each record is written with to_compact_json and must read back equal. Settings are also checked
// through tree_text, and through parse_json_text followed by the tree-based deserialize.
TEST(RoundTrip, WrittenRecordsReadBackEqual) {
    const PitchAnalysis analysis = sample_analysis();
    auto analysis_back = read_json_bytes<PitchAnalysis>(to_compact_json(analysis));
    ASSERT_TRUE(analysis_back.ok()) << analysis_back.error();
    EXPECT_EQ(*analysis_back, analysis);

    const TuningSettings settings = every_list_settings();
    auto settings_back = read_json_bytes<TuningSettings>(to_compact_json(settings));
    ASSERT_TRUE(settings_back.ok()) << settings_back.error();
    EXPECT_EQ(*settings_back, settings);
    // The tree text reads back too, and through the argument reader as well.
    auto settings_tree_back = read_json_bytes<TuningSettings>(tree_text(to_json_tree(settings)));
    ASSERT_TRUE(settings_tree_back.ok());
    EXPECT_EQ(*settings_tree_back, settings);
    nlohmann::json tree;
    ASSERT_TRUE(parse_json_text(to_compact_json(settings), tree));
    auto settings_value_back = deserialize<TuningSettings>(tree);
    ASSERT_TRUE(settings_value_back.ok()) << settings_value_back.error();
    EXPECT_EQ(*settings_value_back, settings);

    CorrectedAudio render;
    // 0.1 + 0.2 is not exactly 0.3, so the written number must keep the exact double; the largest
    // u64 and 1e-7 test range and exponent form.
    render.processing = ProcessingStats{12, 11, 0.1 + 0.2};
    render.note_gain_envelope_version = ENVELOPE_VERSION;
    render.pitch_frames = analysis.frames;
    render.timing_moves = {{1.0, 2.0, 1.0, 0.975}, {3.0, 3.5, 3.1, 3.2}};
    render.corrected_notes = 18446744073709551615ULL;
    render.peak_gain_db = 20.0 * std::log10(0.999 / 1.3);
    render.warnings = {};
    render.render_id = "render-9";
    render.asset_id = "asset-1";
    render.duration_seconds = 1e-7;
    auto render_back = read_json_bytes<CorrectedAudio>(to_compact_json(render));
    ASSERT_TRUE(render_back.ok()) << render_back.error();
    EXPECT_EQ(*render_back, render);

    // An old render without the two optional keys is written back without them.
    render.processing.reset();
    render.note_gain_envelope_version.reset();
    auto old_back = read_json_bytes<CorrectedAudio>(to_compact_json(render));
    ASSERT_TRUE(old_back.ok());
    EXPECT_EQ(to_compact_json(*old_back), to_compact_json(render));
    EXPECT_EQ(to_compact_json(*old_back).find("processing"), std::string::npos);
}

TEST(ReadBytes, ReaderDrivenByAnOuterRecord) {
    // A larger record walks its own members and hands the known ones over, sharing position
    // and budget.
    const std::string text = R"({"version":3,"audio":)" + metadata() + R"(,"analysis":null,"ui":{"b":1,"a":[true]}})";
    // The reader and the cursor carry the position and nesting budget shared by the outer loop and
    // every nested deserialize call.
    JsonByteReader reader(text);
    JsonByteReader::Cursor cursor;
    ASSERT_TRUE(reader.begin_object(cursor));
    AudioMetadata audio;
    // `analysis` starts with a value, so reading null is seen to reset it.
    std::optional<PitchAnalysis> analysis = PitchAnalysis{};
    nlohmann::json ui;
    for (;;) {
        bool more = false;
        std::string_view key;
        // next_key sets `more` to false once the object's closing brace is reached.
        ASSERT_TRUE(reader.next_key(cursor, more, key));
        if (!more) break;
        if (key == "audio") {
            ASSERT_TRUE(deserialize(reader, audio));
        } else if (key == "analysis") {
            ASSERT_TRUE(deserialize(reader, analysis));
        } else if (key == "ui") {
            ASSERT_TRUE(deserialize(reader, ui));
        } else {
            // Keys not handled here, such as "version", are skipped as whole values.
            ASSERT_TRUE(reader.skip_value());
        }
    }
    ASSERT_TRUE(reader.finish());
    EXPECT_EQ(audio.sample_rate_hz, 44100u);
    EXPECT_FALSE(analysis.has_value());
    // Keys of the captured unknown object come out sorted, so "a" is written before "b".
    EXPECT_EQ(tree_text(ui), R"({"a":[true],"b":1})");
}
