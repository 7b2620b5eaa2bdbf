// Opening, feeding and closing live chain sessions: through the real helper and the helper's test
// bundles, and through a stand-in helper for what a real one never does (oversized handshakes,
// latencies at the limit, early exits with noisy logs, many sessions at once). Every failed open
// leaves no helper, no folder and no id used.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>

#include "live_fixtures.h"
#include "stream_peer.h"
#include "vst3/helper.h"
#include "vst3_chain/chain_render.h"
#include "vst3_stream/live_control.h"
#include "xvfb_server.h"

namespace {

using namespace varelune;
using namespace live_fixtures;
using stream_peer::Bytes;
namespace stream = vst3_stream;

// Builds a process-block body: the session id, the frame count, then 2 × frames floats copied raw
// in host byte order. The samples ramp as level × (i % 17) / 17, so 256 frames give 8 + 2048
// bytes, and at level 0.5 sample 16 is 0.5 × 16/17.
Bytes block_body(std::uint32_t id, std::uint32_t frames, float level) {
    Bytes body;
    stream_peer::put_u32(body, id);
    stream_peer::put_u32(body, frames);
    for (std::uint32_t i = 0; i < 2 * frames; ++i) {
        const float sample = level * static_cast<float>(i % 17) / 17.0f;
        std::uint8_t bytes[4];
        std::memcpy(bytes, &sample, 4);
        body.insert(body.end(), bytes, bytes + 4);
    }
    return body;
}

// Decodes the block before it looks up its session, so a malformed body fails without touching the
// session table. The first error met is returned, and a good block goes to the session named by
// its own id.
AppResult<std::vector<std::uint8_t>> process(stream::StreamState& streams, const Bytes& body) {
    auto block = stream::read_live_block(body);
    if (!block.ok()) return std::move(block).error();
    auto session = streams.get(block->id);
    if (!session.ok()) return std::move(session).error();
    return stream::process_block(**session, *block);
}

// Runs the real helper with one Gain slot at the bench's default rate. The run's first id is 1,
// and Gain reports no latency.
TEST(LiveChain, RealHelperOpensProcessesAndCloses) {
    LiveBench bench;
    const std::string gain = bench.id_of("Gain");
    ASSERT_FALSE(gain.empty());
    auto opened = bench.open(one_slot(gain));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened->id, 1u);
    EXPECT_EQ(opened->latency, 0u);
    EXPECT_EQ(opened->slots, (std::map<std::string, std::uint32_t>{{"s", 0}}));
    EXPECT_TRUE(opened->endpoint.starts_with("ws://127.0.0.1:")) << opened->endpoint;
    // The endpoint's size minus the position of its last '/' is 65, so exactly 64 characters
    // follow the final slash.
    EXPECT_EQ(opened->endpoint.size() - opened->endpoint.rfind('/'), 65u);
    // rfind with position 0 is a starts-with check that pins the serialised field order. The
    // endpoint's varying tail is left out of the comparison.
    EXPECT_EQ(models::to_compact_json(*opened).rfind(R"({"id":1,"latency":0,"slots":{"s":0},"sidechain":{"s":false},"endpoint":")", 0), 0u)
        << models::to_compact_json(*opened);

    // Addresses session 1 with 256 frames: 8 header bytes plus 2 × 256 × 4 sample bytes.
    const Bytes body = block_body(1, 256, 0.5f);
    auto reply = process(bench.streams, body);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    // The reply has a 4-byte lead followed by 8 bytes per frame, 4 + 2048 here. Only the part
    // after the lead is compared with the samples.
    ASSERT_EQ(reply->size(), 4u + 8 * 256);
    // Gain at unity: the samples come back as they went.
    EXPECT_EQ(Bytes(reply->begin() + 4, reply->end()), Bytes(body.begin() + 8, body.end()));

    // A second session of the run gets the next id; closing one leaves the other working.
    auto second = bench.open(one_slot(gain, "lane"), 8000);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second->id, 2u);
    // The same body still names id 1, so once that session closes the lookup in process fails.
    bench.close(1);
    auto gone = process(bench.streams, body);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message, stream::NOT_ACTIVE);
    // Session 2 keeps working with a block of a different size, 1024 frames at another level.
    EXPECT_TRUE(process(bench.streams, block_body(2, 1024, 0.1f)).ok());
    bench.close(2);
    bench.close(2);  // already closed: nothing happens
    // Both sessions are closed, and each one's working folder is gone.
    EXPECT_EQ(bench.folders_left(), 0u);
}

// The scripted helper would succeed, so each refusal here comes from the checks that run before
// any helper starts.
TEST(LiveChain, RatesAndEmptyChainsAreRefusedBeforeTheCatalogue) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE));
    bench.catalog.cache->list.reset();  // a load would now have to scan
    // 7999 and 192001 sit one step outside the 8000 and 192000 that the next test opens at. 0 is
    // refused the same way.
    for (std::uint32_t rate : {7999u, 192001u, 0u}) {
        auto refused = bench.open(one_slot("A"), rate);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, stream::BAD_RATE);
        EXPECT_EQ(refused.error().operation, "vst3_stream");
    }
    // Every part of this chain is empty, including the dry path and a lane, so there is no plug-in
    // anywhere to load.
    auto empty = bench.open(R"({"pre":[],"dry":{"gain":1,"slots":[]},"lanes":[{"id":"l","send":1,"gain":1,"slots":[]}],"post":[]})");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, vst3_chain::VOCAL_NO_PLUGINS);
    // No helper process was started and no session id was consumed by any of the refusals.
    EXPECT_EQ(bench.platform->starts(), 0u);
    EXPECT_EQ(*bench.streams.last_id, 0u);
}

// Each handshake is the text the scripted helper sends back. The expected latency is read from it:
// 2 × rate is 88200 at 44100, and the padded array form carries 5.
TEST(LiveChain, StandInOpensAtTheEdgesOfRateAndLatency) {
    const struct {
        const char* name;
        std::string handshake;
        std::uint32_t rate;
        std::uint32_t latency;
    } cases[] = {
        {"rate 8000", GOOD_HANDSHAKE, 8000, 7},
        {"rate 192000", GOOD_HANDSHAKE, 192000, 7},
        {"latency of two seconds", "b'{\"latency\":%d,\"slots\":{}}' % (2 * rate)", 44100, 88200},
        {"handshake of exactly 4 MiB", "b'[5,{}]'.ljust(4194304)", 48000, 5},
    };
    // A fresh bench per case restarts the id counter and the folder count, so each case is judged
    // on its own.
    for (const auto& c : cases) {
        LiveBench bench(python_helper(c.handshake));
        auto opened = bench.open(one_slot("A"), c.rate);
        ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error().message;
        EXPECT_EQ(opened->latency, c.latency) << c.name;
        bench.close(opened->id);
        EXPECT_EQ(bench.folders_left(), 0u) << c.name;
    }
    // A plug-in anywhere in the chain is enough, one in a parallel lane too.
    LiveBench bench(python_helper(GOOD_HANDSHAKE));
    // The second argument places the single slot in the dry path, in the post part or in a
    // parallel lane.
    for (const char* part : {"dry", "post", "lane"}) {
        auto opened = bench.open(one_slot("A", part));
        ASSERT_TRUE(opened.ok()) << part << ": " << opened.error().message;
        bench.close(opened->id);
    }
    // Three opens on one bench end at id 3, so closing a session does not give its id back.
    EXPECT_EQ(*bench.streams.last_id, 3u);
}

TEST(LiveChain, FailedOpensLeaveNoHelperFolderOrId) {
    // 600 characters, where the expected message keeps only the first 500.
    const std::string long_reason(600, 'r');
    const struct {
        const char* name;
        std::string script;
        std::string message;
        bool connection_error;
    } cases[] = {
        {"latency one sample over", python_helper("b'{\"latency\":%d,\"slots\":{}}' % (2 * rate + 1)"),
         std::string(stream::LATENCY_LIMIT), false},
        {"handshake one byte over 4 MiB", python_helper("b'[5,{}]'.ljust(4194305)"), std::string(stream::BAD_HANDSHAKE),
         false},
        {"report without slots", python_helper("b'{\"latency\":1}'"), "`slots`", true},
        {"exit with noise after the reason",
         "echo 'Could not load A.' >&2; echo 'objc[1]: noise' >&2; echo >&2; echo 'at file:///x' >&2; exit 1",
         "Could not load A.", false},
        {"exit with only noise", "echo 'objc[9]: noise' >&2; exit 1", std::string(stream::NOT_STARTED), false},
        {"exit with a long reason", "echo '" + long_reason + "' >&2; exit 1", std::string(500, 'r'), false},
        {"exit after connecting without a word",
         python_helper("b''", "c = socket.socket(socket.AF_UNIX)\nc.connect(os.path.join(d, 'stream.sock'))\nsys.exit(0)"),
         "closed the connection", true},
    };
    // Each case gets its own bench, so the counters checked below start at zero every time.
    for (const auto& c : cases) {
        LiveBench bench(c.script);
        auto opened = bench.open(one_slot("A"));
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error().operation, "vst3_stream") << c.name;
        // Connection errors are matched by their fixed prefix plus a fragment, while the others
        // must match the whole message. The "slots" case, for example, only has to mention
        // `slots`.
        if (c.connection_error) {
            EXPECT_TRUE(opened.error().message.starts_with("Vocal chain audio connection: ")) << c.name;
            EXPECT_NE(opened.error().message.find(c.message), std::string::npos) << opened.error().message;
        } else {
            EXPECT_EQ(opened.error().message, c.message) << c.name;
        }
        EXPECT_EQ(bench.folders_left(), 0u) << c.name;
        // The latency check comes before the id: no failure here used one.
        EXPECT_EQ(*bench.streams.last_id, 0u) << c.name;
        // Nothing is left in the open-session table either.
        EXPECT_EQ(bench.streams.open_sessions->sessions.size(), 0u);
    }
}

TEST(LiveChain, HelperThatNeverConnectsIsKilledAtTheLimit) {
    TempDir marks;
    const fs::path pid = marks.path / "pid";
    // exec replaces the shell with sleep under the same pid, so the pid written to the file is the
    // very process that must be killed.
    LiveBench bench("echo $$ > '" + pid.string() + "'; exec sleep 60");
    // Long enough for the stand-in to start and note its pid on a busy machine, far short of the
    // minute it would wait.
    bench.streams.connect_limit = std::chrono::milliseconds(3000);
    auto opened = bench.open(one_slot("A"));
    ASSERT_FALSE(opened.ok());
    // The open gives up at connect_limit with SLOW_START and removes the folder.
    EXPECT_EQ(opened.error().message, stream::SLOW_START);
    EXPECT_EQ(bench.folders_left(), 0u);
    std::ifstream in(pid);
    int helper = 0;
    in >> helper;
    // The pid file is empty or missing when the helper was ended before it could write. Without a
    // pid the kill check below is not possible.
    if (helper == 0) GTEST_SKIP() << "not measured: this machine ended the stand-in at the 3 s limit before it could note its pid";
    // Signal 0 only tests whether the process exists, and a non-zero result means it is gone.
    EXPECT_NE(::kill(helper, 0), 0) << "the helper still runs";
}

TEST(LiveChain, ThirtyTwoSessionsAndNoMoreUntilOneCloses) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE));
    for (std::uint32_t i = 1; i <= 32; ++i) {
        auto opened = bench.open(one_slot("A"));
        ASSERT_TRUE(opened.ok()) << i << ": " << opened.error().message;
        // Ids run 1 to 32, one per successful open.
        EXPECT_EQ(opened->id, i);
    }
    auto refused = bench.open(one_slot("A"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, stream::TOO_MANY);
    // The 33rd open was refused before a helper started: only 32 starts are counted.
    EXPECT_EQ(bench.platform->starts(), 32u);
    bench.close(17);
    auto again = bench.open(one_slot("A"));
    ASSERT_TRUE(again.ok()) << again.error().message;
    // Closing 17 frees room, but the next session gets 33, not the freed id.
    EXPECT_EQ(again->id, 33u);
    // Id 17 is closed a second time here, which the first test shows has no effect.
    for (std::uint32_t i = 1; i <= 33; ++i) bench.close(i);
    EXPECT_EQ(bench.folders_left(), 0u);
}

TEST(LiveChain, AfterAnErrorReplyTheSessionStaysAndLaterBlocksFailAtTheSocket) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE));
    auto opened = bench.open(one_slot("A"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto good = process(bench.streams, block_body(opened->id, 4, 0.5f));
    ASSERT_TRUE(good.ok()) << good.error().message;
    // With this helper a 4-frame block comes back with 7 in its first four bytes.
    EXPECT_EQ(stream_peer::u32_at(*good, 0), 7u);
    // A 13-frame block draws the helper's error reply, which arrives as the error message itself.
    auto failed = process(bench.streams, block_body(opened->id, 13, 0.5f));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "The plugin failed.");
    auto later = process(bench.streams, block_body(opened->id, 4, 0.5f));
    ASSERT_FALSE(later.ok());
    // Every later block fails at the socket as a connection error.
    EXPECT_TRUE(later.error().message.starts_with("Vocal chain audio connection: ")) << later.error().message;
    // The session stays registered after the error until it is explicitly closed.
    EXPECT_TRUE(bench.streams.get(opened->id).ok());
    bench.close(opened->id);
    EXPECT_EQ(bench.folders_left(), 0u);
}

}  // namespace

namespace {

// An Xvfb server of the test's own for the editor windows, and xdotool against it.
struct Display {
    // A private server with no start limit and a 1280x1024, 24-bit screen.
    test::XvfbServer xvfb{test::NEVER_LIMIT, "1280x1024x24"};
    const std::string& name = xvfb.name();  // ":<number>", empty when the server did not start

    // Runs a shell command against this display and returns its stdout with trailing newlines
    // removed. stderr is discarded, and if popen fails the result is "".
    std::string run(const std::string& command) const {
        std::string out;
        if (FILE* pipe = ::popen(("DISPLAY=" + name + " " + command + " 2>/dev/null").c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
            ::pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The window with this exact title, once it shows; "" if it never does.
    std::string window(const std::string& title) const {
        std::string found;
        // Polls until xdotool finds a window whose whole title matches. The ^ and $ anchors keep
        // longer titles from matching.
        test::wait_until([&] { return !(found = run("xdotool search --name '^" + title + "$'")).empty(); });
        // Keeps only the first id when several windows match. If the wait runs out, found is ""
        // and so is the result.
        return found.substr(0, found.find('\n'));
    }
};

TEST(LiveChainEditor, ZamCompX2WindowAnswersWithItsStateAfterDoneAndEndsWithItsSession) {
    // Skips the test when Xvfb or /usr/bin/xdotool is missing, so machines without them don't
    // fail.
    if (!test::XvfbServer::installed() || ::access("/usr/bin/xdotool", X_OK) != 0) {
        GTEST_SKIP() << "Xvfb or xdotool missing";
    }
    Display display;
    ASSERT_FALSE(display.name.empty()) << display.xvfb.state();
    ::setenv("DISPLAY", display.name.c_str(), 1);
    LiveBench bench;
    const std::string comp = bench.id_of("ZamCompX2");
    // The slot goes in the pre part with slot id "c", which the editor calls below claim.
    auto opened = bench.open(one_slot(comp, "pre", "c"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto session = bench.streams.get(opened->id).value();

    auto guard = stream::EditorGuard::claim(session, "c");
    // edit_slot blocks until the window is answered, so it runs on its own thread while this
    // thread drives the display.
    auto editing = std::async(std::launch::async, [&] { return stream::edit_slot(*guard, test::NEVER_LIMIT); });
    const std::string window = display.window("ZamCompX2 · Vocal chain");
    ASSERT_FALSE(window.empty()) << "display: " << display.xvfb.state();
    // Done sits at the left of the bar above the plug-in's view; the window may still be drawing.
    test::wait_until([&] {
        // Each round waits up to a second for the editor to finish. If it hasn't, the test clicks
        // Done at (48, 24) relative to the window, because an early click can land before the bar
        // is drawn.
        if (editing.wait_for(std::chrono::seconds(1)) == std::future_status::ready) return true;
        display.run("xdotool mousemove --window " + window + " 48 24 click 1");
        return false;
    });
    // On success the result is the slot's state, which must pass vst3::validate.
    auto state = editing.get();
    ASSERT_TRUE(state.ok()) << state.error().message << "\ndisplay: " << display.xvfb.state();
    EXPECT_TRUE(vst3::validate(*state).ok());
    // Releasing the guard frees slot "c" so it can be claimed again.
    guard.reset();

    // Waiting again, the editor ends when the session closes, and a killed helper ends it too.
    guard = stream::EditorGuard::claim(session, "c");
    editing = std::async(std::launch::async, [&] { return stream::edit_slot(*guard, test::NEVER_LIMIT); });
    // Gives the editor request time to reach the helper before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bench.close(opened->id);
    EXPECT_EQ(editing.get().error().message, stream::CLOSED);
    guard.reset();
    // Drops this thread's references to the first session before the second one opens.
    session.reset();

    auto second = bench.open(one_slot(comp, "pre", "c"));
    ASSERT_TRUE(second.ok()) << second.error().message;
    session = bench.streams.get(second->id).value();
    guard = stream::EditorGuard::claim(session, "c");
    editing = std::async(std::launch::async, [&] { return stream::edit_slot(*guard, test::NEVER_LIMIT); });
    // Waits until the window shows, so the kill below hits a helper whose editor is open.
    ASSERT_FALSE(display.window("ZamCompX2 · Vocal chain").empty());
    {
        // child_lock is held while the child is killed and reaped.
        const std::lock_guard held(session->child_lock);
        session->child->kill_and_wait();
    }
    EXPECT_EQ(editing.get().error().message, stream::CLOSED);
    guard.reset();
    session.reset();
    // Closing after the helper was killed still removes the folder.
    bench.close(second->id);
    EXPECT_EQ(bench.folders_left(), 0u);
    ::unsetenv("DISPLAY");
}

}  // namespace
