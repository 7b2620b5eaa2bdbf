// The voice-conversion commands through `varelune --serve` with a fake RVC folder whose
// interpreter speaks the worker protocol as its "mode" file says (tests/data/rvc_fake_python.py).
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "rvc/rvc_fixtures.h"
#include "serve_client.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace rvc_fixtures;
using serve_client::HttpReply;
using serve_client::ServeProcess;

// Every cancelled job is expected to answer with this exact sentence, whether it was cancelled at
// the gate, in the worker, or before it arrived.
constexpr std::string_view CANCELLED = "RVC rendering cancelled. Native harmony is available.";

// Each instance owns a fresh temporary tree: the fake folder, a config home and a cache home
// passed to the server through the XDG variables. The cache path is therefore
// `<temp>/cache/varelune/rvc-v2`, where the tests look for job directories and `.tmp` leftovers.
struct RvcServe {
    TempDir temp;
    fs::path folder = temp.path / "folder";
    fs::path config = temp.path / "config";
    fs::path cache = temp.path / "cache" / "varelune" / "rvc-v2";
    std::unique_ptr<ServeProcess> app;

    // `extra_env` is appended after the two XDG entries, so a test can add settings such as a time
    // limit without repeating them.
    explicit RvcServe(std::vector<std::string> extra_env = {}) {
        make_fake_folder(folder);
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + config.string(),
                                        "XDG_CACHE_HOME=" + (temp.path / "cache").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        app = std::make_unique<ServeProcess>(std::vector<std::string>{}, VARELUNE_BINARY, env);
    }

    // Sends `configure_rvc` with the path wrapped as `{"request":{"path":…}}`. The reply is
    // returned unchecked, so refusals can be inspected.
    HttpReply configure(const fs::path& path) const {
        return app->command("configure_rvc", nlohmann::json{{"request", {{"path", path.string()}}}}.dump());
    }
    // Connecting again returns the key for the folder's current files. It is re-run after a file's
    // time changes, so the test gets the renewed key.
    std::string model_key() const {
        auto reply = configure(folder);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return nlohmann::json::parse(reply.body).at("modelKey").get<std::string>();
    }
    // The job identity and model key travel as headers and the body is the raw frame. These three
    // inputs are what `rvc_harmony` validates.
    HttpReply harmony(const std::string& job, const std::string& model, const std::string& body) const {
        return app->raw("rvc_harmony", {{"x-rvc-job", job}, {"x-rvc-model", model}}, body);
    }
    // The fake interpreter reads this file to choose its behaviour. The next request sees the new
    // mode because the file is rewritten before that request is sent.
    void mode(const std::string& value) const { write_text(folder / ".venv/bin/mode", value); }
    // A job the worker never answers, sent from a thread of its own.
    std::future<HttpReply> hanging_job(const std::string& job, const std::string& model) const {
        // The mode is written before the thread starts, so the request can only meet a hanging
        // worker. The lambda captures `this`, so the fixture must outlive the returned future.
        mode("hang");
        return std::async(std::launch::async,
                          [this, job, model] { return harmony(job, model, frame("{}", float_wav(16000, 16000))); });
    }
    // Reads a file the fake worker appends to beside its interpreter, one entry per line; for
    // example, `requests` holds one line per request it received and `pids` one line per process
    // started.
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::istringstream in(read_text(folder / ".venv/bin" / name));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The interpreter lives under the temporary path, so any live process whose command line
    // contains that path is a worker of this fixture.
    std::set<int> workers() const { return processes_mentioning(temp.path.string()); }
    // Waits until the fake worker has received `count` requests.
    bool requests_reach(std::size_t count) const {
        // Polling is needed because the worker writes the file asynchronously to the HTTP
        // exchange.
        return varelune::test::wait_until([&] { return lines("requests").size() >= count; });
    }
    // Used after quitting, when the worker may take a moment to be reaped.
    bool no_workers_soon() const {
        return varelune::test::wait_until([&] { return workers().empty(); });
    }
};

// Parses the body with exceptions on, so a non-JSON body fails the test loudly.
nlohmann::json error_of(const HttpReply& reply) { return nlohmann::json::parse(reply.body); }

// "rvc.json" as configure_rvc stores it: exactly {"root":"…"}.
std::string stored_root(const fs::path& folder) { return nlohmann::json{{"root", folder.string()}}.dump(); }

// Parses without throwing; a body that is not a JSON object with `message` is returned whole, so a
// mismatch shows the raw reply in the failure.
std::string message_of(const HttpReply& reply) {
    auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
    if (parsed.is_object() && parsed.contains("message")) return parsed["message"].get<std::string>();
    return reply.body;
}

// Covers keying, path resolution, refusal of bad folders without touching the stored config, and
// the status reported for a stored folder that later breaks.
TEST(RvcServe, ConnectsAFolderAndKeysItsFiles) {
    RvcServe s;
    // Before any folder is configured, the status is the JSON literal null.
    EXPECT_EQ(s.app->command("rvc_status", "").body, "null");

    auto reply = s.configure(s.folder);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto status = nlohmann::json::parse(reply.body);
    const std::string key = status.at("modelKey");
    EXPECT_EQ(reply.body, R"({"modelKey":")" + key + R"(","modelName":"Local trained voice"})");
    // The key is the `rvc1-` prefix plus 16 characters: 5 + 16 = 21.
    EXPECT_EQ(key.size(), 21U);
    EXPECT_EQ(key.rfind("rvc1-", 0), 0U);
    EXPECT_EQ(read_text(s.config / "varelune" / "rvc.json"), stored_root(s.folder));
    EXPECT_EQ(s.app->command("rvc_status", "").body, reply.body);

    // Through a link and with "..": the same folder, the same key, the resolved path stored.
    fs::create_directory_symlink(s.folder, s.temp.path / "link");
    // `link/../link` reaches the folder again through the symlink; the reply must match the direct
    // one byte for byte.
    EXPECT_EQ(s.configure(s.temp.path / "link" / ".." / "link").body, reply.body);
    EXPECT_EQ(read_text(s.config / "varelune" / "rvc.json"), stored_root(s.folder));

    // Touching a required file changes the key; another file does not.
    write_text(s.folder / "notes.txt", "other");
    EXPECT_EQ(s.configure(s.folder).body, reply.body);
    const fs::path index = s.folder / "trained-voice.index";
    struct stat before {};
    ASSERT_EQ(::stat(index.c_str(), &before), 0);
    // Keeps the access time and moves the modification time 5 seconds later, so only the index's
    // metadata changes, not its bytes.
    const timespec later[2] = {{before.st_atim.tv_sec, 0}, {before.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), later, 0), 0);
    const std::string touched = s.model_key();
    EXPECT_NE(touched, key);

    // A folder that fails the checks is never stored.
    const std::string stored = read_text(s.config / "varelune" / "rvc.json");
    const fs::path second = s.temp.path / "second";
    make_fake_folder(second);
    fs::remove(second / "trained-voice.index");
    reply = s.configure(second);
    // The second folder lacks the index, so it is refused with 400 before anything is stored.
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(message_of(reply),
              "This folder is missing the tested RVC runtime, voice checkpoint, index or feature models. See "
              "docs/RVC_INTEGRATION.md.");
    // An empty file and a directory in the index's place both count as an invalid model file
    // rather than a missing one.
    write_text(second / "trained-voice.index", "");
    EXPECT_EQ(message_of(s.configure(second)), "An RVC model file is empty or invalid.");
    fs::remove(second / "trained-voice.index");
    fs::create_directory(second / "trained-voice.index");
    EXPECT_EQ(message_of(s.configure(second)), "An RVC model file is empty or invalid.");
    // A path that does not exist gives the read/write sentence, not the missing-files one.
    EXPECT_EQ(message_of(s.configure(s.temp.path / "absent")), "The local RVC files could not be read or written.");
    EXPECT_EQ(read_text(s.config / "varelune" / "rvc.json"), stored);
    // After the three refusals, no entry starting with `.tmp` may remain beside `rvc.json`.
    EXPECT_TRUE(temporaries(s.config / "varelune").empty());

    // The stored folder gone: the missing-files sentence, not null.
    fs::rename(s.folder, s.temp.path / "moved");
    // Status re-checks the stored folder; with it moved away, the reply is an `invalid_input`
    // error instead of null.
    reply = s.app->command("rvc_status", "");
    EXPECT_EQ(error_of(reply).at("code"), "invalid_input");
    EXPECT_EQ(message_of(reply).rfind("This folder is missing", 0), 0U);

    // A hand-edited relative root.
    write_text(s.config / "varelune" / "rvc.json", R"({"root":"relative/folder"})");
    // A stored root that is not absolute is refused when the status is read.
    EXPECT_EQ(message_of(s.app->command("rvc_status", "")), "Choose an absolute local RVC folder.");
}

// Audio of 44100 × 3 / 2 = 66150 frames, that is 1.5 s, goes through conversion, the on-disk
// cache, re-conversion of a lost output, and a worker restart after the voice changes.
TEST(RvcServe, ConvertsAndAnswersAnUnchangedVoiceFromDisk) {
    RvcServe s;
    const std::string model = s.model_key();
    serve_client::EventListener events(s.app->port(), s.app->token());
    const std::string audio = float_wav(44100, 44100 * 3 / 2);

    auto reply = s.harmony("job-1", model, frame(R"({"layoutKey":"voice-a","markers":[1]})", audio));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The reply is expected as 24-bit mono at the input's rate, with as many samples as were sent.
    const auto bytes = reply.bytes();
    auto header = varelune::processing::codec::read_header(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->channels, 1);
    EXPECT_EQ(header->sample_rate, 44100U);
    EXPECT_EQ(header->bits_per_sample, 24);
    EXPECT_EQ(header->channel_samples, 44100U * 3 / 2);

    // The worker's progress reaches the page with the job's id.
    std::vector<nlohmann::json> progress;
    // Other events may come first; only `rvc-progress` ones are collected, and at most 10 is
    // passed to each wait.
    while (progress.size() < 2) {
        auto message = nlohmann::json::parse(events.next(10));
        if (message.value("event", "") == "rvc-progress") progress.push_back(message.at("payload"));
    }
    // The first event reports 1 of 2 regions done, with no reuse or silence.
    EXPECT_EQ(progress[0], (nlohmann::json{{"jobId", "job-1"},
                                           {"progress", {{"total", 2}, {"reused", 0}, {"rendered", 1}, {"silent", 0},
                                                         {"done", 1}}}}));

    // The request the worker saw: keys, paths and the hints with all five keys.
    const auto request = nlohmann::json::parse(s.lines("requests").at(0));
    // Hints absent from the request are filled as empty arrays, and markers arrive as floats, so
    // the worker sees all five keys.
    EXPECT_EQ(request.at("setup").at("model"), model);
    EXPECT_EQ(request.at("setup").at("hints"),
              nlohmann::json::parse(R"({"chords":[],"guides":[],"layoutKey":"voice-a","markers":[1.0],"notes":[]})"));
    const std::string algorithm = request.at("setup").at("algorithm");
    EXPECT_EQ(request.at("setup").at("cache"), (s.cache / "regions" / algorithm).string());
    // The job directory is named by the request's `id` under the cache, where input, output and
    // report are kept.
    const fs::path job_dir = s.cache / request.at("id").get<std::string>();
    EXPECT_EQ(read_text(job_dir / "input.wav"), audio);
    EXPECT_EQ(read_text(job_dir / "output.wav"), reply.body);
    EXPECT_EQ(nlohmann::json::parse(read_text(job_dir / "report.json")).at("fake"), true);
    // The one `.tmp` entry expected is the running worker's own directory.
    EXPECT_TRUE(temporaries(s.cache).size() == 1) << "only the live worker's directory";

    // Same audio and layout key, other guides: one cache hit, the worker untouched.
    const auto again = s.harmony("job-2", model, frame(R"({"layoutKey":"voice-a","chords":[0.5],"notes":[[0,1]]})",
                                                       audio));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.body, reply.body);
    EXPECT_EQ(s.lines("requests").size(), 1U);
    // Skips events until job-2's, which must say `cacheHit` with 1 of 1 reused.
    for (;;) {
        auto message = nlohmann::json::parse(events.next(10));
        if (message.value("event", "") != "rvc-progress") continue;
        if (message["payload"]["jobId"] != "job-2") continue;
        EXPECT_EQ(message["payload"]["progress"],
                  nlohmann::json::parse(
                      R"({"cacheHit":true,"done":1,"rendered":0,"reused":1,"silent":0,"total":1})"));
        break;
    }

    // Another layout key converts again, in the same worker process.
    ASSERT_EQ(s.harmony("job-3", model, frame(R"({"layoutKey":"voice-b"})", audio)).status, 200);
    EXPECT_EQ(s.lines("requests").size(), 2U);
    // Still one pid, so the third conversion ran in the already started worker.
    EXPECT_EQ(s.lines("pids").size(), 1U);

    // A lost output is converted again and replaced; the report stays.
    fs::remove(job_dir / "output.wav");
    write_text(job_dir / "report.json", "kept");
    // With `output.wav` gone the entry is not a hit; the request count rises to 3 and
    // `report.json` keeps the hand-written text.
    ASSERT_EQ(s.harmony("job-4", model, frame(R"({"layoutKey":"voice-a"})", audio)).status, 200);
    EXPECT_EQ(s.lines("requests").size(), 3U);
    EXPECT_EQ(read_text(job_dir / "output.wav"), reply.body);
    EXPECT_EQ(read_text(job_dir / "report.json"), "kept");

    // A replaced voice file is another voice: the old worker ends and a new one serves it.
    const fs::path weights = s.folder / "checkpoints/best.pth";
    struct stat before {};
    ASSERT_EQ(::stat(weights.c_str(), &before), 0);
    // Only the checkpoint's modification time moves 5 s ahead; the old key is then refused until
    // the folder is configured again.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, weights.c_str(), later, 0), 0);
    EXPECT_EQ(message_of(s.harmony("job-5", model, frame("{}", audio))),
              "The connected RVC model changed. Select its voice again in Harmonies.");
    const std::string renewed = s.model_key();
    ASSERT_EQ(s.harmony("job-6", renewed, frame("{}", audio)).status, 200);
    const auto pids = s.lines("pids");
    ASSERT_EQ(pids.size(), 2U);
    // Exactly two workers have ever started, and only the second is still alive.
    EXPECT_EQ(s.workers(), std::set<int>{std::stoi(pids[1])});
}

// Cancellation is tested at three points: while waiting for the busy worker, inside the worker,
// and before the job arrives; the limits on job identities are checked last.
TEST(RvcServe, CancelEndsTheWorkerAndLeavesNothingBehind) {
    RvcServe s;
    const std::string model = s.model_key();
    auto pending = s.hanging_job("job-c", model);
    // Waits until the worker has the hanging job, so the next job must queue behind it.
    ASSERT_TRUE(s.requests_reach(1));
    ASSERT_EQ(s.workers().size(), 1U);

    // A second job waits at the gate; cancelled there, it never reaches the worker.
    auto waiting = std::async(std::launch::async, [&] {
        return s.harmony("job-w", model, frame("{}", float_wav(16000, 8000)));
    });
    // Gives the second request time to reach the server and wait behind the hanging job before it
    // is cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s.app->command("cancel_rvc", R"({"request":{"jobId":"job-w"}})").body, "null");
    EXPECT_EQ(message_of(waiting.get()), CANCELLED);
    // The cancelled waiter never reached the worker, and the worker stays alive for the first job.
    EXPECT_EQ(s.lines("requests").size(), 1U);
    EXPECT_EQ(s.workers().size(), 1U);

    EXPECT_EQ(s.app->command("cancel_rvc", R"({"request":{"jobId":"job-c"}})").body, "null");
    const auto reply = pending.get();
    EXPECT_EQ(error_of(reply).at("code"), "cancelled");
    EXPECT_EQ(message_of(reply), CANCELLED);
    // Cancelling the running job ends its worker and removes its temporary directory.
    EXPECT_TRUE(s.workers().empty());
    EXPECT_TRUE(temporaries(s.cache).empty());

    // A cancel that arrives before its job: the job fails at once and never reaches a worker.
    EXPECT_EQ(s.app->command("cancel_rvc", R"({"request":["early-1"]})").body, "null");
    EXPECT_EQ(message_of(s.harmony("early-1", model, frame("{}", float_wav(16000, 16000)))), CANCELLED);
    // Still one pid, so the pre-cancelled job started no worker.
    EXPECT_EQ(s.lines("pids").size(), 1U);

    // Identities are checked.
    for (const std::string& id : std::vector<std::string>{"", std::string(81, 'a'), "a_b"}) {
        const auto refused = s.app->command("cancel_rvc", nlohmann::json{{"request", {{"jobId", id}}}}.dump());
        EXPECT_EQ(message_of(refused), "Invalid RVC job identity.") << id;
    }
    EXPECT_EQ(s.app->command("cancel_rvc", nlohmann::json{{"request", {{"jobId", std::string(80, 'a')}}}}.dump()).body,
              "null");
}

// Each fault mode runs after a good job, so it always meets a worker that is already running.
TEST(RvcServe, EachWorkerFaultEndsTheJobAndTheNextJobStartsAFreshWorker) {
    // Short enough to see a hung worker ended, long enough for a good job's worker to start and
    // convert on a loaded machine (2 s was not).
    RvcServe s({"VARELUNE_RVC_TIME_LIMIT_SECONDS=8"});
    const std::string model = s.model_key();
    struct Case {
        std::string mode;
        std::vector<std::string> messages;
    };
    const std::string exited = "RVC worker exited. Select the voice again to retry.";
    const std::string disconnected = "RVC worker disconnected.";
    // Some modes accept either of two messages, because which sentence comes back depends on which
    // failure is seen first.
    const std::vector<Case> cases = {
        {"error", {"Local RVC region rendering failed. Native harmony is available."}},
        {"exit", {exited, disconnected}},
        {"kill", {exited, disconnected}},
        {"utf8", {disconnected}},
        {"long", {disconnected}},
        {"hang", {"RVC took too long."}},
    };
    int job = 0;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.mode);
        // Each fault follows a good job in a running worker.
        s.mode("ok");
        // The frame count grows with `job`, for example 8000, then 8002, so no audio repeats and
        // no job is a cache hit.
        const std::string audio = float_wav(16000, 8000 + static_cast<std::size_t>(job));
        ASSERT_EQ(s.harmony("job-" + std::to_string(++job), model, frame("{}", audio)).status, 200);
        s.mode(c.mode);
        const auto reply = s.harmony("job-" + std::to_string(++job), model, frame(R"({"layoutKey":"f"})", audio));
        EXPECT_EQ(error_of(reply).at("code"), "invalid_input");
        EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), message_of(reply)), c.messages.end())
            << message_of(reply);
        EXPECT_TRUE(s.workers().empty());
        EXPECT_TRUE(temporaries(s.cache).empty());
        // One worker per round: the good job starts it, the fault ends it.
        EXPECT_EQ(s.lines("pids").size(), index + 1);
    }
}

// A worker output larger than the job's samples can take fails the job instead of being read,
// sent and cached whole; the next job of the same worker still converts.
TEST(RvcServe, AnOutputBeyondItsSamplesFailsTheJob) {
    // The `padded` mode makes the fake worker return audio too long for the input; the worker must
    // survive, because the next job in `ok` mode succeeds.
    RvcServe s;
    const std::string model = s.model_key();
    const std::string audio = float_wav(16000, 8000);
    s.mode("padded");
    const auto reply = s.harmony("job-p", model, frame("{}", audio));
    EXPECT_EQ(error_of(reply).at("code"), "invalid_input");
    EXPECT_EQ(message_of(reply), "RVC returned audio with the wrong duration, rate or channels.");
    s.mode("ok");
    EXPECT_EQ(s.harmony("job-q", model, frame("{}", audio)).status, 200);
}

// Every malformed request gets a 400 naming `rvc_harmony`; afterwards no worker has started, the
// cache is empty and the stored config is unchanged.
TEST(RvcServe, RefusesBadRequestsWithoutWritingOrStartingAnything) {
    RvcServe s;
    const std::string model = s.model_key();
    const std::string stored = read_text(s.config / "varelune" / "rvc.json");
    const std::string audio = float_wav(8000, 800);
    // One byte past 1 MiB of hints.
    const std::string hints_limit(1024 * 1024 + 1, ' ');
    struct Case {
        std::string body;
        std::map<std::string, std::string> headers;
        std::string message;
    };
    const std::map<std::string, std::string> ids = {{"x-rvc-job", "bad-1"}, {"x-rvc-model", model}};
    // The second case announces 10 bytes of hints but carries only 2. In the third, the full 1 MiB
    // + 1 bytes of hints are present, so the size limit applies; in the fourth, those bytes are
    // missing, so the request is incomplete instead. The cut frame keeps 6 + audio bytes of the 10
    // + audio total, which drops the audio length field's effect. The WAV cases vary the channel
    // count (3), the rate (7999) and the length (8000 × 600 + 1 frames, one past 600 s at 8000
    // Hz).
    const std::vector<Case> cases = {
        {"abc", ids, "Incomplete RVC request."},
        {u32(10) + "{}", ids, "Incomplete RVC request."},
        {u32(1024 * 1024 + 1) + hints_limit, ids, "Too many RVC guides."},
        {u32(1024 * 1024 + 1) + "{}", ids, "Incomplete RVC request."},
        {frame("{", audio), ids, "Invalid RVC guides."},
        {frame(R"({"layoutKey":"a","extra":1})", audio), ids, "Invalid RVC guides."},
        {frame(R"({"markers":[1],"markers":[2]})", audio), ids, "Invalid RVC guides."},
        {frame(R"({"notes":[[2,2]]})", audio), ids, "Invalid RVC timeline guides."},
        {frame(R"({"markers":[660.5]})", audio), ids, "Invalid RVC timeline guides."},
        {frame("{}", audio) + "x", ids, "Unexpected RVC request data."},
        {frame("{}", audio).substr(0, 6 + audio.size()), ids, "Incomplete RVC request."},
        {frame("{}", audio), {{"x-rvc-model", model}}, "Missing RVC job identity."},
        {frame("{}", audio), {{"x-rvc-job", "bad-2"}}, "Missing RVC job identity."},
        {frame("{}", audio), {{"x-rvc-job", "a_b"}, {"x-rvc-model", model}}, "Invalid RVC job identity."},
        {frame("{}", audio), {{"x-rvc-job", "bad-3"}, {"x-rvc-model", "rvc1-0000000000000000"}},
         "The connected RVC model changed. Select its voice again in Harmonies."},
        {frame("{}", "RIFF"), ids, "RVC audio is not a valid WAV."},
        {frame("{}", float_wav(8000, 100, 3)), ids, "RVC returned audio with the wrong duration, rate or channels."},
        {frame("{}", float_wav(7999, 100)), ids, "RVC returned audio with the wrong duration, rate or channels."},
        {frame("{}", float_wav(8000, 8000 * 600 + 1)), ids,
         "RVC returned audio with the wrong duration, rate or channels."},
        {frame("{}", float_wav(8000, 100, 1, std::numeric_limits<float>::infinity())), ids,
         "RVC audio contains invalid samples."},
    };
    for (const auto& c : cases) {
        const auto reply = s.app->raw("rvc_harmony", c.headers, c.body);
        EXPECT_EQ(reply.status, 400) << c.message;
        EXPECT_EQ(message_of(reply), c.message);
        EXPECT_EQ(error_of(reply).at("operation"), "rvc_harmony");
    }
    // A JSON command body instead of the raw frame is refused with its own sentence.
    EXPECT_EQ(message_of(s.app->command("rvc_harmony", "{}")), "Expected native harmony audio.");
    // Past 500 MiB: refused by the announced length, before a byte of the body is read.
    const auto large = s.app->announce("rvc_harmony", ids, 524'288'001);
    EXPECT_EQ(message_of(large), "The harmony is too large for RVC.");

    EXPECT_TRUE(s.lines("pids").empty());
    // The cache may be absent or an empty directory, but nothing may have been written into it.
    EXPECT_FALSE(fs::exists(s.cache) && !fs::is_empty(s.cache));
    EXPECT_EQ(read_text(s.config / "varelune" / "rvc.json"), stored);
}

// Quitting the server while a job hangs must still end the worker and remove its temporary
// directory.
TEST(RvcServe, QuittingDuringAJobEndsTheWorker) {
    RvcServe s;
    const std::string model = s.model_key();
    auto pending = s.hanging_job("job-q", model);
    ASSERT_TRUE(s.requests_reach(1));
    ASSERT_EQ(s.workers().size(), 1U);
    // The reply is ignored; the check is that the worker process disappears.
    s.app->command("close_app", "");
    EXPECT_TRUE(s.no_workers_soon());
    pending.wait();
    EXPECT_TRUE(temporaries(s.cache).empty());
}

}  // namespace
