// The sectioned correction render: section cuts, render audio, what the render reuses from the
// previous one and what it reports, that threads change no byte, and its warnings.

#include "processing/render/sectioned_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "models/json_write.h"
#include "processing/analysis/analysis.h"
#include "render_fixtures.h"

namespace {

using namespace varelune;
using processing::render::run_cached_using;

processing::core::CancelFlag& no_cancel() {
    static processing::core::CancelFlag flag{false};
    return flag;
}

// A mono asset of `frames` frames at `rate`, loud (0.5) except where `quiet` says.
state::AudioAsset pulse_asset(std::size_t frames, std::uint32_t rate,
                              const std::function<bool(std::size_t)>& quiet) {
    std::vector<double> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = quiet(i) ? 0.0 : (i % 2 ? 0.5 : -0.5);
    state::AudioAsset asset;
    asset.metadata.asset_id = "asset-pulse";
    asset.metadata.sample_rate_hz = rate;
    asset.metadata.channels = 1;
    asset.samples.assign(mono.begin(), mono.end());
    asset.mono = std::move(mono);
    return asset;
}

TEST(QuietSections, CutsInTheMiddleOfLongSilencesOnly) {
    using Bounds = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* name;
        std::size_t frames;
        std::function<bool(std::size_t)> quiet;
        Bounds expected;
    };
    const std::size_t sr = 44100;
    const std::vector<Case> cases = {
        {"a 400 ms gap ended by a loud frame", 200'000, [](std::size_t i) { return i >= 100'000 && i < 117'640; },
         {{0, 108'820}, {108'820, 200'000}}},
        {"one frame short of 400 ms", 200'000, [](std::size_t i) { return i >= 100'000 && i < 117'639; },
         {{0, 200'000}}},
        {"leading and trailing silences", 6 * sr, [&](std::size_t i) { return i < 2 * sr || i >= 4 * sr; },
         {{0, 6 * sr}}},
        {"two gaps whose middles are 0.4 s apart",
         8 * sr,
         [&](std::size_t i) {
             const std::size_t a = 2 * sr, b = a + 4 * sr / 10;  // one loud frame at b
             return (i >= a && i < b) || (i > b && i <= b + 4 * sr / 10);
         },
         {{0, 97'020}, {97'020, 8 * sr}}},
        {"no silence at all", 3 * sr, [](std::size_t) { return false; }, {{0, 3 * sr}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processing::render::quiet_sections(pulse_asset(c.frames, sr, c.quiet)), c.expected) << c.name;
    }
}

TEST(RenderAudio, ValuesRoundHalfAwayFromZeroAndClamp) {
    using processing::render::render_value;
    const float half_step = std::ldexp(1.0f, -24);
    EXPECT_EQ(render_value(0.5f, 1.0f), 4'194'304);
    EXPECT_EQ(render_value(half_step, 1.0f), 1);
    EXPECT_EQ(render_value(-half_step, 1.0f), -1);
    EXPECT_EQ(render_value(1.0f, 1.0f), 8'388'607);
    EXPECT_EQ(render_value(-1.0f, 1.0f), -8'388'608);
    EXPECT_EQ(render_value(-2.0f, 1.0f), -8'388'608);
}

TEST(RenderAudio, HeaderPeakLimitAndLibsndfileReadBack) {
    struct Case {
        std::uint16_t channels;
        float peak;
        float gain;
    };
    for (const Case c : {Case{1, 0.999f, 1.0f}, Case{2, 1.2f, 0.999f / 1.2f}, Case{2, 0.25f, 1.0f}}) {
        std::vector<float> samples = {0.0f, 0.5f * c.peak, -c.peak, 0.125f, 0.25f, -0.0625f};
        auto encoded = processing::render::encode_render_audio(samples, c.channels, 48000, no_cancel());
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(encoded->gain, c.gain);
        const auto& b = encoded->bytes;
        ASSERT_EQ(b.size(), 68 + samples.size() * 3);
        const auto u16 = [&](std::size_t at) { return b[at] | b[at + 1] << 8; };
        const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
        EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(u32(4), b.size() - 8);
        EXPECT_EQ(u32(16), 40u);
        EXPECT_EQ(u16(20), 0xFFFE);
        EXPECT_EQ(u16(22), c.channels);
        EXPECT_EQ(u32(28), 48000u * c.channels * 3);
        EXPECT_EQ(u16(34), 24);
        EXPECT_EQ(u16(38), 24);
        EXPECT_EQ(u32(40), c.channels == 1 ? 0x1u : 0x3u);
        EXPECT_EQ(u16(44), 1);  // integer PCM sub-format
        EXPECT_EQ(std::memcmp(b.data() + 60, "data", 4), 0);

        const auto read = test::read_int_wav(b);
        EXPECT_EQ(read.info.channels, c.channels);
        EXPECT_EQ(read.info.samplerate, 48000);
        ASSERT_EQ(read.values.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ(read.values[i], processing::render::render_value(samples[i], c.gain)) << i;
    }
    EXPECT_NEAR(20.0 * std::log10(static_cast<double>(0.999f / 1.2f)), -1.592, 0.001);
}

TEST(RenderAudio, PiecesOnThreadsWriteTheSameBytes) {
    std::vector<float> samples(100'001);  // odd: the data chunk gets its pad byte
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 1.3f * std::sin(0.001f * static_cast<float>(i));
    const auto serial = processing::render::encode_render_audio(samples, 1, 44100, no_cancel());
    const processing::core::Parallel threaded = [](std::size_t count, const std::function<void(std::size_t)>& piece) {
        std::vector<std::jthread> pool;
        for (std::size_t k = count; k-- > 0;) pool.emplace_back([&piece, k] { piece(k); });
    };
    const auto parallel = processing::render::encode_render_audio(samples, 1, 44100, no_cancel(), threaded);
    ASSERT_TRUE(serial.ok());
    ASSERT_TRUE(parallel.ok());
    EXPECT_EQ(serial->bytes.size(), 68u + 300'003u + 1u);
    EXPECT_EQ(serial->bytes, parallel->bytes);
    const auto read = test::read_int_wav(serial->bytes);
    ASSERT_EQ(read.values.size(), samples.size());
    EXPECT_EQ(read.values[1571], processing::render::render_value(samples[1571], serial->gain));
}

TEST(RenderAudio, CancelledWhileEncoding) {
    processing::core::CancelFlag cancelled{true};
    auto encoded = processing::render::encode_render_audio(std::vector<float>(10, 0.0f), 1, 8000, cancelled);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().code, ErrorCode::Cancelled);
}

// One off-key song, analysed once, rendered by many tests.
class SectionedRender : public testing::Test {
protected:
    static void SetUpTestSuite() {
        song_ = new bench::vocal::OffKeySong(bench::vocal::off_key_song(16.0));
        asset_ = new state::AudioAsset(test::asset_of_vocal(song_->vocal, "asset-song"));
        auto analysed = processing::analysis::run(*asset_, no_cancel());
        ASSERT_TRUE(analysed.ok());
        analysis_ = new models::PitchAnalysis(std::move(analysed).value());
    }
    static void TearDownTestSuite() {
        delete analysis_;
        delete asset_;
        delete song_;
    }

    static AppResult<state::AudioRender> render(const models::TuningSettings& settings,
                                                const state::AudioRender* previous = nullptr,
                                                const processing::core::Parallel& parallel = {}) {
        return run_cached_using(*asset_, *analysis_, {analysis_->analysis_id, settings}, no_cancel(), previous,
                                nullptr, parallel);
    }
    static const models::ProcessingStats& stats(const state::AudioRender& r) { return *r.metadata.processing; }

    // A note lying more than 1.4 s inside its section, with a target one semitone up.
    static std::optional<models::NoteOverride> inner_note_moved(const state::AudioRender& first) {
        const double sr = asset_->metadata.sample_rate_hz;
        for (const auto& note : analysis_->notes) {
            for (const auto& s : first.cache->sections) {
                if (note.start_seconds - s.start / sr > 1.4 && s.end / sr - note.end_seconds > 1.4) {
                    return models::NoteOverride::target(note.id, static_cast<std::uint8_t>(std::lround(note.measured_midi) + 1));
                }
            }
        }
        return std::nullopt;
    }

    static bench::vocal::OffKeySong* song_;
    static state::AudioAsset* asset_;
    static models::PitchAnalysis* analysis_;
};

bench::vocal::OffKeySong* SectionedRender::song_ = nullptr;
state::AudioAsset* SectionedRender::asset_ = nullptr;
models::PitchAnalysis* SectionedRender::analysis_ = nullptr;

TEST_F(SectionedRender, CorrectsEveryNoteAndDescribesTheRender) {
    for (const bool formants : {false, true}) {
        auto r = render(test::c_major(1.0, formants));
        ASSERT_TRUE(r.ok()) << r.error().message;
        const auto& meta = r->metadata;
        EXPECT_GE(stats(*r).sections, 3u);
        EXPECT_EQ(stats(*r).reused_sections, 0u);
        EXPECT_GT(stats(*r).processed_seconds, 1.0);
        EXPECT_EQ(meta.note_gain_envelope_version, 2u);
        EXPECT_GT(meta.corrected_notes, 0u);
        EXPECT_EQ(meta.asset_id, "asset-song");
        EXPECT_EQ(meta.duration_seconds, asset_->metadata.duration_seconds);
        EXPECT_EQ(meta.render_id.rfind("render-", 0), 0u);
        ASSERT_EQ(meta.warnings.size(), 1u);
        EXPECT_EQ(meta.warnings[0].rfind("Strong correction includes short notes and slides.", 0), 0u);
        // Keys in the contract's order.
        const std::string json = models::to_compact_json(meta);
        std::size_t at = 0;
        for (const char* key : {"{\"processing\":{\"sections\":", "\"noteGainEnvelopeVersion\":2,", "\"pitchFrames\":[",
                                "\"timingMoves\":[],", "\"correctedNotes\":", "\"peakGainDb\":", "\"warnings\":[",
                                "\"renderId\":\"render-", "\"assetId\":\"asset-song\",", "\"durationSeconds\":"}) {
            const std::size_t found = json.find(key, at);
            ASSERT_NE(found, std::string::npos) << key;
            at = found;
        }

        // The reported curve is the render's own, and every held note now sits on its scale note.
        ASSERT_EQ(meta.pitch_frames.size(), analysis_->frames.size());
        EXPECT_EQ(r->cache->pitch_hashes.size(), meta.pitch_frames.size());
        for (const auto& note : song_->notes) {
            const double body = test::body_midi(meta.pitch_frames, note.start, note.end);
            EXPECT_NEAR(body, note.target, 0.05) << "note at " << note.start << " s, formants " << formants;
        }
        const auto read = test::read_int_wav(r->bytes);
        EXPECT_EQ(read.info.frames, static_cast<sf_count_t>(song_->vocal.frames()));
    }
}

TEST_F(SectionedRender, ReusesWhatDidNotChange) {
    const auto first = render(test::c_major());
    ASSERT_TRUE(first.ok());
    const std::uint64_t sections = stats(*first).sections;

    // Same settings again: everything is taken over and the bytes are the same.
    const auto again = render(test::c_major(), &*first);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(stats(*again), (models::ProcessingStats{sections, sections, 0.0}));
    EXPECT_EQ(again->bytes, first->bytes);
    EXPECT_NE(again->metadata.render_id, first->metadata.render_id);
    EXPECT_EQ(again->metadata.pitch_frames, first->metadata.pitch_frames);

    // A gain change reuses every section and renders nothing, yet the audio changes.
    auto louder = test::c_major();
    louder.note_gain = {{analysis_->notes[2].id, 6.0}};
    const auto gained = render(louder, &*first);
    ASSERT_TRUE(gained.ok());
    EXPECT_EQ(stats(*gained), (models::ProcessingStats{sections, sections, 0.0}));
    EXPECT_NE(gained->bytes, first->bytes);
    EXPECT_EQ(gained->metadata.warnings.back(),
              "1 individual note volume edits applied before mix effects. Original audio is unchanged.");

    // One note's target: only its section is rendered again, through the cells that changed.
    const auto moved = inner_note_moved(*first);
    ASSERT_TRUE(moved);
    auto one_note = test::c_major();
    one_note.note_overrides = {*moved};
    const auto changed = render(one_note, &*first);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(stats(*changed).sections, sections);
    EXPECT_EQ(stats(*changed).reused_sections, sections - 1);
    EXPECT_GT(stats(*changed).processed_seconds, 0.0);
    EXPECT_LT(stats(*changed).processed_seconds, stats(*first).processed_seconds / 2);
    // The same bytes as a render without any previous one: reuse changes nothing audible.
    const auto fresh = render(one_note);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(changed->bytes, fresh->bytes);

    // Another formant choice keeps the bounds but matches no section.
    const auto toggled = render(test::c_major(1.0, true), &*first);
    ASSERT_TRUE(toggled.ok());
    EXPECT_EQ(stats(*toggled).sections, sections);
    EXPECT_EQ(stats(*toggled).reused_sections, 0u);
}

TEST_F(SectionedRender, FormantRegionsNarrowAOneNoteChange) {
    const auto first = render(test::c_major(1.0, true));
    ASSERT_TRUE(first.ok());
    const auto moved = inner_note_moved(*first);
    ASSERT_TRUE(moved);
    auto one_note = test::c_major(1.0, true);
    one_note.note_overrides = {*moved};
    const auto changed = render(one_note, &*first);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(stats(*changed).reused_sections, stats(*first).sections - 1);

    const double sr = asset_->metadata.sample_rate_hz;
    double section_seconds = 0.0;
    for (const auto& s : changed->cache->sections) {
        if (!s.voice_regions.empty() && first->cache->sections.size() > 0) {
            const bool changed_here = std::none_of(first->cache->sections.begin(), first->cache->sections.end(),
                                                   [&](const auto& old) { return old.samples == s.samples; });
            if (changed_here) section_seconds = static_cast<double>(s.end - s.start) / sr;
        }
    }
    ASSERT_GT(section_seconds, 0.0);
    EXPECT_GT(stats(*changed).processed_seconds, 0.0);
    EXPECT_LT(stats(*changed).processed_seconds, section_seconds);
    const auto fresh = render(one_note);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(changed->bytes, fresh->bytes);
}

TEST_F(SectionedRender, ThreadsChangeNoByte) {
    const processing::core::Parallel threaded = [](std::size_t count, const std::function<void(std::size_t)>& piece) {
        std::vector<std::jthread> pool;
        for (std::size_t k = 0; k < count; ++k) pool.emplace_back([&piece, k] { piece(k); });
    };
    for (const bool formants : {false, true}) {
        const auto serial = render(test::c_major(0.8, formants));
        const auto parallel = render(test::c_major(0.8, formants), nullptr, threaded);
        ASSERT_TRUE(serial.ok());
        ASSERT_TRUE(parallel.ok());
        EXPECT_EQ(serial->bytes, parallel->bytes) << "formants " << formants;
        EXPECT_EQ(stats(*serial), stats(*parallel));
    }
}

TEST_F(SectionedRender, WithoutShiftTheRenderIsTheSourceIn24Bits) {
    auto none = test::c_major(0.0);
    const auto r = render(none);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(stats(*r).processed_seconds, 0.0);
    EXPECT_EQ(r->metadata.corrected_notes, 0u);
    EXPECT_EQ(r->metadata.warnings.back(),
              "No eligible notes changed at these settings. This render contains the original performance converted "
              "to 24-bit WAV.");
    const auto read = test::read_int_wav(r->bytes);
    ASSERT_EQ(read.values.size(), asset_->samples.size());
    for (std::size_t i = 0; i < read.values.size(); ++i) {
        ASSERT_EQ(read.values[i], processing::render::render_value(asset_->samples[i], 1.0f)) << i;
    }
}

TEST_F(SectionedRender, RefusalsAndCancellation) {
    auto other = *analysis_;
    other.asset_id = "asset-other";
    const auto refused = run_cached_using(*asset_, other, {other.analysis_id, test::c_major()}, no_cancel(), nullptr, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "The analysis does not belong to the loaded recording.");
    EXPECT_EQ(refused.error().operation, "tune_audio");

    const auto wrong_id = run_cached_using(*asset_, *analysis_, {"analysis-0", test::c_major()}, no_cancel(), nullptr, nullptr);
    ASSERT_FALSE(wrong_id.ok());
    EXPECT_EQ(wrong_id.error().code, ErrorCode::InvalidInput);

    auto bad = test::c_major();
    bad.note_gain = {{analysis_->notes[0].id, 12.5}};
    const auto bad_gain = render(bad);
    ASSERT_FALSE(bad_gain.ok());
    EXPECT_EQ(bad_gain.error().message, "Invalid, duplicate or stale note volume edit.");

    processing::core::CancelFlag cancelled{true};
    const auto stopped = run_cached_using(*asset_, *analysis_, {analysis_->analysis_id, test::c_major()}, cancelled,
                                          nullptr, nullptr);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(stopped.error().message, "Operation cancelled. The previous recording is preserved.");
}

TEST(RenderWarnings, SentencesInTheirOrder) {
    models::PitchAnalysis analysis;
    const processing::automation::PreparedAnalysis prepared;
    const processing::render::TimingAndGain none;
    using processing::render::render_warnings;

    auto gentle = test::c_major(0.75);
    auto w = render_warnings(analysis, gentle, {}, prepared, 3, none, 1.0f);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].rfind("Gentle correction targets sustained note bodies and protects rises and falls. Manual note", 0), 0u);
    EXPECT_EQ(w[0].substr(w[0].size() - 40), "Duration and channel count are retained.");

    auto busy = test::c_major(0.751);
    busy.quantization = models::QuantizationSettings{true, 120.0, 0.0, 1, 1.0};
    busy.note_splits = {{"n-1", 1.0}};
    busy.note_lengths = {{"n-2", 0.5}, {"n-3", 0.6}};
    busy.note_timing = {{"n-2", 0.1}};
    busy.note_gain = {{"n-4", 0.0}};
    processing::render::TimingAndGain moved;
    moved.moves.resize(3);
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
    idle.quantization = models::QuantizationSettings{false, 120.0, 0.0, 1, 1.0};
    idle.note_gain = {{"n-4", 0.0}};
    w = render_warnings(analysis, idle, {}, prepared, 0, none, 1.0f);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1].rfind("No eligible notes changed at these settings.", 0), 0u);

    // Openings without a settled body: the decision decides the sentence.
    analysis.frames = {{0.0, std::nullopt, 0.0}, {0.02, std::nullopt, 0.0}};
    const std::vector<models::SungNote> notes = {{"a", 1.5, 1.6, 60.0, 60, 0.9}, {"b", 2.0, 2.1, 62.0, 62, 0.9},
                                                 {"c", 3.25, 3.3, 64.0, 64, 0.9}};
    auto attacks = test::c_major();
    attacks.note_attacks = {{"a", 0.5, 0.0, 100.0}, {"b", 1.0, 0.0, 100.0}, {"c", 1.0, 0.0, 100.0}};
    attacks.note_overrides = {models::NoteOverride::target("b", 62), models::NoteOverride::unchanged("c")};
    w = render_warnings(analysis, attacks, notes, prepared, 2, none, 1.0f);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1], "Opening at 1.50 s has no settled pitch or chosen target, so its settling was left unchanged. Any "
                    "manual opening shift still applies. Choose a target to settle this opening.");
    EXPECT_EQ(w[2], "Opening at 2.00 s has no settled pitch; its opening correction used your chosen target.");
}

}  // namespace
