/*
 * Tests the probe, render and edit jobs of the orrinex helper, each against a plug-in folder that
 * NectarFolder builds from one test bundle. A test writes input.wav, and sometimes a state.json,
 * into a fresh job directory and runs the helper with that folder's environment. It then checks
 * the standard output, the exit status or terminating signal, the last log line, the files left
 * behind and the audio in output.wav. delayState builds a component state for the Delay bundle so
 * latency can be set directly, and probedClassId asks the helper for the class id such a state
 * must carry.
 */
#include "orrinex_runner.h"

#include "job/base64.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

namespace varelune::host::testing {
namespace {

// The Delay test effect's component state: its latency and its two parameter values.
std::string delayState(const std::string& classId, std::uint32_t latency) {
    // Twenty-four bytes: a 32-bit latency, a 32-bit count of 2, then two doubles, all copied in
    // host byte order; the controller state is left empty.
    std::vector<std::uint8_t> bytes(8 + 16, 0);
    const std::uint32_t count = 2;
    const double values[2] = {0.5, 0.0};
    std::memcpy(bytes.data(), &latency, 4);
    std::memcpy(bytes.data() + 4, &count, 4);
    std::memcpy(bytes.data() + 8, values, 16);
    return nlohmann::json{{"classId", classId}, {"component", job::encodeBase64(bytes.data(), bytes.size())}, {"controller", ""}}
        .dump();
}

// Probes a 10 ms mono file only to read the classId back from result.json; a failed probe is
// reported, but the read still runs.
std::string probedClassId(const NectarFolder& nectar) {
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(48000, 1, 0.01));
    const Outcome outcome = runOrrinex({"probe", job.path()}, job.path(), nectar.environment());
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    return job.readJSON("result.json")["classId"];
}

TEST(Probe, PrintsLatencyAndWritesTheState) {
    NectarFolder nectar("Gain");
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(44100, 2, 0.5));
    const Outcome outcome = runOrrinex({"probe", job.path()}, job.path(), nectar.environment());
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    // The helper prints one line naming the plug-in and its latency in samples; the Gain bundle
    // reports 0.
    EXPECT_EQ(outcome.output, "Nectar 4 initialized; 0 samples latency\n");
    EXPECT_EQ(job.files(), (std::vector<std::string>{"host.log", "input.wav", "result.json"}));
    const nlohmann::json state = job.readJSON("result.json");
    // The class id must be exactly 32 upper-case hexadecimal characters, and the component state
    // must decode to 24 bytes.
    EXPECT_EQ(state["classId"].get<std::string>().size(), 32u);
    EXPECT_EQ(state["classId"].get<std::string>().find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(job::decodeBase64(state["component"].get<std::string>(), 1 << 20)->size(), 24u);
    EXPECT_EQ(state["controller"], "TlJMVg==");
}

TEST(Probe, StartingProcessingMayBeNotImplemented) {
    NectarFolder nectar("Lazy Start");
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
    const Outcome outcome = runOrrinex({"probe", job.path()}, job.path(), nectar.environment());
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    EXPECT_EQ(outcome.output, "Nectar 4 initialized; 0 samples latency\n");
}

TEST(Probe, ReportsTheEffectLatency) {
    NectarFolder nectar("Delay");
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
    const Outcome outcome = runOrrinex({"probe", job.path()}, job.path(), nectar.environment());
    // The Delay bundle reports 1024 samples of latency in the same line.
    EXPECT_EQ(outcome.output, "Nectar 4 initialized; 1024 samples latency\n");
}

// Even with 1024 samples of latency, the output matches the input sample for sample. The render
// removes that offset and keeps all 1.3 s × 48000 = 62400 frames.
TEST(Render, RemovesTheLatencyAndKeepsTheLength) {
    NectarFolder nectar("Delay");
    JobDirectory job;
    const Audio input = vocal(48000, 2, 1.3);
    writeWav(job.file("input.wav"), input);
    const Outcome outcome = runOrrinex({"render", job.path()}, job.path(), nectar.environment());
    ASSERT_EQ(outcome.status, 0) << outcome.log;
    EXPECT_EQ(job.files(), (std::vector<std::string>{"host.log", "input.wav", "output.wav", "result.json"}));
    const Audio output = readWav(job.file("output.wav"));
    EXPECT_EQ(output.channels, 2);
    EXPECT_EQ(output.sampleRate, 48000);
    EXPECT_EQ(output.samples, input.samples);
}

// Uses 600 frames of latency over a single-frame mono input. The output still has exactly one
// frame, and the input sample appears on both output channels.
TEST(Render, OneFrameThroughSixHundredFramesOfLatency) {
    NectarFolder nectar("Delay");
    const std::string classId = probedClassId(nectar);
    JobDirectory job;
    Audio input = silence(48000, 1, 1);
    input.samples[0] = 0.25f;
    writeWav(job.file("input.wav"), input);
    job.write("state.json", delayState(classId, 600));
    const Outcome outcome = runOrrinex({"render", job.path()}, job.path(), nectar.environment());
    ASSERT_EQ(outcome.status, 0) << outcome.log;
    const Audio output = readWav(job.file("output.wav"));
    ASSERT_EQ(output.frames(), 1u);
    EXPECT_EQ(output.at(0, 0), 0.25f);
    EXPECT_EQ(output.at(0, 1), 0.25f);
}

TEST(Render, ThirtySecondsOfLatencyIsRefused) {
    NectarFolder nectar("Delay");
    const std::string classId = probedClassId(nectar);
    // At 8000 Hz thirty seconds is 240000 frames, so 239999 is accepted and 240000 is refused.
    for (const std::uint32_t latency : {30u * 8000u - 1u, 30u * 8000u}) {
        JobDirectory job;
        writeWav(job.file("input.wav"), vocal(8000, 1, 0.01));
        job.write("state.json", delayState(classId, latency));
        const Outcome outcome = runOrrinex({"render", job.path()}, job.path(), nectar.environment());
        if (latency < 30u * 8000u) {
            EXPECT_EQ(outcome.status, 0) << outcome.log;
        } else {
            EXPECT_EQ(outcome.lastLine(), "Nectar reported unsupported latency.");
            // A refused render leaves neither output.wav nor result.json behind.
            EXPECT_EQ(job.files(), (std::vector<std::string>{"host.log", "input.wav", "state.json"}));
        }
    }
}

// What each layout makes of a left-only input.
TEST(Render, BusLayouts) {
    struct Case {
        std::string bundle;
        float left;
        float right;
    };
    // The input is 0.5 on the left and silence on the right. One input channel gets (0.5 + 0) / 2
    // = 0.25, and frame 650 is checked well inside the 700-frame block.
    const Case cases[] = {
        {"Gain", 0.5f, 0.0f},      // stereo passes through
        {"Mono In", 0.25f, 0.25f}, // one input channel gets the average
        {"Mono Out", 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        NectarFolder nectar(c.bundle);
        JobDirectory job;
        Audio input = silence(48000, 2, 700);
        // Even indices are the left channel in the interleaved buffer.
        for (std::size_t i = 0; i < input.frames(); ++i) input.samples[2 * i] = 0.5f;
        writeWav(job.file("input.wav"), input);
        const Outcome outcome = runOrrinex({"render", job.path()}, job.path(), nectar.environment());
        ASSERT_EQ(outcome.status, 0) << c.bundle << outcome.log;
        const Audio output = readWav(job.file("output.wav"));
        ASSERT_EQ(output.frames(), 700u);
        EXPECT_EQ(output.at(650, 0), c.left) << c.bundle;
        EXPECT_EQ(output.at(650, 1), c.right) << c.bundle;
    }
}

// A 22050 Hz mono vocal comes out as two channels that both equal the input; every 97th frame is
// compared exactly.
TEST(Render, MonoVocalFeedsBothSides) {
    NectarFolder nectar("Gain");
    JobDirectory job;
    const Audio input = vocal(22050, 1, 0.3);
    writeWav(job.file("input.wav"), input);
    ASSERT_EQ(runOrrinex({"render", job.path()}, job.path(), nectar.environment()).status, 0);
    const Audio output = readWav(job.file("output.wav"));
    ASSERT_EQ(output.frames(), input.frames());
    for (std::size_t i = 0; i < input.frames(); i += 97) {
        EXPECT_EQ(output.at(i, 0), input.at(i, 0));
        EXPECT_EQ(output.at(i, 1), input.at(i, 0));
    }
}

TEST(Render, CapturedStateRestoresTheSameSound) {
    NectarFolder nectar("Gain");
    JobDirectory first;
    const Audio input = vocal(48000, 2, 0.2);
    writeWav(first.file("input.wav"), input);
    ASSERT_EQ(runOrrinex({"render", first.path()}, first.path(), nectar.environment()).status, 0);
    JobDirectory second;
    writeWav(second.file("input.wav"), input);
    // The first render's result.json becomes the second render's state.json.
    second.write("state.json", first.read("result.json"));
    ASSERT_EQ(runOrrinex({"render", second.path()}, second.path(), nectar.environment()).status, 0);
    // The whole file, header included: nothing in it depends on when it was written.
    EXPECT_TRUE(second.read("output.wav") == first.read("output.wav"));
    EXPECT_EQ(second.readJSON("result.json"), first.readJSON("result.json"));
}

// Failures of the single-plug-in jobs: each leaves only its inputs and the log.
TEST(Render, RefusedPluginsAndStates) {
    NectarFolder gain("Gain");
    const std::string classId = probedClassId(gain);
    // A one-byte component that is valid Base64; the Gain bundle refuses to restore it in the last
    // case.
    const std::string component = job::encodeBase64(reinterpret_cast<const std::uint8_t*>("x"), 1);
    // A lower-cased copy of the real class id, which must not match the saved settings.
    std::string lower = classId;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // 8 MiB of zero bytes encoded as Base64, for the case that exceeds the state size limit.
    std::string tooLarge(8u * 1024u * 1024u, '\0');
    const std::string tooLargeText =
        job::encodeBase64(reinterpret_cast<const std::uint8_t*>(tooLarge.data()), tooLarge.size());
    struct Case {
        std::string name;
        std::string bundle;
        std::string state;  // empty: no state.json
        std::string message;
    };
    const Case cases[] = {
        {"nine buses", "Nine Buses", "", "Nectar 4 has an audio bus layout this host does not support."},
        {"no input bus", "No Input", "", "Nectar 4 has an audio bus layout this host does not support."},
        {"8193 parameters", "Many Parameters", "", "Nectar 4 has more parameters than this host supports."},
        {"NaN output", "NaN", "", "Nectar produced invalid audio samples."},
        {"restart request", "Restart", "", "Nectar 4 failed to process audio or requested a host restart. Reopen its editor."},
        {"state not an object", "Gain", "[1]", "Invalid saved plugin state."},
        {"lower-case class id", "Gain", nlohmann::json{{"classId", lower}, {"component", component}, {"controller", ""}}.dump(),
         "Nectar 4 does not match the saved settings."},
        {"missing controller", "Gain", nlohmann::json{{"classId", classId}, {"component", component}}.dump(),
         "Nectar 4 has incomplete saved settings."},
        {"line break in Base64", "Gain",
         nlohmann::json{{"classId", classId}, {"component", "AAAA\nAAAA"}, {"controller", ""}}.dump(),
         "Nectar 4 has invalid saved settings."},
        {"state of 8 MiB", "Gain",
         nlohmann::json{{"classId", classId}, {"component", tooLargeText}, {"controller", ""}}.dump(),
         "Nectar 4 has invalid saved settings."},
        {"component refuses", "Gain", nlohmann::json{{"classId", classId}, {"component", component}, {"controller", ""}}.dump(),
         "Nectar 4 could not restore its settings."},
    };
    // Each case builds its own plug-in folder. state.json is written only when given, and the
    // expected file list grows with it.
    for (const Case& c : cases) {
        NectarFolder nectar(c.bundle);
        JobDirectory job;
        writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
        std::vector<std::string> expected{"host.log", "input.wav"};
        if (!c.state.empty()) {
            job.write("state.json", c.state);
            expected.push_back("state.json");
        }
        const Outcome outcome = runOrrinex({"render", job.path()}, job.path(), nectar.environment());
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.lastLine(), c.message) << c.name;
        EXPECT_EQ(job.files(), expected) << c.name;
    }
}

TEST(Render, InputChecks) {
    NectarFolder nectar("Gain");
    struct Case {
        std::string name;
        Audio input;
        int format;
        std::string message;
    };
    // The ten-minute case uses 16-bit PCM at 8000 Hz mono: 600 × 8000 + 1 = 4800001 frames, one
    // frame past the limit.
    Case cases[] = {
        {"three channels", silence(48000, 3, 100), 0, "Only mono/stereo vocals up to ten minutes are supported."},
        {"no frames", silence(48000, 2, 0), 0, "Only mono/stereo vocals up to ten minutes are supported."},
        {"over ten minutes", silence(8000, 1, 600 * 8000 + 1), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         "Only mono/stereo vocals up to ten minutes are supported."},
    };
    for (const Case& c : cases) {
        JobDirectory job;
        writeWav(job.file("input.wav"), c.input, c.format);
        const Outcome outcome = runOrrinex({"render", job.path()}, job.path(), nectar.environment());
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.lastLine(), c.message) << c.name;
    }
    JobDirectory job;
    // Text that is not a WAV file at all, handed to a probe job.
    job.write("input.wav", "RIFF but not really");
    EXPECT_EQ(runOrrinex({"probe", job.path()}, job.path(), nectar.environment()).lastLine(),
              "Could not read the vocal WAV.");
}

TEST(Render, MissingBundlePassesTheLoaderText) {
    // An empty directory serves as the plug-in path, so loading fails and the message ends with
    // the dynamic loader's own error text.
    JobDirectory empty;
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
    const Outcome outcome = runOrrinex({"probe", job.path()}, job.path(), {{"VARELUNE_VST3_PATH", empty.path()}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.lastLine().rfind("Nectar 4 could not load. " + empty.path() + "/Nectar 4.vst3/Contents/x86_64-linux/Nectar 4.so: cannot open shared object file", 0), 0u)
        << outcome.lastLine();
}

TEST(Edit, WithoutAnEditorViewFails) {
    NectarFolder nectar("Delay");
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
    // The Delay bundle offers no editor view, so the edit job fails.
    const Outcome outcome = runOrrinex({"edit", job.path(), "-5", "1"}, job.path(), nectar.environment());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.lastLine(), "Nectar's native editor is unavailable.");
}

// The Crash bundle's fault is not caught, so the helper itself dies by SIGSEGV and exited stays
// false.
TEST(Render, CrashEndsTheHelperByItsSignal) {
    NectarFolder nectar("Crash");
    JobDirectory job;
    writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
    const Outcome outcome = runOrrinex({"render", job.path()}, job.path(), nectar.environment());
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGSEGV);
}

TEST(Render, HangRunsUntilKilled) {
    NectarFolder nectar("Hang");
    JobDirectory job;
    JobDirectory markers;
    const std::string marker = markers.file("processing");
    writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
    // startOrrinex is called directly so the test can kill the child while it runs. The plug-in
    // path comes from the folder's environment, and the marker path is added.
    const Running running =
        startOrrinex({"render", job.path()}, job.path(), {{"VARELUNE_VST3_PATH", nectar.environment().begin()->second},
                                                          {"VARELUNE_TEST_HANG_MARKER", marker}});
    // The plug-in marks its first block; from then on the helper can only be ended from outside.
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // WNOHANG returns 0 while the child is still running, showing it has not ended on its own.
    int status = 0;
    EXPECT_EQ(::waitpid(running.pid, &status, WNOHANG), 0);
    ::kill(running.pid, SIGKILL);
    // After SIGKILL the pipe reaches end-of-file, and finishOrrinex reaps the child and reports
    // the signal.
    const Outcome outcome = finishOrrinex(running);
    EXPECT_EQ(outcome.signal, SIGKILL);
}

}  // namespace
}  // namespace varelune::host::testing
