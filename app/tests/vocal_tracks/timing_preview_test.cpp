// resolve_note_timing and preview_note through the router in process, on a state loaded with the
// lead and one further singer: the timing plan cache, the edits' refusals and the preview's slots;
// and on a take with long notes, preview_note against tune_audio.
#include "vocal_tracks/timing_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/correction.h"
#include "commands/preview.h"
#include "commands/router.h"
#include "router_call.h"
#include "main/startup.h"
#include "note_recordings.h"
#include "processing/passes/note_timing.h"
#include "processing/render/note_preview.h"
#include "shell/runtime.h"
#include "state/audio_state.h"

namespace varelune::vocal_tracks {
namespace {

using namespace commands;
using namespace note_recordings;
using nlohmann::json;

const std::string NOT_LOADED =
    R"({"code":"invalid_input","message":"This recording, analysis or render is no longer loaded.","operation":"vocal_tracks"})";

struct AppStub : AppControl {
    void request_exit(int) override {}
};

// One phrase of two touching notes at 1.10-2.00 s: at 120 BPM in halves, quantization at full
// strength moves the phrase 80 ms earlier.
Recording phrase(const std::string& asset_id, const std::string& analysis_id) {
    return recording(asset_id, analysis_id, {{1.10, 1.50}, {1.50, 2.00}});
}

json quantization(double strength, double bpm = 120.0, bool enabled = true) {
    return {{"enabled", enabled}, {"bpm", bpm}, {"phaseSeconds", 0.0}, {"subdivision", 2}, {"strength", strength}};
}

json settings(json extra = json::object()) {
    json s = {{"correctionAmount", 1.0},  {"correctionSpeedMs", 20.0}, {"keyOverride", nullptr},
              {"profile", "natural"},     {"preserveFormants", true},  {"preserveVibrato", true},
              {"quantization", nullptr},  {"noteOverrides", json::array()}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

// The timing plan key of a recording with this asset id under these quantization settings.
std::string plan_key(const std::string& asset_id, std::optional<models::QuantizationSettings> quantization) {
    processing::core::AudioAsset asset;
    asset.metadata.asset_id = asset_id;
    models::TuningSettings settings;
    settings.quantization = quantization;
    return processing::render::timing_plan_key(asset, settings);
}

struct TimingCommand : ::testing::Test {
    shell::Runtime runtime;
    ManagedStates states;
    AppStub app;
    Router router{runtime, states, app};
    state::AudioState* audio = nullptr;
    Recording lead = phrase("asset-lead", "analysis-lead");
    Recording singer = phrase("asset-singer", "analysis-singer");
    state::AudioState singer_state;

    TimingCommand() {
        main::startup::register_states(states);
        bind_preview(router);
        audio = states.get<state::AudioState>();
        EXPECT_TRUE(audio->current_asset->with("test", [&](auto& slot) { slot = lead.asset; }).ok());
        EXPECT_TRUE(audio->current_analysis->with("test", [&](auto& slot) { slot = lead.analysis; }).ok());
        singer_state = audio->recording(singer.asset, singer.analysis, nullptr);
        EXPECT_TRUE(audio->track_states->with("test", [&](auto& tracks) { tracks.emplace("track-1", singer_state); }).ok());
    }

    Reply call(const std::string& name, json request) {
        Call c;
        c.command = name;
        c.args = {{"request", std::move(request)}};
        return test::call_and_wait(router, std::move(c));
    }

    Reply resolve(const std::string& analysis_id, json extra) {
        return call("resolve_note_timing", {{"analysisId", analysis_id}, {"settings", settings(std::move(extra))}});
    }

    static std::optional<state::TimingPlan> plan_of(const state::AudioState& s) {
        std::optional<state::TimingPlan> plan;
        EXPECT_TRUE(s.timing_plan_cache->with("test", [&](auto& slot) { plan = slot; }).ok());
        return plan;
    }
};

// The reply's offset of `note_id`, which must be its only entry.
double offset_in(const Reply& reply, const std::string& note_id) {
    EXPECT_FALSE(reply.rejected()) << reply.text;
    const json list = json::parse(reply.text);
    EXPECT_EQ(list.size(), 1u) << reply.text;
    EXPECT_EQ(list.at(0).at("noteId"), note_id);
    return list.at(0).at("offsetSeconds").get<double>();
}

TEST_F(TimingCommand, WithoutTimingOrLengthEditsTheReplyIsEmpty) {
    const Reply reply = resolve("analysis-lead", {{"quantization", quantization(1.0)}});
    EXPECT_EQ(reply.text, "[]");
}

TEST_F(TimingCommand, AResizedNoteGetsItsAutomaticOffsetAfterTheRequestsOwnEntries) {
    const Reply reply = resolve("analysis-lead", {{"quantization", quantization(1.0)},
                                                  {"noteTiming", {{{"noteId", "analysis-lead-n0"}, {"offsetSeconds", -0.1}}}},
                                                  {"noteLengths", {{{"noteId", "analysis-lead-n1"}, {"durationSeconds", 0.45}}}}});
    ASSERT_FALSE(reply.rejected()) << reply.text;
    const json list = json::parse(reply.text);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["noteId"], "analysis-lead-n0");
    EXPECT_EQ(list[1]["noteId"], "analysis-lead-n1");
    EXPECT_NEAR(list[0]["offsetSeconds"].get<double>(), -0.1, 1e-12);
    EXPECT_NEAR(list[1]["offsetSeconds"].get<double>(), -0.08, 1e-9);
}

TEST_F(TimingCommand, ThePlanIsCachedByAssetAndQuantization) {
    const json lengths = {{{"noteId", "analysis-lead-n1"}, {"durationSeconds", 0.45}}};
    EXPECT_NEAR(offset_in(resolve("analysis-lead", {{"quantization", quantization(1.0)}, {"noteLengths", lengths}}),
                          "analysis-lead-n1"),
                -0.08, 1e-9);
    auto cached = plan_of(*audio);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->first, plan_key("asset-lead", models::QuantizationSettings{true, 120.0, 0.0, 2, 1.0}));
    ASSERT_EQ(cached->second.size(), 1u);

    // A planted plan under the same key is what the next request reads: no second pass ran.
    const models::TimingMove planted{1.0, 2.2, 1.1, 1.13};
    ASSERT_TRUE(audio->timing_plan_cache->with("test", [&](auto& slot) { slot->second = {planted}; }).ok());
    EXPECT_NEAR(offset_in(resolve("analysis-lead", {{"quantization", quantization(1.0)}, {"noteLengths", lengths}}),
                          "analysis-lead-n1"),
                0.03, 1e-9);

    // Another strength is another key: computed afresh and stored in place of the old entry.
    EXPECT_NEAR(offset_in(resolve("analysis-lead", {{"quantization", quantization(0.5)}, {"noteLengths", lengths}}),
                          "analysis-lead-n1"),
                -0.04, 1e-9);
    EXPECT_EQ(plan_of(*audio)->first, plan_key("asset-lead", models::QuantizationSettings{true, 120.0, 0.0, 2, 0.5}));
}

TEST_F(TimingCommand, QuantizationIsValidatedOnlyWhenItTakesEffect) {
    // Disabled (or of strength 0) with an impossible tempo: an empty plan, stored under its key.
    for (const json& q : {quantization(1.0, 300.0, false), quantization(0.0, 300.0)}) {
        SCOPED_TRACE(q.dump());
        const Reply reply = resolve("analysis-lead", {{"quantization", q}});
        EXPECT_EQ(reply.text, "[]");
        auto cached = plan_of(*audio);
        ASSERT_TRUE(cached);
        EXPECT_TRUE(cached->second.empty());
    }
    const auto before = plan_of(*audio);
    const Reply refused = resolve("analysis-lead", {{"quantization", quantization(0.5, 300.0)}});
    EXPECT_EQ(refused.text,
              R"({"code":"invalid_input","message":"Choose a tempo from 40–240 BPM, a valid beat grid, and strength from 0–100%.","operation":"tune_audio"})");
    EXPECT_EQ(plan_of(*audio), before);
}

TEST_F(TimingCommand, RefusalsOfTheEditsAndOfTheIds) {
    struct Case {
        const char* name;
        std::string analysis_id;
        json extra;
        std::string text;
    };
    const Case cases[] = {
        {"split too near the start", "analysis-lead",
         {{"noteSplits", {{{"noteId", "analysis-lead-n0"}, {"atSeconds", 1.11}}}}},
         R"({"code":"invalid_input","message":"Split inside the note, at least 40 ms from either end.","operation":"tune_audio"})"},
        {"length out of range", "analysis-lead",
         {{"noteLengths", {{{"noteId", "analysis-lead-n1"}, {"durationSeconds", 2.0}}}}},
         R"({"code":"invalid_input","message":"Note length must be between half and twice its original length.","operation":"tune_audio"})"},
        {"duplicate timing entries", "analysis-lead",
         {{"noteTiming",
           {{{"noteId", "analysis-lead-n0"}, {"offsetSeconds", 0.0}}, {{"noteId", "analysis-lead-n0"}, {"offsetSeconds", 0.1}}}}},
         R"({"code":"invalid_input","message":"Invalid or duplicate note timing edit.","operation":"tune_audio"})"},
        {"analysis no longer loaded", "analysis-gone", json::object(), NOT_LOADED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve(c.analysis_id, c.extra).text, c.text);
    }
}

TEST_F(TimingCommand, ASingersAnalysisUsesThatSingersRecordingAndCache) {
    const json lengths = {{{"noteId", "analysis-singer-n1"}, {"durationSeconds", 0.45}}};
    EXPECT_NEAR(offset_in(resolve("analysis-singer", {{"quantization", quantization(1.0)}, {"noteLengths", lengths}}),
                          "analysis-singer-n1"),
                -0.08, 1e-9);
    auto cached = plan_of(singer_state);
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->first.starts_with("asset-singer:"));
    EXPECT_FALSE(plan_of(*audio));
}

json preview_request(const std::string& analysis_id, json ids, std::string note_id = "", json extra = json::object()) {
    json s = settings(std::move(extra));
    s["preserveFormants"] = true;
    return {{"analysisId", analysis_id}, {"noteId", std::move(note_id)}, {"noteIds", std::move(ids)}, {"settings", s}};
}

TEST_F(TimingCommand, PreviewNoteFindsTheSelectionAndCachesPlanAndAutomation) {
    const Reply by_ids = call("preview_note", preview_request("analysis-lead", {"analysis-lead-n0"}, "ignored"));
    ASSERT_EQ(by_ids.form, Reply::Form::Bytes) << by_ids.text;
    EXPECT_DOUBLE_EQ(parse(by_ids.bytes).start, 43218.0 / RATE);
    const Reply by_id = call("preview_note", preview_request("analysis-lead", json::array(), "analysis-lead-n0"));
    EXPECT_EQ(by_id.bytes, by_ids.bytes);

    auto plan = plan_of(*audio);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->first, plan_key("asset-lead", std::nullopt));
    bool automation = false;
    ASSERT_TRUE(audio->preview_controls->with("test", [&](auto& slot) { automation = slot.has_value(); }).ok());
    EXPECT_TRUE(automation);

    // A further singer's note: that singer's recording and slots.
    const Reply singer_reply = call("preview_note", preview_request("analysis-singer", {"analysis-singer-n1"}));
    ASSERT_EQ(singer_reply.form, Reply::Form::Bytes) << singer_reply.text;
    EXPECT_TRUE(plan_of(singer_state));
}

TEST_F(TimingCommand, PreviewNoteRefusals) {
    struct Case {
        const char* name;
        json request;
        std::string text;
    };
    const Case cases[] = {
        {"no note at all", preview_request("analysis-lead", json::array()),
         R"({"code":"invalid_input","message":"A selected note is no longer in the current analysis.","operation":"preview_note"})"},
        {"analysis no longer loaded", preview_request("analysis-gone", {"analysis-lead-n0"}), NOT_LOADED},
        {"invalid quantization", preview_request("analysis-lead", {"analysis-lead-n0"}, "", {{"quantization", quantization(0.5, 300.0)}}),
         R"({"code":"invalid_input","message":"Choose a tempo from 40–240 BPM, a valid beat grid, and strength from 0–100%.","operation":"tune_audio"})"},
        {"positional request with three elements", json::array({"analysis-lead", "", json::array()}),
         R"("invalid args `request` for command `preview_note`: invalid length 3, expected struct NotePreviewRequest with 4 elements")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("preview_note", c.request).text, c.text);
    }
}

// Notes after long ones that begin well before a preview's excerpt: n0 0.30-1.60 (1.3 s), n1
// 2.10-2.60, n2 3.00-4.20 (1.2 s), n3 5.40-5.90, n4 6.40-7.20, n5 7.40-7.90, in 8.5 s. Every note
// is corrected a semitone up, so that previews and renders really re-pitch it.
struct AfterLongNotes : TimingCommand {
    Recording take = recording("asset-long", "analysis-long",
                               {{0.30, 1.60}, {2.10, 2.60}, {3.00, 4.20}, {5.40, 5.90}, {6.40, 7.20}, {7.40, 7.90}},
                               0.5, 8.5);

    AfterLongNotes() {
        bind_correction(router);
        EXPECT_TRUE(audio->current_asset->with("test", [&](auto& slot) { slot = take.asset; }).ok());
        EXPECT_TRUE(audio->current_analysis->with("test", [&](auto& slot) { slot = take.analysis; }).ok());
    }

    static std::string id(std::size_t k) { return "analysis-long-n" + std::to_string(k); }

    json settings_with(const json& quantized, const json& timing, const json& lengths) const {
        json up = json::array();
        for (std::size_t k = 0; k < take.analysis->notes.size(); ++k) {
            up.push_back({{"noteId", id(k)}, {"mode", "target"}, {"midi", k % 2 ? 60 : 58}});
        }
        return settings({{"quantization", quantized}, {"noteTiming", timing}, {"noteLengths", lengths},
                         {"noteOverrides", up}});
    }
};

// 5 ms, the loudness resolution of the timing render.
constexpr std::int64_t LEVEL_WINDOW = RATE / 200;

// The level in dB of each 5 ms of mono 24-bit values from `first` on, `count` of them.
std::vector<double> levels(const std::vector<std::int32_t>& values, std::int64_t first, std::size_t count) {
    std::vector<double> out;
    for (std::size_t w = 0; w < count; ++w) {
        double sum = 0.0;
        const std::int64_t from = first + static_cast<std::int64_t>(w) * LEVEL_WINDOW;
        for (std::int64_t f = from; f < from + LEVEL_WINDOW; ++f) {
            const double x = values.at(static_cast<std::size_t>(f)) / 8388608.0;
            sum += x * x;
        }
        out.push_back(10.0 * std::log10(sum / LEVEL_WINDOW + 1e-12));
    }
    return out;
}

// A preview refuses a timing edit only when the render refuses it, also when the note before the
// edited one began before the excerpt, and plays the edited note as the render does.
TEST_F(AfterLongNotes, PreviewNoteGivesTuneAudiosVerdictAndSound) {
    const auto moves = [](std::vector<std::pair<std::size_t, double>> list) {
        json out = json::array();
        for (auto [k, offset] : list) out.push_back({{"noteId", id(k)}, {"offsetSeconds", offset}});
        return out;
    };
    const auto resized = [](std::size_t k, double seconds) {
        return json::array({{{"noteId", id(k)}, {"durationSeconds", seconds}}});
    };
    struct Case {
        const char* name;
        json timing;
        json lengths;
        std::size_t heard;  // the note previewed
        bool refused;
    };
    const Case cases[] = {
        {"moved earlier after a long note", moves({{1, -0.1}}), json::array(), 1, false},
        {"moved later after a long note", moves({{1, 0.1}}), json::array(), 1, false},
        {"after a long note that ends before the excerpt", moves({{3, -0.1}}), json::array(), 3, false},
        {"lengthened in place after a long note", json::array(), resized(1, 0.7), 1, false},
        {"two neighbours moved into the rest between them", moves({{0, 0.15}, {1, -0.15}}), json::array(), 1, false},
        {"moved into the room of a long note moved out of the excerpt", moves({{4, -0.3}, {5, -0.35}}), json::array(),
         5, false},
        {"lengthened into the next note", json::array(), resized(1, 1.0), 1, true},
    };
    for (const json& quantized : {json(nullptr), quantization(1.0)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (quantized.is_null() ? "" : ", quantized"));
            const json s = settings_with(quantized, c.timing, c.lengths);
            const Reply tuned = call("tune_audio", {{"analysisId", "analysis-long"}, {"settings", s}});
            const Reply previewed = call("preview_note", {{"analysisId", "analysis-long"}, {"noteId", ""},
                                                         {"noteIds", {id(c.heard)}}, {"settings", s}});
            ASSERT_EQ(tuned.rejected(), c.refused) << tuned.text;
            if (c.refused) {
                EXPECT_EQ(previewed.text, tuned.text);
                continue;
            }
            EXPECT_EQ(previewed.form, Reply::Form::Bytes) << previewed.text;
            if (previewed.form != Reply::Form::Bytes) continue;

            // Where the render places the note: its resolved offset (the plan's shift for a note
            // only resized), for its placed length.
            const Reply resolved = call("resolve_note_timing", {{"analysisId", "analysis-long"}, {"settings", s}});
            ASSERT_FALSE(resolved.rejected()) << resolved.text;
            double offset = 0.0;
            for (const json& entry : json::parse(resolved.text)) {
                if (entry.at("noteId") == id(c.heard)) offset = entry.at("offsetSeconds").get<double>();
            }
            const models::SungNote& note = take.analysis->notes.at(c.heard);
            double length = note.end_seconds - note.start_seconds;
            for (const json& entry : c.lengths) length = entry.at("durationSeconds").get<double>();

            // The excerpt is pitch-shifted on its own, so its samples are not the render's even
            // without timing edits: compare the note's level 5 ms at a time, from its placed onset
            // up to its last 10 ms (whose 5 ms release falls where the grains put it). The same
            // note agrees within 0.35 dB; one played 1 ms or more off its place differs by 1.4 dB
            // or more in some window, one cut short by far more. The bound is about the smallest
            // level change a listener notices.
            std::shared_ptr<const state::AudioRender> render;
            ASSERT_TRUE(audio->current_render->with("test", [&](auto& slot) { render = slot; }).ok());
            const test::IntWav full = test::read_int_wav(render->bytes);
            const Preview preview = parse(previewed.bytes);
            const auto onset = std::llround((note.start_seconds + offset) * RATE);
            const auto windows = static_cast<std::size_t>(std::llround(length * 200.0)) - 2;
            const auto heard_from = std::llround(preview.start * RATE);
            ASSERT_GE(onset, heard_from);
            ASSERT_LE(onset + static_cast<std::int64_t>(windows) * LEVEL_WINDOW - heard_from, preview.wav.info.frames);
            const std::vector<double> expected = levels(full.values, onset, windows);
            const std::vector<double> got = levels(preview.wav.values, onset - heard_from, windows);
            for (std::size_t w = 0; w < windows; ++w) {
                EXPECT_NEAR(got[w], expected[w], 1.0) << "5 ms window " << w << " of the note";
            }
        }
        if (!quantized.is_null()) {
            // The quantized rows differ: the phrases of the long note and of the note after it move.
            const auto plan = plan_of(*audio);
            ASSERT_TRUE(plan);
            for (std::size_t k : {0u, 1u}) EXPECT_NE(processing::passes::offset(take.analysis->notes[k], plan->second), 0.0);
        }
    }
}

}  // namespace
}  // namespace varelune::vocal_tracks
