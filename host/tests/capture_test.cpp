// A state capture sees every edit made in a plug-in's window: ZamCompX2, like every plug-in built with
// DPF, ignores parameter changes handed over in a block without audio.
#include "orrinex_runner.h"

#include "chain/chain_engine.h"
#include "instance/plugin_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace varelune::host {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

const std::string kZamCompX2 = testing::zamBundle("ZamCompX2");
const std::string kDelay = testing::testBundle("Delay");

ParamID parameterNamed(instance::Host& host, const std::u16string& title) {
    for (int32 i = 0; i < host.controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (host.controller->getParameterInfo(i, info) == kResultOk &&
            std::u16string(reinterpret_cast<const char16_t*>(info.title)) == title) {
            return info.id;
        }
    }
    ADD_FAILURE() << "no such parameter";
    return 0;
}

// The value a fresh instance restored from the state shows for the parameter.
double restoredValue(const instance::PluginState& state, ParamID id) {
    const nlohmann::json saved = state.toJSON();
    instance::Host restored(instance::PluginSpec{kZamCompX2, "", "ZamCompX2"}, false, 48000, &saved);
    return restored.controller->getParamNormalized(id);
}

TEST(Capture, HoldsAnEditMadeWhileNothingPlays) {
    if (!std::filesystem::exists(kZamCompX2)) GTEST_SKIP() << "zam-plugins missing";
    instance::Host host(instance::PluginSpec{kZamCompX2, "", "ZamCompX2"}, true, 48000, nullptr);
    const ParamID threshold = parameterNamed(host, u"Threshold");
    const double before = host.controller->getParamNormalized(threshold);
    const double edited = before > 0.5 ? 0.25 : 0.75;
    // The plug-in's window reports an edit this way; no audio block follows.
    host.controller->setParamNormalized(threshold, edited);
    ASSERT_EQ(host.handler->performEdit(threshold, edited), kResultOk);

    const instance::PluginState state = host.capture();
    EXPECT_NEAR(restoredValue(state, threshold), edited, 1e-3);
    // A second capture still holds it: the value was delivered, not lost on the way.
    EXPECT_NEAR(restoredValue(host.capture(), threshold), edited, 1e-3);
}

// A live chain whose stream plays a ramp through a delay of 1024 frames from a thread of its own, as
// the socket thread does, so that a block of silence slipped into the stream would show as a gap.
class PlayingChain {
public:
    PlayingChain() {
        engine.apply(nlohmann::json{{"pre", {{{"id", "d"}, {"path", kDelay}, {"name", "d"}}}}});
        player_ = std::thread([this] {
            std::vector<float> in(kFrames), left(kFrames), right(kFrames);
            while (!stop_) {
                for (std::int64_t i = 0; i < kFrames; ++i) in[static_cast<std::size_t>(i)] = rampAt(position_ + i);
                engine.process(in.data(), in.data(), nullptr, nullptr, left.data(), right.data(), kFrames, position_,
                               chain::kNoSongFrame);
                for (std::int64_t i = 0; i < kFrames; ++i) {
                    if (left[static_cast<std::size_t>(i)] != rampAt(position_ + i - 1024)) gaps_ = gaps_ + 1;
                }
                position_ += kFrames;
                blocks_ = blocks_ + 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    ~PlayingChain() { stop(); }

    void awaitBlocks(int count) {
        const int target = blocks_ + count;
        while (blocks_ < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        stop_ = true;
        if (player_.joinable()) player_.join();
    }
    int gaps() const { return gaps_; }
    parameters::Handler& handler() { return *engine.hosts().at("d")->handler; }

    chain::ChainEngine engine{48000, true};

private:
    static constexpr std::int64_t kFrames = 256;
    static float rampAt(std::int64_t frame) { return frame < 0 ? 0.0f : static_cast<float>(frame % 100000 + 1) * 1e-5f; }

    std::thread player_;
    std::atomic<bool> stop_{false};
    std::atomic<int> blocks_{0};
    std::atomic<int> gaps_{0};
    std::int64_t position_ = 0;
};

// The value of the test effects' "Gain" (parameter 0) in a state the chain engine captured.
double delayGain(const instance::PluginState& state) {
    const nlohmann::json saved = state.toJSON();
    instance::Host restored(instance::PluginSpec{kDelay, "", "d"}, false, 48000, &saved);
    return restored.controller->getParamNormalized(0);
}

double delayGain(const nlohmann::json& snapshot) {
    const nlohmann::json saved = nlohmann::json::parse(snapshot["d"].get<std::string>());
    return delayGain(instance::PluginState{saved["classId"], saved["component"], saved["controller"]});
}

TEST(Capture, APlayingChainHandsEditsOverWithItsOwnBlocksAndIsNeverInterrupted) {
    PlayingChain chain;
    chain.awaitBlocks(4);
    // Done: the capture waits for the stream's next block, which brings the edit.
    ASSERT_EQ(chain.handler().performEdit(0, 0.25), kResultOk);
    EXPECT_EQ(delayGain(chain.engine.capture("d")), 0.25);

    // A snapshot, which the stream waits for, keeps the edit for the next block instead.
    ASSERT_EQ(chain.handler().performEdit(0, 0.75), kResultOk);
    chain.engine.snapshot();
    chain.awaitBlocks(2);
    EXPECT_EQ(delayGain(chain.engine.snapshot()), 0.75);
    chain.stop();
    EXPECT_EQ(chain.gaps(), 0);

    // Once the stream has stopped, a block of silence brings an edit.
    ASSERT_EQ(chain.handler().performEdit(0, 0.5), kResultOk);
    std::this_thread::sleep_for(instance::StreamActivity::kQuiet);
    EXPECT_EQ(delayGain(chain.engine.capture("d")), 0.5);
}

}  // namespace
}  // namespace varelune::host
