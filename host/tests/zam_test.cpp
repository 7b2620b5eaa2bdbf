/*
 * Drives the orrinex helper on the Zam plugin bundles in two modes. In render-chain mode,
 * input.wav and graph.json go into a job directory and output.wav and result.json come back. In
 * params mode, plugin.json goes in and params.json, plus a state.json, comes back. The tests check
 * latency reporting, length preservation, how lanes mix with the dry path, the failure log and its
 * leftover files, and parameter setting. They also check that the saved parameter state reaches a
 * later render.
 */
#include "orrinex_runner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varelune::host::testing {
namespace {

using nlohmann::json;

// When the helper fails, output and report stay empty and only outcome holds the status and log.
struct ZamRendered {
    Outcome outcome;
    Audio output;
    json report;
};

// Each call uses its own job directory, so two renders in one test never share files.
ZamRendered renderZamChain(const json& graph, const Audio& input) {
    JobDirectory job;
    writeWav(job.file("input.wav"), input);
    job.writeJSON("graph.json", graph);
    ZamRendered rendered;
    rendered.outcome = runOrrinex({"render-chain", job.path()}, job.path());
    if (rendered.outcome.status == 0) {
        rendered.output = readWav(job.file("output.wav"));
        rendered.report = job.readJSON("result.json");
    }
    return rendered;
}

TEST(Zam, ThreePluginChainKeepsTheLengthAndReportsItsLatency) {
    // 10 s of stereo at 48000 Hz. Only the maximizer reports latency (480), and the chain total is
    // that same 480. The energy sum checks that the output is not silence.
    const Audio input = vocal(48000, 2, 10.0);
    const json graph{{"pre",
                      {slot("eq", zamBundle("ZamEQ2")), slot("comp", zamBundle("ZamCompX2")), slot("max", zamBundle("ZaMaximX2"))}}};
    const ZamRendered rendered = renderZamChain(graph, input);
    ASSERT_EQ(rendered.outcome.status, 0) << rendered.outcome.log;
    EXPECT_EQ(rendered.output.frames(), input.frames());
    EXPECT_EQ(rendered.report["latency"], 480);
    EXPECT_EQ(rendered.report["slots"], (json{{"eq", 0}, {"comp", 0}, {"max", 480}}));
    EXPECT_EQ(rendered.report["sidechain"], (json{{"eq", false}, {"comp", true}, {"max", false}}));
    double energy = 0;
    for (float sample : rendered.output.samples) energy += static_cast<double>(sample) * sample;
    EXPECT_GT(energy, 0.0);
}

TEST(Zam, BypassedMaximizerReturnsTheInputBitForBit) {
    const Audio input = vocal(48000, 2, 1.0);
    // Although the bypassed slot still reports 480 frames of latency, the test expects the output
    // to equal the input exactly, with no shift.
    const ZamRendered rendered = renderZamChain(json{{"pre", {slot("max", zamBundle("ZaMaximX2"), {{"bypass", true}})}}}, input);
    ASSERT_EQ(rendered.outcome.status, 0) << rendered.outcome.log;
    EXPECT_EQ(rendered.report["latency"], 480);
    EXPECT_EQ(rendered.output.samples, input.samples);
}

TEST(Zam, ClickThroughDryAndMaximizerLaneComesOutOnceDoubled) {
    // 4800 silent frames with one 0.25 click on both channels at frame 1234. The dry path (gain 1)
    // and the maximizer lane (send 1, gain 1) must add to 0.5 at frame 1234 and stay 0 elsewhere
    // within 1e-4. A misaligned lane would show a second click at 1234 + 480 = 1714.
    Audio input = silence(48000, 2, 4800);
    const std::size_t at = 1234;
    input.samples[2 * at] = 0.25f;
    input.samples[2 * at + 1] = 0.25f;
    const json graph{{"dry", {{"gain", 1}}},
                     {"lanes", {{{"id", "max"}, {"send", 1}, {"gain", 1}, {"slots", {slot("max", zamBundle("ZaMaximX2"))}}}}}};
    const ZamRendered rendered = renderZamChain(graph, input);
    ASSERT_EQ(rendered.outcome.status, 0) << rendered.outcome.log;
    EXPECT_EQ(rendered.report["latency"], 480);
    ASSERT_EQ(rendered.output.frames(), input.frames());
    for (std::size_t i = 0; i < input.frames(); ++i) {
        for (int c = 0; c < 2; ++c) {
            const float expected = i == at ? 0.5f : 0.0f;
            ASSERT_NEAR(rendered.output.at(i, c), expected, 1e-4) << "frame " << i;
        }
    }
}

TEST(Zam, HelperMessageComesAfterPluginNoise) {
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(44100, 2, 0.2));
    // The reverb slot runs first so that its output reaches the log before the failing NaN slot
    // stops the render.
    job.writeJSON("graph.json", json{{"pre", {slot("verb", zamBundle("ZamVerb")), slot("Bad", testBundle("NaN"))}}});
    const Outcome outcome = runOrrinex({"render-chain", job.path()}, job.path());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.log.find("convolution"), std::string::npos) << outcome.log;
    // The helper's own message must be the log's last line. A failed render leaves no output.wav
    // or result.json behind.
    EXPECT_EQ(outcome.lastLine(), "Bad produced invalid audio.");
    EXPECT_EQ(job.files(), (std::vector<std::string>{"graph.json", "host.log", "input.wav"}));
}

TEST(Zam, CompressorParametersAndTheirState) {
    JobDirectory job;
    job.writeJSON("plugin.json", json{{"path", zamBundle("ZamCompX2")}, {"name", "ZamCompX2"}, {"set", json::array()}});
    // An empty set list only reports the 14 parameters.
    ASSERT_EQ(runOrrinex({"params", job.path()}, job.path()).status, 0);
    const json parameters = job.readJSON("params.json")["parameters"];
    ASSERT_EQ(parameters.size(), 14u);

    auto idOf = [&](const std::string& title) {
        for (const json& parameter : parameters) {
            if (parameter["title"] == title) return parameter["id"].get<std::uint32_t>();
        }
        ADD_FAILURE() << "no parameter " << title;
        // A missing title records a failure and yields id 0, so later checks fail instead of
        // crashing.
        return 0u;
    };
    const std::uint32_t program = idOf("Current Program");
    const std::uint32_t stereo = idOf("Stereo Detection");
    const std::uint32_t threshold = idOf("Threshold");

    // Stepped parameters by their display text in another letter case, a continuous one by number.
    JobDirectory set;
    // The entries of applied follow the order of these changes, so index 0 is the program, 1 the
    // stereo switch and 2 the threshold.
    json changes = json::array();
    changes.push_back(json{{"id", program}, {"text", "ZERO"}});
    changes.push_back(json{{"id", stereo}, {"text", "1.000000"}});
    changes.push_back(json{{"id", threshold}, {"number", -30}});
    // Run in a separate job directory so that the state.json written here can be read back for the
    // chain below.
    set.writeJSON("plugin.json", json{{"path", zamBundle("ZamCompX2")}, {"set", changes}});
    ASSERT_EQ(runOrrinex({"params", set.path()}, set.path()).status, 0);
    const json report = set.readJSON("params.json");
    EXPECT_EQ(report["applied"][0], (json{{"id", program}, {"ok", true}, {"value", 0.0}}));
    EXPECT_EQ(report["applied"][1], (json{{"id", stereo}, {"ok", true}, {"value", 1.0}}));
    EXPECT_TRUE(report["applied"][2]["ok"]);
    for (const json& parameter : report["parameters"]) {
        if (parameter["id"] == threshold) {
            // The threshold is checked through its display text, parsed as a number, within 0.05
            // of -30.
            EXPECT_NEAR(std::stod(parameter["display"].get<std::string>()), -30.0, 0.05);
        }
    }

    // The saved state changes what the compressor does in a chain.
    const Audio input = vocal(48000, 2, 1.0);
    const ZamRendered plain = renderZamChain(json{{"pre", {slot("comp", zamBundle("ZamCompX2"))}}}, input);
    const ZamRendered changed = renderZamChain(
        json{{"pre", {slot("comp", zamBundle("ZamCompX2"), {{"state", set.read("state.json")}})}}}, input);
    ASSERT_EQ(plain.outcome.status, 0) << plain.outcome.log;
    ASSERT_EQ(changed.outcome.status, 0) << changed.outcome.log;
    EXPECT_NE(plain.output.samples, changed.output.samples);
}

}  // namespace
}  // namespace varelune::host::testing
