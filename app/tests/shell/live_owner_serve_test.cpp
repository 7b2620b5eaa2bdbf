// Live chains belong to the page that opened them, as a served page meets it: the helper ends a
// few seconds after its page's event socket closed, survives a socket that comes back within the
// grace, and nothing of the plug-in jobs (no helper, no folder) outlives the program however it
// is asked to end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "helper_processes.h"
#include "lateness.h"
#include "serve_client.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const fs::path kMaximizer = "/usr/lib/vst3/ZaMaximX2.vst3";
// A page whose event sockets have all closed has this long to come back before its helpers end;
// the app then takes a few seconds at most to end them.
constexpr std::chrono::milliseconds kGrace{5'000};
constexpr std::chrono::milliseconds kFewSeconds{3'000};

// The running helpers whose job folders lie below `temp`, found as a user's tools would: by their
// command line, whoever their parent now is.
std::vector<pid_t> helpers_below(const fs::path& temp) {
    std::vector<pid_t> found;
    for (const auto& helper : varelune::testing::running_helpers()) {
        if (helper.command_line.find(temp.string()) != std::string::npos) found.push_back(helper.pid);
    }
    return found;
}

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Whether the process has ended; it is left to its handle to reap.
bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class LiveOwner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kMaximizer)) GTEST_SKIP() << "ZaMaximX2 is not installed";
        fs::create_directories(temp());
        fs::create_directories(dir.path / "plugins");
        fs::create_directory_symlink(kMaximizer, dir.path / "plugins" / "ZaMaximX2.vst3");
        app.emplace(std::vector<std::string>{}, VARELUNE_BINARY,
                    std::vector<std::string>{"TMPDIR=" + temp().string(),
                                             "VARELUNE_VST3_PATH=" + (dir.path / "plugins").string(),
                                             "XDG_DATA_HOME=" + (dir.path / "data").string()});
        const auto list = app->command("vst3_plugins", R"({"request":{}})");
        ASSERT_EQ(list.status, 200) << list.body;
        class_id = json::parse(list.body).at(0).at("classId");
    }

    fs::path temp() const { return dir.path / "tmp"; }

    // vst3_stream_open as the page `page` sends it; the session's id.
    std::uint32_t open(const std::string& page) {
        const std::string chain = R"({"pre":[{"id":"s","classId":")" + class_id +
                                  R"(","bypass":false,"mix":1,"gain":1}],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})";
        const auto reply = serve_client::http(app->port(), "POST", "/ipc/vst3_stream_open",
                                              {{"x-varelune-token", app->token()},
                                               {"x-varelune-page", page},
                                               {"Content-Type", "application/json"}},
                                              R"({"request":{"sampleRate":48000,"chain":)" + chain + "}}");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? json::parse(reply.body).at("id").get<std::uint32_t>() : 0;
    }

    TempDir dir;
    std::optional<serve_client::ServeProcess> app;
    std::string class_id;
};

TEST_F(LiveOwner, AHelperEndsAFewSecondsAfterItsPagesSocketClosedAndOnlyItsOwn) {
    auto socket = std::make_unique<serve_client::EventListener>(app->port(), app->token(), "page-a");
    serve_client::EventListener other(app->port(), app->token(), "page-b");
    open("page-a");
    open("page-b");
    ASSERT_EQ(helpers_below(temp()).size(), 2u);

    const varelune::test::Lateness lateness;
    const auto closed = Clock::now();
    socket.reset();
    ASSERT_TRUE(varelune::test::wait_until([&] { return helpers_below(temp()).size() == 1; }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed);
    // Never before the grace is over; the other page's chain plays on.
    EXPECT_GE(took, kGrace);
    EXPECT_EQ(app->command("vst3_stream_snapshot", R"({"request":{"id":2}})").status, 200);
    if (lateness.beyond(kFewSeconds)) GTEST_SKIP() << lateness.not_measured(kFewSeconds, "a page's helpers have to end after its grace");
    EXPECT_LT(took, kGrace + kFewSeconds) << "with this machine " << lateness.worst().count() << " ms late at worst";
}

TEST_F(LiveOwner, ASocketThatComesBackWithinTheGraceKeepsItsHelper) {
    auto socket = std::make_unique<serve_client::EventListener>(app->port(), app->token(), "page-a");
    const auto id = open("page-a");
    const varelune::test::Lateness lateness;
    const auto closed = Clock::now();
    socket.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    serve_client::EventListener again(app->port(), app->token(), "page-a");
    // Back a second later, well within the grace, unless this machine made it much later.
    const auto back = Clock::now() - closed;
    if (back > kGrace - kFewSeconds) {
        GTEST_SKIP() << "not measured: this machine brought the page back only after "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(back).count() << " ms of its "
                     << kGrace.count() << " ms grace";
    }
    if (lateness.beyond(kFewSeconds)) GTEST_SKIP() << lateness.not_measured(kFewSeconds, "a page's helpers have to end after its grace");
    std::this_thread::sleep_until(closed + kGrace + kFewSeconds);
    EXPECT_EQ(helpers_below(temp()).size(), 1u);
    EXPECT_EQ(app->command("vst3_stream_snapshot", R"({"request":{"id":)" + std::to_string(id) + "}}").status, 200);
}

// close_app and SIGTERM (with no page to ask) end the program; every helper ends with it and its
// job folders go.
TEST_F(LiveOwner, NothingOfTheLiveChainsOutlivesTheProgram) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "close_app");
        if (by_signal) {
            app.reset();
            app.emplace(std::vector<std::string>{}, VARELUNE_BINARY,
                        std::vector<std::string>{"TMPDIR=" + temp().string(),
                                                 "VARELUNE_VST3_PATH=" + (dir.path / "plugins").string(),
                                                 "XDG_DATA_HOME=" + (dir.path / "data").string()});
        }
        {
            serve_client::EventListener page(app->port(), app->token(), "page-a");
            open("page-a");
            open("page-a");
            open("");
            ASSERT_EQ(helpers_below(temp()).size(), 3u);
            ASSERT_EQ(entries(temp()), 1u);  // the program's one folder
            if (!by_signal) {
                EXPECT_EQ(app->command("close_app", "").status, 200);
            }
        }
        if (by_signal) ::kill(app->pid(), SIGTERM);
        const pid_t pid = app->pid();
        ASSERT_TRUE(varelune::test::wait_until([&] { return ended(pid); }));
        EXPECT_EQ(helpers_below(temp()), std::vector<pid_t>());
        EXPECT_EQ(entries(temp()), 0u);
    }
}

// The folder a killed run left is removed at the next start; one of a process that still runs
// stays.
TEST_F(LiveOwner, TheNextStartRemovesTheFoldersOfARunThatWasKilled) {
    serve_client::EventListener page(app->port(), app->token(), "page-a");
    open("page-a");
    ASSERT_EQ(entries(temp()), 1u);
    const fs::path killed_folder = fs::directory_iterator(temp())->path();
    ::kill(app->pid(), SIGKILL);
    ASSERT_TRUE(varelune::test::wait_until([&] { return ended(app->pid()); }));
    // Its helper may outlive a SIGKILL; end it here as the parent's death would.
    for (pid_t helper : helpers_below(temp())) ::kill(helper, SIGKILL);
    ASSERT_TRUE(fs::exists(killed_folder));

    serve_client::ServeProcess running({}, VARELUNE_BINARY,
                                       {"TMPDIR=" + temp().string(),
                                        "VARELUNE_VST3_PATH=" + (dir.path / "plugins").string(),
                                        "XDG_DATA_HOME=" + (dir.path / "data").string()});
    const std::string chain = R"({"pre":[{"id":"s","classId":")" + class_id +
                              R"(","bypass":false,"mix":1,"gain":1}],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})";
    ASSERT_EQ(running.command("vst3_stream_open", R"({"request":{"sampleRate":48000,"chain":)" + chain + "}}").status,
              200);
    EXPECT_FALSE(fs::exists(killed_folder));
    ASSERT_EQ(entries(temp()), 1u);
    const fs::path running_folder = fs::directory_iterator(temp())->path();

    // A third run leaves the second's folder alone: that program still runs.
    serve_client::ServeProcess third({}, VARELUNE_BINARY, {"TMPDIR=" + temp().string()});
    EXPECT_TRUE(fs::exists(running_folder));
    EXPECT_EQ(running.command("vst3_stream_snapshot", R"({"request":{"id":1}})").status, 200);
}

}  // namespace
