// Note splits and merges against the shared case file that the page's tests read too, so both
// sides keep the same ids, tie-breaks and refusal texts.

#include "processing/analysis/note_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace varelune;
using json = nlohmann::json;
using models::PitchFrame;
using models::SungNote;
namespace note_edits = processing::analysis;
namespace analysis = processing::analysis;

// Checks the note-editing functions effective_notes, split_error and measured against a JSON case
// file that is read and parsed once from the VARELUNE_TEST_DATA directory. Small helpers turn the
// file's camelCase records into PitchFrame and SungNote values, leaving optional fields unset when
// the JSON holds null. Each test walks one named list of cases, runs the function under test, and
// compares the results field by field, putting the case name on every failure message.
json load_cases() {
    std::ifstream in(std::string(VARELUNE_TEST_DATA) + "/note_edits_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

// The static local is built on the first call only, so every test shares one parsed copy and the
// file is read at most once per run.
const json& cases() {
    static const json all = load_cases();
    return all;
}

// JSON has no literals for NaN or the infinities, so the case file spells them as strings;
// "-Infinity", for example, becomes negative infinity. Any other string falls through to
// get<double>, which throws a type error.
double number(const json& v) {
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (s == "Infinity") return std::numeric_limits<double>::infinity();
        if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    }
    return v.get<double>();
}

std::vector<PitchFrame> frames_of(const json& list) {
    std::vector<PitchFrame> frames;
    for (const json& f : list) {
        PitchFrame frame;
        frame.time_seconds = f.at("timeSeconds").get<double>();
        // A null frequencyHz leaves frequency_hz at its default instead of storing a number.
        if (!f.at("frequencyHz").is_null()) frame.frequency_hz = f.at("frequencyHz").get<double>();
        frame.confidence = f.at("confidence").get<double>();
        frames.push_back(frame);
    }
    return frames;
}

SungNote note_of(const json& n) {
    SungNote note;
    note.id = n.at("id").get<std::string>();
    note.start_seconds = n.at("startSeconds").get<double>();
    note.end_seconds = n.at("endSeconds").get<double>();
    note.measured_midi = n.at("measuredMidi").get<double>();
    if (!n.at("suggestedMidi").is_null()) note.suggested_midi = n.at("suggestedMidi").get<std::uint8_t>();
    note.confidence = n.at("confidence").get<double>();
    return note;
}

std::vector<SungNote> notes_of(const json& list) {
    std::vector<SungNote> notes;
    for (const json& n : list) notes.push_back(note_of(n));
    return notes;
}

void expect_note(const SungNote& actual, const SungNote& expected, const std::string& where) {
    EXPECT_EQ(actual.id, expected.id) << where;
    // Times are compared exactly because they must match to the bit, while measured_midi and
    // confidence are computed values, so they are allowed a 1e-9 tolerance.
    EXPECT_EQ(actual.start_seconds, expected.start_seconds) << where;
    EXPECT_EQ(actual.end_seconds, expected.end_seconds) << where;
    EXPECT_NEAR(actual.measured_midi, expected.measured_midi, 1e-9) << where;
    EXPECT_EQ(actual.suggested_midi, expected.suggested_midi) << where;
    EXPECT_NEAR(actual.confidence, expected.confidence, 1e-9) << where;
}

TEST(NoteEdits, EffectiveNotesFollowTheSharedCases) {
    const json& all = cases();
    const std::vector<PitchFrame> frames = frames_of(all.at("analysis").at("frames"));
    const std::vector<SungNote> notes = notes_of(all.at("analysis").at("notes"));
    ASSERT_FALSE(all.at("effectiveNotes").empty());
    for (const json& c : all.at("effectiveNotes")) {
        const std::string name = c.at("name").get<std::string>();
        std::vector<models::NoteSplit> splits;
        for (const json& s : c.at("noteSplits")) {
            // atSeconds goes through number(), so cases can ask for splits at NaN or infinite
            // times.
            splits.push_back({s.at("noteId").get<std::string>(), number(s.at("atSeconds"))});
        }
        std::vector<models::NoteMerge> merges;
        for (const json& m : c.at("noteMerges")) {
            // Only the first two entries of noteIds are read; at() throws if either is missing.
            merges.push_back({{m.at("noteIds").at(0).get<std::string>(), m.at("noteIds").at(1).get<std::string>()}});
        }
        const auto result = analysis::effective_notes(notes, frames, splits, merges);
        // A case carrying an "error" key expects a refusal that equals invalid_input for
        // "tune_audio" with exactly that text; continue skips the note comparison.
        if (c.contains("error")) {
            ASSERT_FALSE(result.ok()) << name;
            EXPECT_EQ(result.error(), AppError::invalid_input("tune_audio", c.at("error").get<std::string>())) << name;
            continue;
        }
        ASSERT_TRUE(result.ok()) << name << ": " << result.error().message;
        const std::vector<SungNote> expected = notes_of(c.at("notes"));
        // The sizes are asserted first so the loop below never indexes past the end of the result.
        ASSERT_EQ(result->size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i) expect_note((*result)[i], expected[i], name);
    }
}

TEST(NoteEdits, SplitPositionsFollowTheSharedCases) {
    for (const json& c : cases().at("splitError")) {
        const std::string name = c.at("name").get<std::string>();
        const auto error = analysis::split_error(note_of(c.at("note")), number(c.at("atSeconds")));
        // A null error means the position must be accepted, so split_error returns nothing;
        // otherwise its message must match the case text exactly.
        if (c.at("error").is_null()) {
            EXPECT_FALSE(error) << name;
        } else {
            ASSERT_TRUE(error) << name;
            EXPECT_EQ(std::string(*error), c.at("error").get<std::string>()) << name;
        }
    }
}

TEST(NoteEdits, MeasuringASpanFollowsTheSharedCases) {
    for (const json& c : cases().at("measured")) {
        const std::string name = c.at("name").get<std::string>();
        // Each case supplies its own frames, the new id, the span and a parent note, and the whole
        // resulting note is compared with the expected one.
        const SungNote actual =
            analysis::measured(frames_of(c.at("frames")), c.at("id").get<std::string>(),
                                 c.at("startSeconds").get<double>(), c.at("endSeconds").get<double>(), note_of(c.at("parent")));
        expect_note(actual, note_of(c.at("note")), name);
    }
}

}  // namespace
