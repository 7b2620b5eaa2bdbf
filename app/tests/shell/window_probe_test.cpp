// What the page does off its main thread, tried in the real window rather than in Chromium: the
// window loads the page from varelune://localhost under its own policy, and WebKitGTK decides by
// itself whether module workers, the mix processor's worklet module and WebSockets to the audio
// bridge work from there. The window runs a probe script of this test once the page has loaded
// (VARELUNE_WINDOW_PROBE, which only tests set) and prints its JSON answer; the checks are here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "shell/audio_bridge.h"
#include "shell/config.h"
#include "shell/web_assets.h"
#include "temp_dir.h"
#include "virtual_display.h"
#include "wav_fixtures.h"

namespace varelune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;

// The built page's file whose path starts with `prefix` ("/assets/vst3.worker" gives the hashed
// "/assets/vst3.worker-….js"); empty when there is none.
std::string asset(const std::string& prefix) {
    // Returns the first path, in the order web_assets::paths() lists them, that starts with the
    // prefix followed by "-" and ends in ".js". The added "-" keeps a prefix from matching a
    // longer file name that merely begins with the same letters.
    for (const auto& path : shell::web_assets::paths()) {
        if (path.rfind(prefix + "-", 0) == 0 && path.ends_with(".js")) return path;
    }
    // No match gives an empty string; the test checks all three lookups together and stops with a
    // single message if any is empty.
    return {};
}

// A loopback listener that records the head of every request it gets and refuses each with 403:
// it shows which Origin header the window's WebSockets carry.
class HandshakeRecorder {
public:
    // The address is zeroed, so its port is 0 and bind takes any free loopback port, which
    // getsockname then reads back. If any step fails, port_ stays 0 and no thread starts; the test
    // checks for that with ASSERT_NE(recorder.port(), 0).
    HandshakeRecorder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The fd_ < 0 test comes first, so a failed socket() skips the other calls. A socket that
        // opened but failed later stays in fd_ and is closed by the destructor. The backlog is 4.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        // port_ is set before the thread starts, so port() already returns the final value as soon
        // as the constructor returns.
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    HandshakeRecorder(const HandshakeRecorder&) = delete;
    HandshakeRecorder& operator=(const HandshakeRecorder&) = delete;
    // serve() sees stop_ at its next 100 ms poll, or after the current client's reads, each of
    // which can wait up to 2 s. The join comes before close, so the thread never polls a
    // descriptor that has already been closed.
    ~HandshakeRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    // Zero means the constructor could not set up the listener.
    std::uint16_t port() const { return port_; }

    // The heads received so far.
    std::vector<std::string> heads() {
        // Returns a copy made under the lock, so the caller can iterate over it while serve() goes
        // on appending.
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    // Runs on the recorder's own thread and handles one client at a time, in accept order. A
    // second connection waits in the backlog until the first has been answered and closed.
    void serve() {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            // The 100 ms timeout lets the loop check stop_ about ten times a second. Timeouts and
            // poll errors just go round again.
            if (::poll(&entry, 1, 100) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string head;
            char chunk[2048];
            // Reads until the blank line that ends the head, or until about 16384 bytes have
            // arrived. A client that stays silent for 2 s or closes ends the read, and whatever
            // part of the head arrived is still recorded.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
                pollfd wait{client, POLLIN, 0};
                if (::poll(&wait, 1, 2000) <= 0) break;
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                head.append(chunk, static_cast<std::size_t>(n));
            }
            {
                // Kept before the answer: the page may finish as soon as the refusal arrives.
                std::lock_guard lock(mutex_);
                // Bytes after the blank line are dropped. If no terminator arrived, find returns
                // npos and substr keeps the whole text.
                heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
            }
            // The 403 means the WebSocket handshake never upgrades, so both the relay worker and
            // the document's socket see a refused connection rather than a session.
            const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // MSG_NOSIGNAL keeps a peer that has already hung up from raising SIGPIPE in the test
            // process. A failed send is ignored because only the recorded head matters.
            [[maybe_unused]] const ssize_t sent = ::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor writes it on one thread while serve() reads it on another.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards heads_ only. fd_ and port_ are fixed before the thread starts.
    std::mutex mutex_;
    std::vector<std::string> heads_;
};

// The request line's target and the Origin field of a recorded head; the origin is none when
// the field is absent.
struct Handshake {
    std::string target;
    // Holds the value of the last Origin field seen; origins counts every Origin field, so the
    // test can tell a single field from repeated ones.
    std::optional<std::string> origin;
    std::size_t origins = 0;
};

// Splits the head on CRLF. The first line is the request line, and the target is the text between
// its first two spaces: "GET /from-page HTTP/1.1" gives "/from-page". A request line with fewer
// than two spaces leaves the target empty.
Handshake parse_head(const std::string& head) {
    Handshake parsed;
    std::size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        // Stored heads have their final CRLF cut off, so the last field line runs to the end of
        // the string.
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(start, end - start);
        // After the last line, start is past size(), which ends the loop.
        start = end + 2;
        if (first) {
            first = false;
            const auto a = line.find(' ');
            const auto b = line.find(' ', a + 1);
            if (a != std::string::npos && b != std::string::npos) parsed.target = line.substr(a + 1, b - a - 1);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // HTTP field names are case-insensitive, so "Origin" and "ORIGIN" both count once the name
        // is lowercased.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "origin") continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        parsed.origin = value;
        // A head with two Origin lines gives origins 2 and the second value, which fails the
        // test's check for exactly one field.
        parsed.origins += 1;
    }
    return parsed;
}

// The probe: an async function body the window runs in the loaded page. `P` (prepended by the
// test) names the built files, the recorder's port and the lead file. Every step catches its own
// failure, so the answer always comes and says where a step stopped.
constexpr const char* WINDOW_PROBE = R"JS(
const out = {};
const within = (promise, ms, what) =>
  Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(what + ' gave no answer')), ms))]);
const text = (e) => String((e && e.message) || e);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const call = async (command, args) => {
  const response = await fetch('/ipc/' + command, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(args),
  });
  const body = await response.text();
  return { status: response.status, body: body === '' ? null : JSON.parse(body) };
};

// 1. A module worker from /assets/ answers a request: ten seconds of a C major triad.
try {
  const worker = new Worker(P.keyWorker, { type: 'module', name: 'backingKey' });
  const rate = 8000;
  const samples = new Float32Array(rate * 10);
  for (let i = 0; i < samples.length; i += 1) {
    const t = i / rate;
    samples[i] = 0.3 * (Math.sin(2 * Math.PI * 261.63 * t) + Math.sin(2 * Math.PI * 329.63 * t) + Math.sin(2 * Math.PI * 392.0 * t));
  }
  const answer = await within(new Promise((resolve, reject) => {
    worker.onmessage = (event) => resolve(event.data);
    worker.onerror = (event) => reject(new Error('worker error: ' + (event.message || 'the module did not load')));
    worker.postMessage({ samples, sampleRate: rate });
  }), 30000, 'the key worker');
  out.worker = { answer };
} catch (e) {
  out.worker = { failure: text(e) };
}

// 2a. The mix processor's module in an offline context: loaded, the node made, a block rendered.
try {
  const offline = new OfflineAudioContext(2, 4096, 44100);
  await within(offline.audioWorklet.addModule(P.mixWorklet), 30000, 'addModule');
  let processorError = false;
  const node = new AudioWorkletNode(offline, 'vocal-mix', {
    numberOfInputs: P.liveInputs, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit',
  });
  node.onprocessorerror = () => { processorError = true; };
  node.connect(offline.destination);
  const rendered = await within(offline.startRendering(), 30000, 'rendering');
  out.offline = { loaded: true, frames: rendered.length, processorError };
} catch (e) {
  out.offline = { failure: text(e) };
}

// 3. The "vst3" worker against a live session of the real bridge, then against the recorder
// (which shows the Origin it sends), and the document's own WebSockets under the page's policy.
const relay = (endpoint, id) => new Promise((resolve) => {
  const worker = new Worker(P.vst3Worker, { type: 'module', name: 'vst3' });
  const channel = new MessageChannel();
  let settled = false;
  const done = (outcome) => {
    if (settled) return;
    settled = true;
    worker.terminate();
    channel.port1.close();
    resolve(outcome);
  };
  worker.onmessage = (event) => done({ failed: event.data && event.data.error });
  worker.onerror = (event) => done({ failed: 'worker error: ' + (event.message || 'the module did not load') });
  channel.port1.onmessage = (event) => {
    if (event.data && event.data.type === 'vst-output') {
      done({ start: event.data.start, samples: event.data.pcm.length, latency: event.data.latency });
    }
  };
  worker.postMessage({ port: channel.port2, id, endpoint }, [channel.port2]);
  channel.port1.postMessage({ type: 'vst-input', id, start: 0, song: 0, pcm: new Float32Array(2 * 1024), channels: 2 });
  setTimeout(() => done({ failed: 'no answer' }), 15000);
});
const socket = (endpoint) => new Promise((resolve) => {
  let ws;
  try {
    ws = new WebSocket(endpoint);
  } catch (e) {
    resolve({ refused: text(e) });
    return;
  }
  const timer = setTimeout(() => { ws.close(); resolve({ failed: 'no answer' }); }, 15000);
  ws.onopen = () => { clearTimeout(timer); ws.close(); resolve({ opened: true }); };
  ws.onerror = () => { clearTimeout(timer); resolve({ failed: 'error' }); };
});
try {
  const plugins = await call('vst3_plugins', { request: {} });
  const maxim = Array.isArray(plugins.body) ? plugins.body.find((info) => info.name === 'ZaMaximX2') : undefined;
  if (plugins.status !== 200) {
    out.bridge = { listFailed: plugins.body };
  } else if (maxim === undefined) {
    out.bridge = { skipped: 'ZaMaximX2 is not installed' };
  } else {
    const slot = { id: 'max', classId: maxim.classId, bypass: false, mix: 1, gain: 1, state: null, sidechain: false };
    const opened = await call('vst3_stream_open', {
      request: { sampleRate: 48000, chain: { pre: [slot], dry: { gain: 1, slots: [] }, lanes: [], post: [] } },
    });
    if (opened.status !== 200) {
      out.bridge = { openFailed: opened.body };
    } else {
      out.bridge = { endpoint: opened.body.endpoint };
      out.bridge.worker = await relay(opened.body.endpoint, opened.body.id);
      // The endpoint serves one client at a time: the worker's connection ends first.
      await pause(500);
      out.bridge.page = await socket(opened.body.endpoint);
      await call('vst3_stream_close', { request: { id: opened.body.id } });
    }
  }
} catch (e) {
  out.bridge = { failure: text(e) };
}
out.recorder = {
  worker: await relay('ws://127.0.0.1:' + P.recorderPort + '/from-worker', 1),
  page: await socket('ws://127.0.0.1:' + P.recorderPort + '/from-page'),
};

// 2b. The live mix as the page starts it: importing the lead opens the playback engine, which
// either makes its "vocal-mix" node on a live context or says it could not start. The node
// constructor is watched (and passed through) to tell the two apart. The live context's state is
// reported, not checked: in WebKitGTK it may still be suspended then, and it starts once a source
// starts or resume() runs within a real user gesture (the Play click; scripted clicks are none).
try {
  const made = [];
  const Node = window.AudioWorkletNode;
  window.AudioWorkletNode = function (context, name, options) {
    try {
      const node = new Node(context, name, options);
      made.push({ name, live: context instanceof AudioContext, ok: true, state: context.state, rate: context.sampleRate });
      return node;
    } catch (e) {
      made.push({ name, live: context instanceof AudioContext, ok: false, error: text(e) });
      throw e;
    }
  };
  window.AudioWorkletNode.prototype = Node.prototype;
  const button = (name) => [...document.querySelectorAll('button')].find(
    (b) => b.getAttribute('aria-label') === name || (b.textContent || '').trim() === name);
  // Each step of the walk is waited for up to a minute: on a loaded machine a fresh WebKit's
  // preview alone took over 30 s. The whole probe's own limit is four minutes.
  const STEP_MS = 60000;
  const until = async (test, ms, what) => {
    for (let waited = 0; waited < ms; waited += 100) {
      const value = test();
      if (value) return value;
      await pause(100);
    }
    throw new Error(what);
  };
  (await until(() => button('Import a vocal…'), STEP_MS, 'no import button')).click();
  const byPath = () => document.querySelector('.lead-import') && [...document.querySelectorAll('.lead-import button')].find(
    (b) => (b.textContent || '').trim() === 'By path…');
  (await until(byPath, STEP_MS, 'no "By path…"')).click();
  const field = await until(() => document.querySelector('.path-dialog input'), STEP_MS, 'no path field');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, P.lead);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  (await until(() => button('Preview this file'), STEP_MS, 'no "Preview this file"')).click();
  (await until(() => { const b = button('Import this WAV'); return b && !b.disabled && b; }, STEP_MS, 'the preview did not get ready')).click();
  const stage = () => document.querySelector('.app') && document.querySelector('.app').getAttribute('data-workflow-stage');
  await until(() => stage() === 'imported', STEP_MS, 'the lead was not imported');
  const started = () => made.some((m) => m.name === 'vocal-mix' && m.live && m.ok);
  const notStarted = () => document.body.innerText.includes(P.notStarted);
  await until(() => started() || notStarted(), STEP_MS, 'the engine neither started nor said why');
  await pause(500);
  const status = await call('app_status', {});
  out.engine = { started: started(), notStarted: notStarted(), made, stage: stage(), statusAfter: status.status };
} catch (e) {
  out.engine = { failure: text(e) };
}
return out;
)JS";

// Sets up the built asset paths, a short lead WAV, a plugins folder and a handshake recorder, and
// passes them to the window's probe as P. It then reads the probe's JSON answer and checks each of
// its sections in turn.
TEST(WindowProbe, WorkersTheMixWorkletAndTheAudioBridgeWorkFromTheCustomScheme) {
#ifndef VARELUNE_WITH_WINDOW
    GTEST_SKIP() << "built without the window";
#endif
    if (!testing::on_path("Xvfb")) GTEST_SKIP() << "Xvfb missing";
    // The probe cannot guess the hashed file names, so they are looked up here and passed to it in
    // P.
    const std::string key_worker = asset("/assets/backingKey.worker");
    const std::string vst3_worker = asset("/assets/vst3.worker");
    const std::string mix_worklet = asset("/assets/mix.worklet");
    ASSERT_FALSE(key_worker.empty() || vst3_worker.empty() || mix_worklet.empty()) << "the built page lacks a worker";

    TempDir folder;
    // Two seconds of a 220 Hz sine at half amplitude: 88200 mono samples, written as 16-bit PCM at
    // 44100 Hz.
    std::vector<double> lead(44100 * 2);
    for (std::size_t i = 0; i < lead.size(); ++i) lead[i] = 0.5 * std::sin(2 * std::numbers::pi * 220.0 * static_cast<double>(i) / 44100);
    const std::string lead_path = folder.file("lead.wav", wav_fixtures::sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, 44100, lead));
    // Only ZaMaximX2 is listed: the catalogue scan stays short.
    std::filesystem::create_directories(folder.path / "plugins");
    std::filesystem::create_directories(folder.path / "tmp");
    std::error_code no_plugin;
    // The error_code overload keeps a missing ZaMaximX2 from throwing. The probe then reports the
    // bridge section as skipped, and the test skips only at its very end.
    std::filesystem::create_directory_symlink("/usr/lib/vst3/ZaMaximX2.vst3", folder.path / "plugins" / "ZaMaximX2.vst3", no_plugin);

    // Created before the window starts, because its port goes into P.
    HandshakeRecorder recorder;
    ASSERT_NE(recorder.port(), 0);
    // liveInputs becomes the numberOfInputs of the probe's offline "vocal-mix" node. notStarted is
    // the text the probe looks for in the page's body to recognise that the engine did not start.
    const json parameters = {{"keyWorker", key_worker},
                             {"vst3Worker", vst3_worker},
                             {"mixWorklet", mix_worklet},
                             {"liveInputs", 26},
                             {"recorderPort", recorder.port()},
                             {"lead", lead_path},
                             {"notStarted", "The live mix engine could not start. Reopen this session to retry."}};
    // The window runs the probe as an async function body, so defining P first makes it visible to
    // every step.
    const std::string probe = "const P = " + parameters.dump() + ";\n" + WINDOW_PROBE;

    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    const std::string home = folder.path.string();
    ChildProcess app({VARELUNE_BINARY}, testing::window_environment(xvfb, probe, home));
    std::optional<std::string> line;
    // Each read waits for the time left until the 240 s deadline. Log lines are skipped, and the
    // loop stops at the first line starting with "probe" or when no line comes.
    for (auto deadline = std::chrono::steady_clock::now() + 240s; std::chrono::steady_clock::now() < deadline;) {
        line = app.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), true);
        if (!line || line->rfind("probe", 0) == 0) break;
    }
    ASSERT_TRUE(line.has_value()) << "the window gave no probe answer";
    // The loop stops on any line beginning with "probe"; this check also requires the space, and
    // substr(6) drops the "probe " prefix before parsing.
    ASSERT_EQ(line->rfind("probe ", 0), 0u) << *line;
    json out = json::parse(line->substr(6));
    // The whole answer is printed before any check, so a failing run still shows every section.
    std::cerr << "window probe: " << out.dump(2) << "\n";

    // A module worker of /assets/ loads from varelune:// and answers: the triad is C major.
    ASSERT_TRUE(out["worker"].contains("answer")) << out["worker"];
    json& key = out["worker"]["answer"];
    ASSERT_TRUE(key.contains("result")) << key;
    ASSERT_FALSE(key["result"]["candidates"].empty()) << key;
    // Only the first candidate is compared; the probe's input was a C, E and G triad.
    EXPECT_EQ(key["result"]["candidates"][0]["key"], (json{{"tonic", "C"}, {"scale", "major"}})) << key;

    // The mix processor's module loads under script-src 'self' and renders.
    EXPECT_EQ(out["offline"], (json{{"loaded", true}, {"frames", 4096}, {"processorError", false}}));

    // The live mix either runs on a live context or says it could not start; the page goes on.
    json& engine = out["engine"];
    ASSERT_FALSE(engine.contains("failure")) << engine;
    // value() treats a missing key as false, so this passes only when exactly one of started and
    // notStarted is true.
    EXPECT_NE(engine.value("started", false), engine.value("notStarted", false)) << engine;
    EXPECT_EQ(engine["stage"], "imported");
    EXPECT_EQ(engine["statusAfter"], 200);

    // The worker's and the document's WebSockets carry the window's own origin, which the bridge
    // admits; the page's policy lets the document connect.
    std::vector<std::string> targets;
    // Each connection the recorder saw must carry exactly one Origin, equal to the scheme's
    // origin, and that origin must pass the bridge's own admits check.
    for (const auto& head : recorder.heads()) {
        const Handshake handshake = parse_head(head);
        targets.push_back(handshake.target);
        SCOPED_TRACE(handshake.target);
        std::cerr << handshake.target << " sent Origin: " << handshake.origin.value_or("(none)") << "\n";
        EXPECT_EQ(handshake.origins, 1u) << head;
        EXPECT_EQ(handshake.origin.value_or("(none)"), shell::config::SCHEME_ORIGIN) << head;
        EXPECT_TRUE(shell::audio_bridge::admits("/cap", handshake.origin, handshake.origins, "/cap"));
    }
    // The order follows the probe, which opens the worker's relay before the page's socket;
    // serve() records them in accept order. The check also fails if any extra connection arrived.
    EXPECT_EQ(targets, (std::vector<std::string>{"/from-worker", "/from-page"})) << out["recorder"];

    // And a live session of the real bridge: the worker's block comes back processed, and the
    // document's own socket opens.
    json& bridge = out["bridge"];
    // The recorder and engine checks above still run when the plugin is absent; only the
    // live-bridge checks are skipped.
    if (bridge.contains("skipped")) GTEST_SKIP() << bridge["skipped"];
    ASSERT_TRUE(bridge.contains("worker")) << bridge;
    EXPECT_EQ(bridge["worker"]["start"], 0) << bridge;
    // 2048 is the probe's input block, 2 channels × 1024 frames, coming back at the same size.
    EXPECT_EQ(bridge["worker"]["samples"], 2048) << bridge;
    EXPECT_EQ(bridge["worker"]["latency"], 480) << bridge;
    // The page's socket opens only after the worker's connection has ended, since the probe waits
    // 500 ms between the two.
    EXPECT_EQ(bridge["page"], (json{{"opened", true}})) << bridge;
}

}  // namespace
}  // namespace varelune
