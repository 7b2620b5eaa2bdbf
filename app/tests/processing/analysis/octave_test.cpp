// Octave folding on generated audio with reported frame lists made here: octave errors fold,
// sung leaps and unsupported stretches stay.

#include "processing/analysis/octave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "pitch_fixtures.h"
#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "processing/core/units.h"
#include "vocal_generator.h"
#include "wav_fixtures.h"

namespace {

using namespace varelune;
using models::PitchFrame;
using models::SungNote;
namespace octave = processing::analysis;
namespace analysis = processing::analysis;

constexpr std::uint32_t RATE = 44100;
constexpr double E4 = 329.63;
constexpr double E5 = 2.0 * E4;

// Frames every 20 ms over `seconds`, each reporting `hz_at(t)` (0 = unvoiced) at confidence 0.95.
std::vector<PitchFrame> reported(double seconds, const std::function<double(double)>& hz_at) {
    std::vector<PitchFrame> frames;
    for (std::size_t i = 0; static_cast<double>(i) * 0.02 < seconds; ++i) {
        PitchFrame f;
        f.time_seconds = static_cast<double>(i) * 0.02;
        const double hz = hz_at(f.time_seconds);
        if (hz > 0.0) {
            f.frequency_hz = hz;
            f.confidence = 0.95;
        }
        frames.push_back(f);
    }
    return frames;
}

bool within(double t, double from, double to) { return t >= from - 1e-9 && t < to - 1e-9; }

// Every voiced frame's folded frequency compared with the truth, confidences unchanged.
void expect_frequencies(const std::vector<PitchFrame>& before, const std::vector<PitchFrame>& after,
                        const std::function<double(double)>& truth, const char* name) {
    ASSERT_EQ(after.size(), before.size()) << name;
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].time_seconds, before[i].time_seconds) << name;
        EXPECT_EQ(after[i].confidence, before[i].confidence) << name;
        if (!before[i].frequency_hz) {
            EXPECT_FALSE(after[i].frequency_hz) << name;
            continue;
        }
        ASSERT_TRUE(after[i].frequency_hz) << name;
        EXPECT_NEAR(*after[i].frequency_hz, truth(before[i].time_seconds), 1e-9) << name << " at " << before[i].time_seconds;
    }
}

TEST(Octave, OctaveErrorsFoldBackToTheNeighbours) {
    // A held E4 with a strong second harmonic, reported an octave high in two stretches.
    const auto mono = test::tone(RATE, E4, 1.5, {1.0, 0.9, 0.3, 0.2});
    const auto frames = reported(1.5, [](double t) { return within(t, 0.4, 0.6) || within(t, 0.8, 0.86) ? E5 : E4; });
    expect_frequencies(frames, analysis::fold_octave_errors(frames, mono, RATE), [](double) { return E4; }, "held E4");

    // A 440 Hz tone reported at 220 Hz for 0.3-0.5 s folds up.
    const auto a4 = test::tone(RATE, 440.0, 1.0);
    const auto low = reported(1.0, [](double t) { return within(t, 0.3, 0.5) ? 220.0 : 440.0; });
    expect_frequencies(low, analysis::fold_octave_errors(low, a4, RATE), [](double) { return 440.0; }, "A4 reported low");

    // A second harmonic that dominates, with one frame reported at E5: the frame folds down and
    // the held note is never lifted toward it.
    const auto bright = test::tone(RATE, E4, 1.5, {0.3, 1.0, 0.2});
    const auto spike = reported(1.5, [](double t) { return within(t, 0.7, 0.72) ? E5 : E4; });
    expect_frequencies(spike, analysis::fold_octave_errors(spike, bright, RATE), [](double) { return E4; }, "one frame");

    // A jump of 11.5 semitones still counts as an octave.
    const double off = 2.0 * 440.0 * std::pow(2.0, -0.5 / 12.0);
    const auto near = reported(1.0, [&](double t) { return within(t, 0.3, 0.5) ? off : 440.0; });
    const auto folded_near = analysis::fold_octave_errors(near, a4, RATE);
    EXPECT_NEAR(*folded_near[20].frequency_hz, off / 2.0, 1e-9);
}

TEST(Octave, OnsetOctaveErrorFoldsBack) {
    // A quiet breathy lead-in, then the vowel swelling by 26 dB over 40 ms; the first two voiced
    // frames are reported an octave high.
    auto mono = test::tone(RATE, E4, 1.0, {1.0, 0.8, 0.3, 0.2});
    varelune::bench::vocal::Random random(3);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double swell = t < 0.2 ? 0.0 : std::min(1.0, (t - 0.2) / 0.04);
        const double gain = std::pow(10.0, (-26.0 + 26.0 * swell) / 20.0);
        mono[i] = (t < 0.2 ? 0.0 : gain * mono[i]) + 0.002 * random.gaussian();
    }
    const auto frames = reported(1.0, [](double t) {
        if (t < 0.2 - 1e-9) return 0.0;
        return within(t, 0.2, 0.24) ? E5 : E4;
    });
    expect_frequencies(frames, analysis::fold_octave_errors(frames, mono, RATE), [](double) { return E4; }, "onset");
}

TEST(Octave, RealLeapsAndUnsupportedStretchesStay) {
    struct Case {
        const char* name;
        std::vector<double> mono;
        std::vector<PitchFrame> frames;
    };
    // A sung leap E4 0.6 s, E5 0.2 s, E4 0.6 s.
    const auto leap = test::sung(RATE, 1.4, [](double t) { return t >= 0.6 && t < 0.8 ? 76.0 : 64.0; });
    const auto a4 = test::tone(RATE, 440.0, 1.0);
    std::vector<Case> cases;
    cases.push_back({"sung leap", leap, reported(1.4, [](double t) { return within(t, 0.6, 0.8) ? E5 : E4; })});
    // Neighbours that disagree: one an octave up, one an octave down.
    cases.push_back({"disagreeing neighbours", a4, reported(1.0, [](double t) {
                         return t < 0.3 - 1e-9 ? 440.0 : within(t, 0.3, 0.5) ? 220.0 : 110.0;
                     })});
    // The stretch cut off from its neighbours by doubtful frames on both sides.
    auto doubtful = reported(1.0, [](double t) { return within(t, 0.3, 0.5) ? 220.0 : 440.0; });
    doubtful[14].confidence = 0.79;
    doubtful[25].confidence = 0.79;
    cases.push_back({"doubtful frames end the run", a4, doubtful});
    // ...or by gaps of more than 45 ms.
    auto gapped = reported(1.0, [](double t) { return within(t, 0.3, 0.5) ? 220.0 : 440.0; });
    gapped.erase(gapped.begin() + 25, gapped.begin() + 28);
    gapped.erase(gapped.begin() + 12, gapped.begin() + 15);
    cases.push_back({"gaps end the run", a4, gapped});

    for (const Case& c : cases) {
        const auto folded = analysis::fold_octave_errors(c.frames, c.mono, RATE);
        EXPECT_EQ(folded, c.frames) << c.name;
    }
}

TEST(Octave, MismatchMeasuresRepetition) {
    const auto a4 = test::tone(RATE, 440.0, 0.5);
    const double period = RATE / 440.0;
    EXPECT_LT(*analysis::mismatch(a4, RATE, 0.25, period), 0.01);
    EXPECT_GT(*analysis::mismatch(a4, RATE, 0.25, period / 2.0), 0.5);
    // Too close to the start, past the end, or silent: no value.
    EXPECT_FALSE(analysis::mismatch(a4, RATE, 0.01, period));
    EXPECT_FALSE(analysis::mismatch(a4, RATE, 0.499, period));
    EXPECT_FALSE(analysis::mismatch(std::vector<double>(RATE, 0.0), RATE, 0.5, period));
}

// At 16,020 Hz the 30 ms window is 480.6 samples and the time below lies 0.6 past sample 2000:
// the fold's window (480 from sample 1760) ends two samples before the harmony guide's (481 from
// 1761). The signal repeats every 103 samples and ends just after the fold's window plus 103, so
// only the fold can try the longest lag, the one that fits exactly.
TEST(Octave, TheWindowIsTruncatedForTheFoldAndRoundedForTheHarmonyGuide) {
    constexpr std::uint32_t rate = 16020;
    std::vector<double> mono(2000 + 240 + 103);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 103.0);
    }
    const double time = 2000.6 / rate;
    const auto fold = analysis::mismatch(mono, rate, time, 100.0, analysis::Window::Truncated);
    const auto guide = analysis::mismatch(mono, rate, time, 100.0, analysis::Window::Rounded);
    ASSERT_TRUE(fold && guide);
    EXPECT_LT(*fold, 1e-9);
    // The best lag left to the guide is 101, two samples short of the period.
    EXPECT_NEAR(*guide, 1.0 - std::cos(2.0 * std::numbers::pi * 2.0 / 103.0), 1e-3);
}

TEST(Octave, RemeasuredOnlyTouchesNotesWhoseFramesChanged) {
    const auto before = reported(1.0, [](double t) { return within(t, 0.5, 0.6) ? E5 : E4; });
    auto after = before;
    for (PitchFrame& f : after) {
        if (within(f.time_seconds, 0.5, 0.6)) *f.frequency_hz /= 2.0;
    }
    SungNote untouched = test::note("analysis-1-note-0", 0.0, 0.4, 12.34, 0.42);  // value kept as it was
    SungNote touched = test::note("analysis-1-note-1", 0.4, 1.0, 70.0, 0.77);
    const auto notes = analysis::remeasured(std::vector<SungNote>{untouched, touched}, before, after);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], untouched);
    EXPECT_EQ(notes[1].id, touched.id);
    EXPECT_EQ(notes[1].start_seconds, 0.4);
    EXPECT_EQ(notes[1].end_seconds, 1.0);
    EXPECT_EQ(notes[1].confidence, 0.77);
    EXPECT_NEAR(notes[1].measured_midi, processing::core::midi_of(E4), 1e-9);
    EXPECT_EQ(notes[1].suggested_midi, 64);
}

TEST(Octave, FoldedAnalysisKeepsEverythingButFoldedFramesAndTheirNotes) {
    const auto mono = test::tone(RATE, E4, 1.5, {1.0, 0.9, 0.3, 0.2});
    const auto asset = test::asset_of(mono, RATE);
    models::PitchAnalysis analysis;
    analysis.analysis_id = "analysis-5";
    analysis.asset_id = asset.metadata.asset_id;
    analysis.frames = reported(1.5, [](double t) { return within(t, 0.4, 0.6) ? E5 : E4; });
    analysis.notes = {test::note("analysis-5-note-0", 0.0, 0.4, 64.0), test::note("analysis-5-note-1", 0.4, 0.6, 76.0),
                      test::note("analysis-5-note-2", 0.6, 1.5, 64.0)};
    analysis.key_candidates = {{models::MusicalKey{models::PitchClass::E, models::Scale::Minor}, 0.9}};
    analysis.warnings = {"w"};

    const auto folded = analysis::folded(analysis, asset);
    EXPECT_EQ(folded.analysis_id, analysis.analysis_id);
    EXPECT_EQ(folded.asset_id, analysis.asset_id);
    EXPECT_EQ(folded.key_candidates, analysis.key_candidates);
    EXPECT_EQ(folded.warnings, analysis.warnings);
    ASSERT_EQ(folded.notes.size(), 3u);
    EXPECT_EQ(folded.notes[0], analysis.notes[0]);
    EXPECT_EQ(folded.notes[1].suggested_midi, 64);
    EXPECT_EQ(folded.notes[2], analysis.notes[2]);

    // With nothing to fold the frames come back equal.
    analysis.frames = reported(1.5, [](double) { return E4; });
    EXPECT_EQ(analysis::folded(analysis, asset).frames, analysis.frames);
}

// The waveform is read only to judge a stretch between octave jumps, so folding an analysis without
// one leaves a decoded recording's channel unmade.
TEST(Octave, TheWaveformIsReadOnlyToJudgeAStretch) {
    const processing::core::CancelFlag never{false};
    const auto mono = test::tone(RATE, E4, 1.5, {1.0, 0.9, 0.3, 0.2});
    auto asset = processing::codec::decode(wav_fixtures::sndfile_write(SF_FORMAT_WAV, SF_FORMAT_FLOAT, 1, RATE, mono),
                                           "e4.wav", never);
    ASSERT_TRUE(asset.ok()) << asset.error().message;
    models::PitchAnalysis analysis;
    analysis.frames = reported(1.5, [](double) { return E4; });
    EXPECT_EQ(analysis::folded(analysis, *asset).frames, analysis.frames);
    EXPECT_FALSE(asset->mono->made);

    analysis.frames = reported(1.5, [](double t) { return within(t, 0.4, 0.6) ? E5 : E4; });
    expect_frequencies(analysis.frames, analysis::folded(analysis, *asset).frames, [](double) { return E4; }, "decoded");
    EXPECT_TRUE(asset->mono->made);
}

}  // namespace
