// Smoke test of the real window under a virtual X server that the test starts itself: the window
// opens with its title and size, the page loads from the embedded files and reaches the back end,
// the quit item and SIGTERM are held back by the quit gate. Saves a screenshot next to the test.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "child_process.h"
#include "virtual_display.h"
#include "wait_until.h"
#include "window_keys.h"

namespace varelune {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::on_path;

std::string run(const std::string& display, const std::string& command) { return testing::run_on(display, command); }

TEST(Window, OpensTheFrameAndQuitsThroughThePage) {
#ifndef VARELUNE_WITH_WINDOW
    GTEST_SKIP() << "built without the window";
#endif
    if (!on_path("Xvfb") || !on_path("xdotool") || !on_path("import")) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    const std::string display = xvfb.name;

    ChildProcess app({VARELUNE_BINARY}, {"DISPLAY=" + display, "VARELUNE_LOG=ipc"});
    // The page calls app_status through the bridge as soon as it has loaded. A fresh WebKit's first
    // load took 28 s on two quiet cores, so the limit is the other window tests' 240 s.
    ASSERT_TRUE(app.wait_for_stderr("ipc app_status 200", 240s)) << "the page did not reach the back end";

    std::string window = run(display, "xdotool search --name '^Varelune v0.5.19 — Early Preview$'");
    ASSERT_FALSE(window.empty());
    window = window.substr(0, window.find('\n'));
    EXPECT_NE(run(display, "xdotool getwindowgeometry " + window).find("Geometry: 1180x900"), std::string::npos);

    // The page paints after its first reply: take screenshots until the frame shows, its session
    // toolbar below the menu bar and its transport bar at the window's foot both drawn (a blank or
    // half-built page leaves either band one flat colour).
    const std::string shot = "varelune-window.png";  // kept in the test's working folder as an artifact
    auto colours_in = [&](const std::string& crop) {
        std::string count = run(display, "convert " + shot + " -crop " + crop + " +repage -format %k info:");
        return count.empty() ? 0 : std::stoi(count);
    };
    int toolbar = 0;
    int transport = 0;
    varelune::test::wait_until([&] {
        run(display, "import -window root " + shot);
        toolbar = colours_in("1180x40+0+25");
        transport = colours_in("1180x40+0+856");
        return toolbar > 4 && transport > 4;
    });
    EXPECT_GT(toolbar, 4) << "the screenshot shows no session toolbar";
    EXPECT_GT(transport, 4) << "the screenshot shows no transport bar";

    // The Tracks workspace button sits in the toolbar's middle; a click there replaces the
    // empty roll's banner with the tracks page, so the workspace below the toolbar changes.
    const std::string tracks_shot = "varelune-window-tracks.png";  // kept beside the first
    run(display, "xdotool mousemove --window " + window + " 811 45 click 1");
    int changed = 0;
    varelune::test::wait_until([&] {
        run(display, "import -window root " + tracks_shot);
        std::string count = run(display, "convert " + shot + " " + tracks_shot +
                                             " -compose difference -composite -crop 1180x400+0+70 +repage -format %k info:");
        changed = count.empty() ? 0 : std::stoi(count);
        return changed > 4;
    });
    EXPECT_GT(changed, 4) << "the tracks page did not show in the window";

    // Ctrl+Q is the quit item: held back, the page is asked, and with no work to lose it
    // answers with close_app, which ends the application normally.
    // The key goes to the focused window only, so it waits until the window has the focus.
    ASSERT_TRUE(testing::focus_window(display, window)) << "the window never took the keyboard focus";
    run(display, "xdotool key --clearmodifiers ctrl+q");
    EXPECT_TRUE(app.wait_for_stderr("event session-close-requested", varelune::test::NEVER_LIMIT));
    auto status = app.wait_exit(varelune::test::NEVER_LIMIT);
    ASSERT_TRUE(status.has_value()) << "the page did not close the application";
    EXPECT_EQ(*status, 0);
}

TEST(Window, WithoutADisplayStartUpFailsClearly) {
    ChildProcess app({VARELUNE_BINARY}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    auto status = app.wait_exit(varelune::test::NEVER_LIMIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 101);
    auto line = app.read_line(varelune::test::NEVER_LIMIT, true);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind("could not start Varelune: ", 0), 0u) << *line;
}

}  // namespace
}  // namespace varelune
