// The sectioned correction render: section cuts, what the render reuses from the previous one
// and what it reports, and that threads change no byte.

#include "processing/render/sectioned_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "models/json_write.h"
#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "models/ids.h"
#include "processing/codec/render_audio.h"
#include "render_fixtures.h"

namespace {

using namespace varelune;
using processing::render::run_cached_using;

// One flag, never set, shared by every render that is not to be cancelled. It is static so the
// reference outlives each call.
processing::core::CancelFlag& no_cancel() {
    static processing::core::CancelFlag flag{false};
    return flag;
}

// A mono asset of `frames` frames at `rate`, loud (0.5) except where `quiet` says.
state::AudioAsset pulse_asset(std::size_t frames, std::uint32_t rate,
                              const std::function<bool(std::size_t)>& quiet) {
    // Loud frames alternate between +0.5 and -0.5; quiet ones are 0.
    std::vector<double> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = quiet(i) ? 0.0 : (i % 2 ? 0.5 : -0.5);
    state::AudioAsset asset;
    asset.metadata.asset_id = "asset-pulse";
    asset.metadata.sample_rate_hz = rate;
    asset.metadata.channels = 1;
    asset.samples.assign(mono.begin(), mono.end());
    // Both the interleaved samples and the mono mix are filled from the same values, since there
    // is one channel.
    asset.mono = processing::core::known_mono(std::move(mono));
    return asset;
}

// At 44.1 kHz a 400 ms silence is 17640 frames. The first gap, frames 100000 to 117639, is exactly
// that long, and the cut lands in its middle at 100000 + 8820 = 108820. With one frame fewer there
// is no cut. The leading and trailing silences here give no cut either.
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
             // a = 88200 and b = 105840, giving two silences of 17640 frames each, split by the
             // loud frame at b. The first one's middle, 97020, is kept as a cut; the second one's,
             // about 0.4 s later, is not.
             const std::size_t a = 2 * sr, b = a + 4 * sr / 10;  // one loud frame at b
             return (i >= a && i < b) || (i > b && i <= b + 4 * sr / 10);
         },
         {{0, 97'020}, {97'020, 8 * sr}}},
        {"no silence at all", 3 * sr, [](std::size_t) { return false; }, {{0, 3 * sr}}},
    };
    for (const auto& c : cases) {
        // Each case reports its name on failure.
        EXPECT_EQ(processing::render::quiet_sections(pulse_asset(c.frames, sr, c.quiet)), c.expected) << c.name;
    }
}

// One off-key song, analysed once, rendered by many tests.
class SectionedRender : public testing::Test {
protected:
    // Built once for the suite, shared by every test here and freed in TearDownTestSuite; the song
    // is 16 s long.
    static void SetUpTestSuite() {
        song_ = new bench::vocal::OffKeySong(bench::vocal::off_key_song(16.0));
        asset_ = new state::AudioAsset(test::asset_of_vocal(song_->vocal, "asset-song"));
        // The analysis runs once with the uncancelled flag. Every render below uses it, so its
        // asset and id match.
        auto analysed = processing::analysis::run(*asset_, no_cancel());
        ASSERT_TRUE(analysed.ok());
        analysis_ = new models::PitchAnalysis(std::move(analysed).value());
    }
    static void TearDownTestSuite() {
        delete analysis_;
        delete asset_;
        delete song_;
    }

    // Renders the shared song with the given settings over `previous`, if any, with the pieces of
    // work handed to `parallel`.
    static AppResult<state::AudioRender> render(const models::TuningSettings& settings,
                                                const state::AudioRender* previous = nullptr,
                                                const processing::core::Parallel& parallel = {}) {
        return run_cached_using(*asset_, *analysis_, {analysis_->analysis_id, settings}, no_cancel(), previous,
                                nullptr, parallel);
    }
    // The stats are read through a pointer, so the render is expected to have filled them.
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

// A fresh render of the whole song, both with and without formant preservation.
TEST_F(SectionedRender, CorrectsEveryNoteAndDescribesTheRender) {
    for (const bool formants : {false, true}) {
        auto r = render(test::c_major(1.0, formants));
        ASSERT_TRUE(r.ok()) << r.error().message;
        const auto& meta = r->metadata;
        EXPECT_GE(stats(*r).sections, 3u);
        // Without a previous render nothing can be reused.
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
        // The body pitch of each sung note, measured on the render's own curve, must lie within
        // 0.05 semitone of its scale target.
        for (const auto& note : song_->notes) {
            const double body = test::body_midi(meta.pitch_frames, note.start, note.end);
            EXPECT_NEAR(body, note.target, 0.05) << "note at " << note.start << " s, formants " << formants;
        }
        const auto read = test::read_int_wav(r->bytes);
        // The render keeps the source's length in frames.
        EXPECT_EQ(read.info.frames, static_cast<sf_count_t>(song_->vocal.frames()));
    }
}

// Each render here is made over `first`, except the ones made from scratch for comparison.
TEST_F(SectionedRender, ReusesWhatDidNotChange) {
    const auto first = render(test::c_major());
    ASSERT_TRUE(first.ok());
    const std::uint64_t sections = stats(*first).sections;

    // Same settings again: everything is taken over and the bytes are the same.
    const auto again = render(test::c_major(), &*first);
    ASSERT_TRUE(again.ok());
    // The stats are sections, reused sections and processed seconds: all sections are reused and
    // nothing is processed.
    EXPECT_EQ(stats(*again), (models::ProcessingStats{sections, sections, 0.0}));
    EXPECT_EQ(again->bytes, first->bytes);
    // Each render gets a new id, even when its bytes are identical.
    EXPECT_NE(again->metadata.render_id, first->metadata.render_id);
    EXPECT_EQ(again->metadata.pitch_frames, first->metadata.pitch_frames);

    // A gain change reuses every section and renders nothing, yet the audio changes.
    auto louder = test::c_major();
    // A gain of 6.0 on the third note.
    louder.note_gain = {{analysis_->notes[2].id, 6.0}};
    const auto gained = render(louder, &*first);
    ASSERT_TRUE(gained.ok());
    EXPECT_EQ(stats(*gained), (models::ProcessingStats{sections, sections, 0.0}));
    EXPECT_NE(gained->bytes, first->bytes);
    // The last warning counts the one volume edit.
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
    // Every section but the note's own is taken over.
    EXPECT_EQ(stats(*changed).reused_sections, sections - 1);
    EXPECT_GT(stats(*changed).processed_seconds, 0.0);
    // Less than half of the first render's processed time.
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
    // That render let go of the first one's cells, which it could not use: a render over the
    // first one renders every section again and is still the render from scratch.
    const auto redone = render(one_note, &*first);
    ASSERT_TRUE(redone.ok());
    EXPECT_EQ(stats(*redone).reused_sections, 0u);
    EXPECT_EQ(redone->bytes, fresh->bytes);
}

// With formant preservation on, a one-note change processes less than the whole section it lies
// in.
TEST_F(SectionedRender, FormantRegionsNarrowAOneNoteChange) {
    const auto first = render(test::c_major(1.0, true));
    ASSERT_TRUE(first.ok());
    const auto moved = inner_note_moved(*first);
    ASSERT_TRUE(moved);
    auto one_note = test::c_major(1.0, true);
    one_note.note_overrides = {*moved};
    const auto changed = render(one_note, &*first);
    ASSERT_TRUE(changed.ok());
    // As without formants, exactly one section is rendered again.
    EXPECT_EQ(stats(*changed).reused_sections, stats(*first).sections - 1);

    const double sr = asset_->metadata.sample_rate_hz;
    double section_seconds = 0.0;
    // The section that has voice regions and whose rendering matches no section of the first
    // render is the one rendered again; its length in seconds is kept.
    for (const auto& s : changed->cache->sections) {
        if (!s.voice_regions.empty() && first->cache->sections.size() > 0) {
            const bool changed_here = std::none_of(first->cache->sections.begin(), first->cache->sections.end(),
                                                   [&](const auto& old) { return old.rendering == s.rendering; });
            if (changed_here) section_seconds = static_cast<double>(s.end - s.start) / sr;
        }
    }
    ASSERT_GT(section_seconds, 0.0);
    EXPECT_GT(stats(*changed).processed_seconds, 0.0);
    // Less processed time than that section's length, so only part of it was processed.
    EXPECT_LT(stats(*changed).processed_seconds, section_seconds);
    const auto fresh = render(one_note);
    ASSERT_TRUE(fresh.ok());
    // The result is still byte for byte the render from scratch.
    EXPECT_EQ(changed->bytes, fresh->bytes);
}

TEST_F(SectionedRender, ThreadsChangeNoByte) {
    // Runs each piece in its own thread. The jthreads join when the pool is destroyed at the end
    // of the call, so every piece has finished when the runner returns.
    const processing::core::Parallel threaded = [](std::size_t count, const std::function<void(std::size_t)>& piece) {
        std::vector<std::jthread> pool;
        for (std::size_t k = 0; k < count; ++k) pool.emplace_back([&piece, k] { piece(k); });
    };
    for (const bool formants : {false, true}) {
        const auto serial = render(test::c_major(0.8, formants));
        // The same settings through the default runner and through the threaded one.
        const auto parallel = render(test::c_major(0.8, formants), nullptr, threaded);
        ASSERT_TRUE(serial.ok());
        ASSERT_TRUE(parallel.ok());
        EXPECT_EQ(serial->bytes, parallel->bytes) << "formants " << formants;
        // The stats match too, processed seconds included.
        EXPECT_EQ(stats(*serial), stats(*parallel));
    }
}

TEST_F(SectionedRender, WithoutShiftTheRenderIsTheSourceIn24Bits) {
    // A correction amount of 0 shifts nothing.
    auto none = test::c_major(0.0);
    const auto r = render(none);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(stats(*r).processed_seconds, 0.0);
    EXPECT_EQ(r->metadata.corrected_notes, 0u);
    EXPECT_EQ(r->metadata.warnings.back(),
              "No eligible notes changed at these settings. This render contains the original performance converted "
              "to 24-bit WAV.");
    // One decoded value for each source sample, with channels interleaved alike.
    const auto read = test::read_int_wav(r->bytes);
    ASSERT_EQ(read.values.size(), asset_->samples.size());
    for (std::size_t i = 0; i < read.values.size(); ++i) {
        // Each value must be the source sample converted at gain 1.0; a failure reports its index.
        ASSERT_EQ(read.values[i], processing::codec::render_value(asset_->samples[i], 1.0f)) << i;
    }
}

TEST_F(SectionedRender, RefusalsAndCancellation) {
    // A copy of the analysis claimed by another asset, which is refused under the tune_audio
    // operation.
    auto other = *analysis_;
    other.asset_id = "asset-other";
    const auto refused = run_cached_using(*asset_, other, {other.analysis_id, test::c_major()}, no_cancel(), nullptr, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "The analysis does not belong to the loaded recording.");
    EXPECT_EQ(refused.error().operation, "tune_audio");

    // The settings name "analysis-0" rather than the analysis's own id, so the render is refused
    // as invalid input.
    const auto wrong_id = run_cached_using(*asset_, *analysis_, {"analysis-0", test::c_major()}, no_cancel(), nullptr, nullptr);
    ASSERT_FALSE(wrong_id.ok());
    EXPECT_EQ(wrong_id.error().code, ErrorCode::InvalidInput);

    auto bad = test::c_major();
    // A volume edit of 12.5 is refused, while 12.0 on every note is accepted in a later test.
    bad.note_gain = {{analysis_->notes[0].id, 12.5}};
    const auto bad_gain = render(bad);
    ASSERT_FALSE(bad_gain.ok());
    EXPECT_EQ(bad_gain.error().message, "Invalid, duplicate or stale note volume edit.");

    // The flag is set before the render starts, so it stops with Cancelled and the message that
    // the previous recording is kept.
    processing::core::CancelFlag cancelled{true};
    const auto stopped = run_cached_using(*asset_, *analysis_, {analysis_->analysis_id, test::c_major()}, cancelled,
                                          nullptr, nullptr);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(stopped.error().message, "Operation cancelled. The previous recording is preserved.");
}

// The number an identifier ends in.
std::uint64_t id_number(const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); }

// What a render measures is what decoding its bytes and measuring them afresh gives.
void expect_measured_as_decoded(const state::AudioRender& r, const std::string& label) {
    // Decodes the render's own bytes as a WAV and measures their pitch frames afresh; the render's
    // reported frames and hashes must match exactly.
    auto decoded = processing::codec::decode(r.bytes, "corrected.wav", no_cancel());
    ASSERT_TRUE(decoded.ok()) << label;
    auto measured = processing::analysis::measure_frames_cached(*decoded, no_cancel());
    ASSERT_TRUE(measured.ok()) << label;
    EXPECT_EQ(r.metadata.pitch_frames, measured->frames) << label;
    EXPECT_EQ(r.cache->pitch_hashes, measured->hashes) << label;
}

// Two renders count as the same when their bytes, pitch curve, peak gain, warnings and pitch
// hashes all match.
void expect_same_render(const state::AudioRender& incremental, const state::AudioRender& full, const std::string& label) {
    EXPECT_EQ(incremental.bytes, full.bytes) << label;
    EXPECT_EQ(incremental.metadata.pitch_frames, full.metadata.pitch_frames) << label;
    EXPECT_EQ(incremental.metadata.peak_gain_db, full.metadata.peak_gain_db) << label;
    EXPECT_EQ(incremental.metadata.warnings, full.metadata.warnings) << label;
    EXPECT_EQ(incremental.cache->pitch_hashes, full.cache->pitch_hashes) << label;
}

// Edits made on top of a first render: each rendered over that render gives the bytes and the
// pitch curve of a render without any previous one, and so does going back.
TEST_F(SectionedRender, OverThePreviousRenderEveryByteIsAsFromScratch) {
    // For each formant choice, every edit is rendered over the base, then from scratch, then back
    // to the base settings over the edit.
    const auto& notes = analysis_->notes;
    // A note with room after it, to move and lengthen into.
    std::size_t roomy = 0;
    while (roomy + 1 < notes.size() && notes[roomy + 1].start_seconds - notes[roomy].end_seconds < 0.2) ++roomy;
    ASSERT_LT(roomy + 1, notes.size());
    const auto& moved = notes[roomy];
    struct Edit {
        const char* name;
        std::function<void(models::TuningSettings&)> apply;
    };
    const std::vector<Edit> edits{
        {"nothing", [](models::TuningSettings&) {}},
        {"one note's target",
         [&](models::TuningSettings& s) {
             // The middle note's target, raised one semitone.
             const auto& n = notes[notes.size() / 2];
             s.note_overrides = {
                 models::NoteOverride::target(n.id, static_cast<std::uint8_t>(std::lround(n.measured_midi) + 1))};
         }},
        {"gain", [&](models::TuningSettings& s) { s.note_gain = {{notes[2].id, -6.0}}; }},
        {"timing", [&](models::TuningSettings& s) { s.note_timing = {{moved.id, 0.05}}; }},
        {"length",
         [&](models::TuningSettings& s) { s.note_lengths = {{moved.id, moved.end_seconds - moved.start_seconds + 0.1}}; }},
        {"a change of peak", [&](models::TuningSettings& s) {
             // Every note gets 12.0, just under the refused 12.5, so the peak gain must change.
             s.note_gain.clear();
             for (const auto& n : notes) s.note_gain.push_back({n.id, 12.0});
         }},
    };
    for (const bool formants : {false, true}) {
        const auto base = render(test::c_major(1.0, formants));
        ASSERT_TRUE(base.ok());
        for (const Edit& edit : edits) {
            const std::string label = std::string(edit.name) + (formants ? ", formants" : "");
            auto settings = test::c_major(1.0, formants);
            edit.apply(settings);
            // Takes one identifier just before the render, to read where the id counter stands.
            const std::uint64_t before = id_number(models::next_id("probe"));
            const auto over = render(settings, &*base);
            ASSERT_TRUE(over.ok()) << label << ": " << over.error().message;
            // The decoded render's identifier comes before the render's, as when it was decoded.
            EXPECT_EQ(id_number(over->metadata.render_id), before + 2) << label;
            const auto fresh = render(settings);
            ASSERT_TRUE(fresh.ok()) << label;
            expect_same_render(*over, *fresh, label);
            expect_measured_as_decoded(*over, label);
            // Makes sure this edit really exercises a changed peak.
            if (std::string(edit.name) == "a change of peak") {
                ASSERT_NE(over->metadata.peak_gain_db, base->metadata.peak_gain_db) << "the edit must move the peak";
            }
            // Returning to the base settings over the edited render must give the base render
            // again.
            const auto back = render(test::c_major(1.0, formants), &*over);
            ASSERT_TRUE(back.ok()) << label;
            expect_same_render(*back, *base, label + ", back");
        }
    }
}

// Edits one after another, each rendered over the last: the render before an edit left its final
// samples and each stride's peak, so an edit encodes again only the strides of the sections it
// rendered, and every render is still the render from scratch.
TEST_F(SectionedRender, EditsOneAfterAnotherEncodeOnlyTheSectionsTheyRendered) {
    // Samples are encoded in strides of this many, each with its own peak.
    constexpr std::size_t STRIDE = processing::codec::ENCODE_CANCEL_STRIDE;
    for (const bool formants : {false, true}) {
        const std::string label = formants ? "formants" : "stretcher";
        const auto base = render(test::c_major(1.0, formants));
        ASSERT_TRUE(base.ok());
        // Over a render of its own recording a render keeps every stride's peak for the next.
        const auto again = render(test::c_major(1.0, formants), &*base);
        ASSERT_TRUE(again.ok());
        // The stride count is rounded up, so a short last stride counts too.
        const std::size_t strides = (asset_->samples.size() + STRIDE - 1) / STRIDE;
        EXPECT_EQ(again->cache->stride_peaks.size(), strides) << label;
        EXPECT_EQ(again->bytes, base->bytes) << label;

        const auto moved = inner_note_moved(*base);
        ASSERT_TRUE(moved);
        auto one_note = test::c_major(1.0, formants);
        one_note.note_overrides = {*moved};
        // Rendered over `again`, which kept the stride peaks.
        const auto edited = render(one_note, &*again);
        ASSERT_TRUE(edited.ok()) << label;
        const auto fresh = render(one_note);
        ASSERT_TRUE(fresh.ok()) << label;
        expect_same_render(*edited, *fresh, label + ", one note");
        expect_measured_as_decoded(*edited, label + ", one note");
        // The strides found changed lie in the one section rendered again.
        const auto& changed = edited->cache->encoded_changes;
        ASSERT_TRUE(changed.has_value()) << label;
        ASSERT_FALSE(changed->empty()) << label;
        const auto& sections = edited->cache->sections;
        ASSERT_EQ(sections.size(), again->cache->sections.size());
        // Sections whose rendering differs from the render before; their frame bounds are turned
        // into interleaved sample bounds by the channel count.
        std::vector<std::pair<std::size_t, std::size_t>> rendered;  // in samples
        const std::size_t ch = asset_->metadata.channels;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            if (sections[i].rendering != again->cache->sections[i].rendering) {
                rendered.emplace_back(sections[i].start * ch, sections[i].end * ch);
            }
        }
        ASSERT_EQ(rendered.size(), 1u) << label;
        // Each changed stride must overlap that section's sample range, starting before its end
        // and ending after its start.
        for (const std::size_t k : *changed) {
            EXPECT_LT(k * STRIDE, rendered[0].second) << label << ", stride " << k;
            EXPECT_GT((k + 1) * STRIDE, rendered[0].first) << label << ", stride " << k;
        }

        // Back to the first settings, over the edit: the first render's bytes again.
        const auto back = render(test::c_major(1.0, formants), &*edited);
        ASSERT_TRUE(back.ok()) << label;
        expect_same_render(*back, *base, label + ", back");
    }
}

// A render cancelled half way, at any stage, leaves the previous one as it was: the next render
// over it is still the render from scratch.
TEST_F(SectionedRender, CancelledHalfWayTheNextRenderIsStillExact) {
    const auto base = render(test::c_major());
    ASSERT_TRUE(base.ok());
    // A copy of the base bytes, to show that the cancelled render left them alone.
    const std::vector<std::uint8_t> base_bytes = base->bytes;
    auto settings = test::c_major();
    settings.note_gain = {{analysis_->notes[1].id, 4.0}};
    const auto fresh = render(settings);
    ASSERT_TRUE(fresh.ok());
    // The runner's calls are the sections, then the encoding strides.
    for (const std::size_t call : {0u, 1u}) {
        processing::core::CancelFlag flag{false};
        std::size_t calls = 0;
        // A runner that counts its calls and, on the chosen call, sets the cancel flag at the
        // middle piece while still running every piece.
        const processing::core::Parallel stopping = [&](std::size_t count, const std::function<void(std::size_t)>& piece) {
            const bool here = calls++ == call;
            for (std::size_t k = 0; k < count; ++k) {
                if (here && k == count / 2) flag.store(true);
                piece(k);
            }
        };
        const auto stopped = run_cached_using(*asset_, *analysis_, {analysis_->analysis_id, settings}, flag, &*base,
                                              nullptr, stopping);
        // The render is cancelled whichever stage the flag hit.
        ASSERT_FALSE(stopped.ok()) << "call " << call;
        EXPECT_EQ(stopped.error().code, ErrorCode::Cancelled);
        EXPECT_EQ(base->bytes, base_bytes);
        // Then the uncancelled render over the same base must equal the render from scratch.
        const auto over = render(settings, &*base);
        ASSERT_TRUE(over.ok());
        expect_same_render(*over, *fresh, "after a cancel in call " + std::to_string(call));
    }
}

// Stereo: the measured channel is the decoder's, chosen over the whole render.
TEST(SectionedRenderStereo, OverThePreviousRenderEveryByteIsAsFromScratch) {
    // An 8 s song in two channels, analysed here instead of using the suite's mono song.
    const auto song = bench::vocal::off_key_song(8.0, 2);
    state::AudioAsset asset = test::asset_of_vocal(song.vocal, "asset-stereo");
    auto analysed = processing::analysis::run(asset, no_cancel());
    ASSERT_TRUE(analysed.ok());
    const models::PitchAnalysis& analysis = *analysed;
    // Renders the stereo song without cancelling, over an optional previous render.
    const auto tune = [&](const models::TuningSettings& s, const state::AudioRender* previous) {
        return run_cached_using(asset, analysis, {analysis.analysis_id, s}, no_cancel(), previous, nullptr);
    };
    const auto base = tune(test::c_major(), nullptr);
    ASSERT_TRUE(base.ok());
    auto louder = test::c_major();
    louder.note_gain = {{analysis.notes[0].id, 3.0}};
    const auto over = tune(louder, &*base);
    const auto fresh = tune(louder, nullptr);
    ASSERT_TRUE(over.ok());
    ASSERT_TRUE(fresh.ok());
    // Over the base and from scratch must agree for stereo too, and the reported curve must match
    // decoding the bytes.
    expect_same_render(*over, *fresh, "stereo");
    expect_measured_as_decoded(*over, "stereo");
}

}  // namespace
