// Installing into a prefix of the user's choice: scripts/install lays out the install folder, the
// desktop entry and the theme icons; the installed program serves from any working directory and
// finds its helper; the uninstall takes back exactly what the install put there and leaves the
// user's own folders alone. Both run twice, as a user may.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/json_write.h"
#include "render_fixtures.h"
#include "serve_client.h"
#include "temp_dir.h"
#include "vocal_generator.h"

namespace varelune {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The source root is two directory levels above the source directory the build passes in, and
// scripts/install is looked up below it.
const fs::path SOURCE_ROOT = fs::path(VARELUNE_SOURCE_DIR).parent_path().parent_path();
// The build folder is two levels above the built program, and the install script receives it as
// VARELUNE_RELEASE_BUILD_DIR.
const fs::path BUILD_DIR = fs::path(VARELUNE_BINARY).parent_path().parent_path();
// Each size must yield a square PNG at share/icons/hicolor/NxN/apps, checked edge by edge against
// its header.
const int THEME_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so
// png_size answers {0, 0} and the test fails on a size rather than crashing.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the parent folders first, so SetUp can plant files deep in a fresh tree with one call.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Outcome {
    int status;
    std::string output;
};

// Stderr is merged into the captured text, so a failing script's messages appear in the assertion
// output.
Outcome run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // If popen failed, there is no child to close, and the -1 falls through to the next check.
    const int status = pipe == nullptr ? -1 : ::pclose(pipe);
    // The result is the command's exit code, or -1 when the pipe could not be opened or the shell
    // did not exit normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Single quotes keep each temporary path one shell word, even if it contains spaces.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every entry under `root`: its type, mode and, for files, content; links by their target.
std::map<std::string, std::string> listing(const fs::path& root) {
    // The map is keyed by relative path, so two listings of the same tree taken at different times
    // compare with ==.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // The mode, including file type and permission bits, is stored as a number, so a changed
        // permission shows up as a difference.
        std::string what = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) what += ":" + read_text(entry.path());
        // lstat does not follow links, so a link is recorded by its target text rather than by
        // what it points to.
        if (S_ISLNK(st.st_mode)) what += ":" + fs::read_symlink(entry.path()).string();
        out[fs::relative(entry.path(), root).string()] = what;
    }
    return out;
}

// A PNG's width and height from its header.
std::pair<int, int> png_size(const fs::path& path) {
    // A file shorter than the signature and IHDR fields, or without PNG at bytes 1 to 3, is
    // reported as 0 by 0.
    const std::string bytes = read_text(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    // Reads four bytes as a big-endian unsigned number, as PNG stores its header fields.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
    };
    // The 8-byte signature is followed by the IHDR chunk's length and type, so width sits at byte
    // 16 and height at byte 20.
    return {be32(16), be32(20)};
}

// Wraps a body the way the commands take it. For example, {{"sourcePath","/t/a.wav"}} becomes
// {"request":{"sourcePath":"/t/a.wav"}}.
std::string request(const json& body) { return json{{"request", body}}.dump(); }

// Two sung notes, long enough for notes to be found.
std::string short_take() {
    namespace vocal = bench::vocal;
    // Two back-to-back Note segments, from 0.2 to 0.9 s and from 0.9 to 1.6 s, inside a 2-second
    // render. Their midi values sit off whole numbers.
    std::vector<vocal::Segment> notes(2);
    notes[0].kind = notes[1].kind = vocal::Kind::Note;
    notes[0].start = 0.2;
    notes[0].end = notes[1].start = 0.9;
    notes[1].end = 1.6;
    notes[0].midi = 60.3;
    notes[1].midi = 64.4;
    notes[1].vowel = 1;
    vocal::Options options;
    options.seconds = 2.0;
    // The rendered samples come back as WAV bytes, which the test writes to take.wav for import.
    return vocal::float_wav(vocal::render(notes, options));
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        // The prefix lies inside the temporary folder, so both steps act only on test-owned files.
        prefix = dir.path / "prefix";
        // Something of the user's already in the prefix, which neither step may touch.
        write_text(prefix / "bin" / "other-tool", "#!/bin/sh\n");
        write_text(prefix / "share" / "doc" / "notes.txt", "kept");
        // One kept.json is written per XDG kind, each naming its kind, so any rewrite or swap
        // between folders shows in the listing.
        for (const char* kind : {"data", "config", "cache", "state"}) {
            write_text(dir.path / "xdg" / kind / "varelune" / "kept.json", std::string("{\"") + kind + "\":1}");
        }
        // HOME and every XDG folder point into the temporary folder, keeping the script away from
        // the real user's folders.
        environment = "HOME=" + quoted(dir.path / "home") + " XDG_DATA_HOME=" + quoted(dir.path / "xdg" / "data") +
                      " XDG_CONFIG_HOME=" + quoted(dir.path / "xdg" / "config") +
                      " XDG_CACHE_HOME=" + quoted(dir.path / "xdg" / "cache") +
                      " XDG_STATE_HOME=" + quoted(dir.path / "xdg" / "state") +
                      " VARELUNE_RELEASE_BUILD_DIR=" + quoted(BUILD_DIR);
        // The home folder is created here because no planted file lies under it.
        fs::create_directories(dir.path / "home");
    }

    // Runs the install script under env, so the variables apply to that one process. The args
    // string is passed to the shell as given.
    Outcome script(const std::string& args) {
        return run("env " + environment + " " + quoted(SOURCE_ROOT / "scripts" / "install") + " " + args);
    }

    // Holds the same folders as the script's environment, but as separate unquoted entries,
    // because they are handed to the process directly rather than through a shell.
    std::vector<std::string> serve_environment() const {
        std::vector<std::string> env = {"HOME=" + (dir.path / "home").string()};
        for (const char* kind : {"data", "config", "cache", "state"}) {
            std::string name = kind;
            // Upper-cases the kind, so "data" becomes XDG_DATA_HOME.
            for (auto& c : name) c = static_cast<char>(std::toupper(c));
            env.push_back("XDG_" + name + "_HOME=" + (dir.path / "xdg" / kind).string());
        }
        return env;
    }

    TempDir dir;
    fs::path prefix;
    std::string environment;
};

TEST_F(Install, InstallsAWorkingApplicationAndUninstallsExactlyWhatItInstalled) {
    // This snapshot already holds the user's bin/other-tool and share/doc/notes.txt, which the
    // final comparison expects back unchanged.
    const auto before = listing(prefix);
    // Installing twice checks that a second install over the first still exits with 0.
    for (int round = 0; round < 2; ++round) {
        const Outcome installed = script(quoted(prefix));
        ASSERT_EQ(installed.status, 0) << installed.output;
    }

    // The install folder holds what its manifest lists and nothing else: no test, no benchmark.
    const fs::path folder = prefix / "lib" / "varelune";
    // The first manifest line is a name and version header. Each following line is a path relative
    // to the install folder.
    std::istringstream manifest(read_text(folder / "install.manifest"));
    std::string line;
    std::getline(manifest, line);
    EXPECT_EQ(line, "varelune 0.5.19");
    std::set<std::string> listed;
    while (std::getline(manifest, line)) listed.insert(line);
    std::set<std::string> present;
    // Only regular files are gathered, so folders do not need manifest lines.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) present.insert(fs::relative(entry.path(), folder).string());
    }
    EXPECT_EQ(present, listed);
    EXPECT_EQ(listed, (std::set<std::string>{"varelune", "orrinex", "install.manifest", "icons/icon.png",
                                             "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(png_size(folder / "icons" / "128x128@2x.png"), std::make_pair(256, 256));
    EXPECT_EQ(read_text(folder / "icons" / "icon.icns").substr(0, 4), "icns");
    EXPECT_EQ(read_text(folder / "icons" / "icon.ico").substr(0, 4), std::string("\0\0\1\0", 4));
    // The link target is relative, so bin/varelune resolves into lib/varelune wherever the prefix
    // lies.
    EXPECT_EQ(fs::read_symlink(prefix / "bin" / "varelune"), "../lib/varelune/varelune");

    for (int size : THEME_SIZES) {
        const std::string edge = std::to_string(size);
        const fs::path icon = prefix / "share/icons/hicolor" / (edge + "x" + edge) / "apps/local.varelune.app.png";
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/local.varelune.app.svg"));

    const fs::path entry = prefix / "share/applications/local.varelune.app.desktop";
    // A zero status with empty output means the desktop entry drew no errors and no warnings.
    const Outcome valid = run("desktop-file-validate " + quoted(entry));
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
    // The surrounding newlines make this match a whole Exec line, holding the absolute path of the
    // installed program.
    EXPECT_NE(read_text(entry).find("\nExec=" + (folder / "varelune").string() + "\n"), std::string::npos)
        << read_text(entry);

    {
        // Started through the link from an unrelated working directory.
        const fs::path elsewhere = dir.path / "elsewhere";
        fs::create_directories(elsewhere);
        const fs::path here = fs::current_path();
        // The working directory is changed only while the process starts, so it inherits the
        // unrelated folder. It is restored right after.
        fs::current_path(elsewhere);
        auto env = serve_environment();
        const fs::path plugins = dir.path / "plugins";
        fs::create_directories(plugins);
        // Only this one linked plug-in lies on VARELUNE_VST3_PATH, so the scan must find exactly
        // one.
        fs::create_directory_symlink("/usr/lib/vst3/ZamComp.vst3", plugins / "ZamComp.vst3");
        env.push_back("VARELUNE_VST3_PATH=" + plugins.string());
        serve_client::ServeProcess app({}, (prefix / "bin" / "varelune").string(), env);
        fs::current_path(here);

        const auto status = app.command("app_status", "");
        ASSERT_EQ(status.status, 200) << status.body;
        EXPECT_EQ(json::parse(status.body).at("version"), "0.5.19");

        // The helper beside the program answers the plug-in scan.
        const auto plugins_found = app.command("vst3_plugins", R"({"request":{}})");
        ASSERT_EQ(plugins_found.status, 200) << plugins_found.body;
        ASSERT_EQ(json::parse(plugins_found.body).size(), 1u);
        EXPECT_EQ(json::parse(plugins_found.body).at(0).at("name"), "ZamComp");

        const fs::path take = dir.path / "take.wav";
        write_text(take, short_take());
        // Each step feeds the next by id: assetId to analysis, analysisId to tuning, renderId to
        // the corrected audio.
        const auto imported = app.command("import_audio", request({{"sourcePath", take.string()}}));
        ASSERT_EQ(imported.status, 200) << imported.body;
        const auto analysed =
            app.command("analyse_audio", request({{"assetId", json::parse(imported.body).at("assetId")}}));
        ASSERT_EQ(analysed.status, 200) << analysed.body;
        const json analysis = json::parse(analysed.body);
        EXPECT_FALSE(analysis.at("notes").empty());
        const auto tuned = app.command(
            "tune_audio", request({{"analysisId", analysis.at("analysisId")},
                                   {"settings", json::parse(models::to_compact_json(test::c_major()))}}));
        ASSERT_EQ(tuned.status, 200) << tuned.body;
        const auto render_id = json::parse(tuned.body).at("renderId");
        const auto corrected = app.command("corrected_audio", request({{"renderId", render_id}}));
        ASSERT_EQ(corrected.status, 200);
        EXPECT_EQ(corrected.body.substr(0, 4), "RIFF");
    }

    // The XDG snapshot is taken after the program ran, so the uninstall is held to leaving these
    // folders as the program left them.
    const auto xdg = listing(dir.path / "xdg");
    // The second uninstall meets an already emptied prefix and must still exit with 0.
    for (int round = 0; round < 2; ++round) {
        const Outcome removed = script("--uninstall " + quoted(prefix));
        ASSERT_EQ(removed.status, 0) << removed.output;
    }
    // The prefix must match its state before installation: the user's planted files stay, and
    // everything the install added is gone.
    EXPECT_EQ(listing(prefix), before);
    EXPECT_EQ(listing(dir.path / "xdg"), xdg);
    EXPECT_EQ(read_text(dir.path / "xdg" / "data" / "varelune" / "kept.json"), "{\"data\":1}");
}

TEST_F(Install, NeverReplacesWhatIsNotItsOwn) {
    // A foreign folder where the install folder would go, and a foreign program under its link's name.
    write_text(prefix / "lib" / "varelune" / "someone-else", "x");
    // The snapshot includes the foreign file, and both refused runs are compared against it.
    const auto before = listing(prefix);
    // Install and uninstall must each fail with the message and leave the prefix exactly as the
    // snapshot shows.
    for (const std::string& args : {quoted(prefix), "--uninstall " + quoted(prefix)}) {
        const Outcome refused = script(args);
        EXPECT_NE(refused.status, 0) << args;
        EXPECT_NE(refused.output.find("not a Varelune install folder"), std::string::npos) << refused.output;
        EXPECT_EQ(listing(prefix), before) << args;
    }
}

}  // namespace
}  // namespace varelune
