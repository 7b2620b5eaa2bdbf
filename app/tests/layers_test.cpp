// The back end's folders form one-way layers. This suite reads every `#include "…"` of app/src
// and fails, naming the file and line, on any edge the table below does not allow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
std::optional<std::string> refusal(const std::string& from, const std::string& target) {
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

struct Violation {
    std::string where;  // file:line
    std::string why;
};

std::vector<Violation> check_tree(const fs::path& root) {
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<Violation> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp") continue;
        std::string from = fs::relative(entry.path(), root).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            if (auto why = refusal(from, m[1].str())) found.push_back({from + ":" + std::to_string(number), *why});
        }
    }
    std::sort(found.begin(), found.end(), [](const Violation& x, const Violation& y) { return x.where < y.where; });
    return found;
}

TEST(Layers, EveryIncludeOfTheBackEndFollowsTheLayerTable) {
    auto found = check_tree(fs::path(VARELUNE_SOURCE_DIR));
    std::string report;
    for (const auto& v : found) report += "  " + v.where + ": " + v.why + "\n";
    EXPECT_TRUE(found.empty()) << "include edges against the layers:\n" << report;
}

TEST(Layers, TheTableRefusesBackEdgesAndAllowsDownwardOnes) {
    struct Case {
        const char* from;
        const char* target;
        bool allowed;
    };
    const Case kCases[] = {
        {"commands/intake.cpp", "state/audio_state.h", true},
        {"state/audio_state.h", "processing/core/cancel.h", true},
        {"processing/render/note_preview.cpp", "processing/automation/control.h", true},
        {"processing/core/cancel.h", "error/app_error.h", true},
        {"error/app_error.cpp", "models/json_write.h", true},
        {"main/startup.cpp", "shell/serve.h", true},
        {"shell/serve.cpp", "commands/call.h", true},
        {"shell/window.cpp", "commands/router.h", false},
        {"processing/analysis/pitch.cpp", "state/records.h", false},
        {"processing/automation/correction.cpp", "processing/passes/note_gain.h", false},
        {"commands/app.cpp", "shell/config.h", false},
        {"state/audio_state.h", "sessions/prepared_session.h", false},
        {"vocal_tracks/tune.cpp", "vst3/vst_state.h", false},
        {"vst3_chain/catalog.cpp", "vst3/helper.h", true},
        {"vst3/helper.cpp", "vst3_chain/errors.h", false},
        {"vst3_chain/chain_spec.cpp", "vst3_stream/stream_state.h", false},
        {"models/json_read.h", "processing/core/cancel.h", false},
        {"shell/window.cpp", "main/startup.h", false},
        {"files/import.cpp", "app_version.h", true},
        {"newfolder/x.cpp", "models/ids.h", false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(!refusal(c.from, c.target).has_value(), c.allowed) << c.from << " -> " << c.target;
    }
}

// A planted back edge in a throw-away tree is reported with its file and line.
TEST(Layers, APlantedBackEdgeIsReportedWithFileAndLine) {
    fs::path root = fs::temp_directory_path() / ("varelune-layers-" + std::to_string(::getpid()));
    fs::create_directories(root / "processing/core");
    {
        std::ofstream(root / "processing/core/units.h") << "#pragma once\n#include <cmath>\n#include \"state/audio_state.h\"\n";
    }
    auto found = check_tree(root);
    fs::remove_all(root);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].where, "processing/core/units.h:3");
    EXPECT_EQ(found[0].why, "processing/ may not include state/");
}

}  // namespace
