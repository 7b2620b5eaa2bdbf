// Graph replacement inside one engine, which a single render-chain job never exercises.
#include "chain/chain_engine.h"
#include "job/base64.h"
#include "job/host_error.h"

#include <gtest/gtest.h>

#include <cstring>

namespace varelune::host {
namespace {

using nlohmann::json;

const std::string kGain = std::string(ORRINEX_TEST_PLUGINS_DIR) + "/Gain.vst3";
const std::string kDelay = std::string(ORRINEX_TEST_PLUGINS_DIR) + "/Delay.vst3";

json delaySlot(const std::string& id, json extra = json::object()) {
    json slot{{"id", id}, {"path", kDelay}, {"name", id}};
    for (auto& [key, value] : extra.items()) slot[key] = value;
    return slot;
}

struct RampRun {
    chain::ChainEngine engine{48000, false};
    std::int64_t position = 0;

    // A ramp continuing across calls, so that any gap or restart in a delay line shows.
    std::vector<float> process(std::int64_t frames) {
        std::vector<float> in(static_cast<std::size_t>(frames));
        for (std::int64_t i = 0; i < frames; ++i) in[static_cast<std::size_t>(i)] = static_cast<float>(position + i + 1) * 1e-5f;
        std::vector<float> left(in.size()), right(in.size());
        engine.process(in.data(), in.data(), nullptr, nullptr, left.data(), right.data(), frames, position, position);
        position += frames;
        return left;
    }
};

float rampAt(std::int64_t frame) { return frame < 0 ? 0.0f : static_cast<float>(frame + 1) * 1e-5f; }

TEST(ChainEngine, ChangingOnlyLevelsKeepsThePluginAndItsDelay) {
    RampRun run;
    run.engine.apply(json{{"pre", {delaySlot("d")}}});
    run.process(1300);
    run.engine.apply(json{{"pre", {delaySlot("d", {{"mix", 0.0}})}}});
    const std::vector<float> out = run.process(2000);
    // Wet and dry are both the input 1024 frames late, so the glide between them is inaudible and any
    // restart of the plug-in or its dry line would leave zeros here.
    for (std::int64_t i = 0; i < 2000; ++i) ASSERT_NEAR(out[static_cast<std::size_t>(i)], rampAt(1300 + i - 1024), 1e-6) << i;
}

TEST(ChainEngine, SlotMovingToALaneKeepsItsInstance) {
    RampRun run;
    std::vector<std::string> removed;
    run.engine.onRemoved = [&](const std::string& id) { removed.push_back(id); };
    run.engine.apply(json{{"pre", {delaySlot("d"), json{{"id", "z"}, {"path", kGain}}, json{{"id", "a"}, {"path", kGain}}}}});
    run.process(1500);
    run.engine.apply(json{{"dry", {{"gain", 0}}}, {"lanes", {{{"id", "l"}, {"slots", {delaySlot("d")}}}}}});
    EXPECT_EQ(removed, (std::vector<std::string>{"a", "z"}));
    const std::vector<float> out = run.process(3000);
    // The new lane fades in over a few 5 ms time constants; a reloaded plug-in would instead give
    // silence for its first 1024 frames.
    for (std::int64_t i = 1000; i < 3000; ++i) {
        const float ratio = out[static_cast<std::size_t>(i)] / rampAt(1500 + i - 1024);
        ASSERT_GT(ratio, 0.98f) << i;
        ASSERT_LT(ratio, 1.00001f) << i;
    }
    EXPECT_NEAR(out[2999], rampAt(1500 + 2999 - 1024), 1e-6);
}

TEST(ChainEngine, NewLaneFadesInWhileTheFirstGraphStartsAtItsLevels) {
    RampRun first;
    first.engine.apply(json{{"dry", {{"gain", 1}}}, {"lanes", {{{"id", "l"}, {"gain", 1}}}}});
    EXPECT_NEAR(first.process(1)[0], 2 * rampAt(0), 1e-9);

    RampRun run;
    run.engine.apply(json::object());
    run.process(100);
    run.engine.apply(json{{"dry", {{"gain", 1}}}, {"lanes", {{{"id", "l"}, {"gain", 1}}}}});
    const std::vector<float> out = run.process(4800);
    EXPECT_LT(out[0] / rampAt(100), 1.01f);
    EXPECT_GT(out[240] / rampAt(340), 1.6f);  // one time constant in: about 1 + (1 - 1/e)
    EXPECT_NEAR(out[4799] / rampAt(4899), 2.0f, 1e-5);
}

TEST(ChainEngine, RefusedGraphLeavesTheRunningOne) {
    RampRun run;
    run.engine.apply(json{{"pre", {delaySlot("d")}}});
    const json before = run.engine.report();
    json many = json::array();
    for (int i = 0; i < 49; ++i) many.push_back(json{{"id", "g" + std::to_string(i)}, {"path", kGain}});
    EXPECT_THROW(run.engine.apply(json{{"pre", many}}), job::HostError);
    EXPECT_THROW(run.engine.apply(json{{"lanes", {{{"id", "dry"}}}}}), job::HostError);
    EXPECT_EQ(run.engine.report(), before);
    const std::vector<float> out = run.process(2000);
    EXPECT_NEAR(out[1999], rampAt(1999 - 1024), 1e-6);
}

TEST(ChainEngine, LongBlocksReachPluginsInPiecesOf512WithTheirPositions) {
    chain::ChainEngine engine(48000, false);
    engine.apply(json{{"pre", {json{{"id", "c"}, {"path", std::string(ORRINEX_TEST_PLUGINS_DIR) + "/Clock.vst3"}}}}});
    std::vector<float> in(1300, 0.0f), left(1300), right(1300);
    engine.process(in.data(), in.data(), nullptr, nullptr, left.data(), right.data(), 1300, 5000, chain::kNoSongFrame);
    // Each piece starts at its own project time, so the clock runs on without a jump.
    for (int i = 0; i < 1300; ++i) ASSERT_EQ(left[static_cast<std::size_t>(i)], static_cast<float>(5000 + i) * 1e-6f) << i;
}

TEST(ChainEngine, SnapshotCapturesEverySlotInIdOrder) {
    chain::ChainEngine engine(48000, false);
    engine.apply(json{{"pre", {json{{"id", "b"}, {"path", kGain}}}}, {"post", {delaySlot("a")}}});
    const json snapshot = engine.snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot.begin().key(), "a");
    const json state = json::parse(snapshot["b"].get<std::string>());
    EXPECT_EQ(state["classId"].get<std::string>().size(), 32u);
    EXPECT_EQ(state["controller"], "TlJMVg==");
}

TEST(Frame, ResizeWithoutAWindowIsRefused) {
    Steinberg::IPtr<instance::Frame> frame = Steinberg::owned(new instance::Frame());
    Steinberg::ViewRect rect(0, 0, 400, 300);
    EXPECT_EQ(frame->resizeView(nullptr, &rect), Steinberg::kInvalidArgument);
}

}  // namespace
}  // namespace varelune::host
