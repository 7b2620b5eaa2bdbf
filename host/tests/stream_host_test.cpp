/*
 * Exercises the helper's "stream" mode end to end. Each test prepares a bundle folder, starts a
 * LiveSession with that folder's environment and waits for the handshake before sending anything.
 * It then sends numbered commands through the session's server, reading one reply per request. A
 * session is ended either with request 4 or by closing the server. Every test expects the helper
 * to exit with status 0, including after an error reply.
 */
#include "live_client.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varelune::host::testing {
namespace {

struct StreamRun {
    NectarFolder nectar;
    LiveSession session;

    // The bundle folder is declared before the session, so it exists when start runs. With
    // withInput, input.wav holds 0.1 s of mono vocal at 22050 Hz, written before the helper
    // starts.
    explicit StreamRun(const std::string& bundle, const std::string& rate = "48000", bool withInput = false) : nectar(bundle) {
        if (withInput) writeWav(session.job.file("input.wav"), vocal(22050, 1, 0.1));
        auto environment = nectar.environment();
        // An empty DISPLAY leaves the editor nothing to attach to, which
        // EditorFailureIsAFileAfterTheReply relies on.
        environment["DISPLAY"] = "";
        session.start("stream", rate, environment);
    }
};

// For example, ramp(1000, 0.001f) gives 0, 0.001, ... up to 0.999.
std::vector<float> ramp(std::size_t frames, float step) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<float>(i) * step;
    return samples;
}

TEST(StreamHost, HandshakeCarriesTheStateAsText) {
    StreamRun run("Delay");
    ASSERT_TRUE(run.session.handshake.received) << run.session.finish().log;
    const nlohmann::json handshake = nlohmann::json::parse(run.session.handshake.payload);
    ASSERT_TRUE(handshake["state"].is_string());
    // The state arrives as JSON text inside the handshake JSON, so it is parsed twice; its classId
    // is 32 characters long.
    EXPECT_EQ(nlohmann::json::parse(handshake["state"].get<std::string>())["classId"].get<std::string>().size(), 32u);
    EXPECT_EQ(handshake["latency"], 1024);

    // Request 3 must return the same state the handshake carried, compared as parsed JSON.
    run.session.server->request(3, 0);
    const Reply state = run.session.server->reply();
    EXPECT_EQ(state.status, 0u);
    EXPECT_EQ(nlohmann::json::parse(state.payload), nlohmann::json::parse(handshake["state"].get<std::string>()));
    run.session.server->request(4, 0);
    EXPECT_EQ(run.session.server->reply().status, 0u);
    EXPECT_EQ(run.session.finish().status, 0);
}

TEST(StreamHost, ThousandFramesArriveAsTwoBlocksAtRunningPositions) {
    StreamRun run("Clock");
    ASSERT_TRUE(run.session.handshake.received);
    for (int request = 0; request < 2; ++request) {
        const Processed out = process(*run.session.server, ramp(1000, 0.001f), ramp(1000, 0.001f));
        ASSERT_EQ(out.left.size(), 1000u) << out.reply.payload;
        for (std::size_t i = 0; i < 1000; ++i) {
            // The Clock bundle writes its running frame position times 1e-6, so positions carry
            // over between requests: frame 5 of the second request is (1000 + 5) * 1e-6 = 1005e-6.
            ASSERT_EQ(out.left[i], static_cast<float>(request * 1000 + static_cast<int>(i)) * 1e-6f) << i;
        }
    }
    run.session.server->close();
    EXPECT_EQ(run.session.finish().status, 0);
}

TEST(StreamHost, FailuresEndTheSession) {
    struct Case {
        const char* name;
        const char* bundle;
        std::uint32_t command;
        std::uint32_t frames;
        std::string payload;
        std::string error;
    };
    std::vector<float> late(600, 0.0f);
    // The NaN sits at frame 550 of the second channel only.
    late[550] = std::nanf("");
    const std::vector<Case> cases = {
        {"block too large", "Gain", 1, 1025, "", "Invalid streaming block size."},
        {"cut short", "Gain", 1, 10, std::string(30, '\0'), "Incomplete audio packet."},
        {"NaN in the second sub-block", "Gain", 1, 600, floats(std::vector<float>(600, 0.0f), late), "Invalid input audio."},
        {"invalid output", "NaN", 1, 4, floats({0, 0, 0, 0}, {0, 0, 0, 0}), "Nectar produced invalid audio."},
        {"chain command", "Gain", 5, 2, "{}", "Unknown audio command."},
    };
    for (const Case& c : cases) {
        StreamRun run(c.bundle);
        ASSERT_TRUE(run.session.handshake.received) << c.name;
        // Each case gets a fresh session, because any of these errors ends it. Closing the writing
        // side right after lets the cut-short payload end early instead of waiting for bytes that
        // never come.
        run.session.server->request(c.command, c.frames, c.payload);
        run.session.server->endWriting();
        const Reply failure = run.session.server->reply();
        EXPECT_EQ(failure.status, 1u) << c.name;
        EXPECT_EQ(failure.payload, c.error) << c.name;
        EXPECT_EQ(run.session.finish().status, 0) << c.name;
    }
}

TEST(StreamHost, EditorFailureIsAFileAfterTheReply) {
    // Runs at rate "0" with an input file written. The reply to request 2 comes first with an
    // empty payload, and the editor failure shows up later as a file, so the test polls for that
    // file.
    StreamRun run("Gain", "0", true);
    ASSERT_TRUE(run.session.handshake.received) << run.session.finish().log;
    run.session.server->request(2, 0);
    const Reply acknowledged = run.session.server->reply();
    EXPECT_EQ(acknowledged.status, 0u);
    EXPECT_EQ(acknowledged.payload, "");
    ASSERT_TRUE(waitForFile(run.session.job, "editor-error.json"));
    EXPECT_EQ(run.session.job.readJSON("editor-error.json"), (nlohmann::json{{"error", "Nectar's editor could not attach."}}));
    run.session.server->close();
    EXPECT_EQ(run.session.finish().status, 0);
}

TEST(StreamHost, EditorDoneSavesTheState) {
    // This test sets up its own session instead of using StreamRun, because DISPLAY must name the
    // virtual display.
    if (!VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb missing";
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << display.state();
    NectarFolder nectar("Gain");
    LiveSession session;
    auto environment = nectar.environment();
    environment["DISPLAY"] = display.name();
    session.start("stream", "48000", environment);
    ASSERT_TRUE(session.handshake.received);
    session.server->request(2, 0);
    EXPECT_EQ(session.server->reply().status, 0u);
    const std::string window = display.window("Nectar 4 · Live vocal insert");
    ASSERT_FALSE(window.empty());
    EXPECT_NE(display.run("xdotool getwindowgeometry " + window).find("Geometry: 800x448"), std::string::npos);
    display.click(window, 48, 24);
    ASSERT_TRUE(waitForFile(session.job, "editor-state.json"));
    // The editor writes editor-state.json after the click at (48, 24), and its controller field is
    // compared with fixed text.
    EXPECT_EQ(session.job.readJSON("editor-state.json")["controller"], "TlJMVg==");
    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

}  // namespace
}  // namespace varelune::host::testing
