// The repository's C++ trees form one-way layers. This suite reads every `#include "…"` of app/src,
// app/tests, host/ and engine/src and fails, naming the file and line, on any edge its tree's table
// does not allow, and on a switch on the WebAssembly build outside processing/core: a build chooses
// its files in CMake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders from the bottom up. A folder may include its own files and those of any folder of a
// lower rank; folders of one rank may not include each other (the subsystems stay independent).
const std::map<std::string, int> kRank = {
    {"models", 0},
    // The error value writes itself with the contract's JSON writer.
    {"error", 1},
    {"processing", 2},
    {"state", 3},
    {"files", 4},
    // The operating system's edge as the layers above see it; the shell implements it.
    {"platform", 4},
    {"vocal_tracks", 5}, {"sessions", 5}, {"harmony_disk_cache", 5}, {"vst3", 5}, {"rvc", 5},
    // The plug-in modules build on one another: the catalogue and the chain checks use the
    // helper lookup and the state check of vst3, and the live sessions resolve their chains.
    {"vst3_chain", 6},
    // The harmony commands' work: the disk cache and the states' voice caches.
    {"harmony_render", 6},
    {"vst3_stream", 7},
    {"commands", 8},
    {"shell", 9},
    {"main", 10},
};

// Inside processing, the same rule by concern: each folder builds on the ones before it.
const std::map<std::string, int> kProcessingRank = {
    {"core", 0}, {"codec", 1}, {"analysis", 2}, {"automation", 3},
    {"shift", 4}, {"passes", 5}, {"render", 6}, {"harmony", 7},
};

// Files of a lower layer that an upper layer still must not include: the shell shares the
// command types with the router, but routing itself is wired by start-up.
const std::set<std::pair<std::string, std::string>> kForbiddenFiles = {
    {"shell", "commands/router.h"},
};

struct Place {
    std::string folder;  // top folder under app/src
    std::string sub;     // folder under processing/, else empty
};

std::optional<Place> place_of(const std::string& path) {
    auto slash = path.find('/');
    if (slash == std::string::npos) return std::nullopt;  // generated headers and same-folder files
    Place p{path.substr(0, slash), ""};
    if (p.folder == "processing") {
        auto next = path.find('/', slash + 1);
        if (next != std::string::npos) p.sub = path.substr(slash + 1, next - slash - 1);
    }
    return p;
}

// Why `from` (a file under app/src) may not include `target`, or nothing when it may.
std::optional<std::string> app_refusal(const std::string& from, const std::string& target) {
    auto a = place_of(from);
    auto b = place_of(target);
    if (!a || !b) return std::nullopt;
    if (kForbiddenFiles.count({a->folder, target})) return a->folder + "/ must not include " + target;
    auto ra = kRank.find(a->folder);
    auto rb = kRank.find(b->folder);
    if (ra == kRank.end()) return "folder " + a->folder + "/ is not in the layer table";
    if (rb == kRank.end()) return "folder " + b->folder + "/ is not in the layer table";
    if (a->folder == b->folder) {
        if (a->folder != "processing") return std::nullopt;
        auto sa = kProcessingRank.find(a->sub);
        auto sb = kProcessingRank.find(b->sub);
        if (sa == kProcessingRank.end() || sb == kProcessingRank.end()) {
            return "processing files live in one of the concern folders";
        }
        if (sb->second <= sa->second) return std::nullopt;
        return "processing/" + a->sub + "/ may not include processing/" + b->sub + "/";
    }
    if (rb->second < ra->second) return std::nullopt;
    return a->folder + "/ may not include " + b->folder + "/";
}

// The helper's folders from the bottom up, by the same rule as the back end's: the job folder's
// files, bundle loading and the parameter exchange first, the live modes last. main.cpp, at the top
// of src/, may include any of them. Below them all, the back end's records (models/): the chain
// graph both programs read through one field table.
const std::map<std::string, int> kHostRank = {
    {"models", -1},
    {"job", 0},
    {"module", 1}, {"parameters", 1},
    {"instance", 2},
    {"chain", 3}, {"playback", 3},
    {"editor", 4},
    {"live", 5},
};

std::string top_folder(const std::string& path) {
    auto slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool relative(const std::string& target) {
    return target.rfind("../", 0) == 0 || target.rfind("./", 0) == 0 || target.find("/../") != std::string::npos ||
           target.rfind('/', 0) == 0;
}

// Why `from` (a file under host/) may not include `target`, or nothing when it may.
std::optional<std::string> host_refusal(const std::string& from, const std::string& target) {
    if (relative(target)) return "includes name a folder of the include path, not a relative path";
    const std::string part = top_folder(from);
    const std::string folder = top_folder(target);
    if (part == "test_plugins") {
        // The test plug-ins stand in for others' bundles: they know the SDK and themselves only.
        if (folder.empty()) return std::nullopt;
        return "test plug-ins may not include " + folder + "/";
    }
    auto rb = kHostRank.find(folder);
    if (part == "tests") {
        if (folder.empty() || rb != kHostRank.end()) return std::nullopt;
        return "folder " + folder + "/ is not in the helper's layer table";
    }
    if (part != "src") return "host/" + part + "/ is not a part of the helper";
    if (folder.empty()) return "the helper's includes name their folder";
    if (rb == kHostRank.end()) return "folder " + folder + "/ is not in the helper's layer table";
    const std::string inner = from.substr(4);
    const std::string own = top_folder(inner);
    if (own.empty()) return std::nullopt;  // main.cpp
    auto ra = kHostRank.find(own);
    if (ra == kHostRank.end()) return "folder " + own + "/ is not in the helper's layer table";
    if (own == folder || rb->second < ra->second) return std::nullopt;
    return own + "/ may not include " + folder + "/";
}

// The phone engine builds the contract, the error value and processing under its own command
// layer; nothing of the desktop's upper layers.
std::optional<std::string> engine_refusal(const std::string&, const std::string& target) {
    if (relative(target)) return "includes name a folder of the include path, not a relative path";
    if (target.rfind("engine/src/", 0) == 0) return std::nullopt;
    const std::string folder = top_folder(target);
    if (folder == "models" || folder == "error") return std::nullopt;
    if (folder == "processing" && target.rfind("processing/harmony/", 0) != 0) return std::nullopt;
    if (folder.empty()) return "the engine's includes name their folder";
    if (folder == "processing") return "the engine may not include processing/harmony/";
    return "the engine may not include " + folder + "/";
}

// Tests live in the folder of the module they test and include the back end's headers, the shared
// fixtures beside them and the test-support library, never a file by a relative path.
std::optional<std::string> tests_refusal(const std::string& from, const std::string& target) {
    if (relative(target)) return "includes name a folder of the include path, not a relative path";
    const std::string own = top_folder(from);
    if (!own.empty() && !kRank.count(own)) return "test folder " + own + "/ is not a module of the back end";
    const std::string folder = top_folder(target);
    if (folder.empty() || kRank.count(folder)) return std::nullopt;
    return "tests may not include " + folder + "/";
}

using Refusal = std::function<std::optional<std::string>(const std::string&, const std::string&)>;

struct Tree {
    std::string name;      // its folder under the repository, as reports show it
    Refusal refusal;
    std::string switches;  // the only folder of the tree that may switch on the WebAssembly build
};

const std::vector<Tree>& trees() {
    static const std::vector<Tree> all = {
        {"app/src", app_refusal, "processing/core/"},
        {"app/tests", tests_refusal, ""},
        {"host", host_refusal, ""},
        {"engine/src", engine_refusal, ""},
    };
    return all;
}

const Tree& tree(const std::string& name) {
    for (const auto& t : trees()) {
        if (t.name == name) return t;
    }
    throw std::logic_error("no tree " + name);
}

struct Violation {
    std::string where;  // file:line
    std::string why;
};

std::vector<Violation> check_tree(const fs::path& root, const Tree& t) {
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    static const std::regex platform(R"(^\s*#.*\b(__wasm__|__wasm32__|__EMSCRIPTEN__)\b)");
    std::vector<Violation> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        std::string from = fs::relative(entry.path(), root).generic_string();
        const std::string where = t.name + "/" + from + ":";
        const bool may_switch = !t.switches.empty() && from.rfind(t.switches, 0) == 0;
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            if (!may_switch && std::regex_search(line, m, platform)) {
                found.push_back({where + std::to_string(number),
                                 m[1].str() + " outside processing/core: choose the build's files in CMake"});
            }
            if (!std::regex_search(line, m, include)) continue;
            if (auto why = t.refusal(from, m[1].str())) found.push_back({where + std::to_string(number), *why});
        }
    }
    std::sort(found.begin(), found.end(), [](const Violation& x, const Violation& y) { return x.where < y.where; });
    return found;
}

fs::path repository() { return fs::path(VARELUNE_SOURCE_DIR).parent_path().parent_path(); }

TEST(Layers, EveryIncludeOfTheRepositoryFollowsItsTreesLayerTable) {
    for (const auto& t : trees()) {
        auto found = check_tree(repository() / t.name, t);
        std::string report;
        for (const auto& v : found) report += "  " + v.where + ": " + v.why + "\n";
        EXPECT_TRUE(found.empty()) << "include edges against the layers:\n" << report;
    }
}

TEST(Layers, TheTablesRefuseBackEdgesAndAllowDownwardOnes) {
    struct Case {
        const char* tree;
        const char* from;
        const char* target;
        bool allowed;
    };
    const Case kCases[] = {
        {"app/src", "commands/intake.cpp", "state/audio_state.h", true},
        {"app/src", "state/audio_state.h", "processing/core/cancel.h", true},
        {"app/src", "processing/render/note_preview.cpp", "processing/automation/control.h", true},
        {"app/src", "processing/core/cancel.h", "error/app_error.h", true},
        {"app/src", "error/app_error.cpp", "models/json_write.h", true},
        {"app/src", "main/startup.cpp", "shell/serve.h", true},
        {"app/src", "shell/serve.cpp", "commands/call.h", true},
        {"app/src", "shell/window.cpp", "commands/router.h", false},
        {"app/src", "processing/analysis/pitch.cpp", "state/records.h", false},
        {"app/src", "processing/automation/correction.cpp", "processing/passes/note_gain.h", false},
        {"app/src", "commands/app.cpp", "shell/config.h", false},
        {"app/src", "state/audio_state.h", "sessions/prepared_session.h", false},
        {"app/src", "vocal_tracks/tune.cpp", "vst3/vst_state.h", false},
        {"app/src", "vst3_chain/catalog.cpp", "vst3/helper.h", true},
        {"app/src", "vst3/helper.cpp", "vst3_chain/errors.h", false},
        {"app/src", "vst3_chain/chain_spec.cpp", "vst3_stream/stream_state.h", false},
        {"app/src", "models/json_read.h", "processing/core/cancel.h", false},
        {"app/src", "shell/window.cpp", "main/startup.h", false},
        {"app/src", "files/import.cpp", "app_version.h", true},
        {"app/src", "newfolder/x.cpp", "models/ids.h", false},
        {"app/src", "processing/core/fft.cpp", "engine/src/calls.h", false},
        {"host", "src/live/chain_host.cpp", "chain/chain_engine.h", true},
        {"host", "src/editor/edit_mode.h", "playback/live_playback.h", true},
        {"host", "src/instance/plugin_host.h", "parameters/parameter_exchange.h", true},
        {"host", "src/main.cpp", "live/stream_host.h", true},
        {"host", "src/chain/chain_engine.cpp", "live/live_session.h", false},
        {"host", "src/playback/live_playback.cpp", "chain/chain_engine.h", false},
        {"host", "src/module/plugin_scan.cpp", "parameters/parameter_mailbox.h", false},
        {"host", "src/job/job_files.cpp", "instance/plugin_host.h", false},
        {"host", "src/chain/chain_engine.cpp", "plugin_host.h", false},
        {"host", "src/chain/chain_engine.cpp", "models/chain_graph.h", true},
        {"host", "src/chain/chain_engine.cpp", "vst3_chain/chain_spec.h", false},
        {"host", "src/job/job_files.cpp", "error/app_error.h", false},
        {"host", "tests/chain_test.cpp", "job/base64.h", true},
        {"host", "tests/chain_test.cpp", "orrinex_runner.h", true},
        {"host", "tests/chain_test.cpp", "../src/job/base64.h", false},
        {"host", "test_plugins/kit/test_effect.cpp", "test_effect.h", true},
        {"host", "test_plugins/kit/test_effect.cpp", "instance/plugin_host.h", false},
        {"engine/src", "command.cpp", "engine/src/calls.h", true},
        {"engine/src", "command.cpp", "processing/render/sectioned_render.h", true},
        {"engine/src", "load.cpp", "models/recording.h", true},
        {"engine/src", "command.cpp", "state/audio_state.h", false},
        {"engine/src", "command.cpp", "processing/harmony/voice.h", false},
        {"engine/src", "calls.cpp", "../../app/src/models/ids.h", false},
        {"app/tests", "processing/analysis/pitch_test.cpp", "vocal_generator.h", true},
        {"app/tests", "commands/router_test.cpp", "main/startup.h", true},
        {"app/tests", "render_fixtures.h", "state/audio_state.h", true},
        {"app/tests", "processing/analysis/pitch_test.cpp", "../../bench/vocal_generator.h", false},
        {"app/tests", "shell/serve_test.cpp", "chain/chain_engine.h", false},
        {"app/tests", "helpers/x_test.cpp", "models/ids.h", false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(!tree(c.tree).refusal(c.from, c.target).has_value(), c.allowed)
            << c.tree << ": " << c.from << " -> " << c.target;
    }
}

// A planted back edge or platform switch in a throw-away copy of a tree is reported with its file
// and line.
TEST(Layers, PlantedBackEdgesAreReportedWithFileAndLine) {
    struct Plant {
        const char* tree;
        const char* file;
        const char* text;
        const char* where;
        const char* why;
    };
    const Plant kPlants[] = {
        {"app/src", "processing/core/units.h", "#pragma once\n#include <cmath>\n#include \"state/audio_state.h\"\n",
         "app/src/processing/core/units.h:3", "processing/ may not include state/"},
        {"app/src", "processing/harmony/voice.cpp", "#include \"processing/harmony/voice.h\"\n#if defined(__wasm__)\n#endif\n",
         "app/src/processing/harmony/voice.cpp:2", "__wasm__ outside processing/core: choose the build's files in CMake"},
        {"host", "src/chain/chain_engine.cpp", "#include \"chain/chain_engine.h\"\n\n#include \"live/live_session.h\"\n",
         "host/src/chain/chain_engine.cpp:3", "chain/ may not include live/"},
        {"engine/src", "command.cpp", "#include \"engine/src/command.h\"\n#include \"shell/runtime.h\"\n",
         "engine/src/command.cpp:2", "the engine may not include shell/"},
        {"app/tests", "processing/analysis/pitch_test.cpp", "#include \"../../bench/vocal_generator.h\"\n",
         "app/tests/processing/analysis/pitch_test.cpp:1", "includes name a folder of the include path, not a relative path"},
    };
    for (const auto& plant : kPlants) {
        fs::path root = fs::temp_directory_path() / ("varelune-layers-" + std::to_string(::getpid()));
        fs::path file = root / plant.file;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << plant.text;
        auto found = check_tree(root, tree(plant.tree));
        fs::remove_all(root);
        ASSERT_EQ(found.size(), 1u) << plant.where;
        EXPECT_EQ(found[0].where, plant.where);
        EXPECT_EQ(found[0].why, plant.why);
    }
}

}  // namespace
