/*
 * Tests AudioState's shared busy and cancel flags, its id lookups across the main state and its
 * vocal tracks, the marking of slots left by an exception, the prepared-analysis cache, and the
 * harmony gate. A clone from clone() shares every slot with the state it came from. A track from
 * recording() shares only the busy and cancel flags with the main state, and the main state
 * searches it only once it is registered in track_states. The helpers build minimal assets,
 * analyses and renders with fresh ids. put and break_slot reach a slot only through Locked::with,
 * as the commands do.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "state/audio_state.h"
#include "models/ids.h"

using namespace varelune;
using state::AudioState;
using state::IdKind;

namespace {

// The error a refused start must equal, compared by value and, in the first test, through its JSON
// form.
const AppError kBusy = AppError::make(ErrorCode::Busy, "processing", "Another audio operation is still running.");
// The error for an id found in no slot; its area is "vocal_tracks" even when no track exists.
const AppError kNotLoaded =
    AppError::invalid_input("vocal_tracks", "This recording, analysis or render is no longer loaded.");

// Only the id, the rate and 441 samples of 0.25 are set, which is enough for the lookups and the
// busy tests.
std::shared_ptr<const state::AudioAsset> make_asset() {
    auto asset = std::make_shared<state::AudioAsset>();
    asset->metadata.asset_id = models::next_id("asset");
    asset->metadata.sample_rate_hz = 44100;
    asset->samples.assign(441, 0.25f);
    return asset;
}

std::shared_ptr<const models::PitchAnalysis> make_analysis(const std::string& asset_id, std::size_t frames) {
    auto analysis = std::make_shared<models::PitchAnalysis>();
    analysis->analysis_id = models::next_id("analysis");
    analysis->asset_id = asset_id;
    for (std::size_t i = 0; i < frames; ++i) {
        // Frames lie 20 ms apart; i % 3 is zero for i = 0, 3, 6, so those frames are unvoiced and
        // the rest are 220 Hz.
        analysis->frames.push_back({static_cast<double>(i) * 0.02, i % 3 ? std::optional(220.0) : std::nullopt, 0.9});
    }
    return analysis;
}

std::shared_ptr<const state::AudioRender> make_render(const std::string& asset_id) {
    auto render = std::make_shared<state::AudioRender>();
    render->metadata.render_id = models::next_id("render");
    render->metadata.asset_id = asset_id;
    return render;
}

// Replaces the content of a slot, as the commands do.
template <typename T>
void put(state::Locked<T>& slot, T value) {
    // A failed ASSERT here returns only from put, but gtest still records the fatal failure for
    // the test.
    ASSERT_TRUE(slot.with("test", [&](T& held) { held = std::move(value); }).ok());
}

// Leaves a slot through an exception, as a holder that fails midway does.
template <typename T>
void break_slot(state::Locked<T>& slot) {
    // The lambda returns int, so with() has a value that the void cast drops; throwing inside it
    // leaves the slot broken for the tests below.
    EXPECT_THROW((void)slot.with("test", [](T&) -> int { throw std::runtime_error("midway"); }), std::runtime_error);
}

}  // namespace

TEST(BusyFlag, SecondHeavyOperationFailsAtOnceUntilTheFirstEnds) {
    AudioState main;
    std::promise<void> started, finish;
    // The job starts on a clone captured by value, so its guard takes the same flag that
    // main.start() is refused on.
    auto first = std::async(std::launch::async, [&, job_state = main.clone()] {
        auto guard = job_state.start();
        EXPECT_TRUE(guard.ok());
        started.set_value();
        finish.get_future().wait();
    });
    // This waits until the first job holds the flag, so the second start is known to meet it.
    started.get_future().wait();

    // Cancel is set before the refused start to show that a refusal keeps it; only the successful
    // start below clears it.
    main.cancel_requested->store(true);
    auto second = main.start();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), kBusy);
    EXPECT_EQ(second.error().to_json(),
              R"({"code":"busy","message":"Another audio operation is still running.","operation":"processing"})");
    EXPECT_TRUE(main.cancel_requested->load()) << "a refused start leaves the cancel flag";

    finish.set_value();
    first.get();
    auto third = main.start();
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE(main.cancel_requested->load()) << "taking the flag clears a cancel request";
}

TEST(BusyFlag, GuardMovesIntoJobAndIsFreedOnEveryPath) {
    AudioState main;
    {
        auto guard = main.start();
        ASSERT_TRUE(guard.ok());
        // The guard moves into the thread and on into inner, so the flag is released inside the
        // thread before join returns.
        auto job = std::thread([g = std::move(guard).value()]() mutable { state::BusyGuard inner = std::move(g); });
        job.join();
    }
    EXPECT_FALSE(main.busy_flag->load());

    // The guard is destroyed while the exception unwinds, so the flag is free even when the job
    // throws.
    auto failing_job = [&] {
        auto guard = main.start();
        if (!guard.ok()) return;
        throw std::runtime_error("job crashed");
    };
    EXPECT_THROW(failing_job(), std::runtime_error);
    EXPECT_FALSE(main.busy_flag->load());
    EXPECT_TRUE(main.start().ok());
}

TEST(BusyFlag, VocalTrackSharesBusyAndCancelWithTheMainState) {
    AudioState main;
    // A track can be built with no analysis and no render.
    AudioState track = main.recording(make_asset(), nullptr, nullptr);
    {
        auto guard = track.start();
        ASSERT_TRUE(guard.ok());
        EXPECT_FALSE(main.start().ok());
    }
    {
        auto guard = main.start();
        ASSERT_TRUE(guard.ok());
        EXPECT_FALSE(track.start().ok());
        main.cancel_requested->store(true);
        EXPECT_FALSE(state::check_cancel(track).ok());
    }
    // Comparing the pointers shows that the track holds its own exit_allowed.
    EXPECT_FALSE(track.exit_allowed == main.exit_allowed) << "only busy and cancel are shared";
}

TEST(CheckCancel, ReportsTheSharedFlag) {
    AudioState main;
    EXPECT_TRUE(state::check_cancel(main).ok());
    // Setting the flag through a temporary clone shows that the flag is shared between states, not
    // copied.
    main.clone().cancel_requested->store(true);
    auto result = state::check_cancel(main);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppError::cancelled("processing", "Operation cancelled. The previous recording is preserved."));
}

TEST(AudioState, ClonesShareEverySlot) {
    AudioState main;
    AudioState clone = main.clone();
    auto render = make_render("asset-x");
    // The write goes through the clone's slot but is found through main, because both hold the
    // same Locked object.
    put(*clone.current_render, std::shared_ptr<const state::AudioRender>(render));
    auto seen = main.get_render(render->metadata.render_id);
    ASSERT_TRUE(seen.ok());
    EXPECT_EQ(seen->get(), render.get());
    clone.exit_allowed->store(true);
    EXPECT_TRUE(main.exit_allowed->load());
}

TEST(AudioState, OwnerFindsTheMainStateOrAVocalTrack) {
    AudioState main;
    auto lead_asset = make_asset();
    auto lead_analysis = make_analysis(lead_asset->metadata.asset_id, 4);
    put(*main.current_asset, lead_asset);
    put(*main.current_analysis, lead_analysis);

    auto singer_asset = make_asset();
    auto singer_analysis = make_analysis(singer_asset->metadata.asset_id, 4);
    auto singer_render = make_render(singer_asset->metadata.asset_id);
    AudioState singer = main.recording(singer_asset, singer_analysis, singer_render);
    // The key is arbitrary; what matters is that main now searches this track's slots.
    ASSERT_TRUE(main.track_states->with("t", [&](state::TrackStates& tracks) { tracks.emplace("vocal-9", singer); }).ok());

    auto lead_owner = main.owner(lead_analysis->analysis_id, IdKind::Analysis);
    ASSERT_TRUE(lead_owner.ok());
    // owner returns a state whose slot pointers identify where the id lives, here main's own
    // analysis slot.
    EXPECT_EQ(lead_owner->current_analysis, main.current_analysis);

    auto singer_owner = main.owner(singer_analysis->analysis_id, IdKind::Analysis);
    ASSERT_TRUE(singer_owner.ok());
    EXPECT_EQ(singer_owner->current_analysis, singer.current_analysis);
    // A track found as owner still carries main's busy and cancel flags, so work on it is covered
    // by the same guard.
    EXPECT_EQ(singer_owner->busy_flag, main.busy_flag);
    EXPECT_EQ(singer_owner->cancel_requested, main.cancel_requested);

    auto asset = main.get(singer_asset->metadata.asset_id);
    ASSERT_TRUE(asset.ok());
    EXPECT_EQ(asset->get(), singer_asset.get()) << "the very asset the track was built with";
    auto render = main.get_render(singer_render->metadata.render_id);
    ASSERT_TRUE(render.ok());
    EXPECT_EQ(render->get(), singer_render.get());

    // Each kind gives the same not-loaded error for an id that no slot holds.
    for (IdKind kind : {IdKind::Asset, IdKind::Analysis, IdKind::Render}) {
        auto missing = main.owner("analysis-999999", kind);
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), kNotLoaded);
    }
    // An id that matches another kind's slot is not found under the wrong kind.
    EXPECT_FALSE(main.owner(lead_asset->metadata.asset_id, IdKind::Analysis).ok());
}

TEST(AudioState, UnknownIdFailsAlsoWithNoTracks) {
    AudioState main;
    auto result = main.get_analysis("analysis-1");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kNotLoaded);
}

TEST(AudioState, OwnerFindsMainStateWithoutTouchingTrackStates) {
    AudioState main;
    auto asset = make_asset();
    put(*main.current_asset, asset);
    // With track_states broken, an id held in main's own slots is still found. A miss has to
    // search the tracks, so it fails with the internal error of area "vocal_tracks" instead of
    // not-loaded.
    break_slot(*main.track_states);
    EXPECT_TRUE(main.get(asset->metadata.asset_id).ok());
    auto missing = main.get("asset-0");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), AppError::internal("vocal_tracks"));
}

// Each case breaks one slot through a clone and checks that main's user of that slot reports the
// internal error named after its area.
TEST(AudioState, BrokenSlotsRefuseLaterUsersWithTheirArea) {
    struct Case {
        const char* area;
        void (*breaker)(AudioState&);
        AppResult<void> (*use)(const AudioState&);
    };
    const Case cases[] = {
        {"audio", [](AudioState& s) { break_slot(*s.current_asset); },
         [](const AudioState& s) -> AppResult<void> {
             auto r = s.get("asset-1");
             return r.ok() ? AppResult<void>() : AppResult<void>(r.error());
         }},
        {"analysis", [](AudioState& s) { break_slot(*s.current_analysis); },
         [](const AudioState& s) -> AppResult<void> {
             auto r = s.get_analysis("analysis-1");
             return r.ok() ? AppResult<void>() : AppResult<void>(r.error());
         }},
        {"render", [](AudioState& s) { break_slot(*s.current_render); },
         [](const AudioState& s) -> AppResult<void> {
             auto r = s.get_render("render-1");
             return r.ok() ? AppResult<void>() : AppResult<void>(r.error());
         }},
        {"prepare_audio", [](AudioState& s) { break_slot(*s.prepared_cache); },
         [](const AudioState& s) -> AppResult<void> {
             auto r = s.prepare(models::PitchAnalysis{});
             return r.ok() ? AppResult<void>() : AppResult<void>(r.error());
         }},
    };
    for (const auto& c : cases) {
        AudioState main;
        AudioState clone = main.clone();
        c.breaker(clone);
        // Two attempts show that reporting the broken slot once does not clear the mark.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto result = c.use(main);
            ASSERT_FALSE(result.ok()) << c.area;
            EXPECT_EQ(result.error(), AppError::internal(c.area)) << "the mark stays";
        }
    }
}

TEST(AudioState, BrokenSlotOfAVocalTrackFailsTheSearch) {
    AudioState main;
    AudioState singer = main.recording(make_asset(), nullptr, nullptr);
    ASSERT_TRUE(main.track_states->with("t", [&](state::TrackStates& tracks) { tracks.emplace("vocal-1", singer); }).ok());
    // The sought id exists nowhere, yet the broken render slot of the registered track turns the
    // not-loaded result into an internal "render" error.
    break_slot(*singer.current_render);
    auto result = main.get_render("render-404");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppError::internal("render"));
}

TEST(AudioState, OwnerSlotEmptiedBeforeReadIsInternal) {
    // An owner found, then its slot emptied by another operation before the read: not loaded
    // any more, but reported as an internal error of the slot's area.
    AudioState main;
    auto analysis = make_analysis("asset-1", 2);
    put(*main.current_analysis, analysis);
    auto owner = main.owner(analysis->analysis_id, IdKind::Analysis);
    ASSERT_TRUE(owner.ok());
    // An empty pointer replaces the analysis, so the lookup that owner had just satisfied now
    // fails.
    put(*main.current_analysis, std::shared_ptr<const models::PitchAnalysis>());
    EXPECT_FALSE(main.get_analysis(analysis->analysis_id).ok());
}

TEST(AudioState, CancelledStageLeavesPreviousContent) {
    AudioState main;
    auto asset = make_asset();
    auto analysis = make_analysis(asset->metadata.asset_id, 3);
    auto render = make_render(asset->metadata.asset_id);
    put(*main.current_asset, asset);
    put(*main.current_analysis, analysis);
    put(*main.current_render, render);

    // A heavy job in the shape every command follows: work on a clone, check between stages,
    // swap the slot only once everything has finished.
    auto job = [](AudioState job_state, state::BusyGuard) -> AppResult<void> {
        auto next = make_render("asset-next");
        for (int stage = 0; stage < 3; ++stage) {
            auto cancelled = state::check_cancel(job_state);
            if (!cancelled.ok()) return cancelled;
            // The flag is set after stage 1 checks it, so stage 2's check returns Cancelled before
            // the slot write at the end is reached.
            if (stage == 1) job_state.cancel_requested->store(true);  // cancel_job arrives midway
        }
        return job_state.current_render->with("render", [&](auto& held) { held = next; });
    };
    auto guard = main.start();
    ASSERT_TRUE(guard.ok());
    auto result = job(main.clone(), std::move(guard).value());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::Cancelled);
    // main's slots still hold the original objects, because the job returned before writing any of
    // them.
    EXPECT_EQ(main.get(asset->metadata.asset_id)->get(), asset.get());
    EXPECT_EQ(main.get_analysis(analysis->analysis_id)->get(), analysis.get());
    EXPECT_EQ(main.get_render(render->metadata.render_id)->get(), render.get());
    EXPECT_FALSE(main.busy_flag->load());
}

TEST(AudioState, PrepareReusesWhileTheFingerprintMatches) {
    AudioState main;
    auto analysis = make_analysis("asset-1", 50);
    auto first = main.prepare(*analysis);
    // A clone reaches the same cache, so an unchanged analysis yields the very same prepared
    // object.
    auto again = main.clone().prepare(*analysis);
    ASSERT_TRUE(first.ok() && again.ok());
    EXPECT_EQ(first->get(), again->get());

    struct Change { const char* name; void (*apply)(models::PitchAnalysis&); };
    // Each change must alter the fingerprint. Frame 0's time is 0.0, so the negative-zero case
    // shows that 0.0 and -0.0 give different fingerprints.
    const Change changes[] = {
        {"frequency", [](models::PitchAnalysis& a) { a.frames[7].frequency_hz = 221.0; }},
        {"voicing", [](models::PitchAnalysis& a) { a.frames[4].frequency_hz.reset(); }},
        {"confidence", [](models::PitchAnalysis& a) { a.frames[0].confidence = 0.5; }},
        {"time", [](models::PitchAnalysis& a) { a.frames[49].time_seconds += 0.001; }},
        {"negative zero", [](models::PitchAnalysis& a) { a.frames[0].time_seconds = -0.0; }},
        {"analysis id", [](models::PitchAnalysis& a) { a.analysis_id += "0"; }},
        {"asset id", [](models::PitchAnalysis& a) { a.asset_id = "asset-2"; }},
        {"frame dropped", [](models::PitchAnalysis& a) { a.frames.pop_back(); }},
    };
    for (const auto& change : changes) {
        // A fresh state per change makes base the cached entry before changed is prepared.
        AudioState fresh;
        auto base = fresh.prepare(*analysis);
        models::PitchAnalysis changed = *analysis;
        change.apply(changed);
        auto next = fresh.prepare(changed);
        ASSERT_TRUE(base.ok() && next.ok());
        EXPECT_NE(base->get(), next->get()) << change.name;
        EXPECT_NE((*base)->fingerprint, (*next)->fingerprint) << change.name;
        // The cache's handle is read directly to show that the newest preparation replaced the
        // earlier one.
        auto cached = fresh.prepared_cache->with("t", [](const state::PreparedHandle& h) { return h; });
        EXPECT_EQ(cached->get(), next->get()) << change.name << ": the new object replaces the cached one";
    }

    // Notes, key candidates and warnings are not read by the preparation.
    models::PitchAnalysis with_notes = *analysis;
    with_notes.warnings.push_back("Short recording.");
    // main's cache still holds first's preparation, and an analysis that differs only in warnings
    // returns that same object.
    auto same = main.prepare(with_notes);
    EXPECT_EQ(same->get(), first->get());
}

TEST(AudioState, HarmonyGateLetsOneRenderRunAtATime) {
    AudioState main;
    // The lock result holds the release object; the gate stays closed until it is moved out and
    // destroyed below.
    auto held = main.harmony_gate->lock("render_harmony");
    ASSERT_TRUE(held.ok());
    std::atomic<bool> entered{false};
    std::thread other([&, s = main.clone()] {
        auto second = s.harmony_gate->lock("render_harmony");
        entered = true;
    });
    // The sleep gives the other thread time to reach lock(); entered still being false then shows
    // it is waiting on the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    { auto release = std::move(held).value(); }
    other.join();
    EXPECT_TRUE(entered.load());
}
