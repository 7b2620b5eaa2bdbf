/*
 * Runs the helper in its "chain" mode as a separate process and talks to it over its audio socket,
 * as a live client would. Each test writes graph.json into a job directory, starts the session
 * with a sample rate and sometimes extra environment, and checks the handshake reply first. It
 * then sends requests made of a command, a 32-bit argument and a payload, and reads one reply per
 * request. Finally it checks the exit status, the signal and the files left in the job directory.
 * Side results such as graph updates and editor errors come back as JSON files, which the tests
 * poll for.
 */
#include "live_client.h"

#include "job/base64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

namespace varelune::host::testing {
namespace {

// Values are uniform in [-0.5, 0.5), and a fixed seed gives the same samples on every run, so two
// sessions can be fed identical input and their outputs compared exactly.
std::vector<float> noise(std::size_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> samples(frames);
    for (float& sample : samples) sample = value(generator);
    return samples;
}

// Puts every slot in the "pre" section; the LaneSections test builds its own graph with "dry" and
// "lanes" instead.
nlohmann::json graphOf(nlohmann::json slots) { return nlohmann::json{{"pre", std::move(slots)}}; }

// A Gain test effect state with its gain parameter at the given normalized value.
std::string gainState(const std::string& classId, double gain) {
    // The 24 bytes are a 32-bit latency, a 32-bit parameter count of 2, then two doubles: the
    // given gain and 0.0 for the second parameter. memcpy writes them in the machine's own byte
    // order.
    std::vector<std::uint8_t> bytes(8 + 16, 0);
    const std::uint32_t latency = 0;
    const std::uint32_t count = 2;
    const double values[2] = {gain, 0.0};
    std::memcpy(bytes.data(), &latency, 4);
    std::memcpy(bytes.data() + 4, &count, 4);
    std::memcpy(bytes.data() + 8, values, 16);
    // The controller state is left empty; the test asserts the class id, so the state is tied to
    // the class id found by a probe run.
    return nlohmann::json{{"classId", classId}, {"component", job::encodeBase64(bytes.data(), bytes.size())}, {"controller", ""}}
        .dump();
}

TEST(ChainHost, HandshakeFirstThenBlocksThroughGainExactly) {
    LiveSession session;
    session.job.writeJSON("graph.json", graphOf({slot("g", testBundle("Gain"))}));
    session.start("chain", "48000");
    ASSERT_TRUE(session.handshake.received) << session.finish().log;
    EXPECT_EQ(session.handshake.status, 0u);
    // The handshake reports the total latency, each slot's latency and whether each slot takes a
    // sidechain; a single Gain slot adds no latency.
    EXPECT_EQ(nlohmann::json::parse(session.handshake.payload),
              (nlohmann::json{{"latency", 0}, {"slots", {{"g", 0}}}, {"sidechain", {{"g", false}}}}));

    const std::vector<float> left = noise(1024, 1);
    const std::vector<float> right = noise(1024, 2);
    const Processed out = process(*session.server, left, right);
    ASSERT_TRUE(out.reply.received);
    // 8 bytes per frame for two float channels, plus 4 bytes: 8 × 1024 + 4 = 8196. The 4 extra
    // bytes are where process() reads its latency value from.
    EXPECT_EQ(out.reply.payload.size(), 8u * 1024 + 4);
    EXPECT_EQ(out.latency, 0u);
    // Exact equality holds because Gain at its default setting must pass every sample through bit
    // for bit.
    EXPECT_EQ(out.left, left);
    EXPECT_EQ(out.right, right);

    // Command 4 stops the session: it is acknowledged with status 0 and no payload, and the helper
    // then exits with status 0.
    session.server->request(4, 0);
    const Reply stopped = session.server->reply();
    EXPECT_TRUE(stopped.received);
    EXPECT_EQ(stopped.status, 0u);
    EXPECT_EQ(stopped.payload, "");
    const Outcome outcome = session.finish();
    EXPECT_EQ(outcome.status, 0) << outcome.log;
}

TEST(ChainHost, ClosingTheClientEndsTheHelper) {
    LiveSession session;
    session.job.writeJSON("graph.json", graphOf({slot("g", testBundle("Gain"))}));
    session.start("chain", "44100");
    ASSERT_TRUE(session.handshake.received);
    session.server->close();
    const Outcome outcome = session.finish();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.log;
}

// Crash faults on its first block, so the helper dies by SIGSEGV before it can reply, rather than
// exiting with a status.
TEST(ChainHost, CrashingPluginEndsTheSocketAndTheProcess) {
    LiveSession session;
    session.job.writeJSON("graph.json", graphOf({slot("c", testBundle("Crash"))}));
    session.start("chain", "48000");
    ASSERT_TRUE(session.handshake.received);
    const Processed out = process(*session.server, noise(256, 3), noise(256, 4));
    EXPECT_FALSE(out.reply.received);
    const Outcome outcome = session.finish();
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGSEGV);
}

TEST(ChainHost, SetUpFailures) {
    {
        JobDirectory job;
        // With no graph.json in the job directory, the helper gives up with status 1 before it
        // tries the socket.
        const Outcome outcome = runOrrinex({"chain", job.path(), "48000"}, job.path());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.lastLine(), "Invalid plugin chain.");
    }
    {
        // Nobody listens on the socket.
        JobDirectory job;
        job.writeJSON("graph.json", graphOf({slot("g", testBundle("Gain"))}));
        const Outcome outcome = runOrrinex({"chain", job.path(), "48000"}, job.path());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.lastLine(), "Could not connect the vocal chain.");
    }
    {
        JobDirectory job;
        // The directory name is sized so that the socket path is exactly 104 bytes: with a job
        // path of 20 characters, the name is 71 characters, the directory path 92, and
        // "/stream.sock" adds 12.
        const std::string deep = job.path() + "/" + std::string(104 - job.path().size() - 13, 'd');
        std::filesystem::create_directory(deep);
        std::ofstream(deep + "/graph.json") << graphOf({}).dump();
        ASSERT_EQ((deep + "/stream.sock").size(), 104u);
        const Outcome outcome = runOrrinex({"chain", deep, "48000"}, job.path());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.lastLine(), "Audio socket path is too long.");
    }
}

// Uses the same value for every frame of both channels, so the payload size is 8 bytes times the
// number of frames.
std::string audioPayload(std::uint32_t frames, float value) {
    return floats(std::vector<float>(frames, value), std::vector<float>(frames, value));
}

// Sends the raw bytes of a double in host order, as the positioned commands expect at the front of
// their payload.
std::string seconds(double value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

TEST(ChainHost, BadRequestsEndTheSessionWithOneFailure) {
    struct Case {
        const char* name;
        std::uint32_t command;
        std::uint32_t argument;
        std::string payload;
        std::string error;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The argument that announces exactly the payload's length.
    constexpr std::uint32_t kWhole = 0xFFFFFFFF;
    // The cases pin down the limits. Blocks take 1 to 1024 frames, slot ids 1 to 64 bytes, and
    // updates at most 67108864 bytes (64 × 1024 × 1024). Song positions must be finite,
    // non-negative and at most 86400 seconds. A cut-short payload is one the argument promises but
    // the stream ends before delivering.
    const std::vector<Case> cases = {
        {"no frames", 1, 0, "", "Invalid streaming block size."},
        {"too many frames", 1, 1025, "", "Invalid streaming block size."},
        {"too many frames at a position", 7, 1025, seconds(1), "Invalid streaming block size."},
        {"samples cut short", 1, 4, audioPayload(4, 0.1f).substr(0, 20), "Incomplete audio packet."},
        {"position cut short", 7, 4, seconds(1).substr(0, 5), "Incomplete audio packet."},
        {"NaN sample", 1, 2, floats({0.1f, std::nanf("")}, {0, 0}), "Invalid input audio."},
        {"infinite key sample", 6, 1, floats({0}, {0}) + floats({0}, {INFINITY}), "Invalid input audio."},
        {"negative position", 7, 1, seconds(-1) + audioPayload(1, 0), "Invalid song position."},
        {"NaN position", 7, 1, seconds(nan) + audioPayload(1, 0), "Invalid song position."},
        {"position past a day", 8, 1, seconds(86400.001) + audioPayload(2, 0), "Invalid song position."},
        {"slot id too long", 2, 65, std::string(65, 'a'), "Invalid chain command."},
        {"empty slot id", 2, 0, "", "Invalid chain command."},
        {"update too long", 5, 67108865, "", "Invalid chain command."},
        {"update cut short", 5, 40, "{\"job\":\"1\"", "Incomplete chain command."},
        {"update not JSON", 5, kWhole, "{nope", "Invalid chain update."},
        {"update without graph", 5, kWhole, R"({"job":"1"})", "Invalid chain update."},
        {"graph not an object", 5, kWhole, R"({"job":"1","graph":[1]})", "Invalid chain update."},
        {"job id with a slash", 5, kWhole, R"({"job":"a/b","graph":{}})", "Invalid chain update."},
        {"job id a number", 5, kWhole, R"({"job":1,"graph":{}})", "Invalid chain update."},
        {"slot id with a blank", 2, kWhole, "a b c", "Invalid plugin slot."},
        {"slot id not UTF-8", 2, kWhole, "\xC3\x28", "Invalid plugin slot."},
        {"unknown command", 9, 0, "", "Unknown audio command."},
    };
    for (const Case& c : cases) {
        LiveSession session;
        session.job.writeJSON("graph.json", graphOf({slot("g", testBundle("Gain"))}));
        session.start("chain", "48000");
        ASSERT_TRUE(session.handshake.received) << c.name;
        const auto length = static_cast<std::uint32_t>(c.payload.size());
        // The kWhole marker is replaced here by the real payload length, so those cases fail on
        // their content, not on their size.
        session.server->request(c.command, c.argument == kWhole ? length : c.argument, c.payload);
        // Cut-short cases end the stream where the payload ends.
        session.server->endWriting();
        const Reply failure = session.server->reply();
        EXPECT_TRUE(failure.received) << c.name;
        EXPECT_EQ(failure.status, 1u) << c.name;
        EXPECT_EQ(failure.payload, c.error) << c.name;
        // A bad request gets exactly one failure reply; no second reply may follow it.
        EXPECT_FALSE(session.server->reply().received) << c.name << ": the connection stays open";
        const Outcome outcome = session.finish();
        EXPECT_EQ(outcome.status, 0) << c.name << outcome.log;
        // Failed requests leave no result or error files behind: only the graph, the log and the
        // socket remain.
        EXPECT_EQ(session.job.files(), (std::vector<std::string>{"graph.json", "host.log", "stream.sock"})) << c.name;
    }
}

TEST(ChainHost, SongPositionsAtTheLimitsPass) {
    LiveSession session;
    session.job.writeJSON("graph.json", graphOf({slot("g", testBundle("Gain"))}));
    session.start("chain", "48000");
    ASSERT_TRUE(session.handshake.received);
    // Negative zero passes the negative-position check, and exactly one day (86400 s) is still
    // accepted, while 86400.001 s is refused above.
    for (double position : {0.0, -0.0, 86400.0}) {
        const Processed out = processAt(*session.server, position, {0.25f}, {0.5f});
        ASSERT_TRUE(out.reply.received) << position;
        EXPECT_EQ(out.reply.status, 0u) << position << out.reply.payload;
        EXPECT_EQ(out.left, std::vector<float>{0.25f});
    }
    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ChainHost, ZaMaximX2LatencyFollowsItsRemoval) {
    LiveSession session;
    session.job.writeJSON("graph.json", graphOf({slot("m", zamBundle("ZaMaximX2"))}));
    session.start("chain", "48000");
    ASSERT_TRUE(session.handshake.received) << session.finish().log;
    // The handshake already reports the limiter's 480 frames, before any audio is sent.
    ASSERT_EQ(nlohmann::json::parse(session.handshake.payload)["latency"], 480);

    // A click at frame 100 of a silent stream comes back 480 frames later.
    std::vector<float> click(1024, 0.0f);
    click[100] = 0.5f;
    std::vector<float> output;
    for (int block = 0; block < 2; ++block) {
        const Processed out = process(*session.server, block == 0 ? click : std::vector<float>(1024, 0.0f),
                                      block == 0 ? click : std::vector<float>(1024, 0.0f));
        ASSERT_TRUE(out.reply.received);
        EXPECT_EQ(out.latency, 480u);
        output.insert(output.end(), out.left.begin(), out.left.end());
    }
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (std::abs(output[i]) > std::abs(output[loudest])) loudest = i;
    }
    // The click goes in at frame 100, so with 480 frames of latency the loudest sample of the two
    // joined 1024-frame blocks is at 100 + 480 = 580.
    EXPECT_EQ(loudest, 580u);

    // Command 5 carries the update built by update("1", ...). The reply only acknowledges receipt;
    // the rebuilt graph's report arrives later as graph-1.json, named after the job id.
    session.server->request(5, static_cast<std::uint32_t>(update("1", graphOf({slot("g", testBundle("Gain"))})).size()),
                            update("1", graphOf({slot("g", testBundle("Gain"))})));
    const Reply acknowledged = session.server->reply();
    EXPECT_EQ(acknowledged.status, 0u);
    EXPECT_EQ(acknowledged.payload, "");
    ASSERT_TRUE(waitForFile(session.job, "graph-1.json"));
    EXPECT_EQ(session.job.readJSON("graph-1.json")["latency"], 0);
    // Once the limiter is gone, the latency the reply reports falls to 0 as well.
    const Processed after = process(*session.server, noise(64, 5), noise(64, 6));
    EXPECT_EQ(after.latency, 0u);
    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ChainHost, InvalidUpdateKeepsTheOldChainAndUnknownSlotsAreFiles) {
    LiveSession session;
    session.job.writeJSON("graph.json", graphOf({slot("d", testBundle("Delay"))}));
    // No display: editors cannot open.
    session.start("chain", "48000", {{"DISPLAY", ""}});
    ASSERT_TRUE(session.handshake.received);
    const std::string bad = update("7", graphOf({slot("x", "/nowhere/Missing.vst3")}));
    session.server->request(5, static_cast<std::uint32_t>(bad.size()), bad);
    // The failing update is still acknowledged with status 0; the failure is only reported in
    // graph-7-error.json.
    EXPECT_EQ(session.server->reply().status, 0u);
    ASSERT_TRUE(waitForFile(session.job, "graph-7-error.json"));
    EXPECT_EQ(session.job.readJSON("graph-7-error.json")["error"].get<std::string>().rfind("x could not load. ", 0), 0u);
    // The Delay chain keeps running: its 1024 frames of latency still show in the next reply.
    EXPECT_EQ(process(*session.server, noise(32, 1), noise(32, 2)).latency, 1024u);

    // Command 2 asks for a slot's editor, and each request is acknowledged at once. An unknown id
    // gets an error file, and so does d, which has no editor. Even with no display, d's message
    // names the missing editor rather than the display.
    for (const std::string slotId : {"gone", "d"}) {
        session.server->request(2, static_cast<std::uint32_t>(slotId.size()), slotId);
        EXPECT_EQ(session.server->reply().status, 0u);
    }
    ASSERT_TRUE(waitForFile(session.job, "editor-gone-error.json"));
    EXPECT_EQ(session.job.readJSON("editor-gone-error.json"), (nlohmann::json{{"error", "That plugin is no longer in the chain."}}));
    ASSERT_TRUE(waitForFile(session.job, "editor-d-error.json"));
    EXPECT_EQ(session.job.readJSON("editor-d-error.json"), (nlohmann::json{{"error", "d has no native editor window."}}));
    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ChainHost, EditorWithoutDisplayCannotOpen) {
    LiveSession session;
    session.job.writeJSON("graph.json", graphOf({slot("g", testBundle("Gain"))}));
    session.start("chain", "48000", {{"DISPLAY", ""}});
    ASSERT_TRUE(session.handshake.received);
    // Gain has an editor, so with DISPLAY empty it fails only when it tries to open, and that
    // failure is written to editor-g-error.json.
    session.server->request(2, 1, "g");
    EXPECT_EQ(session.server->reply().status, 0u);
    ASSERT_TRUE(waitForFile(session.job, "editor-g-error.json"));
    EXPECT_EQ(session.job.readJSON("editor-g-error.json"), (nlohmann::json{{"error", "g could not open its editor."}}));
    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ChainHost, RaisedPluginLatencyReachesTheReplies) {
    LiveSession session;
    session.job.writeJSON("graph.json", graphOf({slot("d", testBundle("Delay"))}));
    // The Delay effect doubles its latency from 1024 to 2048 once its project time passes frame
    // 4096.
    session.start("chain", "48000", {{"VARELUNE_TEST_RAISE_LATENCY_AT", "4096"}});
    ASSERT_TRUE(session.handshake.received);
    std::uint32_t latency = 0;
    int blocks = 0;
    // The raise reaches the replies once the plug-in's report has gone round: blocks go on until
    // it has, however long that takes.
    const auto until = std::chrono::steady_clock::now() + kNeverLimit;
    // The loop runs until 2048 is reported or kNeverLimit has passed; the assertion after the loop
    // tells the two apart.
    for (; latency != 2048 && std::chrono::steady_clock::now() < until; ++blocks) {
        const Processed out = process(*session.server, noise(512, 1), noise(512, 2));
        ASSERT_TRUE(out.reply.received) << out.reply.payload;
        latency = out.latency;
        // 8 blocks of 512 frames reach frame 4096, so none of them may yet show the raise.
        if (blocks < 8) {
            EXPECT_EQ(latency, 1024u) << blocks;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(latency, 2048u);
    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ChainHost, SnapshotRestoresTheSameSound) {
    std::string classId;
    {
        JobDirectory probe;
        writeWav(probe.file("input.wav"), vocal(48000, 1, 0.01));
        NectarFolder nectar("Gain");
        // A probe run against a Nectar folder holding the Gain bundle yields the class id that
        // gainState needs.
        ASSERT_EQ(runOrrinex({"probe", probe.path()}, probe.path(), nectar.environment()).status, 0);
        classId = probe.readJSON("result.json")["classId"];
    }
    const std::vector<float> left = noise(300, 7);
    const std::vector<float> right = noise(300, 8);
    std::string snapshot;
    std::vector<float> first;
    {
        LiveSession session;
        session.job.writeJSON("graph.json", graphOf({slot("g", testBundle("Gain"), {{"state", gainState(classId, 0.2)}})}));
        session.start("chain", "48000");
        ASSERT_TRUE(session.handshake.received);
        first = process(*session.server, left, right).left;
        // Command 3 returns a snapshot: a JSON object mapping each slot id to its state, which is
        // itself a JSON string.
        session.server->request(3, 0);
        const Reply states = session.server->reply();
        ASSERT_EQ(states.status, 0u);
        snapshot = states.payload;
        session.server->close();
        EXPECT_EQ(session.finish().status, 0);
    }
    const nlohmann::json states = nlohmann::json::parse(snapshot);
    ASSERT_TRUE(states["g"].is_string());
    EXPECT_EQ(nlohmann::json::parse(states["g"].get<std::string>())["classId"], classId);
    LiveSession again;
    // The captured state string goes straight back into a new graph. The same input must then give
    // the same output, which differs from the input because the gain was set to 0.2.
    again.job.writeJSON("graph.json", graphOf({slot("g", testBundle("Gain"), {{"state", states["g"]}})}));
    again.start("chain", "48000");
    ASSERT_TRUE(again.handshake.received);
    const std::vector<float> second = process(*again.server, left, right).left;
    EXPECT_EQ(second, first);
    EXPECT_NE(second, left);
    again.server->close();
    EXPECT_EQ(again.finish().status, 0);
}

TEST(ChainHost, SidechainBlocksReachTheKey) {
    LiveSession session;
    // The slot's "sidechain" flag feeds the key blocks to the Key effect, which outputs that key
    // bus, so the output must equal the key exactly.
    session.job.writeJSON("graph.json", graphOf({slot("k", testBundle("Key"), {{"sidechain", true}})}));
    session.start("chain", "48000");
    ASSERT_TRUE(session.handshake.received);
    EXPECT_EQ(nlohmann::json::parse(session.handshake.payload)["sidechain"]["k"], true);
    const std::vector<float> keyLeft = noise(200, 9);
    const std::vector<float> keyRight = noise(200, 10);
    const Processed out = processWithKey(*session.server, noise(200, 1), noise(200, 2), keyLeft, keyRight);
    EXPECT_EQ(out.left, keyLeft);
    EXPECT_EQ(out.right, keyRight);
    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ChainHost, LaneSectionsStepAtTheirMarker) {
    const nlohmann::json graph{
        {"dry", {{"gain", 0}}},
        {"lanes", {{{"id", "lift"}, {"send", 0}, {"gain", 1}, {"sections", {{"target", "send"}, {"points", {{0.5, 1}}}}}}}}};
    LiveSession session;
    session.job.writeJSON("graph.json", graph);
    session.start("chain", "48000");
    ASSERT_TRUE(session.handshake.received) << session.finish().log;
    // Blocks at song second 0.49: the marker at 0.5 s is frame 24000, 480 frames in.
    const Processed out = processAt(*session.server, 0.49, std::vector<float>(1024, 0.5f), std::vector<float>(1024, 0.5f));
    ASSERT_EQ(out.left.size(), 1024u) << out.reply.payload;
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
    EXPECT_GT(out.left[480], 0.0f);
    // After the step the level keeps rising through the block, so frame 1023 is louder than frame
    // 481.
    EXPECT_GT(out.left[1023], out.left[481]);
    session.server->close();
    EXPECT_EQ(session.finish().status, 0);
}

// Random request streams: whatever arrives, the helper ends cleanly with at most one failure reply.
TEST(ChainHost, RequestReaderSurvivesRandomStreams) {
    // The fixed seed makes all 24 rounds the same on every run.
    std::mt19937 generator(31);
    for (int round = 0; round < 24; ++round) {
        LiveSession session;
        session.job.writeJSON("graph.json", graphOf({}));
        session.start("chain", "48000", {{"DISPLAY", ""}});
        ASSERT_TRUE(session.handshake.received);
        std::string bytes;
        const int requests = 1 + static_cast<int>(generator() % 4);
        for (int r = 0; r < requests; ++r) {
            const auto command = static_cast<std::uint32_t>(1 + generator() % 9);
            // One argument in three is a full random 32-bit value, to reach the length limits; the
            // others stay below 80, so frames and ids are often within range.
            const auto argument = static_cast<std::uint32_t>(generator() % 3 == 0 ? generator() : generator() % 80);
            const std::uint32_t header[2] = {command, argument};
            bytes.append(reinterpret_cast<const char*>(header), sizeof header);
            const std::size_t length = generator() % 200;
            for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(generator()));
        }
        session.server->send(bytes.data(), bytes.size());
        session.server->endWriting();
        Reply reply;
        int failures = 0;
        // At most 16 replies are read, because a stream of 4 requests cannot warrant more. Reading
        // stops at the first missing reply.
        for (int i = 0; i < 16 && (reply = session.server->reply()).received; ++i) {
            if (reply.status != 0) ++failures;
        }
        EXPECT_LE(failures, 1) << round;
        session.server->close();
        const Outcome outcome = session.finish();
        EXPECT_TRUE(outcome.exited) << round;
        EXPECT_EQ(outcome.status, 0) << round << outcome.log;
    }
}

}  // namespace
}  // namespace varelune::host::testing
