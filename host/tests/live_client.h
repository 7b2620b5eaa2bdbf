#pragma once

#include "orrinex_runner.h"
#include "xvfb_server.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace varelune::host::testing {

// How long a test waits for a state before it gives up: only a guard against one that never
// comes, so minutes, however slowly a loaded machine gets there.
inline constexpr std::chrono::milliseconds kNeverLimit = std::chrono::minutes(5);

// Checks `ready` until it holds or kNeverLimit has passed; returns whether it holds.
template <typename Ready>
bool waitUntil(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + kNeverLimit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Reply {
    bool received = false;  // false: the connection ended first
    std::uint32_t status = 0;
    std::string payload;
};

// The caller's end of "stream.sock": listens in the job directory before the helper starts.
class StreamServer {
public:
    explicit StreamServer(const std::string& directory);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Waits for the helper to connect; false if it never does.
    bool accept();
    void send(const void* data, std::size_t size);
    void request(std::uint32_t command, std::uint32_t argument, const std::string& payload = "");
    Reply reply();
    // Half-closes the sending side, so the helper reads the end of the stream.
    void endWriting();
    void close();

private:
    int listener_ = -1;
    int connection_ = -1;
};

// A stereo block processed through command 1 (or 7 with a song position).
struct Processed {
    Reply reply;
    std::uint32_t latency = 0;
    std::vector<float> left;
    std::vector<float> right;
};

std::string floats(const std::vector<float>& a, const std::vector<float>& b);
// The text of an update message: the edit job's id and its new graph.
std::string update(const std::string& job, const nlohmann::json& graph);
Processed process(StreamServer& server, const std::vector<float>& left, const std::vector<float>& right);
Processed processWithKey(StreamServer& server, const std::vector<float>& left, const std::vector<float>& right,
                         const std::vector<float>& keyLeft, const std::vector<float>& keyRight);
Processed processAt(StreamServer& server, double seconds, const std::vector<float>& left, const std::vector<float>& right);
Processed decode(const Reply& reply, std::size_t frames);

// A live session of the helper: the job directory with "graph.json", the listening socket and the
// running process.
struct LiveSession {
    JobDirectory job;
    std::unique_ptr<StreamServer> server;
    Running running;
    Reply handshake;

    // Starts `orrinex mode <job> rate` and accepts its connection and handshake.
    void start(const std::string& mode, const std::string& rate, const std::map<std::string, std::string>& environment = {});
    Outcome finish() { return finishOrrinex(running); }
};

// Waits up to 20 s for a file of the job directory to appear.
bool waitForFile(const JobDirectory& job, const std::string& name);

// An Xvfb server of the test's own for the tests that open windows, with xdotool and ImageMagick
// at hand.
class VirtualDisplay {
public:
    static bool installed() { return varelune::test::XvfbServer::installed(); }
    bool ready() const { return !server_.name().empty(); }
    const std::string& name() const { return server_.name(); }
    // Whether the server runs or how it ended, with what it wrote to its error output: for the
    // failure message of a test whose program found no display.
    std::string state() const { return server_.state(); }
    // Runs a shell command against this display; its standard output.
    std::string run(const std::string& command) const;
    // The id of the only window with this exact title, once it shows; empty when it never does,
    // or when `gone` says that nothing is left to show it.
    std::string window(const std::string& title, const std::function<bool()>& gone = {}) const;
    // Clicks at a point of the window's content.
    void click(const std::string& window, int x, int y) const;
    // Presses the first button at a point of the window's content, moves the pointer by (dx, dy) in
    // a few steps and lets go, as a hand turning a knob would.
    void drag(const std::string& window, int x, int y, int dx, int dy) const;
    // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
    void requestClose(const std::string& window) const;

private:
    varelune::test::XvfbServer server_{kNeverLimit};
};

// The display of the windows this test process opens itself: GTK stays bound to the first display
// it opened for the rest of the process, so every in-process test shares this one, started once and
// ended when the process exits.
const VirtualDisplay& processDisplay();


}  // namespace varelune::host::testing
