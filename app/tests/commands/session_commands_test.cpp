// The session and singer commands under a held save: which refuse as busy, which answer at once
// because they take no busy flag or refuse before taking it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "held_jobs.h"
#include "main/startup.h"
#include "session_fixtures.h"
#include "state/audio_state.h"
#include "temp_dir.h"
#include "no_app.h"

namespace varelune::commands {
namespace {

using json = nlohmann::json;

// Fixture whose HeldJobs executor keeps every queued job pending until run_all, so a save can be
// left holding its busy flag while other commands are sent. The router is optional only so it can
// be emplaced after the states it reads have been registered.
struct Sessions {
    test::HeldJobs executor;
    ManagedStates states;
    NoApp app;
    std::optional<Router> router;
    TempDir dir;
    std::string asset_id;

    // Registers the states, builds the router over them and binds every command. Then it decodes a
    // half-second WAV fixture and installs it as the current asset, so save_session has a loaded
    // assetId to reference.
    Sessions() {
        main::startup::register_states(states);
        router.emplace(executor, states, app);
        bind_all(*router);
        // The flag is never raised, so the decode is not cancelled partway.
        const processing::core::CancelFlag never(false);
        auto decoded = processing::codec::decode(session_fixtures::wav(0.5), "lead.wav", never);
        EXPECT_TRUE(decoded.ok());
        asset_id = decoded->metadata.asset_id;
        auto asset = std::make_shared<const state::AudioAsset>(std::move(*decoded));
        // The decoded asset is moved into a shared const AudioAsset and stored in the
        // current_asset slot. The write must succeed, otherwise the fixture reports a failure.
        EXPECT_TRUE(audio().current_asset->with("t", [&](auto& slot) { slot = asset; }).ok());
    }
    state::AudioState& audio() { return *states.get<state::AudioState>(); }

    // Wraps the request under the "request" argument and routes it. The reply lands in a shared
    // slot that stays empty while the command's job is held, which lets a test tell an immediate
    // answer from a queued one. The router must accept the call.
    std::shared_ptr<std::optional<Reply>> send(const std::string& name, json request) {
        auto reply = std::make_shared<std::optional<Reply>>();
        Call call;
        call.command = name;
        call.args = {{"request", std::move(request)}};
        EXPECT_TRUE(router->route_command(std::move(call), [reply](Reply r) { *reply = std::move(r); }));
        return reply;
    }
    // Same as send, but the call carries raw body bytes instead of JSON arguments.
    std::shared_ptr<std::optional<Reply>> send_raw(const std::string& name, std::vector<std::uint8_t> body) {
        auto reply = std::make_shared<std::optional<Reply>>();
        Call call;
        call.command = name;
        call.raw = true;
        call.body = std::move(body);
        EXPECT_TRUE(router->route_command(std::move(call), [reply](Reply r) { *reply = std::move(r); }));
        return reply;
    }
};

// The dump sorts keys, which here matches the code, message, operation order that replies are
// compared against as exact text.
std::string error_json(const std::string& code, const std::string& message, const std::string& operation) {
    return json{{"code", code}, {"message", message}, {"operation", operation}}.dump();
}

TEST(SessionCommands, AHeldSaveRefusesHeavyCommandsButNotTheLightOnes) {
    Sessions s;
    const std::string path = (s.dir.path / "take.vlsession").string();
    auto save = s.send("save_session", {{"path", path},
                                        {"assetId", s.asset_id},
                                        {"analysisId", nullptr},
                                        {"renderId", nullptr},
                                        {"ui", {{"b", 1}, {"a", 0}}},
                                        {"backingId", nullptr}});
    // The save queues exactly one job, and the held executor does not run it. The save therefore
    // has no reply yet and keeps its busy flag set through every case below.
    ASSERT_EQ(s.executor.jobs.size(), 1u);
    EXPECT_FALSE(save->has_value());

    const std::string busy = error_json("busy", "Another audio operation is still running.", "processing");
    const std::string wav = s.dir.file("a.wav", session_fixtures::wav(0.2));
    struct Case {
        const char* command;
        json request;
        std::string reply;
    };
    // Each case pairs a command and request with the exact reply text it must give at once, while
    // the save is still held.
    const Case cases[] = {
        {"prepare_session", {{"path", path}}, busy},
        {"activate_session", {{"ticket", "session-1"}}, busy},
        {"import_harmony_file", {{"fileId", "h1"}, {"sourcePath", wav}}, busy},
        {"import_vocal_track", {{"id", "singer"}, {"sourcePath", wav}}, busy},
        {"remove_vocal_track", {{"id", "singer"}}, busy},
        {"save_session", {{"path", path}, {"assetId", s.asset_id}, {"analysisId", nullptr}, {"renderId", nullptr},
                          {"ui", nullptr}, {"backingId", nullptr}}, busy},
        // Refused for what they are, before the flag is looked at.
        {"import_harmony_file", {{"fileId", std::string(65, 'f')}, {"sourcePath", wav}},
         error_json("invalid_input", "The harmony could not be imported.", "session")},
        {"import_vocal_track", {{"id", "lead"}, {"sourcePath", wav}},
         error_json("invalid_input", "Choose a valid vocal track id.", "vocal_tracks")},
        // No busy flag at all.
        {"harmony_file_audio", {{"fileId", "h1"}},
         error_json("invalid_input", "This harmony's audio is missing. Import the file again.", "session")},
        {"prepared_backing", {{"ticket", "session-1"}}, error_json("invalid_input", "Reopen the session.", "session")},
        // Read by the command channel: the reader's own text.
        {"import_vocal_track", json::array({"singer"}),
         "\"invalid args `request` for command `import_vocal_track`: invalid length 1, expected struct "
         "ImportVocalRequest with 2 elements\""},
    };
    // Every case must answer synchronously, because the only job ever run is the held save. The
    // full reply text is compared, not just the error code.
    for (const auto& c : cases) {
        auto reply = s.send(c.command, c.request);
        ASSERT_TRUE(reply->has_value()) << c.command;
        EXPECT_EQ((*reply)->text, c.reply) << c.command;
    }
    // A raw stage_backing is accepted despite the held save. The job count stays at 1, showing
    // that it queued no job of its own.
    auto staged = s.send_raw("stage_backing", {1, 2});
    ASSERT_TRUE(staged->has_value());
    EXPECT_FALSE((*staged)->rejected()) << (*staged)->text;
    EXPECT_EQ(s.executor.jobs.size(), 1u);

    // Running the held job completes the save, which replies with JSON null and clears the busy
    // flag it took.
    s.executor.run_all();
    ASSERT_TRUE(save->has_value());
    EXPECT_EQ((*save)->text, "null");
    EXPECT_FALSE(s.audio().busy_flag->load());
}

}  // namespace
}  // namespace varelune::commands
