// The busy flag of the heavy commands is taken on the command's task, before its job is queued: a
// second heavy command is refused from that moment, and a cancel sent from that moment on stops
// the job, however late the blocking pool starts it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "held_jobs.h"
#include "main/startup.h"
#include "processing/analysis/analysis.h"
#include "render_fixtures.h"
#include "state/audio_state.h"
#include "no_app.h"

namespace varelune::commands {
namespace {

using json = nlohmann::json;

using test::HeldJobs;

processing::core::CancelFlag& no_cancel() {
    static processing::core::CancelFlag flag{false};
    return flag;
}

struct Loaded {
    HeldJobs executor;
    ManagedStates states;
    NoApp app;
    std::optional<Router> router;
    std::string asset_id = "asset-lead";
    std::string analysis_id;

    Loaded() {
        main::startup::register_states(states);
        router.emplace(executor, states, app);
        bind_all(*router);
        auto& audio = *states.get<state::AudioState>();
        auto asset = std::make_shared<const state::AudioAsset>(
            test::asset_of_vocal(bench::vocal::off_key_song(4.0).vocal, asset_id));
        auto analysed = processing::analysis::run(*asset, no_cancel());
        EXPECT_TRUE(analysed.ok());
        auto analysis = std::make_shared<const models::PitchAnalysis>(std::move(analysed).value());
        analysis_id = analysis->analysis_id;
        EXPECT_TRUE(audio.current_asset->with("audio", [&](auto& slot) { slot = asset; }).ok());
        EXPECT_TRUE(audio.current_analysis->with("analysis", [&](auto& slot) { slot = analysis; }).ok());
    }

    // Routes a call; its reply, once there is one.
    std::shared_ptr<std::optional<Reply>> send(const std::string& name, json args = json::object()) {
        auto reply = std::make_shared<std::optional<Reply>>();
        Call call;
        call.command = name;
        call.args = std::move(args);
        EXPECT_TRUE(router->route_command(std::move(call), [reply](Reply r) { *reply = std::move(r); }));
        return reply;
    }
};

TEST(BusyCommands, ACancelSentOnceTheFlagIsHeldAlwaysStopsTheJob) {
    Loaded loaded;
    struct Case {
        const char* command;
        json request;
    };
    const Case cases[] = {
        {"tune_audio", {{"analysisId", loaded.analysis_id}, {"settings", json::parse(models::to_compact_json(test::c_major()))}}},
        {"analyse_audio", {{"assetId", loaded.asset_id}}},
    };
    const std::string busy = R"({"code":"busy","message":"Another audio operation is still running.","operation":"processing"})";
    const std::string cancelled =
        R"({"code":"cancelled","message":"Operation cancelled. The previous recording is preserved.","operation":"processing"})";
    for (const auto& c : cases) {
        auto heavy = loaded.send(c.command, {{"request", c.request}});
        ASSERT_EQ(loaded.executor.jobs.size(), 1u) << c.command;
        // The job has not started, yet a second heavy command is already refused.
        auto second = loaded.send("import_audio", {{"request", {{"sourcePath", "/nonexistent.wav"}}}});
        ASSERT_TRUE(second->has_value()) << c.command;
        EXPECT_EQ((*second)->text, busy) << c.command;
        auto cancel = loaded.send("cancel_job");
        EXPECT_EQ((*cancel)->text, "null");
        loaded.executor.run_all();
        ASSERT_TRUE(heavy->has_value()) << c.command;
        EXPECT_EQ((*heavy)->text, cancelled) << c.command;
    }
    // A cancel that came while nothing ran is forgotten when the next operation starts.
    loaded.send("cancel_job");
    auto analysed = loaded.send("analyse_audio", {{"request", {{"assetId", loaded.asset_id}}}});
    loaded.executor.run_all();
    ASSERT_TRUE(analysed->has_value());
    EXPECT_FALSE((*analysed)->rejected()) << (*analysed)->text;
}

// A transport numbers a call as its header arrives and routes it once its body is in: a cancel
// routed in between reaches the heavy command admitted before it, and never one admitted after.
TEST(BusyCommands, ACancelReachesTheCallsAdmittedBeforeItAndNoLaterOne) {
    Loaded loaded;
    const std::string cancelled =
        R"({"code":"cancelled","message":"Operation cancelled. The previous recording is preserved.","operation":"processing"})";
    struct Case {
        const char* name;
        bool cancel_after_admission;
        bool stopped;
    };
    const Case cases[] = {
        {"cancel routed between the tune's admission and its routing", true, true},
        {"cancel routed before the tune arrived", false, false},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = next_admission();
        if (!c.cancel_after_admission) loaded.send("cancel_job");
        Call call;
        call.command = "analyse_audio";
        call.args = {{"request", {{"assetId", loaded.asset_id}}}};
        call.admitted = next_admission();
        ASSERT_GT(call.admitted, before);
        if (c.cancel_after_admission) loaded.send("cancel_job");
        auto reply = std::make_shared<std::optional<Reply>>();
        ASSERT_TRUE(loaded.router->route_command(std::move(call), [reply](Reply r) { *reply = std::move(r); }));
        loaded.executor.run_all();
        ASSERT_TRUE(reply->has_value()) << c.name;
        if (c.stopped) {
            EXPECT_EQ((*reply)->text, cancelled) << c.name;
        } else {
            EXPECT_FALSE((*reply)->rejected()) << c.name << ": " << (*reply)->text;
        }
    }
}

}  // namespace
}  // namespace varelune::commands
