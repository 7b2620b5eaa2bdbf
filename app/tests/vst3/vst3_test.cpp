// The shared plug-in pieces (helper lookup, the state check, log sentences) and the single-plug-in
// jobs, run through the real helper with "Nectar 4" made from an installed zam plug-in, and
// through a stand-in script for exit statuses and log texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "plugin_fixtures.h"
#include "processing/codec/wav.h"
#include "state/audio_state.h"
#include "vst3/helper.h"
#include "vst3/single_jobs.h"
#include "vst3/vst_state.h"
#include "wait_until.h"
#include "xvfb_server.h"

namespace {

using namespace varelune;
using namespace plugin_fixtures;

// validate checks the size first, then the JSON, then the three string members. Text over the
// limit is therefore reported as too large even when it is not JSON at all.
TEST(Vst3State, ChecksSizeThenJsonThenTheThreeTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::string_view error;  // empty: accepted
    };
    const std::string head = R"({"classId":"A","component":"","controller":"","pad":")";
    // A padding string sizes `at_limit` exactly: head, then MAX_STATE_BYTES − head.size() − 2
    // 'x's, then the two closing characters, for a total of MAX_STATE_BYTES.
    const std::string at_limit = head + std::string(vst3::MAX_STATE_BYTES - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), vst3::MAX_STATE_BYTES);
    // Extra members are accepted. A non-object, a numeric classId or a missing controller each
    // count as incomplete.
    const Case kCases[] = {
        {"complete", R"({"classId":"A","component":"","controller":""})", ""},
        {"extra members", R"({"classId":"A","component":"b","controller":"c","x":[1]})", ""},
        {"exactly 4 MiB", at_limit, ""},
        {"one byte over 4 MiB", at_limit + " ", vst3::STATE_TOO_LARGE},
        {"over 4 MiB and not JSON", std::string(vst3::MAX_STATE_BYTES + 1, '{'), vst3::STATE_TOO_LARGE},
        {"not JSON", "{", vst3::STATE_INVALID},
        {"array", "[]", vst3::STATE_INCOMPLETE},
        {"array of one", "[1]", vst3::STATE_INCOMPLETE},
        {"string", "\"x\"", vst3::STATE_INCOMPLETE},
        {"numeric class", R"({"classId":1,"component":"","controller":""})", vst3::STATE_INCOMPLETE},
        {"no controller", R"({"classId":"A","component":""})", vst3::STATE_INCOMPLETE},
    };
    for (const auto& c : kCases) {
        auto checked = vst3::validate(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(checked.ok()) << c.name;
            continue;
        }
        ASSERT_FALSE(checked.ok()) << c.name;
        // Each refusal compares equal to an invalid_input error under "vst3" with the case's text.
        EXPECT_EQ(checked.error(), AppError::invalid_input("vst3", std::string(c.error))) << c.name;
    }
}

TEST(Vst3Helper, OnlyARegularFileBesideTheProgramCounts) {
    TempDir dir;
    TestPlatform platform(dir.path / "bin", dir.path / "root");
    fs::create_directories(dir.path / "bin");
    const auto missing = AppError::invalid_input("vst3", std::string(vst3::HELPER_MISSING));

    // An empty bin folder has no "orrinex", so the lookup fails with the missing-helper message.
    auto none = vst3::helper(platform);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), missing);
    EXPECT_TRUE(none.error().message.starts_with("The VST3 helper is missing. "));

    // A symlink to a folder that does not exist must count as missing, just as the directory case
    // below does.
    fs::create_directory_symlink(dir.path / "nowhere", dir.path / "bin" / "orrinex");
    auto dangling = vst3::helper(platform);
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error(), missing);

    fs::remove(dir.path / "bin" / "orrinex");
    fs::create_directory(dir.path / "bin" / "orrinex");
    auto folder = vst3::helper(platform);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), missing);

    fs::remove(dir.path / "bin" / "orrinex");
    // Only a regular file written by stand_in makes the lookup succeed, and it returns that file's
    // full path.
    stand_in(dir.path / "bin", "exit 0");
    auto found = vst3::helper(platform);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, dir.path / "bin" / "orrinex");
}

TEST(Vst3Jobs, TheLastLogLineBlankOrNotNamesTheFailure) {
    const std::string long_line(600, 'a');
    struct Case {
        std::string log;
        std::string detail;
    };
    const Case kCases[] = {
        {"Invalid saved plugin state.\n", "Invalid saved plugin state."},
        {"first\r\nsecond\r\n", "second"},
        {"first\nlast without break", "last without break"},
        {"Sentence.\n\n", ""},
        {"", std::string(vst3::NO_LOG_LINE)},
        {long_line + "\n", std::string(500, 'a')},
    };
    for (const auto& c : kCases) {
        // The last line is taken after dropping trailing line breaks and any "\r", and it is cut
        // to 500 characters. An empty log gives NO_LOG_LINE. A detail ending in a period yields
        // "..", as in the first case.
        EXPECT_EQ(vst3::failure_sentence(c.log), "Nectar could not finish: " + c.detail + ". Your source audio is unchanged.")
            << c.log;
    }
}

// Positions are written as the shortest decimal with no exponent and no ".0" on whole numbers, so
// 1e-7 becomes "0.0000001".
TEST(Vst3Jobs, PositionsArePlainShortestDecimals) {
    EXPECT_EQ(vst3::position_text(0.0), "0");
    EXPECT_EQ(vst3::position_text(1.5), "1.5");
    EXPECT_EQ(vst3::position_text(600.0), "600");
    EXPECT_EQ(vst3::position_text(0.1), "0.1");
    EXPECT_EQ(vst3::position_text(1e-7), "0.0000001");
}

// A short stereo render stored as the current render.
struct StoredRender {
    state::AudioState audio;
    std::string id = "render-1";

    // 4800 stereo frames are 9600 interleaved samples: a sine of amplitude 200000, stepping 0.01
    // rad per sample. They are encoded as 2 channels at 48000 Hz and 24 bits, which is 0.1 s of
    // audio.
    explicit StoredRender(std::uint32_t frames = 4800) {
        std::vector<std::int32_t> samples(frames * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int32_t>(std::lround(200000.0 * std::sin(0.01 * static_cast<double>(i))));
        }
        auto bytes = processing::codec::encode_int({2, 48000, 24, processing::codec::SampleKind::Integer, false}, samples);
        auto render = std::make_shared<state::AudioRender>();
        render->metadata.render_id = id;
        render->bytes = std::move(bytes).value();
        // Stored in the current render slot with id "render-1", which is the id the requests below
        // refer to.
        auto stored = audio.current_render->with("test", [&](auto& slot) { slot = render; });
        EXPECT_TRUE(stored.ok());
    }
};

// "Nectar 4" as a real bundle folder whose module is an installed zam plug-in's.
fs::path make_nectar(const fs::path& folder, const std::string& zam) {
    // Creates the bundle's Contents/x86_64-linux folder and symlinks an installed module into it
    // under the bundle's name. It returns the parent folder that use_plugin_folders takes.
    const fs::path modules = folder / "Nectar 4.vst3" / "Contents" / "x86_64-linux";
    fs::create_directories(modules);
    fs::create_symlink(kZamFolder / (zam + ".vst3") / "Contents" / "x86_64-linux" / (zam + ".so"),
                       modules / "Nectar 4.so");
    return folder;
}

// The plug-in's own state, captured by the helper's parameter mode.
std::string captured_state(const fs::path& bundle) {
    // Writes plugin.json with the bundle path and an empty classId and name, then runs the helper
    // in params mode on that job folder with stderr discarded. It returns state.json's contents,
    // or an empty string if that file was not written.
    TempDir job;
    std::ofstream(job.path / "plugin.json") << R"({"path":")" << bundle.string() << R"(","classId":"","name":""})";
    const std::string command = "'" + (kHelperDir / "orrinex").string() + "' params '" + job.path.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(job.path / "state.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first render starts the helper once. An identical request is answered from the cache without
// a start, while a state text differing only by a trailing space starts the helper again.
TEST(Vst3Jobs, RenderIsCachedByStateTextAndChecked) {
    TempDir dir;
    make_nectar(dir.path / "plugins", "ZamComp");
    use_plugin_folders((dir.path / "plugins").string());
    auto platform = std::make_shared<TestPlatform>(kHelperDir, dir.path / "root");
    vst3::VstState vst(platform);
    StoredRender stored;
    const std::string state_text = captured_state(dir.path / "plugins" / "Nectar 4.vst3");
    ASSERT_TRUE(vst3::validate(state_text).ok()) << state_text;

    vst3::Request request{stored.id, state_text, std::nullopt, std::nullopt};
    auto first = vst3::render_audio(vst, stored.audio, request);
    ASSERT_TRUE(first.ok()) << first.error().message;
    const auto header = processing::codec::read_header(*first);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->channels, 2);
    EXPECT_EQ(header->kind, processing::codec::SampleKind::Float);
    // 9600 channel samples means all 4800 frames × 2 channels come back, now as float.
    EXPECT_EQ(header->channel_samples, 4800u * 2);
    EXPECT_EQ(platform->starts(), 1u);
    EXPECT_EQ(platform->launches()[0][0], "render");
    // With no position and no autoplay in the request, both launch arguments are sent as "0".
    EXPECT_EQ(platform->launches()[0][2], "0");
    EXPECT_EQ(platform->launches()[0][3], "0");

    auto again = vst3::render_audio(vst, stored.audio, request);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(platform->starts(), 1u);

    request.plugin_state = state_text + " ";
    auto changed = vst3::render_audio(vst, stored.audio, request);
    ASSERT_TRUE(changed.ok()) << changed.error().message;
    EXPECT_EQ(platform->starts(), 2u);
    // No job folder is left behind after the runs.
    EXPECT_EQ(platform->job_folders(), 0u);
}

// The refusals are checked in order: a missing state, then invalid JSON, then no plug-in in the
// empty folder. An unknown render id is refused with the not-loaded message, and none of these
// starts the helper.
TEST(Vst3Jobs, RefusalsComeBeforeAnyHelper) {
    TempDir dir;
    use_plugin_folders((dir.path / "plugins").string());
    auto platform = std::make_shared<TestPlatform>(kHelperDir, dir.path / "root");
    vst3::VstState vst(platform);
    StoredRender stored;
    const std::string state_text = R"({"classId":"A","component":"","controller":""})";
    struct Case {
        const char* name;
        vst3::Request request;
        AppError error;
    };
    const Case kCases[] = {
        {"no state", {stored.id, std::nullopt, std::nullopt, std::nullopt}, vst3::fail(vst3::NO_SETTINGS)},
        {"bad state", {stored.id, "{", std::nullopt, std::nullopt}, vst3::fail(vst3::STATE_INVALID)},
        {"no Nectar", {stored.id, state_text, std::nullopt, std::nullopt}, vst3::fail(vst3::NOT_INSTALLED)},
    };
    for (const auto& c : kCases) {
        auto result = vst3::render_audio(vst, stored.audio, c.request);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    auto unknown = vst3::render_audio(vst, stored.audio, {"render-9", state_text, std::nullopt, std::nullopt});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, state::NOT_LOADED_MESSAGE);
    EXPECT_EQ(platform->starts(), 0u);
    EXPECT_EQ(platform->job_folders(), 0u);
}

// Each case runs its own script in its own folder. The script writes result.json into the folder
// passed as its second argument, and its exit status or log decides the outcome.
TEST(Vst3Jobs, EditStatusesPositionsAndLogs) {
    TempDir dir;
    make_nectar(dir.path / "plugins", "ZamComp");
    use_plugin_folders((dir.path / "plugins").string());
    StoredRender stored;
    const std::string applied = R"({"classId":"A","component":"Yg==","controller":""})";
    struct Case {
        const char* name;
        std::string script;
        std::optional<double> position;
        std::optional<bool> autoplay;
        std::optional<std::string> reply;  // the applied text, "null" for a cancel
        std::string error;                // or the failure's message
    };
    // Status 0 with a result file means applied, and 2 means cancelled. Statuses 1 and 3 take the
    // last stderr line, a killed script gives HOST_STOPPED, and "[1]" is incomplete. A position of
    // 600.0 is accepted even though the render lasts 0.1 s, while 600.5 and −1 are refused.
    const Case kCases[] = {
        {"applied", "printf '%s' '" + applied + "' > \"$2/result.json\"; exit 0", 600.0, true, applied, ""},
        {"cancelled", "exit 2", std::nullopt, std::nullopt, "null", ""},
        {"failed", "echo 'Invalid saved plugin state.' >&2; exit 1", 1.5, false, std::nullopt,
         "Nectar could not finish: Invalid saved plugin state.. Your source audio is unchanged."},
        {"stopped audio", "echo 'Nectar did not stop its audio callback.' >&2; exit 3", 0.0, false, std::nullopt,
         "Nectar could not finish: Nectar did not stop its audio callback.. Your source audio is unchanged."},
        {"killed", "kill -9 $$", 0.0, false, std::nullopt, std::string(vst3::HOST_STOPPED)},
        {"bad result", "echo '[1]' > \"$2/result.json\"; exit 0", 0.0, false, std::nullopt,
         std::string(vst3::STATE_INCOMPLETE)},
        {"past the end", "exit 0", 600.5, false, std::nullopt, std::string(vst3::BAD_POSITION)},
        {"negative", "exit 0", -1.0, false, std::nullopt, std::string(vst3::BAD_POSITION)},
    };
    for (const auto& c : kCases) {
        auto platform = std::make_shared<TestPlatform>(stand_in(dir.path / c.name, c.script), dir.path / c.name / "root");
        vst3::VstState vst(platform);
        auto result = vst3::edit(vst, stored.audio, {stored.id, std::nullopt, c.position, c.autoplay});
        if (c.reply) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
            // value_or turns a cancel's empty optional into "null" so it can be compared with the
            // reply.
            EXPECT_EQ(result->value_or("null"), *c.reply) << c.name;
            ASSERT_EQ(platform->starts(), 1u);
            const auto args = platform->launches()[0];
            EXPECT_EQ(args[0], "edit");
            // A missing position is sent as "0", and a missing autoplay is sent as "0".
            EXPECT_EQ(args[2], vst3::position_text(c.position.value_or(0.0))) << c.name;
            EXPECT_EQ(args[3], c.autoplay.value_or(false) ? "1" : "0") << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error().message, c.error) << c.name;
        }
        // No job folder is left behind, whether the case succeeded or failed.
        EXPECT_EQ(platform->job_folders(), 0u) << c.name;
    }
}

// Runs a shell command against a display; its standard output.
std::string on_display(const std::string& display, const std::string& command) {
    // Runs the command with DISPLAY set and stderr dropped, collecting all of its stdout in
    // 512-byte reads. It returns an empty string if popen fails.
    std::string output;
    if (FILE* pipe = ::popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// The helper's own editor window under a virtual display, driven as a user would: Cancel answers
// null, Apply the state the plug-in holds, which restores into the next session unchanged.
TEST(Vst3Jobs, TheRealEditorCancelsOrApplies) {
    // The test is skipped unless both Xvfb and xdotool are found on the PATH.
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0) {
        GTEST_SKIP() << "Xvfb or xdotool missing";
    }
    using namespace std::chrono_literals;
    varelune::test::XvfbServer xvfb(varelune::test::NEVER_LIMIT);
    ASSERT_FALSE(xvfb.name().empty()) << xvfb.state();
    const std::string display = xvfb.name();
    ::setenv("DISPLAY", display.c_str(), 1);
    // No sound card on a test machine: the helper's playback runs on its null device.
    ::setenv("ORRINEX_NULL_AUDIO", "1", 1);

    TempDir dir;
    make_nectar(dir.path / "plugins", "ZamCompX2");
    use_plugin_folders((dir.path / "plugins").string());
    // The plug-in's own state is captured before any edit. Both Apply cases must return JSON equal
    // to it, whether the session started from nothing or from that saved state.
    const std::string defaults = captured_state(dir.path / "plugins" / "Nectar 4.vst3");
    ASSERT_TRUE(vst3::validate(defaults).ok()) << defaults;
    // 48000 frames is one second, so the 0.5 position sent below lies inside the render.
    StoredRender stored(48000);

    // Buttons of the bar above the plug-in's view: Apply and Cancel, at half its height.
    constexpr int kApply = 260, kCancel = 330, kBar = 24;
    struct Case {
        const char* name;
        std::optional<std::string> state;
        int button;
        bool applied;
    };
    const Case kCases[] = {
        {"cancel from the defaults", std::nullopt, kCancel, false},
        {"apply the defaults", std::nullopt, kApply, true},
        {"cancel a saved state", defaults, kCancel, false},
        {"apply a saved state", defaults, kApply, true},
    };
    // Each case gets its own platform root. The edit runs on another thread because it blocks
    // until the window is answered.
    for (const auto& c : kCases) {
        auto platform = std::make_shared<TestPlatform>(kHelperDir, dir.path / c.name);
        vst3::VstState vst(platform);
        auto job = std::async(std::launch::async, [&] {
            return vst3::edit(vst, stored.audio, {stored.id, c.state, 0.5, true});
        });
        std::string window;
        // Polls up to 300 times, 100 ms apart (about 30 s), for a visible window with the exact
        // title. It stops early if the job has already ended, and the assert then reports that no
        // window was found.
        for (int i = 0; i < 300 && window.empty(); ++i) {
            if (job.wait_for(100ms) == std::future_status::ready) break;
            window = on_display(display, "xdotool search --onlyvisible --name '^Nectar 4 · Varelune prototype$'");
        }
        ASSERT_FALSE(window.empty()) << c.name << ": no editor window\ndisplay: " << xvfb.state();
        // Only the first window id is used when the search lists several.
        window = window.substr(0, window.find('\n'));
        // The window shows before its bar takes a click: on a loaded machine a press that came too
        // early was lost and the job waited for ever. Press again until the job has ended.
        const std::string press = "xdotool mousemove --window " + window + " " + std::to_string(c.button) + " " +
                                  std::to_string(kBar) + " click 1";
        ASSERT_TRUE(varelune::test::wait_until([&] {
            on_display(display, press);
            return job.wait_for(2s) == std::future_status::ready;
        })) << c.name;
        auto result = job.get();
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message << "\ndisplay: " << xvfb.state();
        EXPECT_EQ(platform->starts(), 1u) << c.name;
        EXPECT_EQ(platform->job_folders(), 0u) << c.name;
        if (!c.applied) {
            EXPECT_FALSE(result->has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(result->has_value()) << c.name;
        EXPECT_TRUE(vst3::validate(**result).ok()) << c.name;
        // The states are compared as parsed JSON, so key order and whitespace make no difference.
        EXPECT_EQ(nlohmann::json::parse(**result), nlohmann::json::parse(defaults)) << c.name;
    }
}

TEST(Vst3Jobs, AStatusTwoFailsARenderAndAHangIsKilled) {
    TempDir dir;
    make_nectar(dir.path / "plugins", "ZamComp");
    use_plugin_folders((dir.path / "plugins").string());
    StoredRender stored;
    const vst3::Request request{stored.id, R"({"classId":"A","component":"","controller":""})", std::nullopt,
                                std::nullopt};

    auto cancelling = std::make_shared<TestPlatform>(stand_in(dir.path / "two", "exit 2"), dir.path / "two" / "root");
    vst3::VstState vst(cancelling);
    auto two = vst3::render_audio(vst, stored.audio, request);
    ASSERT_FALSE(two.ok());
    // For a render, status 2 is a failure and not a cancel. The script wrote no stderr, so the
    // message is the empty-log sentence.
    EXPECT_EQ(two.error().message, vst3::failure_sentence(""));

    auto hanging = std::make_shared<TestPlatform>(stand_in(dir.path / "hang", "exec sleep 30"), dir.path / "hang" / "root");
    vst3::VstState slow(hanging);
    // A 300 ms limit is set. `exec` replaces the shell with sleep, so the process that times out
    // and is killed is the sleeper itself. The result is TIMED_OUT, and no job folder is left
    // behind.
    slow.render_limit = std::chrono::milliseconds(300);
    auto hang = vst3::render_audio(slow, stored.audio, request);
    ASSERT_FALSE(hang.ok());
    EXPECT_EQ(hang.error(), vst3::fail(vst3::TIMED_OUT));
    EXPECT_EQ(hanging->job_folders(), 0u);
}

}  // namespace
