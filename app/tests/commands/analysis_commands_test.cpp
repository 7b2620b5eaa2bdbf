// analyse_audio and folded_pitch through the command router, with recordings placed straight
// into the managed state.

#include "commands/analysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "commands/router.h"
#include "router_call.h"
#include "main/startup.h"
#include "pitch_fixtures.h"
#include "shell/runtime.h"
#include "state/audio_state.h"
#include "no_app.h"

namespace {

using namespace varelune;
using namespace varelune::commands;
using json = nlohmann::json;

// Runs the analysis commands through a Router backed by a real Runtime and the registered states,
// with NoApp as the app.
struct AnalysisCommands : ::testing::Test {
    shell::Runtime runtime;
    ManagedStates states;
    NoApp app;
    // Members are initialised in declaration order, so runtime, states and app already exist when
    // the router is built from them.
    Router router{runtime, states, app};
    state::AudioState* audio = nullptr;

    AnalysisCommands() {
        main::startup::register_states(states);
        bind_analysis(router);
        // The AudioState pointer is valid only after register_states has created it.
        audio = states.get<state::AudioState>();
    }

    Reply call(const std::string& name, json args) {
        Call c;
        c.command = name;
        c.args = std::move(args);
        return test::call_and_wait(router, std::move(c));
    }

    // Puts the recording into the current_asset slot under the id "asset-lead", which the requests
    // below name.
    void load(std::vector<double> mono, std::uint32_t rate = 44100) {
        auto asset = std::make_shared<const state::AudioAsset>(test::asset_of(std::move(mono), rate, 1, "asset-lead"));
        audio->current_asset->with("audio", [&](auto& slot) { slot = asset; }).ok();
    }
};

// Parsing the expected error makes the comparison structural, so key order in the text does not
// matter.
json rejection(const AppError& error) { return json::parse(error.to_json()); }

TEST_F(AnalysisCommands, AnalyseAudioRepliesWithTheAnalysis) {
    // Two sung notes a fifth apart with a breath between.
    auto mono = test::sung(44100, 2.0, [](double t) { return t < 0.9 ? 64.0 : 71.0; });
    // 0.9 s × 44100 = 39690 and 1.1 s × 44100 = 48510, so these samples silence the gap between
    // the two notes.
    for (std::size_t i = 39690; i < 48510; ++i) mono[i] = 0.0;  // 0.9-1.1 s
    load(mono);
    const Reply reply = call("analyse_audio", {{"request", {{"assetId", "asset-lead"}}}});
    ASSERT_FALSE(reply.rejected()) << reply.text;
    const json analysis = json::parse(reply.text);
    const std::string id = analysis.at("analysisId").get<std::string>();
    EXPECT_EQ(analysis.at("assetId"), "asset-lead");
    // 2.0 s at 50 frames per second gives 100 frames, and frame 1 sits at 1/50 = 0.02 s.
    EXPECT_EQ(analysis.at("frames").size(), 100u);  // 50 per second
    EXPECT_EQ(analysis.at("frames").at(1).at("timeSeconds"), 0.02);
    ASSERT_EQ(analysis.at("notes").size(), 2u);
    // Note ids are built as the analysis id followed by "-note-" and the note's index.
    EXPECT_EQ(analysis.at("notes").at(0).at("id"), id + "-note-0");
    EXPECT_EQ(analysis.at("notes").at(0).at("suggestedMidi"), 64);
    EXPECT_EQ(analysis.at("notes").at(1).at("id"), id + "-note-1");
    EXPECT_EQ(analysis.at("notes").at(1).at("suggestedMidi"), 71);
    EXPECT_TRUE(analysis.at("keyCandidates").empty());  // two pitch classes establish no scale
    EXPECT_EQ(analysis.at("warnings").size(), 2u);
    // The reply text must begin with analysisId, then assetId, then frames, so the serialised key
    // order is checked as well as the values.
    EXPECT_EQ(reply.text.find("{\"analysisId\":\"" + id + "\",\"assetId\":\"asset-lead\",\"frames\":["), 0u);

    // The stored analysis is the one replied.
    const auto stored = *audio->current_analysis->with("analysis", [](auto& slot) { return slot; });
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->analysis_id, id);
}

TEST_F(AnalysisCommands, RefusalsAndShellErrors) {
    load(test::tone(44100, 220.0, 0.5));
    // An asset id other than the loaded one is refused as no longer loaded.
    const Reply unknown = call("analyse_audio", {{"request", {{"assetId", "asset-other"}}}});
    ASSERT_TRUE(unknown.rejected());
    EXPECT_EQ(json::parse(unknown.text),
              rejection(AppError::invalid_input("vocal_tracks", "This recording, analysis or render is no longer loaded.")));

    // Without a "request" field the shell refuses the call before the command runs.
    const Reply no_request = call("analyse_audio", json::object());
    ASSERT_TRUE(no_request.rejected());
    EXPECT_TRUE(json::parse(no_request.text).is_string());  // the shell's own text, not an AppError

    // A raw body sent to a command that takes JSON is the shell's bytes-payload text.
    for (const char* name : {"analyse_audio", "folded_pitch"}) {
        Call c;
        c.command = name;
        // raw marks the call as carrying a byte body instead of JSON arguments.
        c.raw = true;
        c.body = {1, 2, 3};
        const Reply raw = test::call_and_wait(router, std::move(c));
        ASSERT_TRUE(raw.rejected()) << name;
        EXPECT_EQ(raw.text, Reply::shell_error(models::bytes_payload_rejection(name)).text) << name;
    }

    // The busy flag is set from outside, as if another operation held it.
    audio->busy_flag->store(true);
    const Reply busy = call("analyse_audio", {{"request", {{"assetId", "asset-lead"}}}});
    ASSERT_TRUE(busy.rejected());
    EXPECT_EQ(json::parse(busy.text),
              rejection(AppError::make(ErrorCode::Busy, "processing", "Another audio operation is still running.")));
    EXPECT_TRUE(audio->busy_flag->load());  // someone else's flag is left alone
}

TEST_F(AnalysisCommands, FoldedPitchAnswersNullOrTheFoldedAnalysisEvenWhileBusy) {
    const double e4 = 329.63;
    load(test::tone(44100, e4, 1.5, {1.0, 0.9, 0.3, 0.2}));
    auto analysis = std::make_shared<models::PitchAnalysis>();
    analysis->analysis_id = "analysis-77";
    analysis->asset_id = "asset-lead";
    // 75 frames at 0.02 s cover 0 to 1.48 s, which matches the 1.5 s tone.
    for (int i = 0; i < 75; ++i) {
        models::PitchFrame f;
        f.time_seconds = 0.02 * i;
        f.frequency_hz = e4;
        f.confidence = 0.95;
        analysis->frames.push_back(f);
    }
    audio->current_analysis->with("analysis", [&](auto& slot) { slot = analysis; }).ok();
    // folded_pitch must answer even while the busy flag is held.
    audio->busy_flag->store(true);  // a render or import runs meanwhile

    const Reply nothing = call("folded_pitch", {{"request", {{"analysisId", "analysis-77"}}}});
    ASSERT_FALSE(nothing.rejected()) << nothing.text;
    // With every frame already at e4 there is nothing to fold, and the reply is the JSON literal
    // null.
    EXPECT_EQ(nothing.text, "null");

    // Frames 20-29 reported an octave high: the folded analysis comes back with them folded.
    auto with_error = std::make_shared<models::PitchAnalysis>(*analysis);
    // Frames 20 to 29 cover 0.40 to 0.58 s and are set to twice e4.
    for (int i = 20; i < 30; ++i) with_error->frames[static_cast<std::size_t>(i)].frequency_hz = 2.0 * e4;
    audio->current_analysis->with("analysis", [&](auto& slot) { slot = with_error; }).ok();
    const Reply folded = call("folded_pitch", {{"request", {{"analysisId", "analysis-77"}}}});
    ASSERT_FALSE(folded.rejected()) << folded.text;
    const json reply = json::parse(folded.text);
    EXPECT_EQ(reply.at("analysisId"), "analysis-77");
    // After folding, every frame is back at e4, to within 1e-9 Hz.
    for (const json& f : reply.at("frames")) EXPECT_NEAR(f.at("frequencyHz").get<double>(), e4, 1e-9);
    EXPECT_TRUE(audio->busy_flag->load());

    // An analysisId that does not match the stored analysis is refused, even though an analysis is
    // loaded.
    const Reply stale = call("folded_pitch", {{"request", {{"analysisId", "analysis-1"}}}});
    ASSERT_TRUE(stale.rejected());
    EXPECT_EQ(json::parse(stale.text),
              rejection(AppError::invalid_input("vocal_tracks", "This recording, analysis or render is no longer loaded.")));
}

}  // namespace
