/*
 * Drives the helper's edit mode on a virtual X display, both as a child process and in-process
 * through the editor classes. EditRun starts the helper with null audio and waits for its window.
 * Tests click the bar's buttons at fixed coordinates and check the exit status, result.json and
 * realtime-metrics.json. The EditControls fixture builds the event loop, the instance::Host and
 * the EditorActions in this process, so tests can call play, restart, tick and apply directly and
 * read the window's texts.
 */
#include "live_client.h"

#include "editor/edit_mode.h"
#include "editor/event_loop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

namespace varelune::host::testing {
namespace {

const char* kTitle = "Nectar 4 · Varelune prototype";

// Members are built in declaration order, so the display and the plug-in folder exist before the
// constructor starts the helper.
struct EditRun {
    VirtualDisplay display;
    NectarFolder nectar;
    JobDirectory job;
    Running running;
    std::string window;

    EditRun(const std::string& bundle, const std::vector<std::string>& extra, std::map<std::string, std::string> environment = {})
        : nectar(bundle) {
        writeWav(job.file("input.wav"), vocal(48000, 2, 1.0));
        // Points the helper at the same plug-in folder, taken as the first entry of the folder's
        // environment map.
        environment["VARELUNE_VST3_PATH"] = nectar.environment().begin()->second;
        environment["DISPLAY"] = display.name();
        // ORRINEX_NULL_AUDIO set to 1 is passed so audio runs without a sound device.
        environment["ORRINEX_NULL_AUDIO"] = "1";
        std::vector<std::string> arguments{"edit", job.path()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        running = startOrrinex(arguments, job.path(), environment);
        // Waits for a window with the title; the callback lets the wait stop early if the helper
        // has already ended.
        window = display.window(kTitle, [this] { return ended(); });
    }

    // Whether the helper has ended; it is left for finishOrrinex to reap.
    bool ended() const {
        // WNOWAIT leaves the child unreaped, and info is zeroed because WNOHANG can return 0 with
        // si_pid still 0 when nothing has exited.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == running.pid;
    }

    // Why no window showed: the helper, ended if it still runs, what it said, and the display it
    // was given.
    std::string noWindow() const {
        // Kills the helper only if it still runs, so finishOrrinex can always reap it and collect
        // its log.
        if (!ended()) ::kill(running.pid, SIGKILL);
        const Outcome outcome = finishOrrinex(running);
        return "status " + std::to_string(outcome.status) + ", signal " + std::to_string(outcome.signal) + ":\n" +
               outcome.log + "\ndisplay: " + display.state();
    }
};

// Button centres in the bar above the plug-in view, where the default theme's titles put them.
constexpr int kPlay = 80;
constexpr int kApply = 279;
constexpr int kCancel = 359;
constexpr int kBarMiddle = 24;

// Needs the process marker before clicking Apply, so that at least one audio callback has run
// through the plug-in.
TEST(EditMode, ApplyWritesTheStateAndHalfVolumeMeasurements) {
    JobDirectory markers;
    const std::string marker = markers.file("processed");
    EditRun edit("Gain", {"0", "1"}, {{"ORRINEX_DIAGNOSTICS", ""}, {"VARELUNE_TEST_PROCESS_MARKER", marker}});
    ASSERT_FALSE(edit.window.empty()) << edit.noWindow();
    // The window must be 800 by 448, and the button coordinates depend on that.
    EXPECT_NE(edit.display.run("xdotool getwindowgeometry " + edit.window).find("Geometry: 800x448"), std::string::npos);
    // Applied once the null device has pulled audio through the plug-in.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker); }));
    edit.display.click(edit.window, kApply, kBarMiddle);
    const Outcome outcome = finishOrrinex(edit.running);
    ASSERT_EQ(outcome.status, 0) << outcome.log;
    EXPECT_EQ(edit.job.readJSON("result.json")["classId"].get<std::string>().size(), 32u);

    const nlohmann::json metrics = edit.job.readJSON("realtime-metrics.json");
    EXPECT_EQ(metrics["sampleRate"], 48000.0);
    EXPECT_EQ(metrics["failed"], false);
    const auto& rows = metrics["rows"];
    ASSERT_FALSE(rows.empty());
    // One metrics row per audio callback.
    EXPECT_EQ(metrics["callbacks"], rows.size());
    for (const auto& row : rows) {
        // Half volume means amplitude 0.5, so output power may be at most a quarter of input
        // power, with a relative allowance of 1e-6.
        EXPECT_LE(row["outputPower"].get<double>(), row["inputPower"].get<double>() / 4 * (1 + 1e-6)) << row;
    }
    // The first block is clearly below the quarter, which shows the fade-in at the start of
    // playback.
    EXPECT_LT(rows[0]["outputPower"].get<double>(), rows[0]["inputPower"].get<double>() / 4 * 0.99);
    EXPECT_EQ(rows[0]["count"], 512);
}

TEST(EditMode, CancelAndClosingEndWithoutAResult) {
    // Runs once with the Cancel button and once with a window-manager close request; both must
    // exit with status 2 and write no result.
    for (const bool close : {false, true}) {
        EditRun edit("Gain", {"abc"});
        ASSERT_FALSE(edit.window.empty()) << edit.noWindow();
        if (close) {
            edit.display.requestClose(edit.window);
        } else {
            edit.display.click(edit.window, kCancel, kBarMiddle);
        }
        const Outcome outcome = finishOrrinex(edit.running);
        EXPECT_EQ(outcome.status, 2) << outcome.log;
        EXPECT_EQ(edit.job.files(), (std::vector<std::string>{"host.log", "input.wav"}));
    }
}

// The Hang plug-in writes its marker once it is inside processing; Cancel then needs the watchdog,
// which ends the helper with status 3.
TEST(EditMode, HangingCallbackEndsWithTheWatchdog) {
    JobDirectory markers;
    const std::string marker = markers.file("processing");
    EditRun edit("Hang", {"0", "1"}, {{"VARELUNE_TEST_HANG_MARKER", marker}});
    ASSERT_FALSE(edit.window.empty()) << edit.noWindow();
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    edit.display.click(edit.window, kCancel, kBarMiddle);
    const Outcome outcome = finishOrrinex(edit.running);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.lastLine(), "Nectar did not stop its audio callback.");
}

TEST(EditMode, WithoutADisplayTheEditorCannotAttach) {
    NectarFolder nectar("Gain");
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
    auto environment = nectar.environment();
    // An empty DISPLAY leaves the editor nothing to attach to, so the helper exits with status 1.
    environment["DISPLAY"] = "";
    const Outcome outcome = runOrrinex({"edit", job.path()}, job.path(), environment);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.lastLine(), "Nectar's editor could not attach.");
}

// The controls in this process, on a virtual display, to read their texts.
class EditControls : public ::testing::Test {
protected:
    // The environment variables must be set before the event loop and the Host are built, since
    // those read them.
    void open(const std::string& bundle) {
        const VirtualDisplay& display = processDisplay();
        ASSERT_TRUE(display.ready());
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::setenv("ORRINEX_NULL_AUDIO", "1", 1);
        ::setenv("ORRINEX_DIAGNOSTICS", "", 1);
        nectar_ = std::make_unique<NectarFolder>(bundle);
        ::setenv("VARELUNE_VST3_PATH", nectar_->environment().begin()->second.c_str(), 1);
        writeWav(job_.file("input.wav"), vocal(48000, 1, 0.5));
        loop_ = std::make_unique<editor::EventLoop>();
        ASSERT_TRUE(loop_->hasDisplay());
        host_ = std::make_unique<instance::Host>(job_.path(), true, 0);
        actions_ = std::make_unique<editor::EditorActions>(*host_, 0, true, [this] { ended_ = true; });
    }
    // actions_ holds a reference to *host_, so it is destroyed first.
    void TearDown() override {
        actions_.reset();
        host_.reset();
    }
    std::string status() { return actions_->window().label(); }
    std::string playTitle() { return actions_->window().buttonTitle(0); }

    JobDirectory job_;
    std::unique_ptr<NectarFolder> nectar_;
    std::unique_ptr<editor::EventLoop> loop_;
    std::unique_ptr<instance::Host> host_;
    std::unique_ptr<editor::EditorActions> actions_;
    bool ended_ = false;
};

TEST_F(EditControls, PlayPauseRestartAndTheirTexts) {
    open("Gain");
    EXPECT_EQ(status(), "Play the vocal and adjust Nectar live.");
    EXPECT_EQ(playTitle(), "Play vocal");
    EXPECT_EQ(actions_->window().buttonTitle(1), "Restart");
    EXPECT_EQ(actions_->window().buttonTitle(2), "Apply");
    EXPECT_EQ(actions_->window().buttonTitle(3), "Cancel");

    actions_->play();
    EXPECT_EQ(playTitle(), "Pause");
    while (actions_->live().position() < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    actions_->tick();
    EXPECT_EQ(status().rfind("Live vocal · 00:00.", 0), 0u) << status();
    EXPECT_NE(status().find(" · half volume"), std::string::npos);

    actions_->play();
    EXPECT_EQ(playTitle(), "Play vocal");
    EXPECT_EQ(status(), "Paused · adjust controls and resume.");

    // Restart plays from the start again with a new fade-in.
    actions_->restart();
    EXPECT_EQ(playTitle(), "Pause");
    while (!actions_->live().ended()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    actions_->tick();
    EXPECT_EQ(status(), "End of vocal · Restart to listen again.");
    EXPECT_EQ(playTitle(), "Play vocal");

    actions_->live().writeDiagnostics();
    const auto rows = job_.readJSON("realtime-metrics.json")["rows"];
    int fades = 0;
    for (const auto& row : rows) {
        if (row["inputPower"].get<double>() > 0 &&
            row["outputPower"].get<double>() < row["inputPower"].get<double>() / 4 * 0.99) {
            ++fades;
        }
    }
    // Counts blocks that have input but fall below the half-volume quarter: one fade-in from the
    // first play and one from the restart, and none from resuming after pause.
    EXPECT_EQ(fades, 2);
    // Past the vocal's end plus two seconds nothing more is fed.
    EXPECT_EQ(rows.back()["frame"].get<std::int64_t>() >= 24000 + 96000, true);

    actions_->apply();
    EXPECT_TRUE(ended_);
    EXPECT_TRUE(actions_->accepted());
}

struct Placed {
    // The box field is GTK's allocation, so x and width are in window pixels.
    std::string name;  // a button's title, or "label"
    GtkAllocation box;
};

// The controls of the window's bar as GTK placed them, left to right, once it has laid them out.
std::vector<Placed> barControls(const char* title) {
    GtkWidget* window = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), title) == 0) window = GTK_WIDGET(item->data);
    }
    g_list_free(toplevels);
    if (window == nullptr) return {};
    // The window's single child is the bar container; only its buttons and labels are collected.
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    std::vector<GtkWidget*> controls;
    for (GList* item = children; item != nullptr; item = item->next) {
        if (GTK_IS_BUTTON(item->data) || GTK_IS_LABEL(item->data)) controls.push_back(GTK_WIDGET(item->data));
    }
    g_list_free(children);
    auto laidOut = [&] {
        for (GtkWidget* control : controls) {
            // Before GTK lays a widget out its width reads as 1 or less, so that marks the control
            // as not yet placed.
            if (gtk_widget_get_allocated_width(control) <= 1) return false;
        }
        return true;
    };
    // Runs pending GTK events for up to about a minute, in 1 ms steps, until every control has
    // been placed.
    for (int i = 0; i < 60000 && !laidOut(); ++i) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<Placed> placed;
    for (GtkWidget* control : controls) {
        Placed entry{GTK_IS_BUTTON(control) ? gtk_button_get_label(GTK_BUTTON(control)) : "label", {}};
        gtk_widget_get_allocation(control, &entry.box);
        placed.push_back(entry);
    }
    // Sorting by x gives the left-to-right order the test compares against.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.box.x < b.box.x; });
    return placed;
}

TEST_F(EditControls, TheBarsControlsSitSideBySideAtTheirNaturalWidths) {
    open("Gain");
    const std::vector<Placed> placed = barControls(kTitle);
    ASSERT_EQ(placed.size(), 5u);
    const std::vector<std::string> order{"Play vocal", "Restart", "Apply", "Cancel", "label"};
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].name, order[i]);
        if (i + 1 < placed.size()) {
            // Strictly less than, so each pair of neighbours must leave a gap rather than touch.
            EXPECT_LT(placed[i].box.x + placed[i].box.width, placed[i + 1].box.x) << placed[i].name << " runs into " << placed[i + 1].name;
        }
    }
    // The first button sits 8 px from the window's left edge, and the label must end at least 8 px
    // before the right edge of the 800-pixel window.
    EXPECT_EQ(placed[0].box.x, 8);
    // The label keeps the room to the right of the last button and never runs past the window.
    EXPECT_LE(placed[4].box.x + placed[4].box.width, 800 - 8);
}

// The Restart plug-in asks for a restart, and two ticks are allowed for the status to show it.
// Pressing play afterwards reports that live audio has stopped instead of starting playback.
TEST_F(EditControls, RestartRequestIsReportedWithinTwoTicks) {
    open("Restart");
    actions_->tick();
    actions_->tick();
    EXPECT_EQ(status(), "Audio stopped. Close and reopen Nectar.");
    EXPECT_EQ(playTitle(), "Play vocal");
    actions_->play();
    EXPECT_EQ(status(), "Live audio stopped unexpectedly. Close and reopen Nectar.");
}

}  // namespace
}  // namespace varelune::host::testing
