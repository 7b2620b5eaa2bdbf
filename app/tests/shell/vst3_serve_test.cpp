// The plug-in commands as the page meets them in serve mode: the installed zam effects listed
// once and then from memory, a render through one of them, a crashing render that leaves the
// program answering, and render bodies cut short or refused that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "processing/codec/wav.h"
#include "serve_client.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A render request's frame: the chain's JSON and the audio, each after its length.
std::string frame(const std::string& chain, const std::vector<std::uint8_t>& wav) {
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

std::string chain_body(const std::string& class_id, const std::vector<std::uint8_t>& wav, bool bypass = false) {
    return frame(R"({"pre":[{"id":"s","classId":")" + class_id + R"(","bypass":)" + (bypass ? "true" : "false") +
                     R"(,"mix":1,"gain":1}],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})",
                 wav);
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

// The render job folders under the server's temporary folder, and how many of them hold an input.
struct Jobs {
    std::size_t folders = 0;
    std::size_t inputs = 0;
};
Jobs jobs_under(const fs::path& temp) {
    Jobs jobs;
    std::error_code error;
    // The server removes folders while this walks: a walk that meets a vanished entry looks again.
    for (int round = 0; round < 100; ++round) {
        jobs = {};
        fs::recursive_directory_iterator it(temp, error), end;
        for (; !error && it != end; it.increment(error)) {
            if (it->path().filename().string().rfind("varelune-vst3-", 0) != 0) continue;
            ++jobs.folders;
            if (fs::exists(it->path() / "input.wav", error)) ++jobs.inputs;
        }
        if (!error) return jobs;
    }
    return jobs;
}

TEST(Vst3Serve, ASongLengthBodyRendersItsOwnBytesAndARefusedOneLeavesNoJob) {
    TempDir dir;
    const fs::path plugins = dir.path / "plugins";
    const fs::path temp = dir.path / "tmp";
    fs::create_directories(plugins);
    fs::create_directories(temp);
    fs::create_directory_symlink("/usr/lib/vst3/ZaMaximX2.vst3", plugins / "ZaMaximX2.vst3");
    serve_client::ServeProcess app({}, VARELUNE_BINARY,
                                   {"VARELUNE_VST3_PATH=" + plugins.string(),
                                    "XDG_DATA_HOME=" + (dir.path / "data").string(), "TMPDIR=" + temp.string()});
    const auto listed = app.command("vst3_plugins", R"({"request":{}})");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const std::string maxim = json::parse(listed.body).at(0).at("classId");

    // 20 s of stereo noise through a bypassed limiter comes back sample for sample: a job input
    // written from the wrong bytes, or only part of them, does not.
    std::vector<float> samples(2 * 20 * 48000);
    std::uint32_t state = 12345;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    const auto wav = varelune::processing::codec::encode_float(
                         {2, 48000, 32, varelune::processing::codec::SampleKind::Float, false}, samples)
                         .value();
    const std::string body = chain_body(maxim, wav, true);
    const auto rendered = app.raw("vst3_chain_render", {}, body);
    ASSERT_EQ(rendered.status, 200) << rendered.body.substr(0, 300);
    const std::vector<std::uint8_t> bytes(rendered.body.begin(), rendered.body.end());
    const auto header = varelune::processing::codec::read_header(bytes);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->channel_samples, samples.size());
    EXPECT_EQ(std::memcmp(bytes.data() + header->data_offset, samples.data(), samples.size() * 4), 0);
    EXPECT_EQ(jobs_under(temp).folders, 0u);

    // A whole body whose audio runs past its end: the request's own sentence, no job left.
    std::string short_audio = body;
    short_audio.pop_back();
    const auto incomplete = app.raw("vst3_chain_render", {}, short_audio);
    EXPECT_EQ(incomplete.status, 400);
    EXPECT_EQ(json::parse(incomplete.body).at("message"), "The plugin chain request is incomplete.");
    EXPECT_EQ(jobs_under(temp).folders, 0u);

    // Over the command's limit: refused before any of it is read.
    const auto over = app.announce("vst3_chain_render", {}, 2048ull * 1024 * 1024);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(json::parse(over.body), "The request body is too large for command `vst3_chain_render`.");
    EXPECT_EQ(jobs_under(temp).folders, 0u);
    EXPECT_EQ(app.command("app_status", "").status, 200);
}

// What the server's trace says of the pages made ready ahead for bodies: for each large body let
// go, in the order written, how many such pages bodies still held then.
std::vector<std::size_t> pages_held(const fs::path& log) {
    std::vector<std::size_t> held;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("pages ", 0) == 0) held.push_back(std::stoull(line.substr(6)));
    }
    return held;
}

// Bodies long enough to be spooled and to have their pages made ready ahead, one or twenty at once,
// that end before their length or are refused once whole: each takes its job folder, its spool's
// writer and its ready pages with it.
TEST(Vst3Serve, NoJobFolderOrReadyPagesOutliveABodyCutShortOrRefused) {
    TempDir dir;
    const fs::path plugins = dir.path / "plugins";
    const fs::path temp = dir.path / "tmp";
    const fs::path log = dir.path / "serve.log";
    fs::create_directories(plugins);
    fs::create_directories(temp);
    serve_client::ServeProcess app({}, VARELUNE_BINARY,
                                   {"VARELUNE_VST3_PATH=" + plugins.string(),
                                    "XDG_DATA_HOME=" + (dir.path / "data").string(), "TMPDIR=" + temp.string(),
                                    "VARELUNE_LOG=ipc"},
                                   log.string());
    std::vector<float> samples(2 * 800'000);  // 6.4 MB of audio: past one read piece of 4 MiB
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.1 * std::sin(0.01 * i));
    const auto wav = varelune::processing::codec::encode_float(
                         {2, 48000, 32, varelune::processing::codec::SampleKind::Float, false}, samples)
                         .value();
    const std::string body = chain_body("A", wav);
    // The spool writes the audio without reading the chain; the render then refuses it.
    const std::string unreadable = frame("{}", wav);

    enum class End { Cut, Short, Refused };
    struct Case {
        const char* name;
        int bodies;
        End end;
    };
    const Case kCases[] = {
        {"one cut half way", 1, End::Cut},
        {"twenty cut half way", 20, End::Cut},
        {"one announced longer than sent", 1, End::Short},
        {"twenty announced longer than sent", 20, End::Short},
        {"one refused by its checks", 1, End::Refused},
        {"twenty refused by its checks", 20, End::Refused},
    };
    for (const auto& c : kCases) {
        const std::size_t lines_before = pages_held(log).size();
        const std::string& sent = c.end == End::Refused ? unreadable : body;
        const std::size_t announced = sent.size() + (c.end == End::Short ? 1024 * 1024 : 0);
        const std::string head = "POST /ipc/vst3_chain_render HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(app.port()) + "\r\nConnection: close\r\nx-varelune-token: " +
                                 app.token() + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(announced) + "\r\n\r\n";
        std::vector<int> fds;
        for (int i = 0; i < c.bodies; ++i) {
            const int fd = serve_client::connect_to(app.port(), varelune::test::NEVER_SECONDS);
            ASSERT_GE(fd, 0) << c.name;
            fds.push_back(fd);
            ASSERT_TRUE(serve_client::send_all(fd, head + (c.end == End::Cut ? sent.substr(0, sent.size() / 2) : sent))) << c.name;
        }
        if (c.end != End::Refused) {
            // Every spool is writing its input when its body ends.
            EXPECT_TRUE(varelune::test::wait_until([&] { return jobs_under(temp).inputs == fds.size(); })) << c.name;
        }
        for (const int fd : fds) {
            if (c.end == End::Short) ::shutdown(fd, SHUT_WR);
            if (c.end != End::Cut) {
                // The refusal's sentence, or no reply at all to a body that ended short.
                const std::string reply = serve_client::read_to_close(fd);
                const bool refused = reply.rfind("HTTP/1.1 400", 0) == 0 &&
                                     reply.find("Invalid plugin chain.") != std::string::npos;
                EXPECT_EQ(refused, c.end == End::Refused) << c.name << ": " << reply.substr(0, 200);
            }
            ::close(fd);
        }
        EXPECT_TRUE(varelune::test::wait_until([&] { return jobs_under(temp).folders == 0; })) << c.name;
        // Each body's pages went with it: a line for each, and one of them found none held any more.
        EXPECT_TRUE(varelune::test::wait_until([&] {
            const auto held = pages_held(log);
            return held.size() == lines_before + fds.size() &&
                   std::find(held.begin() + static_cast<std::ptrdiff_t>(lines_before), held.end(), 0u) != held.end();
        })) << c.name;
    }
    EXPECT_EQ(app.command("app_status", "").status, 200);
}

}  // namespace
