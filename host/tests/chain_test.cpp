/*
 * Runs the helper's render-chain mode on temporary job folders and checks the output audio, the
 * result report, the files left behind and the last log line. renderChain writes input.wav, an
 * optional key.wav and graph.json, runs the helper, and on exit status 0 reads back output.wav and
 * result.json. Graphs are built from slot() entries and from delaySlot(), which adds a saved Delay
 * state with a chosen latency. The tests cover latency compensation, dry and lane mixing,
 * sidechain feeding, lane sections, the graph limits and the sentence printed for each rejected
 * graph or input.
 */
#include "orrinex_runner.h"

#include "job/base64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace varelune::host::testing {
namespace {

using nlohmann::json;

// Files a successful render-chain job leaves: the test writes graph.json and input.wav, and the
// helper adds the log, the output audio and the report.
const std::vector<std::string> kDone{"graph.json", "host.log", "input.wav", "output.wav", "result.json"};
// A failed job keeps only what was there plus the log; no output.wav or result.json may appear.
const std::vector<std::string> kFailed{"graph.json", "host.log", "input.wav"};

// Gets the Delay test plug-in's class id by running the helper's params mode on the bundle and
// reading classId from the state.json it writes.
std::string delayClassId() {
    JobDirectory job;
    job.writeJSON("plugin.json", json{{"path", testBundle("Delay")}});
    runOrrinex({"params", job.path()}, job.path());
    return json::parse(job.read("state.json"))["classId"];
}

std::string delayState(std::uint32_t latency) {
    // Static, so the params run happens once per test process and later delay slots reuse its
    // class id.
    static const std::string classId = delayClassId();
    // 24-byte component state: latency as a uint32 at offset 0, a value count of 2 at offset 4,
    // then two doubles at offsets 8 and 16, all in host byte order.
    std::vector<std::uint8_t> bytes(24, 0);
    const std::uint32_t count = 2;
    const double values[2] = {0.5, 0.0};
    std::memcpy(bytes.data(), &latency, 4);
    std::memcpy(bytes.data() + 4, &count, 4);
    std::memcpy(bytes.data() + 8, values, 16);
    // The state is passed as a JSON string, not an object, with the component bytes base64-encoded
    // and an empty controller part.
    return json{{"classId", classId}, {"component", job::encodeBase64(bytes.data(), bytes.size())}, {"controller", ""}}.dump();
}

// Builds a Delay slot whose saved state reports the given latency; extra carries other slot fields
// such as bypass or mix, and its state key is overwritten.
json delaySlot(const std::string& id, std::uint32_t latency, json extra = json::object()) {
    extra["state"] = delayState(latency);
    return slot(id, testBundle("Delay"), extra);
}

struct Rendered {
    Outcome outcome;
    Audio output;
    json report;
    std::vector<std::string> files;
};

// Runs one render-chain job; key.wav is written only when a key is given, so a null key means the
// job has no sidechain file at all.
Rendered renderChain(const json& graph, const Audio& input, const Audio* key = nullptr) {
    JobDirectory job;
    writeWav(job.file("input.wav"), input);
    if (key != nullptr) writeWav(job.file("key.wav"), *key);
    job.writeJSON("graph.json", graph);
    Rendered rendered;
    rendered.outcome = runOrrinex({"render-chain", job.path()}, job.path());
    // The file list is taken for every outcome, so failing cases can still check what was left
    // behind.
    rendered.files = job.files();
    // Output and report are read only on status 0; on failure they stay default-constructed.
    if (rendered.outcome.status == 0) {
        rendered.output = readWav(job.file("output.wav"));
        rendered.report = job.readJSON("result.json");
    }
    return rendered;
}

// Fills an interleaved stereo buffer at 48 kHz, so frame i holds left at 2*i and right at 2*i+1.
Audio constant(std::size_t frames, float left, float right) {
    Audio audio = silence(48000, 2, frames);
    for (std::size_t i = 0; i < frames; ++i) {
        audio.samples[2 * i] = left;
        audio.samples[2 * i + 1] = right;
    }
    return audio;
}

// Checks frame count and both channels sample by sample within 1e-6, so any leftover latency shift
// or gain error fails at the first bad frame.
void expectScaled(const Audio& output, const Audio& input, float scale, const std::string& label) {
    ASSERT_EQ(output.frames(), input.frames()) << label;
    for (std::size_t i = 0; i < input.frames(); ++i) {
        for (int c = 0; c < 2; ++c) {
            ASSERT_NEAR(output.at(i, c), input.at(i, c) * scale, 1e-6) << label << " frame " << i;
        }
    }
}

// Every case expects the output to equal the input times a gain with no time shift, so the
// reported latency must have been removed from the render.
TEST(RenderChain, LatencyIsCompensatedEverywhere) {
    const Audio input = vocal(48000, 2, 0.5);
    struct Case {
        std::string name;
        json graph;
        std::uint32_t latency;
        float scale;
    };
    // Serial latencies add: 1024 pre plus 300 post gives 1324, and 512 bypassed plus 9 half-mixed
    // gives 521. Parallel paths take the largest: dry slot 100 against lane 40 reports 100. Levels
    // sum: dry 0.5 plus lane send 0.5 times gain 0.5 gives 0.75, and dry 1 plus a unity lane gives
    // 2. Without lanes, a dry gain of 0 is ignored and the scale stays 1.
    const Case cases[] = {
        {"pre and post", json{{"pre", {delaySlot("a", 1024)}}, {"post", {delaySlot("b", 300)}}}, 1324, 1.0f},
        {"dry gain ignored without lanes", json{{"dry", {{"gain", 0}, {"slots", {delaySlot("a", 77)}}}}}, 77, 1.0f},
        {"dry and a slower lane", json{{"dry", {{"gain", 1}}}, {"lanes", {{{"id", "wide"}, {"slots", {delaySlot("d", 700)}}}}}},
         700, 2.0f},
        {"levels of dry and lane",
         json{{"dry", {{"gain", 0.5}, {"slots", {delaySlot("a", 100)}}}},
              {"lanes", {{{"id", "l1"}, {"send", 0.5}, {"gain", 0.5}, {"slots", {delaySlot("d", 40)}}}}}},
         100, 0.75f},
        {"bypassed and half-mixed slots", json{{"pre", {delaySlot("a", 512, {{"bypass", true}}), delaySlot("b", 9, {{"mix", 0.5}})}}}, 521, 1.0f},
        {"slot gain", json{{"pre", {slot("g", testBundle("Gain"), {{"gain", 2}})}}}, 0, 2.0f},
        {"empty chain", json::object(), 0, 1.0f},
    };
    for (const Case& c : cases) {
        const Rendered rendered = renderChain(c.graph, input);
        // The helper's log is appended to the message so a failing case shows why it exited.
        ASSERT_EQ(rendered.outcome.status, 0) << c.name << rendered.outcome.log;
        EXPECT_EQ(rendered.files, kDone) << c.name;
        // The case latencies are given in frames at the input's 48 kHz rate.
        EXPECT_EQ(rendered.report["latency"], c.latency) << c.name;
        expectScaled(rendered.output, input, c.scale, c.name);
    }
}

// The report's slots map gives each slot id its own latency and the sidechain map says whether it
// has a sidechain bus; the total latency here is the single delay's 10.
TEST(RenderChain, ReportListsEverySlot) {
    const json graph{{"pre", {slot("g", testBundle("Gain"))}},
                     {"lanes", {{{"id", "k"}, {"slots", {slot("key", testBundle("Key"))}}}}},
                     {"post", {delaySlot("d", 10)}}};
    const Rendered rendered = renderChain(graph, vocal(48000, 1, 0.1));
    ASSERT_EQ(rendered.outcome.status, 0) << rendered.outcome.log;
    // The whole report is compared, so any extra key in result.json fails this test.
    EXPECT_EQ(rendered.report, (json{{"latency", 10},
                                     {"slots", {{"g", 0}, {"key", 0}, {"d", 10}}},
                                     {"sidechain", {{"g", false}, {"key", true}, {"d", false}}}}));
}

// The Key and Aux bundles copy their sidechain input to their output, so output samples show
// exactly what the helper fed to the sidechain bus.
TEST(RenderChain, SidechainInputs) {
    struct Case {
        std::string name;
        std::string bundle;
        bool hasKey;
        bool keyMono;
        float left;
        float right;
    };
    // left and right are the expected output at frame 1000, taken from a 2000-frame vocal of 0.1
    // and a 1500-frame key of 0.5 left and 0.25 right.
    const Case cases[] = {
        {"stereo key", "Key", true, false, 0.5f, 0.25f},
        {"mono key fed to both sides", "Key", true, true, 0.5f, 0.5f},
        {"no key is silence", "Key", false, false, 0.0f, 0.0f},
        {"stereo aux before a mono one", "Aux Pair", true, false, 0.5f, 0.25f},
        {"mono aux after a wide one", "Aux Wide", true, false, 0.375f, 0.375f},
    };
    for (const Case& c : cases) {
        const Audio input = constant(2000, 0.1f, 0.1f);
        // constant only builds stereo, so the mono key starts as one-channel silence and is filled
        // with 0.5 on the next line.
        Audio key = c.keyMono ? silence(48000, 1, 1500) : constant(1500, 0.5f, 0.25f);
        // With a mono key, both output sides read 0.5, which shows the single key channel is fed
        // to both bus channels.
        if (c.keyMono) std::fill(key.samples.begin(), key.samples.end(), 0.5f);
        const Rendered rendered =
            renderChain(json{{"pre", {slot("k", testBundle(c.bundle), {{"sidechain", true}})}}}, input, c.hasKey ? &key : nullptr);
        ASSERT_EQ(rendered.outcome.status, 0) << c.name << rendered.outcome.log;
        // Frame 1000 lies inside the 1500-frame key, so it shows the key itself rather than
        // padding.
        EXPECT_EQ(rendered.output.at(1000, 0), c.left) << c.name;
        EXPECT_EQ(rendered.output.at(1000, 1), c.right) << c.name;
        // A key shorter than the vocal is padded with silence.
        EXPECT_EQ(rendered.output.at(1800, 0), 0.0f) << c.name;
    }
    // With the switch off the sidechain bus gets silence even when a key is given.
    const Audio key = constant(2000, 0.5f, 0.25f);
    // Same Key slot without the sidechain flag, given a key that covers the whole vocal.
    const Rendered off = renderChain(json{{"pre", {slot("k", testBundle("Key"))}}}, constant(2000, 0.1f, 0.1f), &key);
    ASSERT_EQ(off.outcome.status, 0);
    EXPECT_EQ(off.output.at(1000, 0), 0.0f);
}

// The lane has no slots and the dry path is at gain 0, so the output is the 0.5 input times the
// lane's section level at each moment.
TEST(RenderChain, LaneSectionsFollowSongTime) {
    const Audio input = constant(48000, 0.5f, 0.5f);
    struct Case {
        std::string name;
        json sections;
        std::vector<std::pair<double, float>> expected;  // seconds, output level
    };
    // Points are [seconds, level] pairs applied in time order as steps, not ramps. For return
    // points {0.5,0} and {0.25,2}: before 0.25 s the level is 1, giving 0.5; at 0.4 s it is 2,
    // giving 1.0; after 0.5 s it is 0. Two points at the same time keep their listed order, so the
    // later 3 wins and 0.8 s reads 1.5.
    const Case cases[] = {
        {"return points", json{{"target", "return"}, {"points", {{0.5, 0}, {0.25, 2}}}}, {{0.1, 0.5f}, {0.4, 1.0f}, {0.8, 0.0f}}},
        {"equal frames keep their order", json{{"target", "send"}, {"points", {{0.5, 0}, {0.5, 3}}}}, {{0.2, 0.5f}, {0.8, 1.5f}}},
        {"not an object means none", json("send"), {{0.2, 0.5f}, {0.8, 0.5f}}},
    };
    for (const Case& c : cases) {
        // Dry gain 0 removes the direct path, so only the lane reaches the output.
        const json graph{{"dry", {{"gain", 0}}}, {"lanes", {{{"id", "a"}, {"sections", c.sections}, {"slots", json::array()}}}}};
        const Rendered rendered = renderChain(graph, input);
        ASSERT_EQ(rendered.outcome.status, 0) << c.name << rendered.outcome.log;
        for (const auto& [seconds, level] : c.expected) {
            // Seconds become a frame index at 48 kHz; for example, 0.4 s is frame 19200, and only
            // the left channel is checked.
            EXPECT_NEAR(rendered.output.at(static_cast<std::size_t>(seconds * 48000), 0), level, 1e-5) << c.name << " at " << seconds;
        }
    }
}

TEST(RenderChain, BadGraphs) {
    json fortyNine = json::array();
    json fortyEight = json::array();
    for (int i = 0; i < 49; ++i) {
        fortyNine.push_back(slot("g" + std::to_string(i), testBundle("Gain")));
        if (i < 48) fortyEight.push_back(slot("g" + std::to_string(i), testBundle("Gain")));
    }
    // Builds count lanes with only ids, named lane0, lane1 and so on.
    auto lanes = [](int count) {
        json list = json::array();
        for (int i = 0; i < count; ++i) list.push_back(json{{"id", "lane" + std::to_string(i)}});
        return list;
    };
    // Builds count section points spaced 1 ms apart, all at level 1.
    auto points = [](int count) {
        json list = json::array();
        for (int i = 0; i < count; ++i) list.push_back(json::array({i * 0.001, 1}));
        return list;
    };
    struct Case {
        std::string name;
        std::string graph;  // empty: no graph.json
        std::string message;
    };
    // Each case names the sentence the helper's last log line must start with. Only the start is
    // compared, so load failures can add loader detail after "could not load. ". Limits shown here
    // are 49 slots, 17 lanes, 513 points, a 65-character slot id and a latency of 96001 frames,
    // each one past what LimitsAreInclusive accepts.
    const Case cases[] = {
        {"missing graph", "", "Invalid plugin chain."},
        {"graph not an object", "[]", "Invalid plugin chain."},
        {"pre not a list", json{{"pre", 3}}.dump(), "Invalid plugin chain."},
        {"49 slots", json{{"pre", fortyNine}}.dump(), "Too many plugins in one chain."},
        {"17 lanes", json{{"lanes", lanes(17)}}.dump(), "Invalid parallel lanes."},
        {"lanes not a list", json{{"lanes", json::object()}}.dump(), "Invalid parallel lanes."},
        {"lane named dry", json{{"lanes", {{{"id", "dry"}}}}}.dump(), "Invalid parallel lane."},
        {"lane id with a blank", json{{"lanes", {{{"id", "a b"}}}}}.dump(), "Invalid parallel lane."},
        {"513 points", json{{"lanes", {{{"id", "a"}, {"sections", {{"target", "send"}, {"points", points(513)}}}}}}}.dump(),
         "Invalid lane sections."},
        {"bad target", json{{"lanes", {{{"id", "a"}, {"sections", {{"target", "both"}, {"points", points(1)}}}}}}}.dump(),
         "Invalid lane sections."},
        {"point without time", json{{"lanes", {{{"id", "a"}, {"sections", {{"target", "send"}, {"points", json::array({json::array({"x", 1})})}}}}}}}.dump(),
         "Invalid lane section."},
        {"slot not an object", json{{"pre", {1}}}.dump(), "Invalid plugin slot."},
        {"duplicate slot id", json{{"pre", {slot("a", testBundle("Gain"))}}, {"post", {slot("a", testBundle("Gain"))}}}.dump(),
         "Invalid or duplicate plugin slot."},
        {"long slot id", json{{"pre", {slot(std::string(65, 'a'), testBundle("Gain"))}}}.dump(), "Invalid or duplicate plugin slot."},
        {"state not an object", json{{"pre", {slot("a", testBundle("Gain"), {{"state", "\"text\""}})}}}.dump(),
         "Invalid saved plugin settings."},
        {"unknown class", json{{"pre", {slot("Eq", testBundle("Gain"), {{"classId", std::string(32, '0')}})}}}.dump(),
         "Eq no longer contains the expected audio effect. Rescan plugins."},
        {"lower-case class", json{{"pre", {slot("Eq", zamBundle("ZamEQ2"), {{"classId", "2046504473616c633251455a00000000"}})}}}.dump(),
         "Eq no longer contains the expected audio effect. Rescan plugins."},
        {"broken bundle", json{{"pre", {slot("Odd", testBundle("Not A Library"))}}}.dump(), "Odd could not load. "},
        {"unnamed plug-in", json{{"pre", {json{{"id", "a"}, {"path", testBundle("No Library")}}}}}.dump(), "The plugin could not load. "},
        {"latency over twice the rate", json{{"pre", {delaySlot("Slow", 96001)}}}.dump(),
         "Slow reports more latency than the chain supports."},
        {"NaN output", json{{"pre", {slot("Bad", testBundle("NaN"))}}}.dump(), "Bad produced invalid audio."},
        {"restart request", json{{"pre", {slot("Again", testBundle("Restart"))}}}.dump(),
         "Again stopped processing or asked for a restart. Remove it or reload the chain."},
    };
    for (const Case& c : cases) {
        JobDirectory job;
        writeWav(job.file("input.wav"), vocal(48000, 2, 0.05));
        if (!c.graph.empty()) job.write("graph.json", c.graph);
        const Outcome outcome = runOrrinex({"render-chain", job.path()}, job.path());
        EXPECT_EQ(outcome.status, 1) << c.name;
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(outcome.lastLine().rfind(c.message, 0), 0u) << c.name << ": " << outcome.lastLine();
        // With no graph.json written the job folder holds just the log and the input; otherwise
        // graph.json stays too.
        std::vector<std::string> expected = c.graph.empty() ? std::vector<std::string>{"host.log", "input.wav"} : kFailed;
        EXPECT_EQ(job.files(), expected) << c.name;
    }
}

// Each graph sits exactly at a limit that BadGraphs exceeds by one, and each must render the input
// unchanged.
TEST(RenderChain, LimitsAreInclusive) {
    json fortyEight = json::array();
    for (int i = 0; i < 48; ++i) fortyEight.push_back(slot("g" + std::to_string(i), testBundle("Gain")));
    json sixteen = json::array();
    // With dry at gain 0, sixteen lanes at 1/16 each sum to exactly 1, since 1/16 is exact in
    // binary.
    for (int i = 0; i < 16; ++i) sixteen.push_back(json{{"id", "lane" + std::to_string(i)}, {"gain", 1.0 / 16}});
    json points = json::array();
    for (int i = 0; i < 512; ++i) points.push_back(json::array({i * 0.001, 1}));
    // 96000 frames is twice the 48 kHz input rate, the largest latency the chain accepts.
    const json graphs[] = {
        json{{"pre", fortyEight}},
        json{{"dry", {{"gain", 0}}}, {"lanes", sixteen}},
        json{{"dry", {{"gain", 0}}}, {"lanes", {{{"id", "a"}, {"sections", {{"target", "send"}, {"points", points}}}}}}},
        json{{"pre", {delaySlot("Slow", 96000)}}},
    };
    const Audio input = vocal(48000, 2, 0.05);
    for (const json& graph : graphs) {
        const Rendered rendered = renderChain(graph, input);
        ASSERT_EQ(rendered.outcome.status, 0) << graph.dump().substr(0, 200) << rendered.outcome.log;
        expectScaled(rendered.output, input, 1.0f, graph.dump().substr(0, 80));
    }
}

// Input and key problems must end with an exact last line and never leave output.wav.
TEST(RenderChain, InputAndKeyChecks) {
    struct Case {
        std::string name;
        Audio input;
        bool hasKey;
        Audio key;
        std::string message;
    };
    // The key must match the input's sample rate and have one or two channels; the three-channel
    // input and the empty input share one message.
    const Case cases[] = {
        {"three channels", silence(48000, 3, 100), false, {}, "Only mono/stereo vocals up to ten minutes are supported."},
        {"no frames", silence(48000, 1, 0), false, {}, "Only mono/stereo vocals up to ten minutes are supported."},
        {"key at another rate", silence(48000, 2, 100), true, silence(44100, 2, 100), "The sidechain audio does not match the input."},
        {"key of three channels", silence(48000, 2, 100), true, silence(48000, 3, 100), "The sidechain audio does not match the input."},
    };
    for (const Case& c : cases) {
        JobDirectory job;
        writeWav(job.file("input.wav"), c.input);
        if (c.hasKey) writeWav(job.file("key.wav"), c.key);
        job.writeJSON("graph.json", json::object());
        const Outcome outcome = runOrrinex({"render-chain", job.path()}, job.path());
        EXPECT_EQ(outcome.status, 1) << c.name;
        // Compared in full here, unlike the prefix check in BadGraphs.
        EXPECT_EQ(outcome.lastLine(), c.message) << c.name;
        const std::vector<std::string> files = job.files();
        EXPECT_EQ(std::count(files.begin(), files.end(), "output.wav"), 0) << c.name;
    }
    JobDirectory job;
    writeWav(job.file("input.wav"), silence(48000, 2, 100));
    // A key.wav that is not WAV data fails with its own sentence, separate from the mismatch
    // message.
    job.write("key.wav", "not audio");
    job.writeJSON("graph.json", json::object());
    EXPECT_EQ(runOrrinex({"render-chain", job.path()}, job.path()).lastLine(), "Could not read the sidechain WAV.");
}

}  // namespace
}  // namespace varelune::host::testing
