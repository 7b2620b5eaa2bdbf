#include "live_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace varelune::host::testing {
namespace {

std::string geometry(const VirtualDisplay& display, const std::string& window) {
    const std::string text = display.run("xdotool getwindowgeometry " + window);
    const std::size_t at = text.find("Geometry: ");
    return at == std::string::npos ? "" : text.substr(at + 10, text.find('\n', at) - at - 10);
}

void sendUpdate(StreamServer& server, const std::string& text) {
    server.request(5, static_cast<std::uint32_t>(text.size()), text);
    EXPECT_EQ(server.reply().status, 0u);
}

void openEditor(StreamServer& server, const std::string& slotId) {
    server.request(2, static_cast<std::uint32_t>(slotId.size()), slotId);
    EXPECT_EQ(server.reply().status, 0u);
}

TEST(ChainEditorWindows, ZamCompX2EditorSavesRestoresAndLeavesWithItsSlot) {
    if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb missing";
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << display.state();
    LiveSession session;
    session.job.writeJSON("graph.json", {{"pre", {slot("c", zamBundle("ZamCompX2"), {{"name", "ZamCompX2"}})}}});
    session.start("chain", "48000", {{"DISPLAY", display.name()}});
    ASSERT_TRUE(session.handshake.received) << session.finish().log;

    openEditor(*session.server, "c");
    const std::string window = display.window("ZamCompX2 · Vocal chain");
    ASSERT_FALSE(window.empty()) << session.job.read("host.log");
    EXPECT_EQ(geometry(display, window), "800x288");
    // The plug-in draws its 800 × 107 view into the area below the bar.
    const std::string shot = session.job.file("editor.png");
    int colours = 0;
    waitUntil([&] {
        display.run("import -window " + window + " " + shot);
        const std::string count = display.run("convert " + shot + " -crop 800x107+0+48 +repage -format %k info:");
        colours = count.empty() ? 0 : std::stoi(count);
        return colours > 4;
    });
    EXPECT_EQ(display.run("identify -format %wx%h " + shot), "800x288");
    EXPECT_GT(colours, 4) << "the plug-in's view is not drawn";

    display.click(window, 48, 24);
    ASSERT_TRUE(waitForFile(session.job, "editor-c.json"));
    const nlohmann::json saved = session.job.readJSON("editor-c.json");
    EXPECT_EQ(saved["classId"].get<std::string>().size(), 32u);
    EXPECT_FALSE(saved["component"].get<std::string>().empty());

    // Shown again, it is the same window; closing it saves like Done.
    openEditor(*session.server, "c");
    EXPECT_EQ(display.window("ZamCompX2 · Vocal chain"), window);
    std::filesystem::remove(session.job.file("editor-c.json"));
    display.requestClose(window);
    ASSERT_TRUE(waitForFile(session.job, "editor-c.json"));
    EXPECT_EQ(session.job.readJSON("editor-c.json")["classId"], saved["classId"]);

    // A new chain restores the saved state; the dropped slot's window goes with an error file.
    sendUpdate(*session.server,
               update("2", {{"pre", {slot("r", zamBundle("ZamCompX2"), {{"name", "Again"}, {"state", saved.dump()}})}}}));
    ASSERT_TRUE(waitForFile(session.job, "graph-2.json")) << session.job.read("graph-2-error.json");
    EXPECT_EQ(session.job.readJSON("graph-2.json")["slots"]["r"], 0);
    ASSERT_TRUE(waitForFile(session.job, "editor-c-error.json"));
    EXPECT_EQ(session.job.readJSON("editor-c-error.json"), (nlohmann::json{{"error", "The plugin was removed from the chain."}}));
    EXPECT_EQ(display.run("xdotool search --name '^ZamCompX2 · Vocal chain$'"), "");

    // A window still known when the session ends reports the removal too.
    openEditor(*session.server, "r");
    EXPECT_FALSE(display.window("Again · Vocal chain").empty());
    session.server->close();
    const Outcome outcome = session.finish();
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    EXPECT_EQ(session.job.readJSON("editor-r-error.json"), (nlohmann::json{{"error", "The plugin was removed from the chain."}}));
}

// The normalized value of a parameter in a saved state, as the parameter job reads it back.
double savedValue(const nlohmann::json& state, const std::string& title) {
    JobDirectory job;
    job.writeJSON("plugin.json", {{"path", zamBundle("ZamCompX2")}, {"state", state.dump()}, {"set", nlohmann::json::array()}});
    const Outcome outcome = runOrrinex({"params", job.path()}, job.path());
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    const nlohmann::json report = job.readJSON("params.json");
    for (const nlohmann::json& parameter : report["parameters"]) {
        if (parameter["title"] == title) return parameter["value"].get<double>();
    }
    ADD_FAILURE() << "no parameter " << title;
    return -1;
}

TEST(ChainEditorWindows, AKnobTurnedInZamCompX2sWindowIsInTheStateDoneSaves) {
    if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb missing";
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << display.state();
    LiveSession session;
    session.job.writeJSON("graph.json", {{"pre", {slot("c", zamBundle("ZamCompX2"), {{"name", "ZamCompX2"}})}}});
    session.start("chain", "48000", {{"DISPLAY", display.name()}});
    ASSERT_TRUE(session.handshake.received) << session.finish().log;

    // Playback is stopped: no audio block follows the edit before Done.
    openEditor(*session.server, "c");
    const std::string window = display.window("ZamCompX2 · Vocal chain");
    ASSERT_FALSE(window.empty()) << session.job.read("host.log");
    // Threshold's knob, the third, sits 212 points in and 67 below the top of the plug-in's view;
    // dragging down lowers it from 0 dB.
    const std::string shot = session.job.file("knob.png");
    auto knob = [&](const char* format) {
        display.run("import -window " + window + " " + shot);
        return display.run("convert " + shot + " -crop 60x60+182+85 +repage -format " + format + " info:");
    };
    for (int attempt = 0; attempt < 600 && std::atoi(knob("%k").c_str()) <= 4; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string before = knob("%#");
    display.drag(window, 212, 48 + 67, 0, 80);
    // The plug-in draws the knob anew once it has taken the drag, and has told the host by then.
    for (int attempt = 0; attempt < 600 && knob("%#") == before; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    display.click(window, 48, 24);
    ASSERT_TRUE(waitForFile(session.job, "editor-c.json"));
    EXPECT_LT(savedValue(session.job.readJSON("editor-c.json"), "Threshold"), 0.99);

    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

}  // namespace
}  // namespace varelune::host::testing
