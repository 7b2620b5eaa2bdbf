// The pieces of a conversion that need no worker: job registration and early cancels, the hints
// and WAV checks, the job key, the cache trim and the algorithm key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <limits>

#include "models/json_bytes.h"
#include "rvc/conversion.h"
#include "rvc/errors.h"
#include "rvc/rvc_fixtures.h"
#include "rvc/rvc_state.h"
#include "rvc/setup.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace varelune;
using namespace rvc_fixtures;

// Turns text into the byte vector that the WAV checks and job_key take; the text need not be a
// real WAV.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Cancelling an unregistered id succeeds and is kept for a later start. After the cancel for
// "first", 128 more make 129; "first" then starts uncancelled, while "later-5" starts cancelled.
TEST(RvcJobs, EarlyCancelsWaitForTheirJobAndTheOldestIsForgotten) {
    rvc::RvcState state;
    ASSERT_TRUE(state.cancel("first").ok());
    for (int k = 0; k < 128; ++k) ASSERT_TRUE(state.cancel("later-" + std::to_string(k)).ok());
    auto first = state.start("first");
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(first->cancelled()) << "129 cancels push the first id out";
    auto later = state.start("later-5");
    ASSERT_TRUE(later.ok());
    EXPECT_TRUE(later->cancelled());
    // Starting an id a second time, while its handle still lives, is refused.
    EXPECT_EQ(state.start("later-5").error().message, "RVC job already exists.");

    // A registered job's flag is set directly; shutdown sets every one.
    ASSERT_TRUE(state.cancel("first").ok());
    // Once an id is registered, cancelling it sets that job's flag instead of being stored for
    // later.
    EXPECT_TRUE(first->cancelled());
    auto other = state.start("other");
    // shutdown marks every job still registered as cancelled.
    state.shutdown();
    EXPECT_TRUE(other->cancelled());
    // A space makes the id invalid. 80 characters is accepted and 81 refused.
    EXPECT_EQ(state.start("bad id").error().message, "Invalid RVC job identity.");
    EXPECT_TRUE(state.start(std::string(80, 'z')).ok());
    EXPECT_FALSE(state.start(std::string(81, 'z')).ok());
}

TEST(RvcJobs, ADroppedJobLeavesTheRegistry) {
    rvc::RvcState state;
    { auto job = state.start("gone"); }
    // The job's handle was destroyed at the end of the block above, so the same id starts again.
    EXPECT_TRUE(state.start("gone").ok());
}

TEST(RvcHints, ReadStrictlyAndCheckedAgainstTheirLimits) {
    const auto read = [](const std::string& text) { return models::read_json_bytes<models::RegionHints>(text); };
    // Both an empty object and an empty array read as empty hints.
    EXPECT_TRUE(read("{}").ok());
    EXPECT_TRUE(read("[]").ok());
    // In the positional form, the layout key comes first, then four lists; the third element is
    // chords and the fifth is notes as [start, end] pairs.
    auto positional = read(R"(["k", [1], [2, 3], [], [[0, 1.5]]])");
    ASSERT_TRUE(positional.ok());
    EXPECT_EQ(positional->layout_key, "k");
    EXPECT_EQ(positional->chords, (std::vector<double>{2, 3}));
    EXPECT_EQ(positional->notes.at(0)[1], 1.5);
    // Refused inputs: an unknown key, a note of one or three numbers, a string marker, a repeated
    // key, an extra positional element, and text after the JSON.
    for (const char* bad : {R"({"layoutKey":"a","extra":1})", R"({"notes":[[1]]})", R"({"notes":[[1,2,3]]})",
                            R"({"markers":["1"]})", R"({"guides":[1],"guides":[2]})", R"(["a",[],[],[],[],1])",
                            "{} x"}) {
        EXPECT_FALSE(read(bad).ok()) << bad;
    }

    models::RegionHints edge;
    // −60 and 660 are both accepted at the edges, while −60.001 is refused below.
    edge.markers = {-60.0, 660.0};
    edge.notes = {{-60.0, 660.0}};
    EXPECT_TRUE(rvc::validate_hints(edge).ok());
    // Each of the six hints breaks one limit: a 513-character key, 4001 markers, a NaN guide, a
    // chord below −60, a zero-length note and 10001 notes. All of them get one message.
    std::vector<models::RegionHints> refused(6);
    refused[0].layout_key = std::string(513, 'k');
    refused[1].markers.assign(4001, 1.0);
    refused[2].guides = {std::numeric_limits<double>::quiet_NaN()};
    refused[3].chords = {-60.001};
    refused[4].notes = {{2.0, 2.0}};
    refused[5].notes.assign(10001, {0.0, 1.0});
    for (const auto& hints : refused) {
        EXPECT_EQ(rvc::validate_hints(hints).error().message, "Invalid RVC timeline guides.");
    }
    models::RegionHints fits;
    // A 512-character key and 12000 guides still fit.
    fits.layout_key = std::string(512, 'k');
    fits.guides.assign(12000, 1.0);
    EXPECT_TRUE(rvc::validate_hints(fits).ok());
}

TEST(RvcWav, InputAndOutputChecks) {
    const std::string shape = "RVC returned audio with the wrong duration, rate or channels.";
    // Without an expected summary the input check applies: 8000 Hz stereo and 192000 Hz pass, and
    // 192001 Hz gets the shape message.
    EXPECT_TRUE(rvc::validate(bytes_of(float_wav(8000, 10, 2)), std::nullopt).ok());
    EXPECT_TRUE(rvc::validate(bytes_of(float_wav(192000, 10)), std::nullopt).ok());
    EXPECT_EQ(rvc::validate(bytes_of(float_wav(192001, 10)), std::nullopt).error().message, shape);
    // 8000 × 600 frames, 600 s at 8 kHz, is accepted.
    EXPECT_TRUE(rvc::validate(bytes_of(float_wav(8000, 8000 * 600)), std::nullopt).ok());

    // A loud input is fine; in the output only ±1 passes.
    const auto loud = bytes_of(float_wav(8000, 10, 1, 1.5F));
    EXPECT_TRUE(rvc::validate(loud, std::nullopt).ok());
    const rvc::WavSummary expect{8000, 10};
    // With an expected summary the output check applies: a sample of 1.5 is refused and 1.0
    // passes.
    EXPECT_EQ(rvc::validate(loud, expect).error().message, "RVC audio contains invalid samples.");
    EXPECT_TRUE(rvc::validate(bytes_of(float_wav(8000, 10, 1, 1.0F)), expect).ok());
    // One frame more than expected, or a stereo file checked against this summary, gets the shape
    // message.
    EXPECT_EQ(rvc::validate(bytes_of(float_wav(8000, 11)), expect).error().message, shape);
    EXPECT_EQ(rvc::validate(bytes_of(float_wav(8000, 10, 2)), rvc::WavSummary{8000, 10}).error().message, shape);

    // Integer data of any width; data cut short is a read failure.
    namespace codec = processing::codec;
    const std::vector<std::int32_t> ints(20, 1000);
    // 20 values of 1000 are written as 16-bit mono PCM at 16 kHz, and the summary counts 20
    // frames.
    auto pcm = codec::encode_int({1, 16000, 16, codec::SampleKind::Integer, false}, ints);
    const auto summary = rvc::validate(*pcm, std::nullopt);
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->frames, 20U);
    auto cut = *pcm;
    // Dropping the last 4 bytes (two 16-bit frames) fails as an Io read error, not with the shape
    // message.
    cut.resize(cut.size() - 4);
    EXPECT_EQ(rvc::validate(cut, std::nullopt).error().code, ErrorCode::Io);
    // A RIFF/WAVE header with no chunks after it is not a valid WAV.
    EXPECT_EQ(rvc::validate(bytes_of("RIFF....WAVE"), std::nullopt).error().message, "RVC audio is not a valid WAV.");
}

TEST(RvcJobKey, NamesModelAlgorithmLayoutAndAudio) {
    const auto audio = bytes_of("abc");
    // The key is 16 characters and the same for the same inputs.
    const std::string key = rvc::job_key("rvc1-1", "00", "lay", audio);
    EXPECT_EQ(key.size(), 16U);
    EXPECT_EQ(key, rvc::job_key("rvc1-1", "00", "lay", audio));
    // "la" + "yabc" joins to the same text as "lay" + "abc", yet the key differs, so the key keeps
    // the fields apart.
    EXPECT_NE(key, rvc::job_key("rvc1-1", "00", "la", bytes_of("yabc")));
    EXPECT_NE(key, rvc::job_key("rvc1-1", "000", "lay", audio));
    EXPECT_NE(key, rvc::job_key("rvc1-2", "00", "lay", audio));
}

TEST(RvcTrim, KeepsFifteenJobDirectoriesBesidesTheOneUsed) {
    TempDir temp;
    const fs::path cache = temp.path;
    std::vector<fs::path> jobs;
    for (int k = 0; k < 20; ++k) {
        char name[17];
        // Writes k+1 as 16 hex digits: 0000000000000001 to 0000000000000014.
        std::snprintf(name, sizeof name, "%016x", k + 1);
        jobs.push_back(cache / name);
        fs::create_directory(jobs.back());
        // Access and modification times of 1000+k s give a known age order.
        const timespec times[2] = {{1000 + k, 0}, {1000 + k, 0}};
        ::utimensat(AT_FDCWD, jobs.back().c_str(), times, 0);
    }
    fs::create_directory(cache / "not-a-job");
    fs::create_directory(temp.path / "outside");
    // A symlink with a job-like name that points outside the cache must survive the trim.
    fs::create_directory_symlink(temp.path / "outside", cache / "00000000000000ff");
    // jobs[0] is spared despite being the oldest. Of the other 19, the 15 newest (5 to 19) stay
    // and 1 to 4 are removed.
    rvc::trim_cache(cache, jobs[0]);  // the oldest is the one kept
    EXPECT_TRUE(fs::exists(jobs[0]));
    for (int k = 1; k <= 4; ++k) EXPECT_FALSE(fs::exists(jobs[static_cast<std::size_t>(k)])) << k;
    for (int k = 5; k < 20; ++k) EXPECT_TRUE(fs::exists(jobs[static_cast<std::size_t>(k)])) << k;
    // A name that is not 16 hex digits is not treated as a job.
    EXPECT_TRUE(fs::exists(cache / "not-a-job"));
    EXPECT_TRUE(fs::is_symlink(cache / "00000000000000ff"));
}

TEST(RvcTrim, RemovesTemporariesOfAKilledRunOnlyWhenADayOld) {
    TempDir temp;
    const fs::path cache = temp.path;
    for (const char* name : {".tmpAAAAAA", ".tmpBBBBBB", ".tmpCCCCCC", "0123456789abcdef"}) {
        fs::create_directory(cache / name);
    }
    // Sets both times of the named directory that many seconds into the past.
    const auto age = [&](const char* name, long seconds) {
        const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
        ::utimensat(AT_FDCWD, (cache / name).c_str(), times, 0);
    };
    age(".tmpAAAAAA", 2 * 86400);
    age(".tmpBBBBBB", 3600);
    age(".tmpCCCCCC", 2 * 86400);  // the live worker's
    age("0123456789abcdef", 2 * 86400);
    // .tmpAAAAAA, two days old, goes; .tmpBBBBBB, an hour old, stays. .tmpCCCCCC is spared as the
    // live one despite its age, and the job directory is left alone.
    rvc::remove_stale(cache, cache / ".tmpCCCCCC");
    EXPECT_FALSE(fs::exists(cache / ".tmpAAAAAA"));
    EXPECT_TRUE(fs::exists(cache / ".tmpBBBBBB"));
    EXPECT_TRUE(fs::exists(cache / ".tmpCCCCCC"));
    EXPECT_TRUE(fs::exists(cache / "0123456789abcdef"));
}

TEST(RvcAlgorithmKey, FollowsTheScriptAndEveryInstalledPackage) {
    TempDir temp;
    const std::string root = temp.path.string();
    // With no packages installed, the key still changes with the script text.
    const std::string bare = *rvc::algorithm_key(root, "script");
    EXPECT_EQ(bare.size(), 16U);
    EXPECT_NE(*rvc::algorithm_key(root, "script 2"), bare);

    // A dist-info METADATA under lib/python3.11, and one under Lib, each change the key, as does
    // editing one's contents.
    write_text(temp.path / ".venv/lib/python3.11/site-packages/numpy-1.0.dist-info/METADATA", "Name: numpy");
    const std::string one = *rvc::algorithm_key(root, "script");
    EXPECT_NE(one, bare);
    write_text(temp.path / ".venv/Lib/site-packages/torch-2.0.dist-info/METADATA", "Name: torch");
    const std::string two = *rvc::algorithm_key(root, "script");
    EXPECT_NE(two, one);
    write_text(temp.path / ".venv/lib/python3.11/site-packages/numpy-1.0.dist-info/METADATA", "Name: numpy 2");
    EXPECT_NE(*rvc::algorithm_key(root, "script"), two);

    // A package directory without its METADATA fails every conversion.
    fs::create_directories(temp.path / ".venv/lib/python3.11/site-packages/broken-1.dist-info");
    // A dist-info directory without METADATA fails the key with Io.
    EXPECT_EQ(rvc::algorithm_key(root, "script").error().code, ErrorCode::Io);
}

// A METADATA no package has (a FIFO, a huge file) fails the key at once: it is neither waited on
// nor read whole.
TEST(RvcAlgorithmKey, AHostileMetadataFailsWithoutBeingRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"1 GiB (sparse)", [](const fs::path& path) {
             write_text(path, "Name: big");
             // Truncating up to 1 GiB makes a sparse file without writing that data.
             ASSERT_EQ(::truncate(path.c_str(), 1L << 30), 0);
         }},
    };
    for (const auto& c : cases) {
        TempDir temp;
        const fs::path dir = temp.path / ".venv/lib/python3.11/site-packages/big-1.dist-info";
        fs::create_directories(dir);
        c.make(dir / "METADATA");
        // Runs on another thread, so a read stuck on the FIFO cannot block the test body.
        auto pending = std::async(std::launch::async, [&] { return rvc::algorithm_key(temp.path.string(), "script"); });
        // If no result arrives within NEVER_LIMIT, the failure is recorded. Opening the FIFO for
        // writing without blocking, then closing it, lets a reader stuck opening it return, so
        // get() can finish.
        if (pending.wait_for(varelune::test::NEVER_LIMIT) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the read waits";
            ::close(::open((dir / "METADATA").c_str(), O_WRONLY | O_NONBLOCK));
        }
        const auto key = pending.get();
        ASSERT_FALSE(key.ok()) << c.name;
        EXPECT_EQ(key.error().code, ErrorCode::Io) << c.name;
    }
}

// Every other path command refuses a path holding a NUL byte: the system would see only the part
// before it. That part here names a complete folder, which must not be connected.
TEST(RvcSetup, APathWithANulByteConnectsNothing) {
    TempDir temp;
    const fs::path folder = temp.path / "folder";
    make_fake_folder(folder);
    platform::UserFolders folders;
    folders.config = temp.path / "config";
    // The 11-byte literal keeps the NUL: the string is the folder's path, a NUL, then
    // "/elsewhere".
    const std::string cut = folder.string() + std::string("\0/elsewhere", 11);
    auto refused = rvc::configure_rvc({cut}, folders);
    ASSERT_FALSE(refused.ok());
    // The refusal is the same error as rvc::io(), and no rvc.json is written.
    EXPECT_EQ(refused.error(), rvc::io());
    EXPECT_FALSE(fs::exists(*folders.config / "rvc.json"));
    // The same folder without the NUL connects, so only the NUL caused the refusal.
    EXPECT_TRUE(rvc::configure_rvc({folder.string()}, folders).ok());
}

}  // namespace
