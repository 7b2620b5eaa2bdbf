/*
 * Exercises the job library's durable writers directly: writeAtomically, DurableFile, WavWriter
 * and DurableLog. The tests check that a published file appears whole with mode 0644 and leaves no
 * temporary beside it. An abandoned or failed write must leave the previous file untouched and
 * raise HostError carrying the sentence given by the caller. A log must keep appended lines across
 * separate opens.
 */
#include "job/durable_file.h"
#include "job/host_error.h"
#include "job/wav_files.h"
#include "orrinex_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

namespace varelune::host {
namespace {

using testing::JobDirectory;

// Masks st_mode to the permission, setuid, setgid and sticky bits, so 0644 compares exactly.
mode_t modeOf(const std::string& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info.st_mode & 07777;
}

TEST(DurableFile, PublishesTheWholeFileAndLeavesNothingElse) {
    JobDirectory job;
    job::writeAtomically(job.file("result.json"), "{\"a\": 1}\n", "Could not save plugin result.");
    EXPECT_EQ(job.read("result.json"), "{\"a\": 1}\n");
    EXPECT_EQ(modeOf(job.file("result.json")), 0644u);
    job::writeAtomically(job.file("result.json"), "{}\n", "Could not save plugin result.");
    EXPECT_EQ(job.read("result.json"), "{}\n");
    // Only result.json remains, so neither write left a temporary file in the folder.
    EXPECT_EQ(job.files(), std::vector<std::string>{"result.json"});
}

TEST(DurableFile, AnAbandonedOrFailedWriteLeavesThePreviousFile) {
    JobDirectory job;
    job.write("state.json", "old");
    {
        // Destroyed without publishing, so the half-written text must never replace state.json.
        job::DurableFile abandoned(job.file("state.json"), "Could not save.");
        abandoned.write("half", "Could not save.");
    }
    EXPECT_EQ(job.read("state.json"), "old");
    EXPECT_EQ(job.files(), std::vector<std::string>{"state.json"});

    // A directory in the way: the rename fails, the sentence is raised and no temporary stays.
    ::mkdir(job.file("taken").c_str(), 0755);
    job.write("taken/inside", "x");
    try {
        // The target is a non-empty directory, so the final rename cannot replace it.
        job::writeAtomically(job.file("taken"), "new", "Could not save.");
        FAIL() << "expected a HostError";
    } catch (const job::HostError& error) {
        EXPECT_STREQ(error.what(), "Could not save.");
    }
    EXPECT_EQ(job.files(), (std::vector<std::string>{"state.json", "taken"}));

    // A missing parent folder fails too, and raises HostError rather than another exception.
    EXPECT_THROW(job::writeAtomically(job.file("missing/x.json"), "x", "Could not save."), job::HostError);
}

TEST(DurableFile, AnUnpublishedWavLeavesNoFileAndAPublishedOneIsWhole) {
    JobDirectory job;
    const std::vector<float> left(1000, 0.25f), right(1000, -0.5f);
    {
        job::WavWriter writer(job.file("output.wav"), 48000);
        writer.append(left.data(), right.data(), 1000);
    }
    // Leaving scope without publish() discards the audio and creates no file.
    EXPECT_TRUE(job.files().empty());
    {
        job::WavWriter writer(job.file("output.wav"), 48000);
        writer.append(left.data(), right.data(), 1000);
        writer.publish();
    }
    EXPECT_EQ(job.files(), std::vector<std::string>{"output.wav"});
    EXPECT_EQ(modeOf(job.file("output.wav")), 0644u);
    const testing::Audio audio = testing::readWav(job.file("output.wav"));
    ASSERT_EQ(audio.frames(), 1000u);
    EXPECT_EQ(audio.at(999, 0), 0.25f);
    EXPECT_EQ(audio.at(999, 1), -0.5f);
}

TEST(DurableFile, TheLogKeepsEveryLineInOrder) {
    JobDirectory job;
    {
        job::DurableLog log(job.file("scan.jsonl"), "Could not write scan results.");
        log.append("one\n");
        log.append("two\n");
    }
    // A second log opened on the same path appends after the first log's lines.
    job::DurableLog again(job.file("scan.jsonl"), "Could not write scan results.");
    again.append("three\n");
    EXPECT_EQ(job.read("scan.jsonl"), "one\ntwo\nthree\n");
    // Opening in a missing folder throws at construction, before any append.
    EXPECT_THROW(job::DurableLog(job.file("missing/scan.jsonl"), "Could not write scan results."), job::HostError);
}

}  // namespace
}  // namespace varelune::host
