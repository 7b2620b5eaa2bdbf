/*
 * Tests harmony voice rendering: `render_cached` turns a recording, its pitch analysis, a harmony
 * request and a prepared analysis into WAV bytes, with statistics and a cache that a later call
 * can take back. One 8 s song is analysed once behind `song()` and shared by every test. The tests
 * check four things: the pitch each note is sung at, which cells are reused from a cache, that
 * thread order and reused buffers change no byte, and which requests are refused. The last tests
 * cover `steady_settings`, which returns a calmer-vibrato copy of tuning settings, and the two WAV
 * encoders.
 */
#include "processing/harmony/voice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "processing/codec/render_audio.h"
#include "render_fixtures.h"
#include "synthetic_analysis.h"
#include "wav_fixtures.h"

namespace {

using namespace varelune;
using namespace varelune::processing;
using harmony::render_cached;

// The key of every request; `scale_note` counts degrees in the same C major scale.
const models::MusicalKey C_MAJOR{models::PitchClass::C, models::Scale::Major};

// An 8 s off-key vocal, analysed once for the whole suite.
struct Song {
    // Members initialise in declaration order, so `song` must stay above `asset`, which is built
    // from its vocal.
    bench::vocal::OffKeySong song = bench::vocal::off_key_song(8.0);
    core::AudioAsset asset = test::asset_of_vocal(song.vocal, "asset-h1");
    // Filled in the constructor body, after `asset` exists.
    models::PitchAnalysis analysis;
    std::shared_ptr<const automation::PreparedAnalysis> prepared;
    // The analysis runs with a flag that is never set, and `value()` is taken unchecked, so a
    // failed analysis fails the whole suite here. The prepared analysis is built once and shared
    // by the renders that use `analysis`.
    Song() {
        const std::atomic<bool> never(false);
        analysis = std::move(analysis::run(asset, never)).value();
        prepared = automation::prepare_analysis(analysis, nullptr);
    }
    // Every field except `steps` is fixed. The analysis id is copied so that the request names
    // this recording; the refusal test changes it to get an error.
    models::HarmonyRequest request(std::int32_t steps = 2) const {
        models::HarmonyRequest r;
        r.analysis_id = analysis.analysis_id;
        r.settings = test::c_major(1.0);
        r.key = C_MAJOR;
        r.steps = steps;
        return r;
    }
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
// The costly analysis then runs once, whichever test comes first.
const Song& song() {
    static const Song s;
    return s;
}

// The cancel flag passed to every render; it is never set.
const std::atomic<bool> NEVER(false);

// Gives the MIDI pitch `steps` degrees of C major above `target`, rounded to the nearest semitone
// first. Target 64.2 rounds to 64 (E, degree 2), and 2 + 2 = degree 4 gives 64 - 4 + 7 = 67 (G).
// Target 71 (B, degree 6) gives degree 8, which wraps into the next octave: 71 - 11 + 12 + 2 = 74
// (D).
double scale_note(double target, int steps) {
    static const int major[7] = {0, 2, 4, 5, 7, 9, 11};
    const int t = static_cast<int>(std::lround(target));
    int degree = 0;
    // Picks the highest degree whose pitch class is at or below the note's, so a note off the
    // scale takes the degree under it. The double modulo keeps the pitch class in 0..11 even for
    // negative pitches.
    for (int d = 0; d < 7; ++d) if (major[d] <= ((t % 12) + 12) % 12) degree = d;
    const int to = degree + steps;
    return t - major[degree] + 12 * (to / 7) + major[to % 7];
}

TEST(HarmonyVoice, SingsEveryNoteTwoScaleDegreesAboveTheCorrectedLead) {
    const auto& s = song();
    const auto voice = render_cached(s.asset, s.analysis, s.request(), s.prepared, false, NEVER, nullptr);
    ASSERT_TRUE(voice.ok()) << voice.error().message;
    const auto wav = test::read_int_wav(voice->bytes);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.channels, 1);
    // The voice has exactly as many frames as the mono source asset has samples.
    EXPECT_EQ(static_cast<std::size_t>(wav.info.frames), s.asset.samples.size());
    EXPECT_GT(voice->stats.sections, 0u);
    // With no cache given, nothing can be reused.
    EXPECT_EQ(voice->stats.reused_sections, 0u);

    // The rendered voice is decoded and analysed again, so the pitch is measured from the audio
    // itself rather than read from the render's own plan.
    auto decoded = codec::decode(voice->bytes, "voice.wav", NEVER);
    ASSERT_TRUE(decoded.ok());
    const auto measured = analysis::run(*decoded, NEVER);
    ASSERT_TRUE(measured.ok());
    for (const auto& note : s.song.notes) {
        const double sung = test::body_midi(measured->frames, note.start, note.end);
        ASSERT_FALSE(std::isnan(sung)) << note.start;
        // Each note's body must sit within 0.05 semitones of two scale degrees above the target it
        // should have been sung at.
        EXPECT_NEAR(sung, scale_note(note.target, 2), 0.05) << "note at " << note.start;
    }
}

TEST(HarmonyVoice, RepeatsReuseEveryCellAndGiveTheSameBytes) {
    const auto& s = song();
    const auto first = render_cached(s.asset, s.analysis, s.request(), s.prepared, false, NEVER, nullptr);
    ASSERT_TRUE(first.ok());
    // The first render's cache is passed in: the same request reuses every section, processes no
    // audio and gives identical bytes.
    const auto again = render_cached(s.asset, s.analysis, s.request(), s.prepared, false, NEVER, &first->cache);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->stats.reused_sections, again->stats.sections);
    EXPECT_EQ(again->stats.processed_seconds, 0.0);
    EXPECT_EQ(again->bytes, first->bytes);
    EXPECT_GT(first->cache.bytes(), 0u);

    // A copy of the cache with a different analysis id reuses no section, yet the render it leads
    // to must still give the same bytes.
    auto foreign = first->cache;
    foreign.analysis_id = "analysis-other";
    const auto fresh = render_cached(s.asset, s.analysis, s.request(), s.prepared, false, NEVER, &foreign);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->stats.reused_sections, 0u);
    EXPECT_EQ(fresh->bytes, first->bytes);

    // One note's interval changed: only the cells around it are rendered again.
    auto one = s.request();
    const auto& changed = s.analysis.notes.front();
    // Only the first note's entry in `note_semitones` changes, to 7.
    one.note_semitones = {{changed.id, 7}};
    const auto edited = render_cached(s.asset, s.analysis, one, s.prepared, false, NEVER, &first->cache);
    ASSERT_TRUE(edited.ok());
    EXPECT_GT(edited->stats.reused_sections, 0u);
    EXPECT_LT(edited->stats.reused_sections, edited->stats.sections);
    // A cell is keyed by its automation up to about 1 s beyond its 2 s core, so samples more than
    // 3.5 s from the changed note are those of the first render.
    const auto before = test::read_int_wav(first->bytes);
    const auto after = test::read_int_wav(edited->bytes);
    ASSERT_EQ(before.values.size(), after.values.size());
    // For example, a note ending at 1.0 s puts `far` at 4.5 s, frame 198450. The assertion below
    // keeps it inside the 8 s buffer.
    const auto far = static_cast<std::size_t>((changed.end_seconds + 3.5) * 44100);
    ASSERT_LT(far, before.values.size());
    for (std::size_t i = far; i < before.values.size(); ++i) ASSERT_EQ(after.values[i], before.values[i]) << i;
}

// A note of the lead dragged a semitone: every voice follows the lead's correction, so each is
// rendered again, reusing the cells the edit did not reach, to the bytes of a render from nothing.
TEST(HarmonyVoice, ALeadNoteEditReusesTheCellsItMissesAndGivesTheFreshBytes) {
    const auto& s = song();
    const auto first = render_cached(s.asset, s.analysis, s.request(), s.prepared, false, NEVER, nullptr);
    ASSERT_TRUE(first.ok());
    auto edit = s.request();
    // The middle note is taken, so that cells on both sides of it lie beyond the edit's reach.
    const auto& dragged = s.analysis.notes[s.analysis.notes.size() / 2];
    // The override targets one semitone above the note's rounded measured pitch.
    edit.settings.note_overrides = {
        models::NoteOverride::target(dragged.id, static_cast<std::uint8_t>(std::lround(dragged.measured_midi) + 1))};
    // The edited render uses the first render's cache and the fresh one uses none. They must match
    // byte for byte, and the cached one must process under half the audio seconds.
    const auto edited = render_cached(s.asset, s.analysis, edit, s.prepared, false, NEVER, &first->cache);
    const auto fresh = render_cached(s.asset, s.analysis, edit, s.prepared, false, NEVER, nullptr);
    ASSERT_TRUE(edited.ok()) << edited.error().message;
    ASSERT_TRUE(fresh.ok());
    EXPECT_GT(edited->stats.reused_sections, 0u);
    EXPECT_LT(edited->stats.reused_sections, edited->stats.sections);
    EXPECT_LT(edited->stats.processed_seconds, fresh->stats.processed_seconds / 2);
    EXPECT_NE(edited->bytes, first->bytes);
    EXPECT_EQ(edited->bytes, fresh->bytes);
}

// The cells of all sections rendered on several threads, in any order, and a buffer left by an
// earlier render give the same bytes as one thread and fresh memory, fresh or over a record.
TEST(HarmonyVoice, ThreadsAndReusedBuffersChangeNoByte) {
    const auto& s = song();
    // Runs each piece on its own thread, started from the highest index down. The `jthread`s join
    // when `pool` is destroyed, so every piece has finished before the lambda returns, which keeps
    // the reference capture of `piece` valid.
    const core::Parallel backwards = [](std::size_t count, const std::function<void(std::size_t)>& piece) {
        std::vector<std::jthread> pool;
        for (std::size_t k = count; k-- > 0;) pool.emplace_back([&piece, k] { piece(k); });
    };
    const auto one = render_cached(s.asset, s.analysis, s.request(), s.prepared, false, NEVER, nullptr);
    const auto many = render_cached(s.asset, s.analysis, s.request(), s.prepared, false, NEVER, nullptr, backwards);
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(many->bytes, one->bytes);
    // The statistics must match too, not only the audio.
    EXPECT_EQ(many->stats, one->stats);

    auto edit = s.request();
    edit.note_semitones = {{s.analysis.notes[s.analysis.notes.size() / 2].id, 7}};
    // The first takes the buffer `one` left; the second finds none and writes into fresh memory.
    const auto over = render_cached(s.asset, s.analysis, edit, s.prepared, false, NEVER, &one->cache, backwards);
    // Same edit and cache, but without the backwards runner.
    const auto plain = render_cached(s.asset, s.analysis, edit, s.prepared, false, NEVER, &one->cache);
    const auto fresh = render_cached(s.asset, s.analysis, edit, s.prepared, false, NEVER, nullptr);
    ASSERT_TRUE(over.ok());
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(fresh.ok());
    EXPECT_GT(over->stats.reused_sections, 0u);
    // Both renders must reuse the same sections, and both must equal the render made without any
    // cache.
    EXPECT_EQ(over->stats, plain->stats);
    EXPECT_EQ(over->bytes, fresh->bytes);
    EXPECT_EQ(plain->bytes, fresh->bytes);
}

TEST(HarmonyVoice, LeavesUnsungPhrasesSilentAndUnrendered) {
    const auto& s = song();
    auto first_phrase = s.analysis;
    // Finds the first pause over 0.5 s between the song's notes and returns the start of the note
    // after it. The sentinel 1e9 is returned when no pause exists, which makes the next assertion
    // fail.
    const double gap_end = [&] {  // the start of the second phrase
        for (std::size_t i = 1; i < s.song.notes.size(); ++i) {
            if (s.song.notes[i].start - s.song.notes[i - 1].end > 0.5) return s.song.notes[i].start;
        }
        return 1e9;
    }();
    ASSERT_LT(gap_end, 8.0);
    // Drops every note that starts 0.3 s or less before the second phrase, or later, so only the
    // first phrase remains sung.
    std::erase_if(first_phrase.notes, [&](const models::SungNote& n) { return n.start_seconds >= gap_end - 0.3; });
    // A prepared analysis of the truncated notes is made, to go with them in the render.
    const auto prepared = automation::prepare_analysis(first_phrase, nullptr);
    const auto whole = render_cached(s.asset, s.analysis, s.request(), s.prepared, false, NEVER, nullptr);
    const auto part = render_cached(s.asset, first_phrase, s.request(), prepared, false, NEVER, nullptr);
    ASSERT_TRUE(part.ok());
    EXPECT_LT(part->stats.sections, whole->stats.sections);
    const auto wav = test::read_int_wav(part->bytes);
    const auto from = static_cast<std::size_t>(gap_end * 44100);
    // Every sample from the second phrase's start onward must be exactly zero.
    for (std::size_t i = from; i < wav.values.size(); ++i) ASSERT_EQ(wav.values[i], 0) << i;
}

TEST(HarmonyVoice, RefusesBadRequestsFirst) {
    const auto& s = song();
    // A step count of 0, 15 or -15 is refused with the same error.
    for (std::int32_t steps : {0, 15, -15}) {
        const auto r = render_cached(s.asset, s.analysis, s.request(steps), s.prepared, false, NEVER, nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), AppError::invalid_input("render_harmony", std::string(harmony::BAD_STEPS)));
    }
    auto other = s.request();
    // A request naming another analysis is refused.
    other.analysis_id = "analysis-x";
    const auto r = render_cached(s.asset, s.analysis, other, s.prepared, false, NEVER, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, harmony::NOT_THIS_RECORDING);
    auto chords = s.request();
    // 4001 chord spans are refused.
    chords.chords.assign(4001, models::ChordSpan{0, 1, 0, {0}});
    const auto c = render_cached(s.asset, s.analysis, chords, s.prepared, false, NEVER, nullptr);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message, "The song's chords are not valid.");
}

TEST(HarmonyVoice, SteadySettingsCalmTheVibratoOnACopy) {
    models::TuningSettings settings;
    settings.note_vibrato = {{"a", 0.9, 10.0}, {"b", 0.1, std::nullopt}, {"c", 0.2, 80.0}};
    // The settings are taken by value and left unchanged: the original still has no vibrato
    // control.
    const auto steady = harmony::steady_settings(settings);
    EXPECT_FALSE(settings.vibrato.has_value());
    ASSERT_TRUE(steady.vibrato.has_value());
    // The steady copy sets the global vibrato control to 0.65 and 25.
    EXPECT_EQ(*steady.vibrato, (models::VibratoControl{0.65, 25.0}));
    EXPECT_EQ(steady.note_vibrato[0], (models::NoteVibrato{"a", 0.9, 10.0}));
    // The entry with 0.9 and 10.0 is kept. The entries "b" and "c", with lower first values (one
    // of them with no second value), are both replaced by 0.65 and 25.
    EXPECT_EQ(steady.note_vibrato[1], (models::NoteVibrato{"b", 0.65, 25.0}));
    EXPECT_EQ(steady.note_vibrato[2], (models::NoteVibrato{"c", 0.65, 25.0}));
}

TEST(HarmonyVoice, SteadySettingsFlattenTheLeadsWideVibrato) {
    // A 3 s lead at MIDI 57 with a 5 Hz vibrato of ±0.7 semitone, and one note spanning almost all
    // of it.
    auto a = synthetic::frames_from(3.0, [](double t) -> std::optional<double> {
        return 57.0 + 0.7 * std::sin(2.0 * std::numbers::pi * 5.0 * t);
    }, 0.99);
    a.notes = {models::SungNote{"n", 0.1, 2.9, 57.0, 57, 0.99}};
    models::TuningSettings settings;
    settings.correction_amount = 0.8;
    settings.correction_speed_ms = 80.0;
    settings.preserve_formants = true;
    settings.preserve_vibrato = true;
    // The lead's own settings keep its vibrato: the reduction is 0.
    settings.vibrato = models::VibratoControl{0.0, std::nullopt};
    const auto prepared = automation::prepare_analysis(a, nullptr);
    // Returns the RMS, in semitones, of corrected pitch minus 57 over automation points 120 to 480
    // (361 points). Each point maps to analysis frame p·0.005/0.02, so point 120 reads frame 30
    // and point 480 reads frame 120. Through `mean_magnitude` it also gives the absolute mean of
    // the same values.
    const auto pitch_rms = [&](const models::TuningSettings& s, double* mean_magnitude) {
        const auto controls = automation::controls_cached(a, s, 3.0, *prepared, nullptr);
        EXPECT_TRUE(controls.ok());
        double sum = 0.0;
        double squares = 0.0;
        for (std::size_t p = 120; p <= 480; ++p) {
            const auto& f = a.frames[static_cast<std::size_t>(std::lround(static_cast<double>(p) * 0.005 / 0.02))];
            // The frame's frequency converted to MIDI (69 + 12·log2(f/440)), plus the automation's
            // shift at that point.
            const double v = 69.0 + 12.0 * std::log2(*f.frequency_hz / 440.0) + controls->automation[p].shift - 57.0;
            sum += v;
            squares += v * v;
        }
        if (mean_magnitude != nullptr) *mean_magnitude = std::abs(sum / 361.0);
        return std::sqrt(squares / 361.0);
    };
    double mean = 0.0;
    const double steady = pitch_rms(harmony::steady_settings(settings), &mean);
    const double lead = pitch_rms(settings, nullptr);
    // The steady settings must cut the pitch swing below 60% of the lead's, without moving its
    // centre by 0.05 semitone or more. The original settings must still be unchanged after both
    // calls.
    EXPECT_LT(steady, 0.6 * lead);
    EXPECT_LT(mean, 0.05);
    EXPECT_EQ(settings.vibrato->reduction, 0.0);
}

TEST(HarmonyVoice, EncodesScaledAndUnscaledForms) {
    const std::vector<float> quiet = {0.2f, 0.4f, 0.3f};
    const std::vector<float> loud = {0.2f, 1.8f, 0.3f};
    // `encode_float` keeps the samples as floats with no scaling: a loud second sample changes
    // none of the others, and 1.8 is stored as is.
    const auto a = harmony::encode_float(quiet, 1, 48000);
    const auto b = harmony::encode_float(loud, 1, 48000);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a->size(), b->size());
    const auto sample = [](const std::vector<std::uint8_t>& bytes, std::size_t i) {
        float v = 0;
        // Reads float `i` of the last three in the file, where these three-sample encodings end.
        std::memcpy(&v, bytes.data() + bytes.size() - 12 + 4 * i, 4);
        return v;
    };
    EXPECT_EQ(sample(*a, 0), sample(*b, 0));
    EXPECT_EQ(sample(*a, 2), sample(*b, 2));
    EXPECT_EQ(sample(*b, 1), 1.8f);

    // `encode` scales by 0.999 over the peak: with a peak of 1.5 the gain is 0.999/1.5, applied to
    // both samples. With a peak of 0.999 the gain is exactly 1.
    const auto scaled = harmony::encode(std::vector<float>{1.5f, -0.75f}, 1, 48000);
    ASSERT_TRUE(scaled.ok());
    const auto wav = test::read_int_wav(*scaled);
    EXPECT_EQ(wav.values[0], codec::render_value(1.5f, 0.999f / 1.5f));
    EXPECT_EQ(wav.values[1], codec::render_value(-0.75f, 0.999f / 1.5f));
    const auto unit = test::read_int_wav(*harmony::encode(std::vector<float>{0.999f}, 1, 48000));
    EXPECT_EQ(unit.values[0], codec::render_value(0.999f, 1.0f));
}

}  // namespace
