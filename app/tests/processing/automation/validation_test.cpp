// Validation of the correction settings: the note gain edits, checked by both the correction and
// the note gain pass. The other refusals are tabled with the correction (correction_test.cpp).
#include "processing/automation/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace varelune;
using namespace varelune::processing;
using automation::clock;
using automation::note_name;
using models::NoteGain;
using models::SungNote;

namespace {

// One refusal covers every kind of bad edit, so the cases compare the exact operation and message
// instead of a reason.
const AppError kRefused = AppError::invalid_input("tune_audio", "Invalid, duplicate or stale note volume edit.");

SungNote note(std::string id, double start, double end) { return SungNote{std::move(id), start, end, 60.0, 60, 1.0}; }

}  // namespace

TEST(NoteGainValidation, RefusesBadEdits) {
    const std::vector<SungNote> notes = {note("a", 1.0, 2.0), note("b", 2.0, 3.0)};
    struct Case { const char* name; std::vector<NoteGain> gains; bool ok; };
    // Gains of exactly -12 and 12 pass. Anything past 12 or not finite is refused, as are two
    // edits of one note and an id that no current note has.
    const std::vector<Case> cases = {
        {"limits", {{"a", -12.0}, {"b", 12.0}}, true},
        {"above 12", {{"a", 12.0001}}, false},
        {"not a number", {{"a", NAN}}, false},
        {"infinite", {{"a", INFINITY}}, false},
        {"same note twice", {{"a", 3.0}, {"a", 3.0}}, false},
        {"stale note", {{"a:a", 3.0}}, false},
    };
    for (const auto& c : cases) {
        const auto result = automation::validate_note_gains(notes, c.gains);
        EXPECT_EQ(result.ok(), c.ok) << c.name;
        if (!result.ok()) {
            EXPECT_EQ(result.error(), kRefused) << c.name;
        }
    }
}

TEST(TuningFormat, NoteNamesAndClocks) {
    // Notes round to the nearest semitone, so 59.5 becomes C4. Octaves count from C-1 at 0, and -1
    // falls to B-2.
    EXPECT_EQ(note_name(60), "C4");
    EXPECT_EQ(note_name(64), "E4");
    EXPECT_EQ(note_name(59.5), "C4");
    EXPECT_EQ(note_name(62), "D4");
    EXPECT_EQ(note_name(0), "C-1");
    EXPECT_EQ(note_name(-1), "B-2");
    // Clocks show minutes without wrapping into hours, so 3725.04 is 62:05.0. Negative times clamp
    // to zero, and rounding carries over, turning 59.96 into 01:00.0.
    EXPECT_EQ(clock(76.8), "01:16.8");
    EXPECT_EQ(clock(3725.04), "62:05.0");
    EXPECT_EQ(clock(-3), "00:00.0");
    EXPECT_EQ(clock(59.96), "01:00.0");
}
