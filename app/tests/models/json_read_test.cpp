/*
 * Checks the record readers against exact expected texts, with the error message itself as the
 * expected outcome. Each case builds a JSON text, parses it with parse_json_text, and reads it
 * through deserialize or the command envelope read_argument. The helpers reduce each result to
 * "ok" or its error string, and check_reads compares the strings case by case. The cases cover
 * object versus positional (array) forms, TuningSettings field rules, the tagged NoteOverride, and
 * the HarmonyRenderRequest path, which accepts some shapes the plain settings reader refuses and
 * words its length errors differently. The last test pins the tree properties the readers depend
 * on.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/json.h"

using namespace varelune::models;

namespace {

// The settings of the examples: every required key, no per-note edits.
const std::string kSettingsBody =
    R"("profile":"natural","preserveFormants":true,"preserveVibrato":true,"keyOverride":null,)"
    R"("correctionAmount":0.8,"correctionSpeedMs":80,"noteOverrides":[])";

// Settings with `extra` members after the base ones; a repeated key takes the later value.
std::string settings(const std::string& extra = "") {
    // Extras are appended after the base members. Since the parser keeps the later value of a
    // repeated key, an extra such as profile replaces the base one.
    return "{" + kSettingsBody + (extra.empty() ? "" : "," + extra) + "}";
}

nlohmann::json parse(const std::string& text) {
    nlohmann::json tree;
    // Uses EXPECT, not ASSERT, so a text that fails to parse is reported and the test goes on with
    // whatever the tree holds.
    EXPECT_TRUE(parse_json_text(text, tree)) << text;
    return tree;
}

// "ok" or the rejection text of `command` for the argument object `args`.
template <typename T>
std::string argument_outcome(const std::string& args, const char* command) {
    auto result = read_argument<T>(parse(args), command);
    return result.ok() ? "ok" : result.error();
}

template <typename T>
std::string outcome(const std::string& request) {
    // Same as argument_outcome, but without the envelope, so error texts carry no command prefix.
    auto result = deserialize<T>(parse(request));
    return result.ok() ? "ok" : result.error();
}

std::string tune(const std::string& settings_text) {
    // The analysisId is fixed and valid, so any error comes from the settings.
    return outcome<TuneRequest>(R"({"analysisId":"analysis-3","settings":)" + settings_text + "}");
}

std::string harmony(const std::string& members) {
    // members is given without braces, so cases can prepend or append members freely.
    return outcome<HarmonyRenderRequest>("{" + members + "}");
}

std::string harmony_settings(const std::string& settings_text) {
    return harmony(R"("analysisId":"analysis-3","steps":2,"settings":)" + settings_text);
}

// got is computed when the case list is built. name only labels a mismatch.
struct ReadCase {
    const char* name;
    std::string got;
    std::string error;
};

void check_reads(const std::vector<ReadCase>& cases) {
    // Uses EXPECT so every case is reported, not only the first mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.error) << c.name;
}

}  // namespace

// Envelope errors are the inner error behind a prefix naming `request` and the command. Arguments
// that are not an object read as a missing request key, and members other than request are not
// looked at.
TEST(ReadArgument, EnvelopeTexts) {
    check_reads({
        {"other members not looked at",
         argument_outcome<TuneRequest>(R"({"request":{"analysisId":"analysis-3","settings":)" + settings() +
                                           R"(},"other":1})",
                                       "tune_audio"),
         "ok"},
        {"no request", argument_outcome<TuneRequest>("{}", "tune_audio"),
         "invalid args `request` for command `tune_audio`: command tune_audio missing required key request"},
        {"arguments not an object", argument_outcome<TuneRequest>("[1]", "tune_audio"),
         "invalid args `request` for command `tune_audio`: command tune_audio missing required key request"},
        {"null request", argument_outcome<TuneRequest>(R"({"request":null})", "tune_audio"),
         "invalid args `request` for command `tune_audio`: invalid type: null, expected struct TuneRequest"},
        {"missing field", argument_outcome<TuneRequest>(R"({"request":{}})", "tune_audio"),
         "invalid args `request` for command `tune_audio`: missing field `analysisId`"},
        {"harmony", argument_outcome<HarmonyRenderRequest>(R"({"request":[]})", "render_harmony"),
         "invalid args `request` for command `render_harmony`: invalid type: sequence, expected struct "
         "HarmonyRenderRequest"},
        {"bytes payload", bytes_payload_rejection("export_audio"),
         "invalid args `request` for command `export_audio`: command export_audio expected a value for key request "
         "but the IPC call used a bytes payload"},
    });
}

// Key matching is case-sensitive, so a differently cased key is simply ignored as unknown. A short
// array names the struct and its expected count, while a long one reads "expected fewer elements
// in array".
TEST(ReadRecords, ObjectAndPositionalForms) {
    check_reads({
        {"unknown key of another case", outcome<ImportRequest>(R"({"sourcePath":"/a.wav","SourcePath":5})"), "ok"},
        {"empty object", outcome<ImportRequest>("{}"), "missing field `sourcePath`"},
        {"empty array", outcome<ImportRequest>("[]"), "invalid length 0, expected struct ImportRequest with 1 element"},
        {"long array", outcome<ImportRequest>(R"(["/a.wav",1])"), "invalid length 2, expected fewer elements in array"},
        {"string record", outcome<AnalyseRequest>(R"("asset-1")"),
         "invalid type: string \"asset-1\", expected struct AnalyseRequest"},
        {"number as string", outcome<PitchRequest>(R"({"analysisId":5})"),
         "invalid type: integer `5`, expected a string"},
        {"positional tune request", outcome<TuneRequest>(R"(["analysis-3",)" + settings() + "]"), "ok"},
        // The render the caller holds is named in the object form only: the array is the id alone.
        {"positional render request", outcome<RenderRequest>(R"(["render-id"])"), "ok"},
        {"empty render request", outcome<RenderRequest>("[]"),
         "invalid length 0, expected struct RenderRequest with 1 element"},
        {"render request of two", outcome<RenderRequest>(R"(["a","b"])"),
         "invalid length 2, expected fewer elements in array"},
        {"short export", outcome<ExportRequest>(R"(["render-1","/a.wav"])"),
         "invalid length 2, expected struct ExportRequest with 3 elements"},
        {"format case", outcome<ExportRequest>(R"({"renderId":"r","destinationPath":"/a","format":"WAV"})"),
         "unknown variant `WAV`, expected `wav`"},
        {"first missing in declared order", outcome<QuantizationSettings>(R"({"strength":1})"),
         "missing field `enabled`"},
        {"escaped string found", outcome<NoteGain>(R"({"noteId":"n","gainDb":"a\"b\\\n"})"),
         "invalid type: string \"a\\\"b\\\\\\n\", expected f64"},
    });
}

// The id and base in the array form stay absent rather than defaulting.
TEST(ReadRecords, ARenderRequestNamesItsBaseInTheObjectFormOnly) {
    EXPECT_EQ(deserialize<RenderRequest>(parse(R"(["render-id"])")).value(),
              (RenderRequest{"render-id", std::nullopt}));
    EXPECT_EQ(deserialize<RenderRequest>(parse(R"({"renderId":"render-2","baseRenderId":"render-1"})")).value(),
              (RenderRequest{"render-2", "render-1"}));
}

TEST(ReadRecords, SettingsFieldRules) {
    // All 18 settings fields in declared order. The required ones are given and the optional ones
    // are empty or null.
    const std::string positional_18 =
        R"([[],[],[],[],null,[],[],[],[],null,"natural",true,true,null,null,0.8,80,[]])";
    // For a short positional array, the length in the message is not the element count: 3 elements
    // report 10 and 13 report 14. The expected texts pin the reader's own numbering.
    check_reads({
        {"base", tune(settings()), "ok"},
        {"no profile and no overrides",
         tune(R"({"preserveFormants":true,"preserveVibrato":true,"correctionAmount":0.8,"correctionSpeedMs":80})"),
         "missing field `profile`"},
        {"sorted members: correctionAmount before profile",
         tune(settings(R"("profile":"Natural","correctionAmount":true)")),
         "invalid type: boolean `true`, expected f64"},
        {"key override missing", tune("{" + kSettingsBody.substr(0, kSettingsBody.find(R"("keyOverride")")) +
                                      R"("correctionAmount":0.8,"correctionSpeedMs":80,"noteOverrides":[]})"),
         "ok"},
        {"null list", tune(settings(R"("noteGain":null)")), "invalid type: null, expected a sequence"},
        {"tonic flat", tune(settings(R"("keyOverride":{"tonic":"Db","scale":"major"})")),
         "unknown variant `Db`, expected one of `C`, `C#`, `D`, `D#`, `E`, `F`, `F#`, `G`, `G#`, `A`, `A#`, `B`"},
        {"scale case", tune(settings(R"("keyOverride":["C","Major"])")),
         "unknown variant `Major`, expected one of `major`, `minor`, `chromatic`"},
        {"subdivision float", tune(settings(R"("quantization":[true,120,0,4.5,1])")),
         "invalid type: floating point `4.5`, expected u8"},
        {"subdivision large", tune(settings(R"("quantization":[true,120,0,300,1])")),
         "invalid value: integer `300`, expected u8"},
        {"subdivision negative", tune(settings(R"("quantization":[true,120,0,-1,1])")),
         "invalid value: integer `-1`, expected u8"},
        {"profile as map", tune(settings(R"("profile":{"natural":null})")), "ok"},
        {"profile unit not null", tune(settings(R"("profile":{"natural":0})")),
         "invalid type: integer `0`, expected unit"},
        {"profile empty map", tune(settings(R"("profile":{})")), "invalid value: map, expected map with a single key"},
        {"profile two keys", tune(settings(R"("profile":{"natural":null,"x":null})")),
         "invalid value: map, expected map with a single key"},
        {"profile number", tune(settings(R"("profile":5)")), "invalid type: integer `5`, expected string or map"},
        {"profile unit as empty map", tune(settings(R"("profile":{"natural":{}})")),
         "invalid type: map, expected unit"},
        {"merge of one", tune(settings(R"("noteMerges":[{"noteIds":["a"]}])")),
         "invalid length 1, expected an array of length 2"},
        {"merge of three", tune(settings(R"("noteMerges":[{"noteIds":["a","b","c"]}])")),
         "invalid length 3, expected fewer elements in array"},
        {"merge positional", tune(settings(R"("noteMerges":[[["a","b"]]])")), "ok"},
        {"merge ids not a list", tune(settings(R"("noteMerges":[{"noteIds":"a"}])")),
         "invalid type: string \"a\", expected an array of length 2"},
        {"positional 18", tune(positional_18), "ok"},
        {"positional 3", tune(R"([[],[],[]])"), "invalid length 10, expected struct TuningSettings with 18 elements"},
        {"positional 13", tune(R"([[],[],[],[],null,[],[],[],[],null,"natural",true,true])"),
         "invalid length 14, expected struct TuningSettings with 18 elements"},
        {"positional 19", tune(positional_18.substr(0, positional_18.size() - 1) + ",1]"),
         "invalid length 19, expected fewer elements in array"},
        {"vibrato short", tune(settings(R"("vibrato":[0.5])")),
         "invalid length 1, expected struct VibratoControl with 2 elements"},
        {"vibrato positional", tune(settings(R"("vibrato":[0.5,null])")), "ok"},
        {"vibrato object", tune(settings(R"("vibrato":{"reduction":0.5})")), "ok"},
        {"list element positional", tune(settings(R"("noteVibrato":[["n",0.5]])")),
         "invalid length 2, expected struct NoteVibrato with 3 elements"},
    });
}

// Reading the base settings with a vibrato block checks the defaults. Absent optional blocks stay
// absent and absent lists stay empty, while the vibrato block is present even with zero reduction
// and null limit.
TEST(ReadRecords, SettingsValues) {
    auto read = deserialize<TuningSettings>(parse(settings(R"("vibrato":{"reduction":0.0,"limitCents":null})")));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->correction_speed_ms, 80.0);
    EXPECT_FALSE(read->key_override.has_value());
    EXPECT_FALSE(read->quantization.has_value());
    EXPECT_FALSE(read->vibrato_amount.has_value());
    ASSERT_TRUE(read->vibrato.has_value());
    EXPECT_EQ(*read->vibrato, (VibratoControl{0.0, std::nullopt}));
    EXPECT_TRUE(read->note_gain.empty() && read->note_merges.empty());

    // An integer and a float with the same value give the same tree and the same key text.
    auto as_float = deserialize<TuningSettings>(parse(settings(R"("correctionSpeedMs":80.0)")));
    ASSERT_TRUE(as_float.ok());
    // The writer prints correctionSpeedMs as 80.0 even when it was read from the integer 80.
    EXPECT_EQ(tree_text(to_json_tree(*read)).find("\"correctionSpeedMs\":80.0,") != std::string::npos, true);
    // Dropping vibrato leaves the two records differing only in how 80 was written, so equal texts
    // show that the integer and float forms converge.
    read->vibrato.reset();
    EXPECT_EQ(tree_text(to_json_tree(*read)), tree_text(to_json_tree(*as_float)));

    // -0 is a float and keeps its sign.
    auto negative_zero = deserialize<NoteTiming>(parse(R"({"noteId":"n","offsetSeconds":-0})"));
    ASSERT_TRUE(negative_zero.ok());
    EXPECT_TRUE(std::signbit(negative_zero->offset_seconds));
    // -0 parses as a float, so a u8 field rejects it as floating point `-0.0` rather than as a
    // value out of range.
    EXPECT_EQ(outcome<QuantizationSettings>(R"([true,120,0,-0,1])"), "invalid type: floating point `-0.0`, expected u8");
}

// The mode tag may sit anywhere in the object, or first in an array. In the array form the body
// counts exclude the tag, so ["target","note-7"] reports length 1 against 2. An unchanged override
// ignores midi in the object form but refuses a long positional body. Variant indexes are refused
// here and accepted only on the harmony path.
TEST(ReadNoteOverride, TagAnywhereAndBodyRules) {
    auto with_override = [](const std::string& element) {
        return tune(settings(R"("noteOverrides":[)" + element + "]"));
    };
    check_reads({
        {"tag first", with_override(R"({"mode":"target","noteId":"note-7","midi":62})"), "ok"},
        {"tag last", with_override(R"({"noteId":"note-7","midi":62,"mode":"target"})"), "ok"},
        {"positional", with_override(R"(["target","note-7",62])"), "ok"},
        {"no tag", with_override(R"({"noteId":"note-7","midi":62})"), "missing field `mode`"},
        {"empty array", with_override("[]"), "missing field `mode`"},
        {"tag of another case", with_override(R"({"Mode":"target","noteId":"note-7","midi":62})"),
         "missing field `mode`"},
        {"variant case", with_override(R"({"mode":"Target","noteId":"note-7","midi":62})"),
         "unknown variant `Target`, expected `target` or `unchanged`"},
        {"variant index outside a harmony request", with_override(R"({"mode":0,"noteId":"note-7","midi":62})"),
         "invalid type: integer `0`, expected variant identifier"},
        {"unchanged ignores midi", with_override(R"({"mode":"unchanged","noteId":"note-7","midi":62})"), "ok"},
        {"target without midi", with_override(R"({"mode":"target","noteId":"note-7"})"), "missing field `midi`"},
        {"target without anything", with_override(R"({"mode":"target"})"), "missing field `noteId`"},
        {"short body", with_override(R"(["target","note-7"])"),
         "invalid length 1, expected struct variant NoteOverride::Target with 2 elements"},
        {"empty unchanged body", with_override(R"(["unchanged"])"),
         "invalid length 0, expected struct variant NoteOverride::Unchanged with 1 element"},
        {"long target body", with_override(R"(["target","note-7",62,1])"),
         "invalid length 3, expected 2 elements in sequence"},
        {"long unchanged body", with_override(R"(["unchanged","note-7",62])"),
         "invalid length 2, expected 1 element in sequence"},
        {"midi large", with_override(R"({"mode":"target","noteId":"n","midi":300})"),
         "invalid value: integer `300`, expected u8"},
        {"midi fraction", with_override(R"({"mode":"target","noteId":"n","midi":62.5})"),
         "invalid type: floating point `62.5`, expected u8"},
        {"not an override", with_override("5"), "invalid type: integer `5`, expected internally tagged enum NoteOverride"},
        {"tag of another kind", with_override(R"({"mode":null,"noteId":"n"})"),
         "invalid type: null, expected variant identifier"},
        {"overrides null", tune(settings(R"("noteOverrides":null)")), "invalid type: null, expected a sequence"},
    });

    // Mixed forms and tag positions in one list are read in order into equal NoteOverride values.
    auto read = deserialize<TuningSettings>(parse(settings(
        R"("noteOverrides":[{"noteId":"a","mode":"unchanged"},["target","b",61],{"midi":60,"mode":"target","noteId":"c"}])")));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->note_overrides,
              (std::vector<NoteOverride>{NoteOverride::unchanged("a"), NoteOverride::target("b", 61),
                                         NoteOverride::target("c", 60)}));
}

// The harmony path ignores unknown members at any depth. It accepts a unit written as an empty map
// and a variant given by index 0 or 1, and words length errors as "expected N elements in
// sequence" instead of naming the struct. steps must fit in i32, so 3000000000 and -3000000000 are
// both out of range.
TEST(ReadHarmonyRequest, FlattenedAndBuffered) {
    const std::string base = R"("analysisId":"analysis-3","steps":2,"settings":)" + settings();
    check_reads({
        {"minimal", harmony(base), "ok"},
        {"extra member ignored", harmony(base + R"(,"extra":[1,{"deep":[]}])"), "ok"},
        {"rvcInput not a boolean", harmony(base + R"(,"rvcInput":1)"), "invalid type: integer `1`, expected a boolean"},
        {"as array", outcome<HarmonyRenderRequest>("[]"), "invalid type: sequence, expected struct HarmonyRenderRequest"},
        {"lacking analysisId and steps", harmony(R"("settings":)" + settings()), "missing field `analysisId`"},
        {"steps too large", harmony(R"("analysisId":"a","settings":)" + settings() + R"(,"steps":3000000000)"),
         "invalid value: integer `3000000000`, expected i32"},
        {"steps too small", harmony(R"("analysisId":"a","settings":)" + settings() + R"(,"steps":-3000000000)"),
         "invalid value: integer `-3000000000`, expected i32"},
        {"steps fraction", harmony(R"("analysisId":"a","settings":)" + settings() + R"(,"steps":2.5)"),
         "invalid type: floating point `2.5`, expected i32"},
        {"settings of 19", harmony_settings(R"([[],[],[],[],null,[],[],[],[],null,"natural",true,true,null,null,0.8,80,[],1])"),
         "invalid length 19, expected 18 elements in sequence"},
        {"unit as empty map", harmony_settings(settings(R"("profile":{"natural":{}})")), "ok"},
        {"unit as non-empty map", harmony_settings(settings(R"("profile":{"natural":{"a":1}})")),
         "invalid type: map, expected unit"},
        {"variant by index", harmony_settings(settings(R"("noteOverrides":[{"mode":0,"noteId":"n","midi":62}])")), "ok"},
        {"variant index out of range", harmony_settings(settings(R"("noteOverrides":[{"mode":2,"noteId":"n"}])")),
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"variant by negative index", harmony_settings(settings(R"("noteOverrides":[{"mode":-1,"noteId":"n"}])")),
         "invalid type: integer `-1`, expected variant identifier"},
        {"merge of three", harmony_settings(settings(R"("noteMerges":[{"noteIds":["a","b","c"]}])")),
         "invalid length 3, expected 2 elements in sequence"},
        {"long single-field record", harmony_settings(settings(R"("noteMerges":[[["a","b"],1]])")),
         "invalid length 2, expected 1 element in sequence"},
        {"chord short", harmony(base + R"(,"chords":[[0,1,0]])"),
         "invalid length 3, expected struct ChordSpan with 4 elements"},
        {"chord tone", harmony(base + R"(,"chords":[{"start":0,"end":1,"root":0,"tones":[0,4,700]}])"),
         "invalid value: integer `700`, expected u8"},
        {"interval", harmony(base + R"(,"noteSemitones":[{"noteId":"n"}])"), "missing field `semitones`"},
        {"hold notes null", harmony(base + R"(,"holdNotes":null)"), "invalid type: null, expected a sequence"},
        {"key", harmony(base + R"(,"key":"C")"), "invalid type: string \"C\", expected struct MusicalKey"},
    });

    // The chord is given positionally as start, end, root and tones, next to object members that
    // set both flags.
    auto read = deserialize<HarmonyRenderRequest>(parse("{" + base + R"(,"rvcInput":true,"followChords":true,)"
                                                        R"("chords":[[0.5,1.5,7,[7,11,2]]],"chordNotes":["x"]})"));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read->rvc_input);
    EXPECT_EQ(read->request.analysis_id, "analysis-3");
    EXPECT_EQ(read->request.steps, 2);
    EXPECT_TRUE(read->request.follow_chords);
    EXPECT_EQ(read->request.chords, (std::vector<ChordSpan>{{0.5, 1.5, 7, {7, 11, 2}}}));
    EXPECT_EQ(read->request.chord_notes, std::vector<std::string>{"x"});
    EXPECT_FALSE(read->request.key.has_value());

    // rvcInput, followChords and the note lists all default to false or empty when absent.
    auto minimal = deserialize<HarmonyRenderRequest>(parse("{" + base + "}"));
    ASSERT_TRUE(minimal.ok());
    EXPECT_FALSE(minimal->rvc_input);
    EXPECT_FALSE(minimal->request.follow_chords);
    EXPECT_TRUE(minimal->request.note_semitones.empty() && minimal->request.hold_notes.empty());
}

TEST(ParseJsonText, TreeAsTheReadersExpectIt) {
    nlohmann::json tree;
    // Duplicate keys, negative zero, an integer past 64 bits and a plain negative together pin the
    // number and key handling. The big integer becomes a float, and a negative is held as a
    // signed, not unsigned, integer.
    ASSERT_TRUE(parse_json_text(R"({"a":1,"a":2,"n":-0,"big":18446744073709551616,"neg":-5})", tree));
    EXPECT_EQ(tree["a"], 2) << "the last repeated key wins";
    EXPECT_TRUE(tree["n"].is_number_float());
    EXPECT_TRUE(std::signbit(tree["n"].get<double>()));
    EXPECT_TRUE(tree["big"].is_number_float());
    EXPECT_TRUE(tree["neg"].is_number_integer() && !tree["neg"].is_number_unsigned());

    // 127 nested arrays parse and 129 do not, so the nesting limit lies at 127 or 128. A million
    // brackets must be refused without exhausting the stack.
    const std::string deep_127 = std::string(127, '[') + std::string(127, ']');
    const std::string deep_129 = std::string(129, '[') + std::string(129, ']');
    EXPECT_TRUE(parse_json_text(deep_127, tree));
    EXPECT_FALSE(parse_json_text(deep_129, tree));
    EXPECT_FALSE(parse_json_text(std::string(1'000'000, '['), tree));
    // A number overflowing double, a raw byte that is not valid UTF-8, and a trailing comma are
    // each refused by the parser, before any reader sees them.
    EXPECT_FALSE(parse_json_text("1e400", tree));
    EXPECT_FALSE(parse_json_text("{\"a\":\"\xff\"}", tree));
    EXPECT_FALSE(parse_json_text("[1,]", tree));
}
