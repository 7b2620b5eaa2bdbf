// Note previews: the preview render of a selection on generated tones with known notes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "models/settings.h"
#include "note_recordings.h"
#include "processing/render/note_preview.h"
#include "render_fixtures.h"

namespace varelune::processing::render {
namespace {

using namespace note_recordings;

// Early, two touching notes, late: n0 0.05-0.45, n1 1.10-1.50, n2 1.50-2.00, n3 2.50-2.90.
struct PreviewRender : ::testing::Test {
    // The four notes of the fixture are analysis-1-n0 to analysis-1-n3 in order of start. The
    // cases below treat the recording as 3.00 s long, since n3's window stops at frame 132300.
    Recording take = recording("asset-1", "analysis-1", {{0.05, 0.45}, {1.10, 1.50}, {1.50, 2.00}, {2.50, 2.90}});
    // No correction: the shifter runs at zero shift over the excerpt.
    std::vector<processing::automation::Control> flat = std::vector<processing::automation::Control>(602);

    // Renders the selection from the fixture's asset, using the fixture's analysis unless another
    // is passed. That lets a test offer an analysis with an extra note or another asset id. The
    // timing plan defaults to none, and the controls are always the flat ones.
    AppResult<std::vector<std::uint8_t>> render(const models::TuningSettings& settings, std::vector<std::string> ids,
                                               const std::vector<models::TimingMove>& plan = {},
                                               const models::PitchAnalysis* analysis = nullptr) {
        return processing::render::render_selection_with_controls(
            *take.asset, analysis ? *analysis : *take.analysis, settings, ids, plan, flat);
    }
};

// Settings with formant preservation on and the given per-note timing offsets and lengths;
// everything else stays at its default.
models::TuningSettings timed(std::vector<models::NoteTiming> timing, std::vector<models::NoteLength> lengths = {}) {
    models::TuningSettings s;
    s.preserve_formants = true;
    s.note_timing = std::move(timing);
    s.note_lengths = std::move(lengths);
    return s;
}

TEST_F(PreviewRender, TheHeardWindowFollowsTheSelectionAndItsPlace) {
    // Window ends in frames at 44.1 kHz: 0.12 s before the placed start, 0.18 s after the placed end.
    const models::TimingMove later{1.0, 2.1, 1.1, 1.14};
    // One selection and its settings, with the frames where its heard window must begin and end.
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        models::TuningSettings settings;
        std::vector<models::TimingMove> plan;
        std::int64_t first;  // round(P0 x rate)
        std::int64_t last;   // round(P1 x rate)
    };
    // Traced for n1 (1.10-1.50): 1.10 - 0.12 = 0.98 s gives frame 43218, and 1.50 + 0.18 = 1.68 s
    // gives 74088. n0's start would fall at -0.07 s and is held at 0; n3's end, 3.08 s, is held at
    // 3.00 s. An offset of -0.2 places n3 at 2.30-2.70, giving 2.18 s and 2.88 s. A length of 0.3
    // ends n1 at 1.40, giving 1.58 s. The plan makes n1 0.04 s later, giving 1.02 s and 1.72 s.
    const Case cases[] = {
        {"one note", {"analysis-1-n1"}, timed({}), {}, 43218, 74088},
        {"from the start of the recording", {"analysis-1-n0"}, timed({}), {}, 0, 27783},
        {"to the end of the recording", {"analysis-1-n3"}, timed({}), {}, 104958, 132300},
        {"two notes in any order", {"analysis-1-n2", "analysis-1-n1"}, timed({}), {}, 43218, 96138},
        {"duplicates change nothing", {"analysis-1-n1", "analysis-1-n1"}, timed({}), {}, 43218, 74088},
        {"explicit offset", {"analysis-1-n3"}, timed({{"analysis-1-n3", -0.2}}), {}, 96138, 127008},
        {"offset of exactly 0.5 s", {"analysis-1-n0"}, timed({{"analysis-1-n0", 0.5}}), {}, 18963, 49833},
        {"shorter length", {"analysis-1-n1"}, timed({}, {{"analysis-1-n1", 0.3}}), {}, 43218, 69678},
        {"phrase moved by the plan", {"analysis-1-n1"}, timed({}), {later}, 44982, 75852},
        {"explicit offset replaces the plan's", {"analysis-1-n1"}, timed({{"analysis-1-n1", 0.0}}), {later}, 43218,
         74088},
    };
    // Each case reports its name on failure. The preview's start in seconds must equal the first
    // frame over the rate exactly, and its length must be the span in frames.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = render(c.settings, c.ids, c.plan);
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        const Preview p = parse(*reply);
        EXPECT_DOUBLE_EQ(p.start, static_cast<double>(c.first) / RATE);
        EXPECT_EQ(p.wav.info.frames, c.last - c.first);
        EXPECT_EQ(p.wav.info.samplerate, static_cast<int>(RATE));
        EXPECT_EQ(p.wav.info.channels, 1);
        // Every case expects mono 24-bit PCM in an extensible WAVE container at the test rate.
        EXPECT_EQ(p.wav.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    }
}

// Each refusal is an invalid_input error of the preview_note operation, with a message saying what
// the user must change.
TEST_F(PreviewRender, RefusalsNameWhatToChange) {
    // A copy of the analysis with an extra note at 3.5-3.8 s, after the 3.00 s recording ends.
    models::PitchAnalysis beyond = *take.analysis;
    beyond.notes.push_back(synthetic::note_over(beyond, "analysis-1-n9", 3.5, 3.8));
    // The same notes, but claimed by another asset.
    models::PitchAnalysis other = *take.analysis;
    other.asset_id = "asset-2";
    // A split 10 ms after n1's start at 1.10 s, closer than the 40 ms the message asks for.
    models::TuningSettings split = timed({});
    split.note_splits = {{"analysis-1-n1", 1.11}};
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        models::TuningSettings settings;
        const models::PitchAnalysis* analysis;
        std::string message;
    };
    // An offset of exactly 0.5 s is accepted in the window test, so 0.5000001 shows the limit is
    // inclusive. An offset of 0.3 moves n3 to 2.80-3.20 s, past the recording's end.
    const Case cases[] = {
        {"empty selection", {}, timed({}), nullptr, "Select at least one note to preview."},
        {"unknown note", {"analysis-1-n1", "analysis-1-n7"}, timed({}), nullptr,
         "A selected note is no longer in the current analysis."},
        {"empty note id", {""}, timed({}), nullptr, "A selected note is no longer in the current analysis."},
        {"analysis of another recording", {"analysis-1-n1"}, timed({}), &other,
         "This analysis belongs to another recording."},
        {"offset just beyond 0.5 s", {"analysis-1-n1"}, timed({{"analysis-1-n1", 0.5000001}}), nullptr,
         "Invalid note timing offset."},
        {"offset not finite", {"analysis-1-n1"}, timed({{"analysis-1-n1", std::nan("")}}), nullptr,
         "Invalid note timing offset."},
        {"split refused", {"analysis-1-n1"}, split, nullptr, "Split inside the note, at least 40 ms from either end."},
        {"note beyond the recording", {"analysis-1-n9"}, timed({}), &beyond, "The selection is outside the recording."},
        {"selected move past the end", {"analysis-1-n3"}, timed({{"analysis-1-n3", 0.3}}), nullptr,
         "A selected timing move falls outside the preview audio."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = render(c.settings, c.ids, {}, c.analysis);
        ASSERT_FALSE(reply.ok());
        // Compares the whole error, operation and message, not just the message.
        EXPECT_EQ(reply.error(), AppError::invalid_input("preview_note", c.message));
    }
    // The same edit on a note outside the selection is left out instead.
    EXPECT_TRUE(render(timed({{"analysis-1-n3", 0.3}}), {"analysis-1-n1"}).ok());
}

// The first frame of the heard window whose level passes `threshold`, as song time.
double onset(const Preview& p, double threshold) {
    // Samples are 24-bit integers, so the threshold, a fraction of full scale, is scaled by 2^23 =
    // 8388608; 0.05 becomes 419430.4.
    for (std::size_t i = 0; i < p.wav.values.size(); ++i) {
        if (std::abs(p.wav.values[i]) > threshold * 8388608.0) return p.start + static_cast<double>(i) / RATE;
    }
    // -1 marks that no sample passes the threshold.
    return -1.0;
}

// The same note with and without the plan's move. Its first loud sample is heard at 1.10 s, then
// at 1.14 s, each within 3 ms.
TEST_F(PreviewRender, APhraseMovedByThePlanIsHeardAtItsNewPlace) {
    auto plain = render(timed({}), {"analysis-1-n1"});
    auto moved = render(timed({}), {"analysis-1-n1"}, {{1.0, 2.1, 1.1, 1.14}});
    ASSERT_TRUE(plain.ok() && moved.ok());
    EXPECT_NEAR(onset(parse(*plain), 0.05), 1.10, 0.003);
    EXPECT_NEAR(onset(parse(*moved), 0.05), 1.14, 0.003);
}

TEST_F(PreviewRender, OnlyALoudExcerptIsScaledToThePeakLimit) {
    // A quiet take at 0.5 and an overloaded one at 2.5; only the second is brought down.
    for (double level : {0.5, 2.5}) {
        SCOPED_TRACE(level);
        // Replaces the fixture's take with a single note, which is therefore analysis-1-n0 even
        // though it sits at 1.10-1.50 s.
        take = recording("asset-1", "analysis-1", {{1.10, 1.50}}, level);
        auto reply = render(timed({}), {"analysis-1-n0"});
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        const Preview p = parse(*reply);
        std::int32_t peak = 0;
        // The largest absolute sample of the excerpt.
        for (std::int32_t v : p.wav.values) peak = std::max(peak, std::abs(v));
        if (level > 1.0) {
            // Scaled to 0.999 of 24-bit full scale, within two steps.
            EXPECT_NEAR(peak, 0.999 * 8388608.0, 2.0);
        } else {
            // Left near its own level, well under the limit.
            EXPECT_GT(peak, 0.1 * 8388608.0);
            EXPECT_LT(peak, 0.8 * 8388608.0);
        }
    }
}

// The plan key is built from the quantization's field table: any quantization field changes it,
// nothing else in the settings does.
TEST(TimingPlanKey, FollowsTheQuantizationOnly) {
    // Only the recording's asset id is set; the key is shown to depend on it and on the
    // quantization.
    processing::core::AudioAsset recording;
    recording.metadata.asset_id = "asset-1";
    models::TuningSettings base;
    base.quantization = models::QuantizationSettings{true, 120.0, 0.0, 1, 0.5};
    const std::string base_key = processing::render::timing_plan_key(recording, base);
    // Each case edits a copy of the base settings and says whether the key must then differ.
    struct Case { const char* name; void (*edit)(models::TuningSettings&); bool changes; };
    const Case cases[] = {
        {"enabled", [](models::TuningSettings& s) { s.quantization->enabled = false; }, true},
        {"bpm", [](models::TuningSettings& s) { s.quantization->bpm = 121.0; }, true},
        {"phase", [](models::TuningSettings& s) { s.quantization->phase_seconds = 0.1; }, true},
        {"subdivision", [](models::TuningSettings& s) { s.quantization->subdivision = 2; }, true},
        {"strength", [](models::TuningSettings& s) { s.quantization->strength = 0.6; }, true},
        {"none", [](models::TuningSettings& s) { s.quantization.reset(); }, true},
        {"correction amount", [](models::TuningSettings& s) { s.correction_amount = 0.9; }, false},
        {"note timing", [](models::TuningSettings& s) { s.note_timing = {{"n", 0.1}}; }, false},
    };
    for (const auto& c : cases) {
        models::TuningSettings edited = base;
        c.edit(edited);
        // Reports the case name on failure.
        EXPECT_EQ(processing::render::timing_plan_key(recording, edited) != base_key, c.changes) << c.name;
    }
    // Same settings with another asset id: the key still differs.
    processing::core::AudioAsset other = recording;
    other.metadata.asset_id = "asset-2";
    EXPECT_NE(processing::render::timing_plan_key(other, base), base_key);
}

}  // namespace
}  // namespace varelune::processing::render
