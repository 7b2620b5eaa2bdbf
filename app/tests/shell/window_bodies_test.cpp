// Raw request bodies in the real window, in every form the page makes them: small and of 8 MiB and
// more, one part and parts joined by the page's worker, a request frame of float WAVs written by
// the page's worker, sent from the page's thread and from its sending and reply-reading workers.
// WebKitGTK dies in the scheme handler when it reads a body given to fetch as a blob, so the page
// sends bytes there; each body here goes to write_export, which writes it unchanged to a file the
// test compares with the bytes it meant, and the program must still run afterwards. A blob body
// is refused by the window's fetch before it reaches WebKit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/web_assets.h"
#include "temp_dir.h"
#include "virtual_display.h"
#include "window_run.h"

namespace varelune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::chrono::minutes BODIES_RUN{10};
constexpr std::size_t SMALL = 1000;
constexpr std::size_t SONG = (std::size_t{9} << 20) + 3;
// Float samples exact in 32 bits, so the test knows the frame's bytes without the page's arithmetic.
constexpr std::size_t FRAME_SAMPLES = (std::size_t{5} << 20) / 2;

// The built page's script whose path starts with `prefix` ("/assets/bodySend.worker").
std::string page_script(const std::string& prefix) {
    for (const auto& path : shell::web_assets::paths()) {
        if (path.rfind(prefix + "-", 0) == 0 && path.ends_with(".js")) return path;
    }
    return {};
}

// `P` (prepended by the test) names the workers' scripts and the files to write.
constexpr const char* BODIES_PROBE = R"JS(
const pattern = (length, from = 0) => { const bytes = new Uint8Array(length); for (let i = 0; i < length; i++) bytes[i] = ((from + i) * 7) % 251; return bytes; };
const samples = (length) => { const out = new Float32Array(length); for (let i = 0; i < length; i++) out[i] = (i % 200) / 256 - 0.375; return out; };
const toBase64 = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const headers = (file) => ({ 'content-type': 'application/octet-stream', 'x-varelune-page': window.__VARELUNE__.page,
                            'x-destination': toBase64(file), 'x-render-id': '' });
const request = (file, body) => ({ url: '/ipc/write_export', init: { method: 'POST', headers: headers(file), body } });
const ask = (script, message, transfer) => new Promise((resolve, reject) => {
  const worker = new Worker(script, { type: 'module' });
  worker.onmessage = (event) => { worker.terminate(); resolve(event.data); };
  worker.onerror = (event) => { worker.terminate(); reject(new Error(event.message || script)); };
  worker.postMessage(message, transfer);
});
const fromPage = async (file, body) => { const r = await fetch(request(file, body).url, request(file, body).init); return r.status; };
const fromSender = async (file, body) => (await ask(P.send, request(file, body), [body.buffer])).status;
const fromReader = async (file, body) => {
  const reply = await ask(P.read, { request: request(file, body), reading: { kind: 'bytes' } }, [body.buffer]);
  return reply.kind === 'failed' ? reply.message : 200;
};
const out = {};
try {
  out.small = await fromPage(P.files.small, pattern(P.small));
  out.songFromPage = await fromPage(P.files.songFromPage, pattern(P.song));
  out.songFromSender = await fromSender(P.files.songFromSender, pattern(P.song));
  const parts = [pattern(P.song >> 1), pattern(3, P.song >> 1), pattern(P.song - (P.song >> 1) - 3, (P.song >> 1) + 3)];
  const joined = await ask(P.join, { parts, form: 'bytes' }, parts.map((part) => part.buffer));
  out.joinedIsBytes = joined instanceof Uint8Array;
  out.joined = await fromSender(P.files.joined, joined);
  const frame = await ask(P.frame, { form: 'bytes', record: { chain: 'é' }, audio: { sampleRate: 48000, channels: [samples(P.frameSamples)] } });
  out.frameIsBytes = frame instanceof Uint8Array;
  out.frame = await fromReader(P.files.frame, frame);
  try {
    await fetch('/ipc/write_export', { method: 'POST', headers: headers(P.files.blob), body: new Blob([pattern(16)]) });
    out.blob = 'sent';
  } catch (e) {
    out.blob = String(e.message);
  }
  // The program still answers after all of them.
  out.after = (await fetch('/ipc/app_status', { method: 'POST', headers: { 'content-type': 'application/json',
    'x-varelune-page': window.__VARELUNE__.page }, body: '{}' })).status;
} catch (e) {
  out.failure = String((e && e.message) || e);
}
return out;
)JS";

std::vector<std::uint8_t> pattern(std::size_t length, std::size_t from = 0) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(((from + i) * 7) % 251);
    return bytes;
}

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The request frame the page's worker writes: {"chain":"é"} (padded with blanks to whole floats,
// so the samples stay aligned) and a mono 48 kHz float WAV.
std::vector<std::uint8_t> float_wav_frame() {
    const std::string record = "{\"chain\":\"\xC3\xA9\"}  ";
    std::vector<std::uint8_t> frame;
    put_u32(frame, static_cast<std::uint32_t>(record.size()));
    frame.insert(frame.end(), record.begin(), record.end());
    const auto data = static_cast<std::uint32_t>(FRAME_SAMPLES * 4);
    put_u32(frame, 44 + data);
    for (char c : std::string("RIFF")) frame.push_back(static_cast<std::uint8_t>(c));
    put_u32(frame, 36 + data);
    for (char c : std::string("WAVEfmt ")) frame.push_back(static_cast<std::uint8_t>(c));
    put_u32(frame, 16);
    for (std::uint8_t b : {3, 0, 1, 0}) frame.push_back(b);
    put_u32(frame, 48000);
    put_u32(frame, 48000 * 4);
    for (std::uint8_t b : {4, 0, 32, 0}) frame.push_back(b);
    for (char c : std::string("data")) frame.push_back(static_cast<std::uint8_t>(c));
    put_u32(frame, data);
    for (std::size_t i = 0; i < FRAME_SAMPLES; ++i) {
        const float sample = static_cast<float>(i % 200) / 256.0f - 0.375f;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, 4);
        put_u32(frame, bits);
    }
    return frame;
}

std::vector<std::uint8_t> written(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(WindowBodies, EveryFormOfRawBodyArrivesWholeAndTheWindowLives) {
#ifndef VARELUNE_WITH_WINDOW
    GTEST_SKIP() << "built without the window";
#endif
    if (!testing::on_path("Xvfb")) GTEST_SKIP() << "Xvfb missing";
    const json scripts = {{"send", page_script("/assets/bodySend.worker")},
                          {"read", page_script("/assets/replyRead.worker")},
                          {"join", page_script("/assets/joinedBody.worker")},
                          {"frame", page_script("/assets/floatWavBody.worker")}};
    for (const auto& [name, path] : scripts.items()) ASSERT_FALSE(path.get<std::string>().empty()) << "the built page lacks " << name;
    TempDir folder;
    std::filesystem::create_directories(folder.path / "home" / "plugins");
    std::filesystem::create_directories(folder.path / "home" / "tmp");
    const auto file = [&](const std::string& name) { return (folder.path / name).string(); };
    const json files = {{"small", file("small.wav")},   {"songFromPage", file("page.wav")}, {"songFromSender", file("sender.wav")},
                        {"joined", file("joined.wav")}, {"frame", file("frame.wav")},       {"blob", file("blob.wav")}};
    json parameters = scripts;
    parameters["files"] = files;
    parameters["small"] = SMALL;
    parameters["song"] = SONG;
    parameters["frameSamples"] = FRAME_SAMPLES;
    const std::string probe = "const P = " + parameters.dump() + ";\n" + BODIES_PROBE;

    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    const testing::WindowStart start = testing::run_window(xvfb, (folder.path / "home").string(), probe, {}, BODIES_RUN);
    ASSERT_TRUE(start.failure.empty()) << start.failure;
    const json& out = start.answer;
    EXPECT_TRUE(start.alive) << out;
    EXPECT_EQ(out["after"], 200) << out;
    EXPECT_EQ(out["blob"], "The window takes a request body only as bytes or text.");
    EXPECT_FALSE(std::filesystem::exists(files["blob"].get<std::string>()));
    EXPECT_EQ(out["joinedIsBytes"], true);
    EXPECT_EQ(out["frameIsBytes"], true);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"small", pattern(SMALL)},
        {"songFromPage", pattern(SONG)},
        {"songFromSender", pattern(SONG)},
        {"joined", pattern(SONG)},
        {"frame", float_wav_frame()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(out[c.name], 200) << c.name << ": " << out;
        const std::vector<std::uint8_t> file_bytes = written(files[c.name].get<std::string>());
        EXPECT_EQ(file_bytes.size(), c.bytes.size()) << c.name;
        EXPECT_TRUE(file_bytes == c.bytes) << c.name << ": the file differs from the body sent";
    }
}

}  // namespace
}  // namespace varelune
