// The plug-in commands through the router: their arguments, their replies, and renders of stored
// and sent audio through the real helper.

#include "commands/vst3.h"

#include <gtest/gtest.h>

#include <cmath>

#include "commands/app.h"
#include "commands/router.h"
#include "plugin_fixtures.h"
#include "processing/codec/wav.h"
#include "router_call.h"
#include "shell/runtime.h"
#include "state/audio_state.h"
#include "vst3/catalog_state.h"
#include "vst3/vst_state.h"
#include "vst3_chain/chain_audio_state.h"
#include "wav_fixtures.h"
#include "no_app.h"

namespace {

using namespace varelune;
using namespace varelune::commands;
using namespace plugin_fixtures;
using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Fixture with a plugins folder holding linked Gain and Crash bundles, a TestPlatform rooted
// inside the temp dir, and a real shell::Runtime behind the router. The AudioState is kept as a
// member so tests can place a render in it directly.
struct Vst3Commands : ::testing::Test {
    TempDir dir;
    std::shared_ptr<TestPlatform> platform = std::make_shared<TestPlatform>(kHelperDir, dir.path / "root");
    shell::Runtime runtime;
    ManagedStates states;
    NoApp app;
    Router router{runtime, states, app};
    std::shared_ptr<state::AudioState> audio = std::make_shared<state::AudioState>();
    std::string gain;

    // The states are managed before the commands are bound, so the bound commands find all four
    // states in place.
    Vst3Commands() {
        const fs::path plugins = dir.path / "plugins";
        fs::create_directories(plugins);
        link_bundle(plugins, "Gain");
        link_bundle(plugins, "Crash");
        use_plugin_folders(plugins.string());
        states.manage(audio);
        states.manage(std::make_shared<vst3::VstState>(platform));
        states.manage(std::make_shared<vst3::CatalogState>(platform));
        states.manage(std::make_shared<vst3_chain::ChainAudioState>(platform));
        bind_app(router);
        bind_vst3(router);
    }

    // Sends JSON arguments and blocks in call_and_wait until the router replies.
    Reply call(const std::string& name, json args) {
        Call c;
        c.command = name;
        c.args = std::move(args);
        return test::call_and_wait(router, std::move(c));
    }

    // Sends a raw body with no JSON arguments and waits for the reply.
    Reply raw(const std::string& name, Bytes body) {
        Call c;
        c.command = name;
        c.raw = true;
        c.body = std::move(body);
        return test::call_and_wait(router, std::move(c));
    }

    // Looks up the classId of the plugin with the given display name by listing the catalog. It
    // returns an empty string if no plugin matches. The first listing scans, which counts as a
    // platform start.
    std::string id_of(const std::string& name) {
        const Reply reply = call("vst3_plugins", {{"request", json::object()}});
        for (const auto& info : json::parse(reply.text)) {
            if (info.at("name") == name) return info.at("classId");
        }
        return {};
    }

    // Builds the JSON text of a chain with one pre slot for the class, set to unbypassed, full mix
    // and gain 0.5. Dry slots, lanes and post are all empty.
    std::string chain_of(const std::string& class_id) {
        return R"({"pre":[{"id":"s","classId":")" + class_id +
               R"(","bypass":false,"mix":1,"gain":0.5}],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})";
    }
};

// Interleaved stereo of frames × 2 float samples, forming a 0.2-amplitude sine over the
// interleaved index. It is encoded as 48 kHz 32-bit float. For example, 4800 frames gives 9600
// samples, a tenth of a second. value() throws if encoding fails.
Bytes stereo_wav(std::size_t frames) {
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.2 * std::sin(0.01 * i));
    return processing::codec::encode_float({2, 48000, 32, processing::codec::SampleKind::Float, false}, samples).value();
}

// Raw render body framing: a 32-bit length, the chain text, a 32-bit length, then the audio bytes.
// Sizes are narrowed to 32 bits.
Bytes body_of(const std::string& chain, const Bytes& audio) {
    Bytes body;
    wav_fixtures::put_u32(body, static_cast<std::uint32_t>(chain.size()));
    body.insert(body.end(), chain.begin(), chain.end());
    wav_fixtures::put_u32(body, static_cast<std::uint32_t>(audio.size()));
    body.insert(body.end(), audio.begin(), audio.end());
    return body;
}

// The four accepted request shapes are an empty object, a null refresh, a false refresh and a
// positional array. They must all give the same two-entry list, ordered Crash then Gain, with
// classId as the first key and no path field.
TEST_F(Vst3Commands, PluginsListInfosOnlyAndReadEveryRequestForm) {
    for (const json& request : {json::object(), json{{"refresh", nullptr}}, json{{"refresh", false}}, json::array({false})}) {
        const Reply reply = call("vst3_plugins", {{"request", request}});
        ASSERT_FALSE(reply.rejected()) << reply.text;
        const json list = json::parse(reply.text);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].at("name"), "Crash");
        EXPECT_EQ(list[1].at("name"), "Gain");
        EXPECT_EQ(list[1].at("bundle"), "Gain.vst3");
        EXPECT_EQ(reply.text.find(R"([{"classId":)"), 0u);
        EXPECT_EQ(reply.text.find("path"), std::string::npos);
    }
    // A single platform start across those four calls shows that the catalog was scanned once and
    // then reused. Only refresh true scans again.
    EXPECT_EQ(platform->starts(), 1u);
    ASSERT_FALSE(call("vst3_plugins", {{"request", {{"refresh", true}}}}).rejected());
    EXPECT_EQ(platform->starts(), 2u);
    const Reply bad = call("vst3_plugins", {{"request", 5}});
    EXPECT_TRUE(bad.rejected());
    EXPECT_NE(bad.text.find("struct CatalogRequest"), std::string::npos) << bad.text;
}

// JSON arguments are refused because a render needs a raw body. A Gain render returns a shared
// reply with no bytes of its own, whose header reports 4800 frames × 2 channels = 9600 channel
// samples.
TEST_F(Vst3Commands, ChainRenderRepliesWithTheHelpersBytesAndSurvivesACrash) {
    const Reply json_body = call("vst3_chain_render", {{"request", 1}});
    ASSERT_TRUE(json_body.rejected());
    EXPECT_EQ(test::message_of(json_body), "Expected audio for the plugin chain.");

    const Bytes audio = stereo_wav(4800);
    const Reply rendered = raw("vst3_chain_render", body_of(chain_of(id_of("Gain")), audio));
    ASSERT_FALSE(rendered.rejected()) << rendered.text;
    // Replied from where the helper's file lies, after its job folder went: no copy of its own.
    EXPECT_TRUE(rendered.shared);
    EXPECT_TRUE(rendered.bytes.empty());
    const auto header = processing::codec::read_header(rendered.payload());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->channel_samples, 4800u * 2);

    // The Crash plugin makes the helper fail. The error is a single invalid_input text that wraps
    // the helper's message.
    const Reply crashed = raw("vst3_chain_render", body_of(chain_of(id_of("Crash")), audio));
    ASSERT_TRUE(crashed.rejected());
    EXPECT_EQ(json::parse(crashed.text),
              (json{{"code", "invalid_input"},
                    {"operation", "vst3_chain"},
                    {"message", "The vocal chain could not render: The plugin host stopped unexpectedly.. Your source "
                                "audio is unchanged."}}));
    // After the crash the router still answers, and a new Gain render succeeds. Every helper job
    // folder has been removed by the end.
    EXPECT_FALSE(call("app_status", json::object()).rejected());
    EXPECT_FALSE(raw("vst3_chain_render", body_of(chain_of(id_of("Gain")), audio)).rejected());
    EXPECT_EQ(platform->job_folders(), 0u);
}

// Installs a stored render of 9600 24-bit integer samples, stereo at 44.1 kHz, under id render-1.
// The start count is taken after id_of has scanned, so only the renders themselves are counted.
TEST_F(Vst3Commands, ChainAudioOfAStoredRenderIsCachedByRenderAndGraph) {
    std::vector<std::int32_t> samples(9600);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>(100000 * std::sin(0.02 * i));
    auto render = std::make_shared<state::AudioRender>();
    render->metadata.render_id = "render-1";
    render->bytes =
        processing::codec::encode_int({2, 44100, 24, processing::codec::SampleKind::Integer, false}, samples).value();
    ASSERT_TRUE(audio->current_render->with("test", [&](auto& slot) { slot = render; }).ok());
    const std::string gain_id = id_of("Gain");
    const std::size_t scans = platform->starts();

    const json request = {{"request", {{"renderId", "render-1"}, {"chain", json::parse(chain_of(gain_id))}}}};
    const Reply first = call("vst3_chain_audio", request);
    ASSERT_FALSE(first.rejected()) << first.text;
    const Reply second = call("vst3_chain_audio", request);
    ASSERT_FALSE(second.rejected());
    EXPECT_TRUE(std::ranges::equal(first.payload(), second.payload()));
    // The identical second request is answered from cache: the bytes are equal and there is only
    // one new start.
    EXPECT_EQ(platform->starts(), scans + 1);
    const auto header = processing::codec::read_header(first.payload());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sample_rate, 44100u);
    // The output keeps the stored render's rate, and its 9600 samples match the input length.
    EXPECT_EQ(header->channel_samples, 9600u);

    // Changing only the slot gain makes a different graph, so the render runs again rather than
    // coming from cache.
    json changed = request;
    changed["request"]["chain"]["pre"][0]["gain"] = 0.25;
    ASSERT_FALSE(call("vst3_chain_audio", changed).rejected());
    EXPECT_EQ(platform->starts(), scans + 2);

    // Uses the positional form of the request, with dry given as a [gain, slots] pair. A chain
    // with no plugins in any section is refused.
    const Reply empty = call("vst3_chain_audio",
                             {{"request", {"render-1", {{"pre", json::array()}, {"dry", {1, json::array()}},
                                                        {"lanes", json::array()}, {"post", json::array()}}}}});
    ASSERT_TRUE(empty.rejected());
    EXPECT_EQ(test::message_of(empty), "The vocal chain has no plugins.");
    // An unknown render id is refused with the shared not-loaded message.
    const Reply unknown = call("vst3_chain_audio", {{"request", {"render-9", json::parse(chain_of(gain_id))}}});
    ASSERT_TRUE(unknown.rejected());
    EXPECT_EQ(test::message_of(unknown), state::NOT_LOADED_MESSAGE);
}

}  // namespace
