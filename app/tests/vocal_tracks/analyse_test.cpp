// Analysing a loaded recording through the shared state: busy and cancel flags, which state's
// slots change, and that a refused or cancelled analysis leaves everything as it was.

#include "vocal_tracks/analyse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "pitch_fixtures.h"
#include "vocal_generator.h"

namespace {

using namespace varelune;

// Wraps the samples in an asset at 44100 Hz and one channel, and puts it in the current asset
// slot. The returned pointer lets a test compare the slot by identity.
std::shared_ptr<const state::AudioAsset> load(state::AudioState& s, std::vector<double> mono, std::string id) {
    auto asset = std::make_shared<const state::AudioAsset>(test::asset_of(std::move(mono), 44100, 1, std::move(id)));
    s.current_asset->with("audio", [&](auto& slot) { slot = asset; }).ok();
    return asset;
}

// A render with only its id set. Tests compare renders by pointer, so nothing else is needed.
std::shared_ptr<const state::AudioRender> some_render(std::string id) {
    auto render = std::make_shared<state::AudioRender>();
    render->metadata.render_id = std::move(id);
    return render;
}

// A lead holding a one-second 220 Hz tone under "asset-lead", with an empty analysis and a render
// in its slots. Because previous and render are kept, a test can tell whether analyse replaced
// either slot by comparing pointers.
struct Loaded {
    state::AudioState lead;
    std::shared_ptr<const models::PitchAnalysis> previous = std::make_shared<const models::PitchAnalysis>();
    std::shared_ptr<const state::AudioRender> render = some_render("render-1");

    Loaded() {
        load(lead, test::tone(44100, 220.0, 1.0), "asset-lead");
        lead.current_analysis->with("analysis", [&](auto& slot) { slot = previous; }).ok();
        lead.current_render->with("render", [&](auto& slot) { slot = render; }).ok();
    }
    // Dereferences the slot read without checking it, so the refusal test reads a slot only after
    // checking broken().
    std::shared_ptr<const models::PitchAnalysis> analysis(const state::AudioState& s) const {
        return *s.current_analysis->with("analysis", [](auto& slot) { return slot; });
    }
    std::shared_ptr<const state::AudioRender> current_render(const state::AudioState& s) const {
        return *s.current_render->with("render", [](auto& slot) { return slot; });
    }
};

// The first run stores its analysis, clears the render and lowers the busy flag. A second run on
// the same asset gets a new analysis id and replaces the first in the slot.
TEST(Analyse, StoresTheAnalysisAndDropsTheRender) {
    Loaded loaded;
    const auto first = vocal_tracks::analyse(loaded.lead, {"asset-lead"});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ((*first)->asset_id, "asset-lead");
    EXPECT_EQ(loaded.analysis(loaded.lead), *first);
    EXPECT_EQ(loaded.current_render(loaded.lead), nullptr);
    EXPECT_FALSE(loaded.lead.busy_flag->load());

    const auto second = vocal_tracks::analyse(loaded.lead, {"asset-lead"});
    ASSERT_TRUE(second.ok());
    EXPECT_NE((*second)->analysis_id, (*first)->analysis_id);
    EXPECT_EQ(loaded.analysis(loaded.lead), *second);
}

TEST(Analyse, AnAdditionalSingerChangesOnlyItsOwnSlots) {
    Loaded loaded;
    // A state made from the lead by recording(), with no asset or analysis yet and its own render.
    // It is then filled with a 330 Hz tone and added under "alto", and analysing "asset-singer"
    // through the lead must touch only this state.
    state::AudioState singer = loaded.lead.recording(nullptr, nullptr, some_render("render-2"));
    load(singer, test::tone(44100, 330.0, 1.0), "asset-singer");
    loaded.lead.track_states->with("vocal_tracks", [&](auto& tracks) { tracks.emplace("alto", singer); }).ok();

    const auto result = vocal_tracks::analyse(loaded.lead, {"asset-singer"});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(loaded.analysis(singer), *result);
    EXPECT_EQ(loaded.current_render(singer), nullptr);
    EXPECT_EQ(loaded.analysis(loaded.lead), loaded.previous);
    EXPECT_EQ(loaded.current_render(loaded.lead), loaded.render);
}

TEST(Analyse, RefusalsLeaveThePreviousAnalysisAndRender) {
    struct Case {
        const char* name;
        std::function<void(Loaded&)> arrange;
        std::string asset_id;
        AppError error;
        bool busy_after;
    };
    // Each case starts from a fresh Loaded. Only the busy case expects the flag still raised
    // afterwards, since arrange raised it and a refused analysis must not lower a flag it did not
    // raise.
    const Case cases[] = {
        {"another operation runs", [](Loaded& l) { l.lead.busy_flag->store(true); }, "asset-lead",
         AppError::make(ErrorCode::Busy, "processing", "Another audio operation is still running."), true},
        {"unknown asset", [](Loaded&) {}, "asset-gone",
         AppError::invalid_input("vocal_tracks", "This recording, analysis or render is no longer loaded."), false},
        {"broken analysis slot",
         [](Loaded& l) {
             // The throwing callback leaves the slot broken. The exception is swallowed here so
             // only that broken state carries into analyse, which then reports an internal error.
             try {
                 l.lead.current_analysis->with("analysis", [](auto&) -> int { throw std::runtime_error("crash"); }).ok();
             } catch (const std::runtime_error&) {
             }
         },
         "asset-lead", AppError::internal("analyse_audio"), false},
        {"broken render slot",
         [](Loaded& l) {
             try {
                 l.lead.current_render->with("render", [](auto&) -> int { throw std::runtime_error("crash"); }).ok();
             } catch (const std::runtime_error&) {
             }
         },
         "asset-lead", AppError::internal("analyse_audio"), false},
    };
    for (const Case& c : cases) {
        Loaded loaded;
        c.arrange(loaded);
        const auto result = vocal_tracks::analyse(loaded.lead, {c.asset_id});
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(loaded.lead.busy_flag->load(), c.busy_after) << c.name;
        // A broken slot cannot be read, so the unchanged-slot checks run only for slots that still
        // work.
        if (!loaded.lead.current_analysis->broken()) {
            EXPECT_EQ(loaded.analysis(loaded.lead), loaded.previous) << c.name;
        }
        if (!loaded.lead.current_render->broken()) {
            EXPECT_EQ(loaded.current_render(loaded.lead), loaded.render) << c.name;
        }
    }
}

TEST(Analyse, CancelDuringTheAnalysisKeepsThePreviousOne) {
    Loaded loaded;
    varelune::bench::vocal::Random random(5);
    // Sixty seconds at 44100 Hz is 2,646,000 samples of seeded noise, long enough for the
    // canceller thread to see the busy flag before the analysis finishes.
    std::vector<double> noise(44100 * 60);
    for (double& x : noise) x = 0.1 * random.gaussian();
    load(loaded.lead, std::move(noise), "asset-long");

    // The analysis clears the flag when it starts, so keep raising it while the job runs.
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done.load()) {
            // Cancel is requested only while the busy flag is up, so the request lands during the
            // job rather than before it starts.
            if (loaded.lead.busy_flag->load()) loaded.lead.cancel_requested->store(true);
            std::this_thread::yield();
        }
    });
    const auto result = vocal_tracks::analyse(loaded.lead, {"asset-long"});
    // Stop and join the canceller before asserting, so it no longer writes to the flags of loaded.
    done = true;
    canceller.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppError::cancelled("processing", "Operation cancelled. The previous recording is preserved."));
    EXPECT_EQ(loaded.analysis(loaded.lead), loaded.previous);
    EXPECT_EQ(loaded.current_render(loaded.lead), loaded.render);
    EXPECT_FALSE(loaded.lead.busy_flag->load());
}

}  // namespace
