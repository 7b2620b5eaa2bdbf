#include "live_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <set>

namespace varelune::host::testing {
namespace {

// Sets a property of the root window over a connection of its own and closes that connection.
bool mark(const std::string& display, const std::string& text) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return false;
    const Atom name = XInternAtom(connection, "VARELUNE_TEST_MARK", False);
    XChangeProperty(connection, DefaultRootWindow(connection), name, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(connection, False);
    XCloseDisplay(connection);
    return true;
}

// The property over a new connection; "no connection" or "no mark" when there is none.
std::string markOf(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return "no connection";
    std::string text = "no mark";
    const Atom name = XInternAtom(connection, "VARELUNE_TEST_MARK", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (name != None &&
        XGetWindowProperty(connection, DefaultRootWindow(connection), name, 0, 256, False, XA_STRING, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    XCloseDisplay(connection);
    return text;
}

// Displays started side by side, as two test runs on one machine start theirs, each get a number
// of their own, and each keeps its state when its last client leaves: a server that reset then
// dropped the clients still connecting, and a helper started meanwhile found no display.
TEST(VirtualDisplays, StartedAtOnceEachKeepItsOwnStateBetweenClients) {
    constexpr std::size_t kDisplays = 4;
    std::array<std::unique_ptr<VirtualDisplay>, kDisplays> displays;
    std::array<std::future<void>, kDisplays> starts;
    for (std::size_t i = 0; i < kDisplays; ++i) {
        starts[i] = std::async(std::launch::async, [&displays, i] { displays[i] = std::make_unique<VirtualDisplay>(); });
    }
    for (auto& start : starts) start.get();
    std::set<std::string> names;
    for (const auto& display : displays) {
        ASSERT_TRUE(display->ready()) << display->state();
        names.insert(display->name());
    }
    EXPECT_EQ(names.size(), kDisplays);

    for (std::size_t i = 0; i < kDisplays; ++i) {
        ASSERT_TRUE(mark(displays[i]->name(), "display " + std::to_string(i))) << displays[i]->state();
    }
    for (std::size_t i = 0; i < kDisplays; ++i) {
        EXPECT_EQ(markOf(displays[i]->name()), "display " + std::to_string(i)) << displays[i]->state();
    }
}

}  // namespace
}  // namespace varelune::host::testing
