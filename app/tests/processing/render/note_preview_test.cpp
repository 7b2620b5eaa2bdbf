// Note previews and the timing command: the preview render of a selection on generated tones with
// known notes, and resolve_note_timing and preview_note through the router in process, on a state
// loaded with the lead and one further singer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/preview.h"
#include "commands/router.h"
#include "main/startup.h"
#include "models/json.h"
#include "processing/render/note_preview.h"
#include "render_fixtures.h"
#include "shell/runtime.h"
#include "state/audio_state.h"
#include "synthetic_analysis.h"
#include "timing_signals.h"

namespace varelune::commands {
namespace {

using nlohmann::json;

constexpr std::uint32_t RATE = 44100;
const std::string NOT_LOADED =
    R"({"code":"invalid_input","message":"This recording, analysis or render is no longer loaded.","operation":"vocal_tracks"})";

struct AppStub : AppControl {
    void request_exit(int) override {}
};

struct Recording {
    std::shared_ptr<const state::AudioAsset> asset;
    std::shared_ptr<const models::PitchAnalysis> analysis;
};

// 3 s of silence with a tone per note, alternately A3 and B3; the notes are named
// "<analysis id>-n0", "-n1" and so on.
// The timing plan key of a recording with this asset id under these quantization settings.
std::string plan_key(const std::string& asset_id, std::optional<models::QuantizationSettings> quantization) {
    processing::core::AudioAsset asset;
    asset.metadata.asset_id = asset_id;
    models::TuningSettings settings;
    settings.quantization = quantization;
    return processing::render::timing_plan_key(asset, settings);
}

Recording recording(const std::string& asset_id, const std::string& analysis_id,
                    const std::vector<std::pair<double, double>>& spans, double level = 0.5) {
    std::vector<test_signals::Tone> tones;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        tones.push_back({spans[i].first, spans[i].second, i % 2 ? 246.94 : 220.0, level});
    }
    auto asset = std::make_shared<state::AudioAsset>();
    asset->samples = test_signals::tones(RATE, 1, 3.0, tones);
    asset->metadata = {asset_id, "take.wav", models::AudioFormat::Wav, 3.0, RATE, 1, 16};
    asset->mono.assign(asset->samples.begin(), asset->samples.end());
    auto analysis = std::make_shared<models::PitchAnalysis>(synthetic::frames_from(3.0, [spans](double t) {
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (t >= spans[i].first && t < spans[i].second) return std::optional<double>(i % 2 ? 59.0 : 57.0);
        }
        return std::optional<double>();
    }));
    analysis->analysis_id = analysis_id;
    analysis->asset_id = asset_id;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        synthetic::add_note(*analysis, analysis_id + "-n" + std::to_string(i), spans[i].first, spans[i].second);
    }
    return {asset, analysis};
}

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
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        EXPECT_TRUE(router.route_command(std::move(c), [promise](Reply r) { promise->set_value(std::move(r)); }));
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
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

// ---- The preview render ---------------------------------------------------------------------

struct Preview {
    double start = 0.0;  // song time of the first frame
    test::IntWav wav;
};

Preview parse(const std::vector<std::uint8_t>& reply) {
    Preview p;
    EXPECT_GE(reply.size(), 8u + 68u);
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | reply[static_cast<std::size_t>(i)];
    std::memcpy(&p.start, &bits, 8);
    p.wav = test::read_int_wav(std::vector<std::uint8_t>(reply.begin() + 8, reply.end()));
    return p;
}

// Early, two touching notes, late: n0 0.05-0.45, n1 1.10-1.50, n2 1.50-2.00, n3 2.50-2.90.
struct PreviewRender : ::testing::Test {
    Recording take = recording("asset-1", "analysis-1", {{0.05, 0.45}, {1.10, 1.50}, {1.50, 2.00}, {2.50, 2.90}});
    // No correction: the shifter runs at zero shift over the excerpt.
    std::vector<processing::automation::Control> flat = std::vector<processing::automation::Control>(602);

    AppResult<std::vector<std::uint8_t>> render(const models::TuningSettings& settings, std::vector<std::string> ids,
                                               const std::vector<models::TimingMove>& plan = {},
                                               const models::PitchAnalysis* analysis = nullptr) {
        return processing::render::render_selection_with_controls(
            *take.asset, analysis ? *analysis : *take.analysis, settings, ids, plan, flat);
    }
};

models::TuningSettings timed(std::vector<models::NoteTiming> timing, std::vector<models::NoteLength> lengths = {}) {
    models::TuningSettings s;
    s.preserve_formants = true;
    s.note_timing = std::move(timing);
    s.note_lengths = std::move(lengths);
    return s;
}

TEST_F(PreviewRender, TheHeardWindowFollowsTheSelectionAndItsPlace) {
    // Window ends in frames at 44.1 kHz: 0.12 s before the placed start, 0.18 s after the placed end.
    const models::TimingMove later{1.0, 2.1, 1.1, 1.14};
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        models::TuningSettings settings;
        std::vector<models::TimingMove> plan;
        std::int64_t first;  // round(P0 x rate)
        std::int64_t last;   // round(P1 x rate)
    };
    const Case cases[] = {
        {"one note", {"analysis-1-n1"}, timed({}), {}, 43218, 74088},
        {"from the start of the recording", {"analysis-1-n0"}, timed({}), {}, 0, 27783},
        {"to the end of the recording", {"analysis-1-n3"}, timed({}), {}, 104958, 132300},
        {"two notes in any order", {"analysis-1-n2", "analysis-1-n1"}, timed({}), {}, 43218, 96138},
        {"duplicates change nothing", {"analysis-1-n1", "analysis-1-n1"}, timed({}), {}, 43218, 74088},
        {"explicit offset", {"analysis-1-n3"}, timed({{"analysis-1-n3", -0.2}}), {}, 96138, 127008},
        {"offset of exactly 0.5 s", {"analysis-1-n0"}, timed({{"analysis-1-n0", 0.5}}), {}, 18963, 49833},
        {"shorter length", {"analysis-1-n1"}, timed({}, {{"analysis-1-n1", 0.3}}), {}, 43218, 69678},
        {"phrase moved by the plan", {"analysis-1-n1"}, timed({}), {later}, 44982, 75852},
        {"explicit offset replaces the plan's", {"analysis-1-n1"}, timed({{"analysis-1-n1", 0.0}}), {later}, 43218,
         74088},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = render(c.settings, c.ids, c.plan);
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        const Preview p = parse(*reply);
        EXPECT_DOUBLE_EQ(p.start, static_cast<double>(c.first) / RATE);
        EXPECT_EQ(p.wav.info.frames, c.last - c.first);
        EXPECT_EQ(p.wav.info.samplerate, static_cast<int>(RATE));
        EXPECT_EQ(p.wav.info.channels, 1);
        EXPECT_EQ(p.wav.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    }
}

TEST_F(PreviewRender, RefusalsNameWhatToChange) {
    models::PitchAnalysis beyond = *take.analysis;
    beyond.notes.push_back(synthetic::note_over(beyond, "analysis-1-n9", 3.5, 3.8));
    models::PitchAnalysis other = *take.analysis;
    other.asset_id = "asset-2";
    models::TuningSettings split = timed({});
    split.note_splits = {{"analysis-1-n1", 1.11}};
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        models::TuningSettings settings;
        const models::PitchAnalysis* analysis;
        std::string message;
    };
    const Case cases[] = {
        {"empty selection", {}, timed({}), nullptr, "Select at least one note to preview."},
        {"unknown note", {"analysis-1-n1", "analysis-1-n7"}, timed({}), nullptr,
         "A selected note is no longer in the current analysis."},
        {"empty note id", {""}, timed({}), nullptr, "A selected note is no longer in the current analysis."},
        {"analysis of another recording", {"analysis-1-n1"}, timed({}), &other,
         "This analysis belongs to another recording."},
        {"offset just beyond 0.5 s", {"analysis-1-n1"}, timed({{"analysis-1-n1", 0.5000001}}), nullptr,
         "Invalid note timing offset."},
        {"offset not finite", {"analysis-1-n1"}, timed({{"analysis-1-n1", std::nan("")}}), nullptr,
         "Invalid note timing offset."},
        {"split refused", {"analysis-1-n1"}, split, nullptr, "Split inside the note, at least 40 ms from either end."},
        {"note beyond the recording", {"analysis-1-n9"}, timed({}), &beyond, "The selection is outside the recording."},
        {"selected move past the end", {"analysis-1-n3"}, timed({{"analysis-1-n3", 0.3}}), nullptr,
         "A selected timing move falls outside the preview audio."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = render(c.settings, c.ids, {}, c.analysis);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), AppError::invalid_input("preview_note", c.message));
    }
    // The same edit on a note outside the selection is left out instead.
    EXPECT_TRUE(render(timed({{"analysis-1-n3", 0.3}}), {"analysis-1-n1"}).ok());
}

// The first frame of the heard window whose level passes `threshold`, as song time.
double onset(const Preview& p, double threshold) {
    for (std::size_t i = 0; i < p.wav.values.size(); ++i) {
        if (std::abs(p.wav.values[i]) > threshold * 8388608.0) return p.start + static_cast<double>(i) / RATE;
    }
    return -1.0;
}

TEST_F(PreviewRender, APhraseMovedByThePlanIsHeardAtItsNewPlace) {
    auto plain = render(timed({}), {"analysis-1-n1"});
    auto moved = render(timed({}), {"analysis-1-n1"}, {{1.0, 2.1, 1.1, 1.14}});
    ASSERT_TRUE(plain.ok() && moved.ok());
    EXPECT_NEAR(onset(parse(*plain), 0.05), 1.10, 0.003);
    EXPECT_NEAR(onset(parse(*moved), 0.05), 1.14, 0.003);
}

TEST_F(PreviewRender, OnlyALoudExcerptIsScaledToThePeakLimit) {
    for (double level : {0.5, 2.5}) {
        SCOPED_TRACE(level);
        take = recording("asset-1", "analysis-1", {{1.10, 1.50}}, level);
        auto reply = render(timed({}), {"analysis-1-n0"});
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        const Preview p = parse(*reply);
        std::int32_t peak = 0;
        for (std::int32_t v : p.wav.values) peak = std::max(peak, std::abs(v));
        if (level > 1.0) {
            EXPECT_NEAR(peak, 0.999 * 8388608.0, 2.0);
        } else {
            EXPECT_GT(peak, 0.1 * 8388608.0);
            EXPECT_LT(peak, 0.8 * 8388608.0);
        }
    }
}

// ---- preview_note --------------------------------------------------------------------------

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

// The plan key is built from the quantization's field table: any quantization field changes it,
// nothing else in the settings does.
TEST(TimingPlanKey, FollowsTheQuantizationOnly) {
    processing::core::AudioAsset recording;
    recording.metadata.asset_id = "asset-1";
    models::TuningSettings base;
    base.quantization = models::QuantizationSettings{true, 120.0, 0.0, 1, 0.5};
    const std::string base_key = processing::render::timing_plan_key(recording, base);
    struct Case { const char* name; void (*edit)(models::TuningSettings&); bool changes; };
    const Case cases[] = {
        {"enabled", [](models::TuningSettings& s) { s.quantization->enabled = false; }, true},
        {"bpm", [](models::TuningSettings& s) { s.quantization->bpm = 121.0; }, true},
        {"phase", [](models::TuningSettings& s) { s.quantization->phase_seconds = 0.1; }, true},
        {"subdivision", [](models::TuningSettings& s) { s.quantization->subdivision = 2; }, true},
        {"strength", [](models::TuningSettings& s) { s.quantization->strength = 0.6; }, true},
        {"none", [](models::TuningSettings& s) { s.quantization.reset(); }, true},
        {"correction amount", [](models::TuningSettings& s) { s.correction_amount = 0.9; }, false},
        {"note timing", [](models::TuningSettings& s) { s.note_timing = {{"n", 0.1}}; }, false},
    };
    for (const auto& c : cases) {
        models::TuningSettings edited = base;
        c.edit(edited);
        EXPECT_EQ(processing::render::timing_plan_key(recording, edited) != base_key, c.changes) << c.name;
    }
    processing::core::AudioAsset other = recording;
    other.metadata.asset_id = "asset-2";
    EXPECT_NE(processing::render::timing_plan_key(other, base), base_key);
}

}  // namespace
}  // namespace varelune::commands
