#pragma once
// Fixtures of the live chain tests: a registry of sessions over the test platform, with the
// catalogue either loaded from real bundles (for the real helper) or filled by hand (for a
// stand-in helper written in Python, which speaks the socket protocol as a test needs it).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "models/json_bytes.h"
#include "plugin_fixtures.h"
#include "shell/audio_bridge.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "vst3/catalog_state.h"
#include "vst3_chain/catalog.h"
#include "vst3_stream/live_chain.h"
#include "vst3_stream/stream_state.h"

namespace live_fixtures {

namespace fs = std::filesystem;
using namespace varelune;

// A stand-in helper: connects, sends the handshake that `handshake` (a Python bytes expression)
// makes, then answers block requests by echoing the samples after a latency of 7, a snapshot
// with {}, an editor request with an empty reply and "editor-<slot>.json" after `editor_delay`
// seconds, a replacement with an empty reply and its report file. `before` runs first (Python).
inline std::string python_helper(const std::string& handshake, const std::string& before = "",
                                 double editor_delay = 0.1) {
    return "exec python3 -S - \"$@\" <<'PY'\n"
           "import socket, struct, sys, os, time, json, threading\n"
           "d = sys.argv[2]\n"
           "rate = int(sys.argv[3])\n" +
           before +
           "\n"
           // The report is made before the connection and sent right after it, as the real
           // helper's is: the back end waits 3 s for an answer, and on a loaded machine a
           // script's lines between connecting and answering can take that long.
           "hs = " + handshake + "\n"
           "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
           "s.connect(os.path.join(d, 'stream.sock'))\n"
           "s.sendall(struct.pack('<II', 0, len(hs)) + hs)\n"
           "def take(n):\n"
           "    b = b''\n"
           "    while len(b) < n:\n"
           "        c = s.recv(n - len(b))\n"
           "        if not c: sys.exit(0)\n"
           "        b += c\n"
           "    return b\n"
           "def reply(payload, status=0):\n"
           "    s.sendall(struct.pack('<II', status, len(payload)) + payload)\n"
           "def publish(name, text):\n"
           "    with open(os.path.join(d, name + '.tmp'), 'w') as f: f.write(text)\n"
           "    os.rename(os.path.join(d, name + '.tmp'), os.path.join(d, name))\n"
           "while True:\n"
           "    cmd, arg = struct.unpack('<II', take(8))\n"
           "    if cmd in (1, 6, 7, 8):\n"
           "        body = take((8 if cmd in (7, 8) else 0) + arg * (16 if cmd in (6, 8) else 8))\n"
           "        if cmd in (7, 8): body = body[8:]\n"
           "        if arg == 13: reply(b'The plugin failed.', 1); sys.exit(0)\n"
           "        reply(struct.pack('<I', 7) + body[:8 * arg])\n"
           "    elif cmd == 3:\n"
           "        reply(b'{}')\n"
           "    elif cmd == 2:\n"
           "        slot = take(arg).decode()\n"
           "        reply(b'')\n"
           "        publish('editor-' + slot + '.asked', '')\n"
           "        threading.Timer(" + std::to_string(editor_delay) + ", publish, ('editor-' + slot + '.json', "
           "'{\"classId\":\"A\",\"component\":\"\",\"controller\":\"\"}')).start()\n"
           "    elif cmd == 5:\n"
           "        req = json.loads(take(arg))\n"
           "        reply(b'')\n"
           "        publish('graph-' + req['job'] + '.json', json.dumps({'latency': 3, 'slots': {'s': 3}}))\n"
           "    else:\n"
           "        reply(b'Unknown command.', 1); sys.exit(0)\n"
           "PY";
}

inline constexpr const char* GOOD_HANDSHAKE = "b'{\"latency\":7,\"slots\":{\"s\":7},\"sidechain\":{\"s\":true}}'";

struct LiveBench {
    TempDir dir;
    std::shared_ptr<plugin_fixtures::TestPlatform> platform;
    vst3::CatalogState catalog;
    vst3_stream::StreamState streams;

    // The real helper over the zam bundles and the helper's test bundles.
    LiveBench() : LiveBench(plugin_fixtures::kHelperDir) {
        const fs::path plugins = dir.path / "plugins";
        fs::create_directories(plugins);
        for (const char* zam : {"ZamCompX2", "ZaMaximX2"}) {
            fs::create_directory_symlink(plugin_fixtures::kZamFolder / (std::string(zam) + ".vst3"),
                                         plugins / (std::string(zam) + ".vst3"));
        }
        for (const char* test : {"Gain", "Delay", "Crash"}) plugin_fixtures::link_bundle(plugins, test);
        plugin_fixtures::use_plugin_folders(plugins.string());
    }

    // A stand-in helper with this script body, and a catalogue that knows class "A".
    explicit LiveBench(const std::string& script) : LiveBench(fs::path()) {
        platform = std::make_shared<plugin_fixtures::TestPlatform>(plugin_fixtures::stand_in(dir.path / "bin", script),
                                                                   dir.path / "root");
        catalog.platform = platform;
        streams.platform = platform;
        catalog.cache->list = vst3::CatalogList{{{"A", "A", "", "Fx", "1", "A.vst3"}, (dir.path / "A.vst3").string()}};
    }

    std::string id_of(const std::string& name) {
        auto list = vst3_chain::load(catalog, false);
        if (!list.ok()) return {};
        for (const auto& entry : *list) {
            if (entry.info.name == name) return entry.info.class_id;
        }
        return {};
    }

    // `owner`: the page that asks, none when empty.
    AppResult<vst3_stream::OpenResult> open(const std::string& chain_json, std::uint32_t rate = 48000,
                                            const std::string& owner = {}) {
        vst3_stream::OpenRequest request;
        request.sample_rate = rate;
        request.chain = models::read_json_bytes<vst3_chain::ChainSpec>(chain_json).value();
        return vst3_stream::open(streams, catalog, request, owner);
    }

    // What vst3_stream_close does.
    void close(std::uint32_t id) {
        auto session = vst3_stream::remove(streams, id);
        if (session) vst3_stream::stop_helper(*session);
    }

    // Job folders still present, once their count is `expected` (the last reference may still be
    // letting one go) or the wait has given up on it.
    std::size_t folders_left(std::size_t expected = 0) {
        test::wait_until([&] { return platform->job_folders() == expected; });
        return platform->job_folders();
    }

private:
    explicit LiveBench(const fs::path& program)
        : platform(std::make_shared<plugin_fixtures::TestPlatform>(program, dir.path / "root")),
          catalog(platform),
          streams(platform, std::make_shared<shell::audio_bridge::StreamEdge>()) {
        // How long a helper may take to start is not what these tests measure: on a starved
        // machine even the stand-in's interpreter took over the app's two minutes.
        streams.connect_limit = test::NEVER_LIMIT;
    }
};

// A chain of one slot in `part` ("pre", "post", a lane or the dry path).
inline std::string one_slot(const std::string& class_id, const std::string& part = "pre",
                            const std::string& slot = "s") {
    const std::string s = R"({"id":")" + slot + R"(","classId":")" + class_id + R"(","bypass":false,"mix":1,"gain":1})";
    std::string pre = "[]", post = "[]", lanes = "[]", dry = "[]";
    if (part == "pre") pre = "[" + s + "]";
    if (part == "post") post = "[" + s + "]";
    if (part == "dry") dry = "[" + s + "]";
    if (part == "lane") lanes = R"([{"id":"l","send":1,"gain":1,"slots":[)" + s + "]}]";
    return R"({"pre":)" + pre + R"(,"dry":{"gain":1,"slots":)" + dry + R"(},"lanes":)" + lanes + R"(,"post":)" + post +
           "}";
}

}  // namespace live_fixtures
