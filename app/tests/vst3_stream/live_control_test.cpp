// Acting on a running session: chain replacements numbered only once resolved and answered
// through their report files, editor windows held one per slot and answered through theirs,
// snapshots, and the wait behind both, which ends on a result, an error file, a close, a dead
// helper or its limit. Also the commands' own checks through the router.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "commands/vst3_stream.h"
#include "live_fixtures.h"
#include "router_call.h"
#include "shell/helper_platform.h"
#include "shell/runtime.h"
#include "stream_peer.h"
#include "vst3_stream/live_control.h"
#include "no_app.h"
#include "wait_until.h"

namespace {

using namespace varelune;
using namespace live_fixtures;
namespace stream = vst3_stream;

// Truncates and writes the file in place, so a reader polling the path could catch it
// half-written; it is used to plant files directly.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Writes a file whole under its final name, as the helper does with its answers.
void answer(const fs::path& path, const std::string& text) {
    write(path.string() + ".tmp", text);
    // Renaming within one directory replaces the target in a single step, so a waiter polling the
    // final name never reads a partial answer.
    fs::rename(path.string() + ".tmp", path);
}

// A session whose helper is `sleep`, for the waits alone.
struct Waiting {
    TempDir dir;
    stream_peer::Peer peer;
    Waiting() {
        shell::HelperPlatform platform;
        // `sleep 60` never connects or answers, so only the files and the session's state can end
        // a wait.
        auto child = platform.start({"/bin/sleep", {"60"}, {}, {}});
        const fs::path folder = dir.path / "job";
        fs::create_directories(folder);
        // One end of the pair goes to the session, and the peer takes the other in place of its
        // own socket.
        auto connection = shell::stream_socket::connected_pair().value();
        peer.session = std::make_shared<stream::LiveSession>(std::move(connection.first), std::move(child).value(),
                                                             vst3::JobFolder(folder));
        ::close(peer.fd);
        peer.fd = connection.second;
    }
    fs::path file(const std::string& name) const { return dir.path / "job" / name; }
    // Waits for the result file r.json or the error file e.json in the job folder, up to limit.
    AppResult<std::string> wait(std::chrono::milliseconds limit = test::NEVER_LIMIT) {
        return stream::wait_for(*peer.session, file("r.json"), file("e.json"), limit);
    }
};

TEST(LiveWait, FilesWinInTheirOrderAndEverythingElseEndsTheWait) {
    {
        Waiting w;
        // An error file holding JSON with a string "error" yields just that string.
        write(w.file("e.json"), R"({"error":"Invalid plugin chain."})");
        EXPECT_EQ(w.wait().error().message, "Invalid plugin chain.");
        // Plain text is returned whole, newlines included.
        write(w.file("e.json"), "line one\nline two\n");
        EXPECT_EQ(w.wait().error().message, "line one\nline two\n");
        // A non-string "error" value is not unpacked: the raw text is returned.
        write(w.file("e.json"), R"({"error":5})");
        EXPECT_EQ(w.wait().error().message, R"({"error":5})");
        write(w.file("r.json"), "result");
        // Once r.json exists the wait returns its text as a success, ahead of the error file.
        auto both = w.wait();
        ASSERT_TRUE(both.ok());
        EXPECT_EQ(*both, "result");
    }
    {
        Waiting w;
        // With no file and a 60 ms limit the wait ends with NO_ANSWER.
        EXPECT_EQ(w.wait(std::chrono::milliseconds(60)).error().message, stream::NO_ANSWER);
        w.peer.session->closed = true;
        // A session already marked closed ends even an unlimited wait at once.
        EXPECT_EQ(w.wait().error().message, stream::CLOSED);
    }
    {
        Waiting w;
        auto waiting = std::async(std::launch::async, [&] { return w.wait(); });
        // Lets the wait start before the helper is stopped. A dead helper then ends the wait with
        // CLOSED.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stream::stop_helper(*w.peer.session);
        EXPECT_EQ(waiting.get().error().message, stream::CLOSED);
    }
}

// An editor request still unanswered when the session closes or its helper dies fails on the
// socket; the page must hear that the chain closed, while a socket failure on a live session
// stays a connection error.
TEST(LiveControl, AnEditorRequestCutShortSaysClosedOnlyWhenTheSessionEnded) {
    struct Case {
        bool close;
        bool kill;
        bool closed_sentence;
    };
    // The cases are close only, kill only, and neither. Only the first two must report CLOSED.
    for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
        Waiting w;
        auto guard = stream::EditorGuard::claim(w.peer.session, "s");
        auto waiting = std::async(std::launch::async, [&] { return stream::edit_slot(*guard, test::NEVER_LIMIT); });
        // Gives edit_slot time to send its request and block on the reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (c.close) w.peer.session->closed = true;
        if (c.kill) stream::stop_helper(*w.peer.session);
        ::shutdown(w.peer.fd, SHUT_RDWR);
        // The peer's shutdown makes the read fail in every case, so only the session's state
        // decides which message comes back.
        const std::string message = waiting.get().error().message;
        if (c.closed_sentence) {
            EXPECT_EQ(message, stream::CLOSED) << c.close << c.kill;
        } else {
            EXPECT_TRUE(message.starts_with("Vocal chain audio connection: ")) << message;
        }
    }
}

TEST(LiveControl, ReplacementsAreNumberedOnceResolvedAndTheirReportsRead) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE));
    auto opened = bench.open(one_slot("A"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto session = bench.streams.get(opened->id).value();
    const auto chain = [](const std::string& text) { return models::read_json_bytes<vst3_chain::ChainSpec>(text).value(); };

    // The stand-in fails unless "job" is a string; the report's file goes once read.
    auto first = stream::replace_chain(*session, bench.catalog, chain(one_slot("A")), test::NEVER_LIMIT);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->latency, 3u);
    EXPECT_EQ(models::to_compact_json(*first), R"({"latency":3,"slots":{"s":3},"sidechain":{}})");
    // graph-1.json, the report of the first numbered replacement, is deleted once read.
    EXPECT_FALSE(fs::exists(session->job_dir.path() / "graph-1.json"));

    // "a.b" is not a valid slot id, so the chain check in vst3_chain refuses it before a number is
    // taken.
    auto invalid = stream::replace_chain(*session, bench.catalog, chain(one_slot("A", "pre", "a.b")), test::NEVER_LIMIT);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().operation, "vst3_chain");
    // The refused replacement left graph_jobs at 1, and the next good one takes 2.
    EXPECT_EQ(session->graph_jobs, 1u);
    ASSERT_TRUE(stream::replace_chain(*session, bench.catalog, chain(one_slot("A")), test::NEVER_LIMIT).ok());
    EXPECT_EQ(session->graph_jobs, 2u);

    // This helper's snapshot is an empty map.
    auto states = stream::snapshot(*session);
    ASSERT_TRUE(states.ok()) << states.error().message;
    EXPECT_TRUE(states->empty());
    bench.close(opened->id);
}

TEST(LiveControl, EditorsHoldTheirSlotUntilAnsweredAndReadOnlyFreshFiles) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE, "", 0.3));
    auto opened = bench.open(one_slot("A"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto session = bench.streams.get(opened->id).value();
    // A stale answer of an earlier opening: it must not answer this one.
    write(session->job_dir.path() / "editor-s.json", "stale");
    write(session->job_dir.path() / "editor-s-error.json", R"({"error":"stale"})");

    // Only one guard per slot can be held: a second claim on "s" comes back empty while another
    // slot is claimed independently.
    auto guard = stream::EditorGuard::claim(session, "s");
    ASSERT_TRUE(guard);
    EXPECT_FALSE(stream::EditorGuard::claim(session, "s"));
    auto other = stream::EditorGuard::claim(session, "t");
    EXPECT_TRUE(other);
    // The answer read is the fresh one, not the stale text planted before the request.
    auto text = stream::edit_slot(*guard, test::NEVER_LIMIT);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, R"({"classId":"A","component":"","controller":""})");
    guard.reset();
    // Releasing the guard lets slot "s" be claimed again.
    EXPECT_TRUE(stream::EditorGuard::claim(session, "s"));
    bench.close(opened->id);
}

TEST(LiveControl, ClosingWhileAnEditorWaitsEndsItWithTheClosedSentence) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE, "", 3600));
    auto opened = bench.open(one_slot("A"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto guard = stream::EditorGuard::claim(bench.streams.get(opened->id).value(), "s");
    auto waiting = std::async(std::launch::async, [&] { return stream::edit_slot(*guard, test::NEVER_LIMIT); });
    // The close must meet the wait for the window, not the request before it: the stand-in marks
    // the request answered.
    const fs::path asked = guard->session().job_dir.path() / "editor-s.asked";
    // The .asked marker shows the request was taken, so the close below lands during the wait for
    // the window.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(asked); }));
    bench.close(opened->id);
    EXPECT_EQ(waiting.get().error().message, stream::CLOSED);
    guard.reset();
    EXPECT_EQ(bench.folders_left(), 0u);
}

TEST(LiveControl, SlotIds) {
    // Accepted ids cover letters, digits, '_' and '-', and 64 characters.
    for (const std::string& slot : std::vector<std::string>{"s", "a_B-9", std::string(64, 'x')}) EXPECT_TRUE(stream::valid_slot(slot)) << slot;
    // Refused: empty, a dot, a space, 65 characters, and the non-ASCII escaped bytes.
    for (const std::string& slot : std::vector<std::string>{"", "a.b", "a b", std::string(65, 'x'), "\xC3\xA9"}) {
        EXPECT_FALSE(stream::valid_slot(slot)) << slot;
    }
}

TEST(LiveCommands, CheckTheirArgumentsBeforeAnySession) {
    // The stand-in's window stays open until the test answers for it.
    LiveBench bench(python_helper(GOOD_HANDSHAKE, "", 3600));
    shell::Runtime runtime;
    commands::ManagedStates states;
    NoApp app;
    commands::Router router{runtime, states, app};
    // The no-op deleters let the router share the bench's state objects without ever freeing them.
    states.manage(std::shared_ptr<stream::StreamState>(&bench.streams, [](stream::StreamState*) {}));
    states.manage(std::shared_ptr<vst3::CatalogState>(&bench.catalog, [](vst3::CatalogState*) {}));
    commands::bind_vst3_stream(router);
    // Wraps each request under args["request"] and runs the call to its end.
    const auto call = [&](const std::string& name, nlohmann::json request) {
        commands::Call c;
        c.command = name;
        c.args = {{"request", std::move(request)}};
        return test::call_and_wait(router, std::move(c));
    };
    const auto message = test::message_of;

    // An array where process expects raw audio is refused with EXPECTED_AUDIO.
    EXPECT_EQ(message(call("vst3_stream_process", {1, 2})), stream::EXPECTED_AUDIO);
    commands::Call raw;
    raw.command = "vst3_stream_process";
    raw.raw = true;
    // 7 bytes are short of the 8-byte id and frame-count header.
    raw.body = stream_peer::Bytes(7);
    EXPECT_EQ(message(test::call_and_wait(router, std::move(raw))), stream::INCOMPLETE_BLOCK);
    // The slot is checked before the id lookup: id 99 doesn't exist, yet the error is BAD_SLOT.
    // Requests are taken both as named objects and as positional arrays.
    EXPECT_EQ(message(call("vst3_stream_editor", {{"id", 99}, {"slot", "a.b"}})), stream::BAD_SLOT);
    EXPECT_EQ(message(call("vst3_stream_editor", {99, "s"})), stream::NOT_ACTIVE);
    EXPECT_EQ(message(call("vst3_stream_snapshot", {99})), stream::NOT_ACTIVE);
    EXPECT_EQ(message(call("vst3_stream_graph", {{"id", 99}, {"chain", nlohmann::json::parse(one_slot("A"))}})),
              stream::NOT_ACTIVE);
    // Closing an unknown id is not an error; the reply is null.
    EXPECT_EQ(call("vst3_stream_close", {{"id", 99}}).text, "null");
    EXPECT_EQ(message(call("vst3_stream_open", {7999, nlohmann::json::parse(one_slot("A"))})), stream::BAD_RATE);

    const auto opened = call("vst3_stream_open", {{"sampleRate", 48000}, {"chain", nlohmann::json::parse(one_slot("A"))}});
    ASSERT_FALSE(opened.rejected()) << opened.text;
    const auto result = nlohmann::json::parse(opened.text);
    EXPECT_EQ(result.at("id"), 1);
    // With this helper slot s reports a sidechain input.
    EXPECT_EQ(result.at("sidechain"), nlohmann::json({{"s", true}}));
    auto editing = std::async(std::launch::async, [&] { return call("vst3_stream_editor", {1, "s"}); });
    // Asked again once the helper has the first request, while its window is open.
    const fs::path job = bench.streams.get(1).value()->job_dir.path();
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(job / "editor-s.asked"); }));
    // A second editor request for the same slot is refused while the first is open.
    const auto twice = call("vst3_stream_editor", {1, "s"});
    EXPECT_EQ(message(twice), stream::WINDOW_OPEN);
    answer(job / "editor-s.json", R"({"classId":"A","component":"","controller":""})");
    // The editor's reply is a JSON string holding the state text.
    EXPECT_EQ(nlohmann::json::parse(editing.get().text), R"({"classId":"A","component":"","controller":""})");
    EXPECT_EQ(call("vst3_stream_snapshot", {{"id", 1}}).text, "{}");
    EXPECT_EQ(nlohmann::json::parse(call("vst3_stream_graph", {1, nlohmann::json::parse(one_slot("A"))}).text).at("latency"), 3);
    EXPECT_EQ(call("vst3_stream_close", {1}).text, "null");
    EXPECT_EQ(bench.folders_left(), 0u);
    // After the close, id 1 is no longer found.
    EXPECT_EQ(message(call("vst3_stream_snapshot", {1})), stream::NOT_ACTIVE);
}

}  // namespace
