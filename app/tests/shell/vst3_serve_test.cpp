// The plug-in commands as the page meets them in serve mode: the installed zam effects listed
// once and then from memory, a render through one of them, and a crashing render that leaves
// the program answering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "processing/codec/wav.h"
#include "serve_client.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string chain_body(const std::string& class_id, const std::vector<std::uint8_t>& wav) {
    const std::string chain = R"({"pre":[{"id":"s","classId":")" + class_id +
                              R"(","bypass":false,"mix":1,"gain":1}],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})";
    std::string body;
    auto put_u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(v >> (8 * i)));
    };
    put_u32(static_cast<std::uint32_t>(chain.size()));
    body += chain;
    put_u32(static_cast<std::uint32_t>(wav.size()));
    body.append(reinterpret_cast<const char*>(wav.data()), wav.size());
    return body;
}

TEST(Vst3Serve, ZamEffectsAreListedOnceAndRenderThroughTheHelper) {
    TempDir dir;
    const fs::path plugins = dir.path / "plugins";
    fs::create_directories(plugins);
    for (const auto& entry : fs::directory_iterator("/usr/lib/vst3")) {
        fs::create_directory_symlink(entry.path(), plugins / entry.path().filename());
    }
    fs::create_directory_symlink(fs::path(VARELUNE_TEST_PLUGINS) / "Crash.vst3", plugins / "Crash.vst3");
    const fs::path catalog = dir.path / "data" / "varelune" / "vst3-catalog.json";
    serve_client::ServeProcess app(
        {}, VARELUNE_BINARY,
        {"VARELUNE_VST3_PATH=" + plugins.string(), "XDG_DATA_HOME=" + (dir.path / "data").string()});

    const auto first = app.command("vst3_plugins", R"({"request":{}})");
    ASSERT_EQ(first.status, 200) << first.body;
    const json list = json::parse(first.body);
    ASSERT_EQ(list.size(), 18u);
    std::string comp, crash;
    for (const auto& info : list) {
        if (info.at("name") == "ZamCompX2") comp = info.at("classId");
        if (info.at("name") == "Crash") crash = info.at("classId");
    }
    EXPECT_EQ(comp, "2046504473616C633250435A00000000");
    ASSERT_TRUE(fs::exists(catalog));

    // From memory: nothing is read or written.
    fs::remove(catalog);
    const auto again = app.command("vst3_plugins", R"({"request":[null]})");
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);
    EXPECT_FALSE(fs::exists(catalog));

    std::vector<float> samples(2 * 4800);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.1 * std::sin(0.03 * i));
    const auto wav = varelune::processing::codec::encode_float(
                         {2, 48000, 32, varelune::processing::codec::SampleKind::Float, false}, samples)
                         .value();
    const auto rendered = app.raw("vst3_chain_render", {}, chain_body(comp, wav));
    ASSERT_EQ(rendered.status, 200) << rendered.body;
    const std::vector<std::uint8_t> bytes(rendered.body.begin(), rendered.body.end());
    const auto header = varelune::processing::codec::read_header(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->channel_samples, samples.size());

    const auto crashed = app.raw("vst3_chain_render", {}, chain_body(crash, wav));
    EXPECT_NE(crashed.status, 200);
    EXPECT_EQ(json::parse(crashed.body).at("message"),
              "The vocal chain could not render: The plugin host stopped unexpectedly.. Your source audio is "
              "unchanged.");
    EXPECT_EQ(app.command("app_status", "").status, 200);
    EXPECT_EQ(app.raw("vst3_chain_render", {}, chain_body(comp, wav)).status, 200);
}

}  // namespace
