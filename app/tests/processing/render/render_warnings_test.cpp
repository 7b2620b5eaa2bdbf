// The warnings of a finished correction render, in their fixed order.
#include "processing/render/render_warnings.h"

#include <gtest/gtest.h>

#include "render_fixtures.h"

namespace {

using namespace varelune;

// The fifth argument is a count (3, 0 or 2 below); at 0 the idle settings get the no-change
// sentence. The last argument is a gain factor, and 0.9 adds the turned-down sentence.
TEST(RenderWarnings, SentencesInTheirOrder) {
    models::PitchAnalysis analysis;
    const processing::automation::PreparedAnalysis prepared;
    const processing::render::TimingAndGain none;
    using processing::render::render_warnings;

    // A correction amount of 0.75 still gets the gentle sentence, while 0.751 gets the strong one.
    auto gentle = test::c_major(0.75);
    auto w = render_warnings(analysis, gentle, {}, prepared, 3, none, 1.0f);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].rfind("Gentle correction targets sustained note bodies and protects rises and falls. Manual note", 0), 0u);
    // Checks the sentence's last 40 characters.
    EXPECT_EQ(w[0].substr(w[0].size() - 40), "Duration and channel count are retained.");

    // Every kind of edit at once, giving one sentence each in the order checked below.
    auto busy = test::c_major(0.751);
    busy.quantization = models::QuantizationSettings{true, 120.0, 0.0, 1, 1.0};
    busy.note_splits = {{"n-1", 1.0}};
    busy.note_lengths = {{"n-2", 0.5}, {"n-3", 0.6}};
    busy.note_timing = {{"n-2", 0.1}};
    busy.note_gain = {{"n-4", 0.0}};
    processing::render::TimingAndGain moved;
    moved.moves.resize(3);
    // Two of the three moves count as automatic, so the sentence reports 2.
    moved.automatic = 2;
    w = render_warnings(analysis, busy, {}, prepared, 0, moved, 0.9f);
    ASSERT_EQ(w.size(), 7u);
    EXPECT_EQ(w[0].rfind("Strong correction", 0), 0u);
    EXPECT_EQ(w[1].rfind("2 phrase starts moved toward the beat grid.", 0), 0u);
    EXPECT_EQ(w[2].rfind("1 note splits and 0 merges shaped", 0), 0u);
    EXPECT_EQ(w[3].rfind("2 note lengths changed", 0), 0u);
    EXPECT_EQ(w[4].rfind("1 explicit note timing edits applied.", 0), 0u);
    EXPECT_EQ(w[5].rfind("1 individual note volume edits", 0), 0u);
    EXPECT_EQ(w[6], "The whole render was turned down slightly to avoid clipping. Match listening levels when comparing.");

    // Nothing changed at all: the plain-conversion sentence, and quantization off says nothing.
    auto idle = test::c_major(0.2);
    // Quantization that is present but disabled adds no sentence, so three remain, with the
    // no-change sentence second.
    idle.quantization = models::QuantizationSettings{false, 120.0, 0.0, 1, 1.0};
    idle.note_gain = {{"n-4", 0.0}};
    w = render_warnings(analysis, idle, {}, prepared, 0, none, 1.0f);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1].rfind("No eligible notes changed at these settings.", 0), 0u);

    // Openings without a settled body: the decision decides the sentence.
    analysis.frames = {{0.0, std::nullopt, 0.0}, {0.02, std::nullopt, 0.0}};
    // Three notes whose openings find no settled pitch, since both analysis frames are unpitched.
    const std::vector<models::SungNote> notes = {{"a", 1.5, 1.6, 60.0, 60, 0.9}, {"b", 2.0, 2.1, 62.0, 62, 0.9},
                                                 {"c", 3.25, 3.3, 64.0, 64, 0.9}};
    auto attacks = test::c_major();
    attacks.note_attacks = {{"a", 0.5, 0.0, 100.0}, {"b", 1.0, 0.0, 100.0}, {"c", 1.0, 0.0, 100.0}};
    // b gets a chosen target, c is kept unchanged and a has neither. c adds no sentence, so a and
    // b give w[1] and w[2].
    attacks.note_overrides = {models::NoteOverride::target("b", 62), models::NoteOverride::unchanged("c")};
    w = render_warnings(analysis, attacks, notes, prepared, 2, none, 1.0f);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1], "Opening at 1.50 s has no settled pitch or chosen target, so its settling was left unchanged. Any "
                    "manual opening shift still applies. Choose a target to settle this opening.");
    EXPECT_EQ(w[2], "Opening at 2.00 s has no settled pitch; its opening correction used your chosen target.");
}

}  // namespace
