// Correcting a loaded recording through the shared state: which render becomes current, the busy
// and cancel flags, additional singers, and the source levels under the notes.

#include "vocal_tracks/tune.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "processing/analysis/analysis.h"
#include "processing/analysis/octave.h"
#include "render_fixtures.h"
#include "shell/runtime.h"

namespace {

using namespace varelune;

using AssetPtr = std::shared_ptr<const state::AudioAsset>;
using AnalysisPtr = std::shared_ptr<const models::PitchAnalysis>;
using RenderPtr = std::shared_ptr<const state::AudioRender>;

// One process-wide flag that the shown code never sets, passed wherever a run takes a CancelFlag
// but the call must not be cancellable. It is a function-local static, so the returned reference
// stays valid for every caller.
processing::core::CancelFlag& no_cancel() {
    static processing::core::CancelFlag flag{false};
    return flag;
}

// A recording loaded and analysed into `s`, as import and analyse leave it.
AnalysisPtr load(state::AudioState& s, const bench::vocal::Vocal& vocal, const std::string& asset_id) {
    auto asset = std::make_shared<const state::AudioAsset>(test::asset_of_vocal(vocal, asset_id));
    auto analysed = processing::analysis::run(*asset, no_cancel());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. A failed analysis is reported, and the call still goes on to value() below.
    EXPECT_TRUE(analysed.ok());
    auto analysis = std::make_shared<const models::PitchAnalysis>(std::move(analysed).value());
    // The asset and the analysis are written through `with`, which takes a label and a callback on
    // the slot. Each call returns a result that is checked for ok.
    EXPECT_TRUE(s.current_asset->with("audio", [&](auto& slot) { slot = asset; }).ok());
    EXPECT_TRUE(s.current_analysis->with("analysis", [&](auto& slot) { slot = analysis; }).ok());
    return analysis;
}

// Copies the shared pointer out of the current render slot under the "render" label. The caller
// gets the render stored at this moment, or null when none is stored.
RenderPtr current(const state::AudioState& s) {
    return *s.current_render->with("render", [](auto& slot) { return slot; });
}

// Member order matters here. `lead` and `song` must be constructed before `analysis` calls load on
// them, and `asset` reads back the slot that load has just filled.
struct LoadedSong {
    state::AudioState lead;
    bench::vocal::OffKeySong song = bench::vocal::off_key_song(8.0);
    AnalysisPtr analysis = load(lead, song.vocal, "asset-lead");
    AssetPtr asset = *lead.current_asset->with("audio", [](auto& slot) { return slot; });

    // Builds a tune request for the loaded analysis, using C major settings at the given
    // correction amount and formant choice. The defaults are full correction and no formants.
    models::TuneRequest request(double amount = 1.0, bool formants = false) const {
        return {analysis->analysis_id, test::c_major(amount, formants)};
    }
};

TEST(Tune, StoresTheRenderAndOffersItToTheNext) {
    LoadedSong loaded;
    const auto first = vocal_tracks::tune(loaded.lead, loaded.request());
    ASSERT_TRUE(first.ok()) << first.error().message;
    const RenderPtr stored = current(loaded.lead);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->metadata, *first);
    EXPECT_FALSE(loaded.lead.busy_flag->load());
    // On a fresh state there is no earlier render to draw sections from, so none can be reused.
    EXPECT_EQ(first->processing->reused_sections, 0u);
    // The folded analysis was prepared and kept; the stored analysis is untouched.
    EXPECT_NE(*loaded.lead.prepared_cache->with("prepare_audio", [](auto& slot) { return slot; }), nullptr);

    // The second request differs only by a −3 gain on the first note. The test expects every
    // section to be reused and zero seconds processed, so a gain-only edit re-renders no section.
    auto gain = loaded.request();
    gain.settings.note_gain = {{loaded.analysis->notes[0].id, -3.0}};
    const auto second = vocal_tracks::tune(loaded.lead, gain);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->processing->reused_sections, second->processing->sections);
    EXPECT_EQ(second->processing->processed_seconds, 0.0);
    EXPECT_EQ(current(loaded.lead)->metadata.render_id, second->render_id);
    // The replaced render is no longer loaded.
    const auto old = loaded.lead.get_render(first->render_id);
    // Once the first render has been replaced, looking it up by id fails with the not-loaded
    // message.
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error().message, "This recording, analysis or render is no longer loaded.");
    // The second render is reachable by its id, and its bytes are the same as those in the current
    // slot.
    EXPECT_EQ((*loaded.lead.get_render(second->render_id))->bytes, current(loaded.lead)->bytes);
}

// A replaced render that nothing else holds hands its buffers to its successor, and the render
// after that writes into them: every render of a chain of edits is still the render from scratch,
// and a render someone still reads (a fetch, an export) keeps its bytes and is not handed on.
TEST(Tune, RendersWrittenIntoReplacedBuffersAreAsFromScratch) {
    // The whole chain runs twice, without and with formants, each time on a fresh fixture so that
    // no spare or cache carries over between the two.
    for (const bool formants : {false, true}) {
        LoadedSong loaded;
        const auto& notes = loaded.analysis->notes;
        // At least three notes are needed so that the first, second and last notes used below are
        // distinct.
        ASSERT_GE(notes.size(), 3u);
        // `up(k)` targets note k one semitone above its measured pitch rounded to the nearest MIDI
        // number. For example, a measured 61.4 rounds to 61 and becomes a target of 62.
        const auto up = [&](std::size_t k) {
            return models::NoteOverride::target(notes[k].id, static_cast<std::uint8_t>(std::lround(notes[k].measured_midi) + 1));
        };
        // Six copies of the base request. Step 0 is the base itself, and each later step changes
        // its own kind of edit (pitch, gain, timing).
        std::vector<models::TuneRequest> chain(6, loaded.request(1.0, formants));
        chain[1].settings.note_overrides = {up(0)};
        chain[2].settings.note_overrides = {up(0), up(notes.size() - 1)};
        chain[3].settings.note_gain = {{notes[1].id, -4.0}};
        std::size_t roomy = 0;  // a note with room after it, to move into
        while (roomy + 1 < notes.size() && notes[roomy + 1].start_seconds - notes[roomy].end_seconds < 0.2) ++roomy;
        // The scan stops at the first note whose gap to the next note is at least 0.2 s. This
        // gives the 0.05 s timing shift at step 4 room to move; if no note qualifies, the test
        // fails here.
        ASSERT_LT(roomy + 1, notes.size());
        chain[4].settings.note_timing = {{notes[roomy].id, 0.05}};
        // Step 5 moves the middle note, for example index 3 of 7 notes.
        chain[5].settings.note_overrides = {up(notes.size() / 2)};

        // The from-scratch reference is built once from the stored analysis and asset. Each step's
        // render is compared against a direct render over this folded analysis.
        const models::PitchAnalysis folded = processing::analysis::folded(*loaded.analysis, *loaded.asset);
        RenderPtr held;
        std::vector<std::uint8_t> held_bytes;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::string label = "step " + std::to_string(i) + (formants ? ", formants" : "");
            // At step 3 the current render (step 2's) is copied into `held`. It therefore has a
            // second owner when step 3 replaces it, and its bytes are saved so they can be checked
            // at the end.
            if (i == 3) {  // read by someone else from here on
                held = current(loaded.lead);
                held_bytes = held->bytes;
            }
            const auto tuned = vocal_tracks::tune(loaded.lead, chain[i]);
            ASSERT_TRUE(tuned.ok()) << label << ": " << tuned.error().message;
            const RenderPtr made = current(loaded.lead);
            // The render replaced handed its bytes on unless it is the first or someone holds it.
            const bool handed = made->cache->spare->buffers && made->cache->spare->buffers->bytes.capacity() > 0;
            // A render is expected to have received buffers at every step except two: step 0,
            // which had no predecessor, and step 3, whose predecessor is held.
            EXPECT_EQ(handed, i != 0 && i != 3) << label;
            // The same request is rendered directly from the asset and the folded analysis, with
            // the shared no_cancel flag and null for the last two arguments.
            const auto fresh =
                processing::render::run_cached_using(*loaded.asset, folded, chain[i], no_cancel(), nullptr, nullptr);
            ASSERT_TRUE(fresh.ok()) << label;
            EXPECT_EQ(made->bytes, fresh->bytes) << label;
            EXPECT_EQ(made->metadata.pitch_frames, fresh->metadata.pitch_frames) << label;
            // The final buffers in both caches must match as well. The four-iterator std::equal
            // also fails when the two ranges differ in length.
            const auto kept = processing::render::final_of(*made->cache);
            const auto scratch = processing::render::final_of(*fresh->cache);
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), scratch.begin(), scratch.end())) << label;
        }
        // After all six steps, the render held since step 3 still has exactly the bytes it had
        // when it was taken.
        EXPECT_EQ(held->bytes, held_bytes);
    }
}

// The same request at 0.9 correction is run once through the default call and once through an
// eight-worker pool. The two renders must be byte-identical.
TEST(Tune, OneThreadAndManyGiveTheSameBytes) {
    LoadedSong loaded;
    ASSERT_TRUE(vocal_tracks::tune(loaded.lead, loaded.request(0.9)).ok());
    const auto one = current(loaded.lead)->bytes;
    // A separate state is loaded with the same vocal and asset id, so both runs render the same
    // input without sharing any render or spare.
    state::AudioState other;
    auto analysis = load(other, loaded.song.vocal, "asset-lead");
    shell::ComputePool eight(8);
    ASSERT_TRUE(vocal_tracks::tune(other, {analysis->analysis_id, test::c_major(0.9)}, eight.parallel()).ok());
    EXPECT_EQ(current(other)->bytes, one);
}

TEST(Tune, RefusedWhileBusyAndForUnknownIds) {
    LoadedSong loaded;
    // Setting the flag by hand, as if another operation held it.
    loaded.lead.busy_flag->store(true);
    const auto busy = vocal_tracks::tune(loaded.lead, loaded.request());
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().code, ErrorCode::Busy);
    EXPECT_EQ(busy.error().operation, "processing");
    EXPECT_EQ(busy.error().message, "Another audio operation is still running.");
    EXPECT_TRUE(loaded.lead.busy_flag->load());  // still the holder's
    // Released by the test, as the holder would release it.
    loaded.lead.busy_flag->store(false);

    // An unknown analysis id is refused under the "vocal_tracks" operation. The busy flag is left
    // false afterwards.
    const auto unknown = vocal_tracks::tune(loaded.lead, {"analysis-999999", test::c_major()});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().operation, "vocal_tracks");
    EXPECT_FALSE(loaded.lead.busy_flag->load());

    auto bad = loaded.request();
    // A correction amount of 1.5 is refused as invalid input by the "tune_audio" step. No render
    // is stored, and the busy flag is released.
    bad.settings.correction_amount = 1.5;
    const auto refused = vocal_tracks::tune(loaded.lead, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(refused.error().operation, "tune_audio");
    EXPECT_EQ(current(loaded.lead), nullptr);
    EXPECT_FALSE(loaded.lead.busy_flag->load());
}

TEST(Tune, ASecondTuneIsRefusedAndACancelledOneKeepsThePreviousRender) {
    LoadedSong loaded;
    // A first render at half correction gives the state a previous render that the cancelled job
    // must leave in place.
    ASSERT_TRUE(vocal_tracks::tune(loaded.lead, loaded.request(0.5)).ok());
    const RenderPtr previous = current(loaded.lead);

    // A render that starts from nothing reusable (other formant choice, one thread) takes long
    // enough to be caught running.
    auto running = std::async(std::launch::async, [&] { return vocal_tracks::tune(loaded.lead, loaded.request(1.0, true)); });
    while (!loaded.lead.busy_flag->load()) std::this_thread::yield();
    // The spin above waits until the background job holds the busy flag, so this call is sure to
    // find it taken.
    const auto second = vocal_tracks::tune(loaded.lead, loaded.request());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message, "Another audio operation is still running.");
    // What cancel_job does; repeated, since the job clears the flag right after taking the busy flag.
    while (running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        loaded.lead.cancel_requested->store(true);

    // The background job's result once it has stopped; the loop above keeps requesting
    // cancellation until then.
    const auto cancelled = running.get();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(cancelled.error().message, "Operation cancelled. The previous recording is preserved.");
    // Pointer equality: the current slot holds the very same render object as before the cancelled
    // job, not a copy.
    EXPECT_EQ(current(loaded.lead), previous);
    EXPECT_EQ((*loaded.lead.get_render(previous->metadata.render_id))->bytes, previous->bytes);
    EXPECT_FALSE(loaded.lead.busy_flag->load());
}

TEST(Tune, AnAdditionalSingerGetsOnlyItsOwnRender) {
    LoadedSong loaded;
    // A second state made from the lead, into which the singer's own recording is loaded below.
    state::AudioState singer = loaded.lead.recording(nullptr, nullptr, nullptr);
    // An off-key song of 6 seconds. The reads below expect 2 channels at 48000 Hz, so these
    // arguments set the singer's format.
    const auto alto = bench::vocal::off_key_song(6.0, 2, 48000, 11);
    const AnalysisPtr singer_analysis = load(singer, alto.vocal, "asset-alto");
    // Registering the singer under "alto" in the lead's track_states is how a tune on the lead
    // reaches the singer's analysis id.
    ASSERT_TRUE(loaded.lead.track_states->with("vocal_tracks", [&](auto& t) { t.emplace("alto", singer); }).ok());

    // Tuning is called on the lead with the singer's analysis id. The render goes into the
    // singer's state, and the lead's current render stays null.
    const auto result = vocal_tracks::tune(loaded.lead, {singer_analysis->analysis_id, test::c_major()});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->asset_id, "asset-alto");
    EXPECT_EQ(current(singer)->metadata.render_id, result->render_id);
    EXPECT_EQ(current(loaded.lead), nullptr);
    // The decoded render keeps the source format and has exactly as many frames as the singer's
    // vocal.
    const auto read = test::read_int_wav(current(singer)->bytes);
    EXPECT_EQ(read.info.channels, 2);
    EXPECT_EQ(read.info.samplerate, 48000);
    EXPECT_EQ(read.info.frames, static_cast<sf_count_t>(alto.vocal.frames()));
}

// The lead's and the singers' spare buffers share one bound: the lead's is kept first, then the
// newest render's, and a render over a state whose spare went over the bound is still the render
// from scratch.
TEST(Tune, ASpareOverTheSharedBoundGoesAndTheNextRenderIsUnchanged) {
    LoadedSong loaded;
    state::AudioState singer = loaded.lead.recording(nullptr, nullptr, nullptr);
    const auto alto = bench::vocal::off_key_song(6.0, 2, 48000, 11);
    const AnalysisPtr singer_analysis = load(singer, alto.vocal, "asset-alto");
    ASSERT_TRUE(loaded.lead.track_states->with("vocal_tracks", [&](auto& t) { t.emplace("alto", singer); }).ok());
    // The same pointer: the lead and the singer share one spare bound object.
    ASSERT_EQ(singer.render_spares, loaded.lead.render_spares);
    const models::TuneRequest singer_request{singer_analysis->analysis_id, test::c_major()};

    // One render for each, so that both the lead and the singer have a spare.
    ASSERT_TRUE(vocal_tracks::tune(loaded.lead, loaded.request()).ok());
    ASSERT_TRUE(vocal_tracks::tune(loaded.lead, singer_request).ok());
    const auto lead_spare = current(loaded.lead)->cache->spare;
    const auto singer_spare = current(singer)->cache->spare;
    // At least 4 bytes per sample: the lead's spare is compared with its sample count, the
    // singer's with 2 channels × frames. For example, 288000 stereo frames need at least 2304000
    // bytes.
    EXPECT_GE(lead_spare->bytes(), 4 * loaded.asset->samples.size());
    EXPECT_GE(singer_spare->bytes(), 4 * 2 * alto.vocal.frames());
    // Both spares are listed, newest first. The `lead` member points weakly at the lead's own
    // spare.
    EXPECT_EQ(loaded.lead.render_spares->newest_first.size(), 2u);
    EXPECT_EQ(loaded.lead.render_spares->lead.lock(), lead_spare);

    // A bound that only one of them fits in: the lead's stays, the newer singer's goes.
    processing::render::keep_spare(*loaded.lead.render_spares, singer_spare, processing::render::SpareOwner::Singer,
                                   std::max(lead_spare->bytes(), singer_spare->bytes()));
    // The bound passed above equals the larger of the two spares, so they cannot both fit. A
    // dropped spare shows up as 0 bytes, while the object itself is still referenced here.
    EXPECT_GT(lead_spare->bytes(), 0u);
    EXPECT_EQ(singer_spare->bytes(), 0u);

    // Reads the state's current asset and analysis, folds them, renders from scratch, and compares
    // the result with the state's current render.
    const auto same_as_from_scratch = [](const state::AudioState& s, const models::TuneRequest& request) {
        const auto asset = *s.current_asset->with("audio", [](auto& slot) { return slot; });
        const auto analysis = *s.current_analysis->with("analysis", [](auto& slot) { return slot; });
        const models::PitchAnalysis folded = processing::analysis::folded(*analysis, *asset);
        const auto fresh = processing::render::run_cached_using(*asset, folded, request, no_cancel(), nullptr, nullptr);
        ASSERT_TRUE(fresh.ok());
        EXPECT_EQ(current(s)->bytes, fresh->bytes);
        EXPECT_EQ(current(s)->metadata.pitch_frames, fresh->metadata.pitch_frames);
    };
    // Takes the request by value and returns it with a single override that raises the note one
    // semitone above its rounded measured pitch.
    const auto one_note_up = [](models::TuneRequest request, const models::SungNote& note) {
        request.settings.note_overrides = {
            models::NoteOverride::target(note.id, static_cast<std::uint8_t>(std::lround(note.measured_midi) + 1))};
        return request;
    };
    const auto singer_edit = one_note_up(singer_request, singer_analysis->notes[0]);
    // The singer's edit comes after its spare was dropped. The render must still equal the render
    // from scratch.
    const auto sung = vocal_tracks::tune(loaded.lead, singer_edit);
    ASSERT_TRUE(sung.ok()) << sung.error().message;
    same_as_from_scratch(singer, singer_edit);
    // Under the real bound both keep theirs again.
    EXPECT_GT(lead_spare->bytes(), 0u);
    EXPECT_GT(current(singer)->cache->spare->bytes(), 0u);

    // A bound that not even the lead's fits in alone.
    processing::render::keep_spare(*loaded.lead.render_spares, lead_spare, processing::render::SpareOwner::Lead,
                                   lead_spare->bytes() - 1);
    // The bound is one byte under the lead's spare, for example 999 against 1000, so nothing fits
    // and even the lead's spare is dropped.
    EXPECT_EQ(lead_spare->bytes(), 0u);
    const auto edit = one_note_up(loaded.request(), loaded.analysis->notes[0]);
    const auto edited = vocal_tracks::tune(loaded.lead, edit);
    ASSERT_TRUE(edited.ok()) << edited.error().message;
    EXPECT_GT(edited->processing->reused_sections, 0u);  // still incremental
    same_as_from_scratch(loaded.lead, edit);
    // The new render gets a spare again.
    EXPECT_GT(current(loaded.lead)->cache->spare->bytes(), 0u);
}

TEST(NoteLevels, MeasuresTheSourceUnderEveryEffectiveNote) {
    LoadedSong loaded;
    // level_source resolves an analysis id to the asset and analysis it came from. note_levels
    // with empty settings gives one entry per note, in note order.
    const auto source = vocal_tracks::level_source(loaded.lead, loaded.analysis->analysis_id);
    ASSERT_TRUE(source.ok());
    auto levels = vocal_tracks::note_levels(*source, {});
    ASSERT_TRUE(levels.ok());
    ASSERT_EQ(levels->size(), loaded.analysis->notes.size());
    for (std::size_t i = 0; i < levels->size(); ++i) {
        EXPECT_EQ((*levels)[i].note_id, loaded.analysis->notes[i].id);
        // Every measured note has a peak of at most 0 dBFS and an RMS strictly below its peak.
        ASSERT_TRUE((*levels)[i].peak_dbfs);
        EXPECT_LE(*(*levels)[i].peak_dbfs, 0.0);
        EXPECT_LT(*(*levels)[i].rms_dbfs, *(*levels)[i].peak_dbfs);
    }

    // A note over digital silence has no level; a split too near the start is refused.
    auto silent = std::make_shared<models::PitchAnalysis>(*loaded.analysis);
    // A copy of the analysis with one extra note from 7.7 to 7.9 s near the end of the 8 s song.
    // Both of its levels come back empty rather than as a very low number.
    silent->notes.push_back({silent->analysis_id + "-note-99", 7.7, 7.9, 60.0, 60, 0.9});
    // The source's asset is paired with the changed analysis, without storing that analysis in the
    // state.
    levels = vocal_tracks::note_levels({source->asset, silent}, {});
    ASSERT_TRUE(levels.ok());
    EXPECT_FALSE(levels->back().rms_dbfs);
    EXPECT_FALSE(levels->back().peak_dbfs);

    models::TuningSettings split;
    const auto& first = loaded.analysis->notes[0];
    // A split 10 ms after the first note's start is inside the 40 ms margin that the message
    // names, so it is refused.
    split.note_splits = {{first.id, first.start_seconds + 0.01}};
    const auto refused = vocal_tracks::note_levels(*source, split);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(refused.error().operation, "tune_audio");
    EXPECT_EQ(refused.error().message, "Split inside the note, at least 40 ms from either end.");

    // An unknown id is refused when the source is resolved, before any level is measured.
    const auto unknown = vocal_tracks::level_source(loaded.lead, "analysis-999999");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "This recording, analysis or render is no longer loaded.");
}

}  // namespace
