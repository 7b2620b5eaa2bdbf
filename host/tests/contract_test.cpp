/*
 * Checks the helper's command-line contract and its scan mode. The contract tests cover the usage
 * line for too few arguments, how an unknown mode is handled, and the sample-rate check in live
 * modes. The scan tests pass bundle paths after an output file and read it back as one JSON object
 * per line. Each bundle gets a loading line and then an ok or error line. The file is appended to,
 * not replaced, and a crash inside a bundle leaves its loading line as the last one.
 */
#include "orrinex_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace varelune::host::testing {
namespace {

// The exact usage line expected as the last log line when arguments are missing.
const char* kUsage = "Usage: orrinex chain|render-chain|scan|edit|render|probe JOB_DIRECTORY [position]";

// Parses each line as JSON; a half-written or non-JSON line makes parse throw and fails the test.
std::vector<nlohmann::json> scanLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST(Contract, FewerThanTwoArgumentsPrintUsage) {
    // Covers no arguments and a mode with no job folder.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"scan"}}) {
        JobDirectory job;
        const Outcome outcome = runOrrinex(arguments, job.path());
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.lastLine(), kUsage);
    }
}

// The mode name is matched case-sensitively, so Render is unknown. The vocal is still read first:
// with input.wav present the error is the unknown mode, and without it the read error comes first.
TEST(Contract, UnknownModeLoadsTheNectarJobFirst) {
    NectarFolder nectar("Gain");
    {
        JobDirectory job;
        writeWav(job.file("input.wav"), vocal(48000, 2, 0.1));
        const Outcome outcome = runOrrinex({"Render", job.path()}, job.path(), nectar.environment());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.lastLine(), "Unknown host mode.");
        // Nothing beyond the log is added when the mode is rejected.
        EXPECT_EQ(job.files(), (std::vector<std::string>{"host.log", "input.wav"}));
    }
    {
        JobDirectory job;
        const Outcome outcome = runOrrinex({"bogus", job.path()}, job.path(), nectar.environment());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.lastLine(), "Could not read the vocal WAV.");
    }
}

TEST(Contract, LiveModesCheckTheirSampleRate) {
    struct Case {
        std::string mode;
        std::string rate;
    };
    // Rates just below and above the accepted bounds, a non-number and a fraction are all refused,
    // in both chain and stream modes.
    for (const Case& c : {Case{"chain", "7999"}, Case{"chain", "192001"}, Case{"chain", "abc"}, Case{"stream", "7999.5"}}) {
        JobDirectory job;
        const Outcome outcome = runOrrinex({c.mode, job.path(), c.rate}, job.path());
        EXPECT_EQ(outcome.status, 1) << c.mode << " " << c.rate;
        EXPECT_EQ(outcome.lastLine(), "Unsupported streaming sample rate.") << c.mode << " " << c.rate;
    }
}

// Bundles scan in argument order: No Library fails to open and yields an error line, Two Effects
// yields ok with two classes, and Aborting aborts the process after its loading line. The last
// bundle is therefore never reached, which makes five lines in all.
TEST(Scan, CrashingBundleEndsTheScanAfterItsLoadingLine) {
    JobDirectory job;
    const std::string output = job.file("scan.jsonl");
    const std::vector<std::string> bundles{testBundle("No Library"), testBundle("Two Effects"), testBundle("Aborting"),
                                           zamBundle("ZamEQ2")};
    std::vector<std::string> arguments{"scan", output};
    arguments.insert(arguments.end(), bundles.begin(), bundles.end());
    const Outcome outcome = runOrrinex(arguments, job.path());
    // The helper ends by signal, not by exit, so no status applies.
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGABRT);

    const auto lines = scanLines(job.read("scan.jsonl"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"path", bundles[0]}, {"status", "loading"}}));
    EXPECT_EQ(lines[1]["status"], "error");
    EXPECT_NE(lines[1]["error"].get<std::string>().find("cannot open shared object file"), std::string::npos);
    EXPECT_EQ(lines[2]["status"], "loading");
    EXPECT_EQ(lines[3]["status"], "ok");
    ASSERT_EQ(lines[3]["classes"].size(), 2u);
    for (const auto& info : lines[3]["classes"]) {
        const std::string id = info["classId"];
        EXPECT_EQ(id.size(), 32u);
        // Class ids are 32 upper-case hex characters.
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(info["vendor"], "Varelune Tests");
        EXPECT_EQ(info["subCategories"], "Fx|Tools");
        EXPECT_EQ(info["version"], "1.0.0");
    }
    EXPECT_EQ(lines[3]["classes"][0]["name"], "Gain A");
    EXPECT_EQ(lines[3]["classes"][1]["name"], "Gain B");
    EXPECT_EQ(lines[4], (nlohmann::json{{"path", bundles[2]}, {"status", "loading"}}));
}

// A failing bundle does not stop the scan or change the exit status. The earlier line shows the
// file is appended to, so the lines are earlier, loading, error, loading and ok.
TEST(Scan, BadBundleIsAnErrorLineAndTheScanGoesOn) {
    JobDirectory job;
    job.write("scan.jsonl", "{\"earlier\":true}\n");
    const Outcome outcome =
        runOrrinex({"scan", job.file("scan.jsonl"), testBundle("Not A Library"), zamBundle("ZamCompX2")}, job.path());
    EXPECT_EQ(outcome.status, 0);
    const auto lines = scanLines(job.read("scan.jsonl"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], (nlohmann::json{{"earlier", true}}));
    EXPECT_EQ(lines[2]["status"], "error");
    EXPECT_NE(lines[2]["error"].get<std::string>().find("Not A Library.so"), std::string::npos);
    EXPECT_EQ(lines[4]["status"], "ok");
    ASSERT_EQ(lines[4]["classes"].size(), 1u);
    EXPECT_EQ(lines[4]["classes"][0]["name"], "ZamCompX2");
    EXPECT_EQ(lines[4]["classes"][0]["classId"].get<std::string>().size(), 32u);
}

// A bundle whose library is a FIFO, a folder or a device is an error line at once (a FIFO would
// hold the loader's open until the scan's time limit), and the scan goes on.
TEST(Scan, ALibraryThatIsNoRegularFileIsAnErrorLine) {
    JobDirectory job;
    JobDirectory plugins;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"Fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"Folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }},
        {"Device", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
    };
    std::vector<std::string> arguments{"scan", job.file("scan.jsonl")};
    for (const auto& c : cases) {
        // Each bundle is laid out as Name.vst3/Contents/x86_64-linux/Name.so, with the .so
        // replaced by a FIFO, a folder or a symlink to /dev/zero.
        const std::string bundle = plugins.path() + "/" + c.name + ".vst3";
        const std::string folder = bundle + "/Contents/x86_64-linux";
        ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
        c.make(folder + "/" + c.name + ".so");
        arguments.push_back(bundle);
    }
    arguments.push_back(zamBundle("ZamEQ2"));
    const Outcome outcome = runOrrinex(arguments, job.path());
    EXPECT_EQ(outcome.status, 0);
    const auto lines = scanLines(job.read("scan.jsonl"));
    // Three bundles times a loading and an error line, plus the final bundle's two lines, gives 8;
    // the error lines are at 1, 3 and 5.
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[2 * i + 1]["status"], "error") << cases[i].name;
        EXPECT_NE(lines[2 * i + 1]["error"].get<std::string>().find("not a regular file"), std::string::npos)
            << cases[i].name;
    }
    EXPECT_EQ(lines[7]["status"], "ok");
}

// An empty bundle list still creates the output file, with no lines.
TEST(Scan, NoBundlesCreatesAnEmptyFile) {
    JobDirectory job;
    const Outcome outcome = runOrrinex({"scan", job.file("scan.jsonl")}, job.path());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(job.files(), (std::vector<std::string>{"host.log", "scan.jsonl"}));
    EXPECT_EQ(job.read("scan.jsonl"), "");
}

TEST(Scan, UnwritableOutputFails) {
    JobDirectory job;
    // The output's parent folder does not exist, so opening it for writing fails.
    const Outcome outcome = runOrrinex({"scan", job.file("missing/scan.jsonl"), testBundle("Gain")}, job.path());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.lastLine(), "Could not write scan results.");
}

}  // namespace
}  // namespace varelune::host::testing
