// Pitch analysis: frame layout and reuse, note segmentation, vibrato rejoin, key ranking,
// warnings and cancellation, on signals and frame contours made here.

#include "processing/analysis/analysis.h"
#include "processing/core/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pitch_fixtures.h"
#include "vocal_generator.h"

namespace {

using namespace varelune;
using namespace varelune::processing;
using models::PitchFrame;
using models::SungNote;
using test::asset_of;
using test::contour_frames;
using test::note;

// Signed distance in cents; 100 cents is one semitone.
double cents(double hz, double truth) { return 1200.0 * std::log2(hz / truth); }

// The hop is 20 ms at each rate: 882, 160, 1920 and 960 samples. The frame count rounds up, so
// 8001 samples at 8000 Hz give 51 frames, and 960 samples at 48000 Hz give one.
TEST(Analysis, FrameLayoutAtEachRate) {
    struct Case { std::uint32_t rate; std::size_t samples; std::size_t hop; };
    const Case cases[] = {{44100, 44100, 882}, {8000, 8001, 160}, {96000, 95999, 1920}, {48000, 960, 960}};
    for (const Case& c : cases) {
        processing::core::CancelFlag cancel{false};
        const auto measured = analysis::measure_frames_cached(asset_of(std::vector<double>(c.samples, 0.0), c.rate), cancel);
        ASSERT_TRUE(measured.ok());
        const std::size_t count = (c.samples + c.hop - 1) / c.hop;
        ASSERT_EQ(measured->frames.size(), count) << c.rate;
        ASSERT_EQ(measured->hashes.size(), count) << c.rate;
        for (std::size_t i = 0; i < count; ++i) {
            // Compared exactly, so frame times must be computed as i × hop / rate, for example
            // 0.02 s for frame 1 at 8000 Hz.
            EXPECT_EQ(measured->frames[i].time_seconds, static_cast<double>(i * c.hop) / c.rate);
        }
    }
}

TEST(Analysis, SilenceGivesNoNotesNoKeysAndTheWarning) {
    processing::core::CancelFlag cancel{false};
    const auto result = analysis::run(asset_of(std::vector<double>(44100, 0.0), 44100), cancel);
    ASSERT_TRUE(result.ok());
    for (const PitchFrame& f : result->frames) {
        EXPECT_FALSE(f.frequency_hz);
        EXPECT_EQ(f.confidence, 0.0);
    }
    EXPECT_TRUE(result->notes.empty());
    EXPECT_TRUE(result->key_candidates.empty());
    // Order counts. The two standing warnings come first, followed by the warning for an empty
    // note list.
    const std::vector<std::string> warnings = {
        "Experimental monophonic analysis (60–1200 Hz). Confidence measures periodicity, not correctness or musical "
        "intention.",
        "Suggested notes are nearest-semitone estimates. Key scores are scale-fit heuristics, not probabilities; no "
        "key is selected automatically.",
        "No stable voiced notes found. Try a clean isolated vocal with less noise."};
    EXPECT_EQ(result->warnings, warnings);
    EXPECT_EQ(result->asset_id, "asset-test");
    // rfind at position 0 tests only that the id begins with "analysis-".
    EXPECT_EQ(result->analysis_id.rfind("analysis-", 0), 0u);
}

TEST(Analysis, StereoRecordingCarriesTheStereoWarning) {
    processing::core::CancelFlag cancel{false};
    for (std::uint16_t channels : {1, 2}) {
        const auto result = analysis::run(asset_of(test::tone(44100, 220.0, 1.0), 44100, channels), cancel);
        ASSERT_TRUE(result.ok());
        const bool stereo = std::find(result->warnings.begin(), result->warnings.end(),
                                      std::string(analysis::WARNING_STEREO)) != result->warnings.end();
        EXPECT_EQ(stereo, channels == 2);
        // A plain tone yields notes, so only the two standing warnings remain, plus the stereo
        // warning for two channels.
        EXPECT_EQ(result->warnings.size(), channels == 2 ? 3u : 2u);
    }
}

TEST(Analysis, SteadyTonesAreMeasuredAsOneNote) {
    processing::core::CancelFlag cancel{false};
    for (std::uint32_t rate : {44100u, 48000u}) {
        for (double hz : {82.4, 220.0, 523.25, 987.8}) {
            const auto result = analysis::run(asset_of(test::tone(rate, hz, 1.0), rate), cancel);
            ASSERT_TRUE(result.ok());
            // Steady frames: those whose whole window lies inside the tone.
            for (const PitchFrame& f : result->frames) {
                // Frames within 50 ms of either edge are skipped because their windows reach past
                // the tone.
                if (f.time_seconds < 0.05 || f.time_seconds > 0.95) continue;
                ASSERT_TRUE(f.frequency_hz) << hz << " at " << f.time_seconds;
                EXPECT_LT(std::abs(cents(*f.frequency_hz, hz)), 3.0) << hz;
                EXPECT_GE(f.confidence, 0.85);
            }
            ASSERT_EQ(result->notes.size(), 1u) << hz;
            const SungNote& n = result->notes[0];
            EXPECT_EQ(n.id, result->analysis_id + "-note-0");
            EXPECT_EQ(n.end_seconds, 1.0);  // clipped at the recording's end
            // Each steady tone becomes one note whose suggestion is the rounded MIDI value, for
            // example 220 Hz gives 57.
            EXPECT_EQ(*n.suggested_midi, std::lround(core::midi_of(hz)));
        }
    }
}

TEST(Analysis, NoiseIsUnvoiced) {
    // A fixed seed makes the noise, and so the result, repeat from run to run.
    varelune::bench::vocal::Random random(11);
    std::vector<double> noise(44100);
    for (double& x : noise) x = 0.2 * random.gaussian();
    processing::core::CancelFlag cancel{false};
    const auto result = analysis::run(asset_of(noise, 44100), cancel);
    ASSERT_TRUE(result.ok());
    std::size_t voiced = 0;
    for (const PitchFrame& f : result->frames) voiced += f.frequency_hz.has_value();
    EXPECT_EQ(voiced, 0u);
    EXPECT_TRUE(result->notes.empty());
}

TEST(Analysis, GlideIsTrackedAndSplitWhereItLeavesTheFirstPitch) {
    // A2 up to A4 over two seconds: one semitone every 83 ms.
    processing::core::CancelFlag cancel{false};
    const auto mono = test::sung(44100, 2.0, [](double t) { return 45.0 + 12.0 * t; });
    const auto result = analysis::run(asset_of(mono, 44100), cancel);
    ASSERT_TRUE(result.ok());
    for (const PitchFrame& f : result->frames) {
        if (f.time_seconds < 0.05 || f.time_seconds > 1.95) continue;
        ASSERT_TRUE(f.frequency_hz);
        // Within the steady span, each frame must track the true glide to within 0.1 semitone.
        EXPECT_LT(std::abs(core::midi_of(*f.frequency_hz) - (45.0 + 12.0 * f.time_seconds)), 0.1);
    }
    // No note spans more than 0.8 semitone of the glide (about 67 ms plus a frame).
    ASSERT_GE(result->notes.size(), 10u);
    // 0.1001 allows the 0.1 s bound plus rounding.
    for (const SungNote& n : result->notes) EXPECT_LE(n.end_seconds - n.start_seconds, 0.1001);
}

// Frames here are 20 ms apart with confidence 0.9 and go straight to segment_notes. In the anchor
// case, 60.7 still joins a run anchored at 60.0 but 61.0 breaks it. A new run is then anchored at
// 61.0 and breaks at 62.0, giving frames 3 to 6, which is 0.06 to 0.14. In the breaking-frame
// case, frame 2 at 65 opens a run of four frames, 0.04 to 0.12. The leading pair at 60 is too
// short to count.
TEST(Analysis, SegmentationRules) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> midi;  // one per frame
        double duration;
        std::vector<std::pair<double, double>> boxes;
    };
    using O = std::optional<double>;
    const Case cases[] = {
        {"three frames make no note", {O{}, 60.0, 60.1, 60.0, O{}}, 1.0, {}},
        {"four make an 80 ms note", {O{}, 60.0, 60.1, 60.0, 59.9, O{}}, 1.0, {{0.02, 0.10}}},
        {"note at the end stops at the duration", {60.0, 60.0, 60.0, 60.0, 60.0}, 0.09, {{0.0, 0.09}}},
        {"anchor is the first frame, not a running mean",
         {60.0, 60.4, 60.7, 61.0, 61.3, 61.6, 61.7, 62.0},
         1.0,
         {{0.06, 0.14}}},
        {"the breaking frame starts the next run",
         {60.0, 60.0, 65.0, 65.0, 65.0, 65.0, O{}, 60.0, 60.0, 60.0, 60.0},
         1.0,
         {{0.04, 0.12}, {0.14, 0.22}}},
    };
    for (const Case& c : cases) {
        std::vector<PitchFrame> frames(c.midi.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i].time_seconds = 0.02 * static_cast<double>(i);
            if (c.midi[i]) {
                frames[i].frequency_hz = test::midi_hz(*c.midi[i]);
                frames[i].confidence = 0.9;
            }
        }
        const auto notes = analysis::segment_notes(frames, c.duration, "analysis-7");
        ASSERT_EQ(notes.size(), c.boxes.size()) << c.name;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            // Ids are numbered from 0 in time order.
            EXPECT_EQ(notes[i].id, "analysis-7-note-" + std::to_string(i)) << c.name;
            EXPECT_NEAR(notes[i].start_seconds, c.boxes[i].first, 1e-12) << c.name;
            EXPECT_NEAR(notes[i].end_seconds, c.boxes[i].second, 1e-12) << c.name;
            EXPECT_NEAR(notes[i].confidence, 0.9, 1e-12) << c.name;
        }
    }
}

// Sorted, the values are 60.2, 60.4, 61.0, 61.6; with an even count the upper median is the third,
// 61.0.
TEST(Analysis, MeasuredValueIsTheUpperMedian) {
    std::vector<PitchFrame> frames;
    for (double m : {60.4, 61.6, 60.2, 61.0}) {
        PitchFrame f;
        f.time_seconds = 0.02 * static_cast<double>(frames.size());
        f.frequency_hz = test::midi_hz(m);
        f.confidence = 1.0;
        frames.push_back(f);
    }
    const SungNote n = analysis::measure_note(frames, 0.0, 0.08);
    EXPECT_NEAR(n.measured_midi, 61.0, 1e-9);
    EXPECT_EQ(n.suggested_midi, 61);
    // The span ends 1e-9 before `end`: a frame exactly at the end is outside.
    EXPECT_NEAR(analysis::measure_note(frames, 0.0, 0.06).measured_midi, 60.4, 1e-9);
}

TEST(Analysis, KeyRanking) {
    const auto scale_notes = [](std::vector<int> midis, double seconds, double confidence) {
        std::vector<SungNote> notes;
        double t = 0.0;
        for (int m : midis) {
            notes.push_back(note("n", t, t + seconds, m, confidence));
            t += seconds;
        }
        return notes;
    };
    // C major spread: C major and its relative A minor share the top.
    const auto ranked = analysis::rank_keys(scale_notes({60, 62, 64, 65, 67, 69, 71, 72}, 0.5, 1.0));
    // Four keys come back, sorted by non-increasing confidence, and the top pair share a score of
    // 1.
    ASSERT_EQ(ranked.size(), 4u);
    const auto top_two = std::vector<models::MusicalKey>{ranked[0].key, ranked[1].key};
    const models::MusicalKey c_major{models::PitchClass::C, models::Scale::Major};
    const models::MusicalKey a_minor{models::PitchClass::A, models::Scale::Minor};
    EXPECT_TRUE((top_two[0] == c_major && top_two[1] == a_minor) || (top_two[0] == a_minor && top_two[1] == c_major));
    EXPECT_NEAR(ranked[0].confidence, 1.0, 1e-12);
    EXPECT_NEAR(ranked[1].confidence, 1.0, 1e-12);
    EXPECT_LT(ranked[2].confidence, ranked[1].confidence);
    for (std::size_t i = 1; i < ranked.size(); ++i) EXPECT_GE(ranked[i - 1].confidence, ranked[i].confidence);

    // Two pitch classes, or too little sung weight, establish no scale.
    EXPECT_TRUE(analysis::rank_keys(scale_notes({60, 67, 72, 67}, 1.0, 1.0)).empty());
    EXPECT_TRUE(analysis::rank_keys(scale_notes({60, 62, 64, 65}, 0.1, 1.0)).empty());
    EXPECT_TRUE(analysis::rank_keys({}).empty());
}

TEST(Analysis, KeyRankingKeepsGenerationOrderOnEqualScores) {
    // Three classes C, E, G in equal weight: several keys score exactly 1 and come out in
    // generation order (lower tonic first, major before minor).
    std::vector<SungNote> notes = {note("a", 0, 1, 60), note("b", 1, 2, 64), note("c", 2, 3, 67)};
    const auto ranked = analysis::rank_keys(notes);
    ASSERT_EQ(ranked.size(), 4u);
    // Each of these keys contains C, E and G, and ties keep generation order.
    const models::MusicalKey expected[] = {{models::PitchClass::C, models::Scale::Major},
                                           {models::PitchClass::D, models::Scale::Minor},
                                           {models::PitchClass::E, models::Scale::Minor},
                                           {models::PitchClass::F, models::Scale::Major}};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ranked[i].key, expected[i]) << i;
}

TEST(Analysis, NoteRejoinJoinsVibratoPiecesAroundTheLongestHeldTarget) {
    // A4 and A#4 pieces of 0.1 s alternating, A4 held longest (four pieces against three).
    const auto pieces = [](double gap) {
        std::vector<SungNote> notes;
        double t = 0.0;
        for (int i = 0; i < 7; ++i) {
            notes.push_back(note("x", t, t + 0.1, i % 2 == 0 ? 69.0 : 70.0));
            t += 0.1 + gap;
        }
        return notes;
    };
    // Sixty frames over 1.2 s alternate between 69 and 70 every 0.1 s, matching the pieces.
    const auto frames = contour_frames(60, [](double t) { return std::optional<double>(std::fmod(t, 0.2) < 0.1 ? 69.0 : 70.0); });
    // Touching pieces join into one note spanning 0.0 to 0.7. With 0.05 s gaps between the pieces,
    // all seven stay apart.
    const auto joined = analysis::rejoin_vibrato(pieces(0.0), frames, "analysis-3");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].id, "analysis-3-note-0");
    EXPECT_DOUBLE_EQ(joined[0].start_seconds, 0.0);
    EXPECT_NEAR(joined[0].end_seconds, 0.7, 1e-12);

    EXPECT_EQ(analysis::rejoin_vibrato(pieces(0.05), frames, "analysis-3").size(), 7u);

    // A straight run up is a glide or a scale, not vibrato.
    const std::vector<SungNote> scale = {note("a", 0.0, 0.1, 69), note("b", 0.1, 0.2, 70), note("c", 0.2, 0.3, 71)};
    EXPECT_EQ(analysis::rejoin_vibrato(scale, frames, "analysis-3").size(), 3u);

    // A neighbouring-semitone piece longer than 0.15 s, or a piece two semitones away, ends the run.
    const std::vector<SungNote> long_piece = {note("a", 0.0, 0.3, 69), note("b", 0.3, 0.46, 70),
                                              note("c", 0.46, 0.56, 69), note("d", 0.56, 0.66, 70),
                                              note("e", 0.66, 0.9, 69)};
    const auto kept = analysis::rejoin_vibrato(long_piece, frames, "analysis-3");
    // Piece b lasts 0.16 s, which is over 0.15 s, so the run restarts at c.
    ASSERT_EQ(kept.size(), 3u);  // [a, b] stays apart; c..e join
    EXPECT_NEAR(kept[2].start_seconds, 0.46, 1e-12);
    const std::vector<SungNote> far = {note("a", 0.0, 0.3, 69), note("b", 0.3, 0.4, 71), note("c", 0.4, 0.7, 69)};
    EXPECT_EQ(analysis::rejoin_vibrato(far, frames, "analysis-3").size(), 3u);
}

TEST(Analysis, FrameRejoinJoinsAWideVibratoIntoOneNote) {
    // A4 with a 5.5 Hz vibrato of +-0.9 semitone for 2 s: the segmenter cuts it into pieces.
    const auto contour = [](double t) { return std::optional<double>(69.0 + 0.9 * std::sin(2.0 * test::PI * 5.5 * t)); };
    // One hundred frames cover 2 s, so the ±0.9 semitone swing keeps crossing the segmenter's
    // break distance.
    const auto frames = contour_frames(100, contour);
    const auto pieces = analysis::segment_notes(frames, 2.0, "analysis-1");
    ASSERT_GT(pieces.size(), 1u);
    const auto joined = analysis::rejoin_frame_vibrato(pieces, frames, 2.0, "analysis-1");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].id, "analysis-1-note-0");
    EXPECT_EQ(*joined[0].suggested_midi, 69);
    // The joined note covers at least the span of all the pieces it replaced.
    EXPECT_LE(joined[0].start_seconds, pieces.front().start_seconds);
    EXPECT_GE(joined[0].end_seconds, pieces.back().end_seconds);

    // A voiced run shorter than 15 frames is never examined.
    const auto short_run = contour_frames(14, contour);
    const auto short_pieces = analysis::segment_notes(short_run, 0.28, "analysis-1");
    // The pieces come back unchanged, with their ids as well.
    EXPECT_EQ(analysis::rejoin_frame_vibrato(short_pieces, short_run, 0.28, "analysis-1"), short_pieces);

    // Sung steps (plateaus with short transitions) are not vibrato.
    const auto steps = contour_frames(100, [](double t) { return std::optional<double>(std::fmod(t, 0.4) < 0.2 ? 69.0 : 71.0); });
    const auto step_notes = analysis::segment_notes(steps, 2.0, "analysis-1");
    EXPECT_EQ(analysis::rejoin_frame_vibrato(step_notes, steps, 2.0, "analysis-1"), step_notes);
}

TEST(Analysis, RunJoinsASungVibratoNote) {
    // A held note with a wide vibrato, then a plain one a fifth up after a pause.
    processing::core::CancelFlag cancel{false};
    const auto mono = test::sung(44100, 3.0, [](double t) {
        if (t < 1.8) return 64.0 + 0.85 * std::sin(2.0 * test::PI * 5.5 * t);
        return 71.0;
    });
    std::vector<double> with_pause = mono;
    // Zeroing 1.8 s to 2.1 s separates the two notes with silence. The vibrato note must still
    // come out whole, as a single note suggesting 64.
    for (std::size_t i = static_cast<std::size_t>(1.8 * 44100); i < static_cast<std::size_t>(2.1 * 44100); ++i) with_pause[i] = 0.0;
    const auto result = analysis::run(asset_of(with_pause, 44100), cancel);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->notes.size(), 2u);
    EXPECT_EQ(*result->notes[0].suggested_midi, 64);
    EXPECT_EQ(*result->notes[1].suggested_midi, 71);
    EXPECT_EQ(result->notes[1].id, result->analysis_id + "-note-1");
}

// At 8000 Hz the hop is 160 samples.
TEST(Analysis, FramesAreReusedWhereTheWindowIsUnchanged) {
    const std::uint32_t rate = 8000;
    auto mono = test::tone(rate, 220.0, 1.0);
    processing::core::CancelFlag cancel{false};
    const auto first = analysis::measure_frames_cached(asset_of(mono, rate), cancel);
    ASSERT_TRUE(first.ok());

    // Marked previous frames reveal which ones were copied instead of measured.
    std::vector<PitchFrame> marked = first->frames;
    for (PitchFrame& f : marked) f.confidence = 0.123;
    // With the previous hashes and frames supplied, a frame whose hash matches is copied rather
    // than measured, so its marker confidence of 0.123 survives.
    const auto again = analysis::measure_frames_cached(asset_of(mono, rate), cancel, first->hashes, marked);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->frames, marked);
    EXPECT_EQ(again->hashes, first->hashes);

    // One changed sample changes exactly the frames whose 512-sample window covers it.
    const std::size_t changed = 4000;
    mono[changed] += 0.25;
    const auto edited = analysis::measure_frames_cached(asset_of(mono, rate), cancel, first->hashes, marked);
    ASSERT_TRUE(edited.ok());
    for (std::size_t i = 0; i < edited->frames.size(); ++i) {
        const std::size_t centre = i * 160;
        // A frame is covered when the change lies within 256 samples of its centre. For sample
        // 4000 that is frames 24, 25 and 26, with centres 3840, 4000 and 4160.
        const bool covers = centre + 256 > changed && centre <= changed + 256;
        EXPECT_EQ(edited->hashes[i] != first->hashes[i], covers) << i;
        EXPECT_EQ(edited->frames[i].confidence == 0.123, !covers) << i;
    }

    // A previous frame at another time is never reused.
    std::vector<PitchFrame> shifted = marked;
    // Shifting the times by 0.01 s shows that matching hashes alone are not enough; the frame time
    // must match too.
    for (PitchFrame& f : shifted) f.time_seconds += 0.01;
    const auto moved = analysis::measure_frames_cached(asset_of(mono, rate), cancel, edited->hashes, shifted);
    ASSERT_TRUE(moved.ok());
    for (const PitchFrame& f : moved->frames) EXPECT_NE(f.confidence, 0.123);
}

TEST(Analysis, CancelStopsTheAnalysis) {
    // The flag is already set, so the run stops and returns the cancellation error with its
    // message.
    processing::core::CancelFlag cancel{true};
    const auto result = analysis::run(asset_of(test::tone(44100, 220.0, 0.5), 44100), cancel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppError::cancelled("processing", "Operation cancelled. The previous recording is preserved."));
}

}  // namespace
