// The correction road through `varelune --serve`, as the page drives it: import, analyse,
// tune_audio, corrected_audio, and what a second tune reuses. What a second tune refuses or keeps
// while one runs goes through the same router in this process, with the running render held.

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <sys/socket.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "main/startup.h"
#include "models/json_write.h"
#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "processing/render/sectioned_render.h"
#include "lateness.h"
#include "render_fixtures.h"
#include "serve_client.h"
#include "state/audio_state.h"
#include "no_app.h"

namespace {

using namespace varelune;
using serve_client::HttpReply;
using serve_client::ServeProcess;
using Json = nlohmann::json;

// A flag that is never set, for decoding and analysing in this process without cancellation.
processing::core::CancelFlag& no_cancel() {
    static processing::core::CancelFlag flag{false};
    return flag;
}

// Wraps a TuneRequest as the "request" argument the router expects.
std::string args(const models::TuneRequest& request) { return "{\"request\":" + models::to_compact_json(request) + "}"; }

class CorrectionServe : public testing::Test {
protected:
    // The suite shares one 30 s song, one serve process and one analysis; they are held through
    // static pointers and freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        song_ = new bench::vocal::OffKeySong(bench::vocal::off_key_song(30.0));
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/varelune-correction-XXXXXX";
        dir_ = new std::string(::mkdtemp(pattern));
        // The file name contains a space, so the source path is passed through JSON unchanged.
        const std::string path = *dir_ + "/off key.wav";
        const std::string file = bench::vocal::float_wav(song_->vocal);
        std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));

        app_ = new ServeProcess();
        // A failed ASSERT here only returns from SetUpTestSuite; the tests that follow then fail
        // on the missing state.
        const HttpReply imported = app_->command("import_audio", R"({"request":{"sourcePath":")" + path + "\"}}");
        ASSERT_EQ(imported.status, 200) << imported.body;
        const std::string asset_id = Json::parse(imported.body).at("assetId");
        const HttpReply analysed = app_->command("analyse_audio", R"({"request":{"assetId":")" + asset_id + "\"}}");
        ASSERT_EQ(analysed.status, 200) << analysed.body.substr(0, 200);
        analysis_ = new Json(Json::parse(analysed.body));

        // The same recording in this process, to know where its sections fall.
        auto asset = processing::codec::decode({file.begin(), file.end()}, "off key.wav", no_cancel());
        ASSERT_TRUE(asset.ok());
        sections_ = new std::vector<std::pair<std::size_t, std::size_t>>(processing::render::quiet_sections(*asset));
    }
    // The serve process is deleted before the folder holding its input file is removed.
    static void TearDownTestSuite() {
        delete app_;
        std::filesystem::remove_all(*dir_);
        delete dir_;
        delete analysis_;
        delete sections_;
        delete song_;
    }

    // A tune of the shared analysis to C major at full amount, with or without formant
    // preservation.
    static models::TuneRequest request(bool formants = false) {
        return {analysis_->at("analysisId"), test::c_major(1.0, formants)};
    }

    // A successful tune's reply.
    static Json tune(const models::TuneRequest& r) {
        const HttpReply reply = app_->command("tune_audio", args(r));
        EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
        return Json::parse(reply.body);
    }

    // A note lying more than 1.4 s inside its section, moved a semitone up, and that section's length.
    static std::pair<models::NoteOverride, double> inner_note() {
        // Section bounds are sample indexes, so they are divided by the rate to compare them with
        // note times.
        const double sr = song_->vocal.sample_rate;
        for (const auto& note : analysis_->at("notes")) {
            const double start = note.at("startSeconds"), end = note.at("endSeconds");
            for (const auto& [a, b] : *sections_) {
                // Needs more than 1.4 s on both sides; for example, a section from 1 s to 4 s and
                // a note from 2.5 s to 2.6 s fail, because 4 − 2.6 = 1.4 is not more than 1.4.
                if (start - a / sr > 1.4 && b / sr - end > 1.4) {
                    const double measured = note.at("measuredMidi");
                    // The target is the measured pitch rounded to a MIDI note plus one semitone.
                    return {models::NoteOverride::target(note.at("id"), static_cast<std::uint8_t>(std::lround(measured) + 1)),
                            (b - a) / sr};
                }
            }
        }
        // With no note found, a failure is recorded and an empty override with length 0 comes
        // back.
        ADD_FAILURE() << "no note lies 1.4 s inside a section";
        return {};
    }

    static bench::vocal::OffKeySong* song_;
    static std::string* dir_;
    static ServeProcess* app_;
    static Json* analysis_;
    static std::vector<std::pair<std::size_t, std::size_t>>* sections_;
};

bench::vocal::OffKeySong* CorrectionServe::song_ = nullptr;
std::string* CorrectionServe::dir_ = nullptr;
ServeProcess* CorrectionServe::app_ = nullptr;
Json* CorrectionServe::analysis_ = nullptr;
std::vector<std::pair<std::size_t, std::size_t>>* CorrectionServe::sections_ = nullptr;

TEST_F(CorrectionServe, TunedRenderIsA24BitWavWhoseNotesSitOnTheirTargets) {
    const HttpReply reply = app_->command("tune_audio", args(request()));
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    // Only the prefix is checked, so a charset parameter after the media type still passes.
    EXPECT_EQ(reply.header("content-type").rfind("application/json", 0), 0u);
    // The keys in the contract's order (the pitch frames make the text too long for one regex).
    const std::string& body = reply.body;
    std::size_t at = 0;
    // Each key is searched from where the previous one was found, so the order of keys is checked
    // without matching the whole body.
    for (const char* key : {"{\"processing\":{\"sections\":", ",\"reusedSections\":0,\"processedSeconds\":",
                            "},\"noteGainEnvelopeVersion\":2,\"pitchFrames\":[{\"timeSeconds\":",
                            "],\"timingMoves\":[],\"correctedNotes\":", ",\"peakGainDb\":", ",\"warnings\":[\"",
                            "\"],\"renderId\":\"render-", ",\"assetId\":\"asset-", ",\"durationSeconds\":30"}) {
        const std::size_t found = body.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(body.back(), '}');
    const Json corrected = Json::parse(reply.body);
    // The server's section count must equal the number of quiet sections found in this process.
    EXPECT_EQ(corrected.at("processing").at("sections"), sections_->size());
    EXPECT_GT(corrected.at("correctedNotes"), 0);

    const HttpReply audio = app_->command("corrected_audio", R"({"request":{"renderId":")" +
                                                                  corrected.at("renderId").get<std::string>() + "\"}}");
    ASSERT_EQ(audio.status, 200);
    EXPECT_EQ(audio.header("content-type"), "application/octet-stream");
    const auto wav = test::read_int_wav(audio.bytes());
    // WAVEX container with 24-bit integer PCM.
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.channels, 1);
    // The render keeps the input's length in frames.
    EXPECT_EQ(wav.info.frames, static_cast<sf_count_t>(song_->vocal.frames()));

    // Analysed afresh, every note body is within 5 cents of its scale note.
    auto decoded = processing::codec::decode(audio.bytes(), "corrected.wav", no_cancel());
    ASSERT_TRUE(decoded.ok());
    auto again = processing::analysis::run(*decoded, no_cancel());
    ASSERT_TRUE(again.ok());
    for (const auto& note : song_->notes) {
        // 0.05 semitone is 5 cents.
        EXPECT_NEAR(test::body_midi(again->frames, note.start, note.end), note.target, 0.05) << "note at " << note.start;
    }
}

TEST_F(CorrectionServe, ASecondTuneReusesEverythingThatDidNotChange) {
    // The same inner note is moved in both passes, so exactly one section changes.
    const auto [moved, section_seconds] = inner_note();
    for (const bool formants : {false, true}) {
        SCOPED_TRACE(formants ? "formants preserved" : "stretcher");
        const Json first = tune(request(formants));
        const std::uint64_t sections = first.at("processing").at("sections");

        auto one_note = request(formants);
        one_note.settings.note_overrides = {moved};
        const Json changed = tune(one_note);
        EXPECT_EQ(changed.at("processing").at("sections"), sections);
        // Moving one note leaves every other section reused, so only one section is processed
        // again.
        EXPECT_EQ(changed.at("processing").at("reusedSections"), sections - 1);
        const double processed = changed.at("processing").at("processedSeconds");
        EXPECT_GT(processed, 0.0);
        if (formants) {
            // With formants preserved, less than the whole section is processed; the stretcher
            // pass is checked only for some work done.
            EXPECT_LT(processed, section_seconds);  // only the regions that changed
        }

        auto gain = one_note;
        gain.settings.note_gain = {{moved.note_id, 4.5}};
        const Json gained = tune(gain);
        // A gain change alone reuses every section and processes 0 s.
        EXPECT_EQ(gained.at("processing").at("reusedSections"), sections);
        EXPECT_EQ(gained.at("processing").at("processedSeconds"), 0.0);
    }
}

// The render a reader holds written over with a changes reply, as the page does it.
std::vector<std::uint8_t> with_changes(std::vector<std::uint8_t> held, const std::vector<std::uint8_t>& reply) {
    // Reads a little-endian unsigned integer of the given byte width from the reply; at() throws
    // if it runs past the end.
    const auto u = [&](std::size_t at, int width) {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) value |= std::uint64_t{reply.at(at + i)} << (8 * i);
        return static_cast<std::size_t>(value);
    };
    // Layout as read here: magic in bytes 0–3, header length in bytes 4–7, header bytes from 8,
    // then a span count, then 16-byte span entries.
    const std::size_t header = u(4, 4), spans = u(8 + header, 4);
    // The reply's header bytes overwrite the start of the held file.
    std::copy_n(reply.begin() + 8, header, held.begin());
    // Span data follows the table; for example, a 44-byte header and 2 spans put the table at 56
    // and the data at 56 + 32 = 88.
    std::size_t at = 12 + header + 16 * spans;
    for (std::size_t k = 0; k < spans; ++k) {
        // Each entry's second 8 bytes give its length in frames; one mono 24-bit frame is 3 bytes.
        const std::size_t bytes = u(20 + header + 16 * k, 8) * 3;  // mono, 24-bit
        std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(at), bytes,
                    held.begin() + static_cast<std::ptrdiff_t>(header + u(12 + header + 16 * k, 8) * 3));
        at += bytes;
    }
    // All reply bytes must be used, so no span data is left over.
    EXPECT_EQ(at, reply.size());
    return held;
}

TEST_F(CorrectionServe, AReaderHoldingTheRenderBeforeGetsOnlyTheFramesThatChanged) {
    const auto [moved, section_seconds] = inner_note();
    const auto audio = [](const std::string& render_id, const std::string& base) {
        const HttpReply reply = app_->command(
            "corrected_audio", R"({"request":{"renderId":")" + render_id + "\"" +
                                   (base.empty() ? "" : R"(,"baseRenderId":")" + base + "\"") + "}}");
        EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
        return reply.bytes();
    };
    const std::string first = tune(request()).at("renderId");
    const std::vector<std::uint8_t> held = audio(first, "");
    auto one_note = request();
    one_note.settings.note_overrides = {moved};
    const std::string second = tune(one_note).at("renderId");
    const std::vector<std::uint8_t> whole = audio(second, "");
    ASSERT_NE(held, whole);

    const std::vector<std::uint8_t> changes = audio(second, first);
    // A changes reply begins with the four bytes VRCH.
    ASSERT_EQ(std::string(changes.begin(), changes.begin() + 4), "VRCH");
    // One changed note must cost less than a quarter of the whole file.
    EXPECT_LT(changes.size(), whole.size() / 4);
    // Patching the earlier render with the changes must reproduce the new render byte for byte.
    EXPECT_EQ(with_changes(held, changes), whole);
    // A reader holding another render, or none, gets the whole file.
    for (const std::string& other : {second, std::string("render-unknown")}) {
        EXPECT_EQ(audio(second, other), whole) << other;
    }
}

// Runs command tasks at once and each job on a thread of its own; the first runner call of a job
// after hold() waits until let_go(). A render is then known to be midway, whatever the machine's
// load, for as long as the test needs.
class HeldMidway final : public commands::Executor {
public:
    // let_go comes first: a job still waiting at the hold would otherwise block join for ever.
    ~HeldMidway() override {
        let_go();
        for (auto& thread : threads_) thread.join();
    }
    // Command tasks run on the caller's thread, so a route_command call has finished its task
    // before it returns.
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> job) override { threads_.emplace_back(std::move(job)); }
    processing::core::Parallel parallel() override {
        return [this](std::size_t count, const std::function<void(std::size_t)>& piece) {
            // Every parallel batch waits here while held, and then runs its pieces one after
            // another on the job's thread.
            wait_if_held();
            for (std::size_t i = 0; i < count; ++i) piece(i);
        };
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        // inside_ is reset, so wait_until_inside waits for a job to reach this hold and not an
        // earlier one.
        inside_ = false;
    }
    // Returns once a job is waiting at the hold.
    void wait_until_inside() {
        std::unique_lock lock(mutex_);
        // Woken by wait_if_held's notify once a job is parked.
        changed_.wait(lock, [&] { return inside_; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    void wait_if_held() {
        std::unique_lock lock(mutex_);
        if (!held_) return;
        // inside_ is raised before waiting, so the test thread learns the job has stopped.
        inside_ = true;
        changed_.notify_all();
        // The job's thread blocks here until let_go clears held_.
        changed_.wait(lock, [&] { return !held_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool inside_ = false;
    std::vector<std::thread> threads_;
};

// A Stop pressed right after Apply: the tune's request is still arriving (its body half sent)
// when cancel_job is answered, and the tune, admitted first, is cancelled all the same. A cancel
// answered before a tune's request arrived leaves that tune alone.
TEST_F(CorrectionServe, ACancelAfterTheTuneArrivedStopsItHoweverLateItsBodyIs) {
    const std::string cancelled =
        R"({"code":"cancelled","message":"Operation cancelled. The previous recording is preserved.","operation":"processing"})";
    models::TuneRequest late_request = request();
    late_request.settings.correction_speed_ms = 37.0;  // a render nothing has reused yet
    const std::string body = args(late_request);
    // A raw request with the serve token, so it can be sent in two parts; Content-Length covers
    // the whole body, so the server waits for the rest.
    const std::string head = "POST /ipc/tune_audio HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app_->port()) +
                             "\r\nx-varelune-token: " + app_->token() +
                             "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    // NEVER_SECONDS is passed as the connection's time limit, so the reads below wait for the
    // server to close.
    const int fd = serve_client::connect_to(app_->port(), varelune::test::NEVER_SECONDS);
    ASSERT_GE(fd, 0);
    // The server reads a header as soon as it is in: a moment is enough, unless this machine was
    // later than that, and then the tune may well have arrived after the cancel.
    constexpr std::chrono::milliseconds moment{500};
    const varelune::test::Lateness lateness;
    // The header and the first half of the body: enough for the server to admit the call, but not
    // to route it.
    const std::string first = head + body.substr(0, body.size() / 2);
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(moment);
    // cancel_job is answered while the tune's body is still incomplete.
    EXPECT_EQ(app_->command("cancel_job", "").body, "null");
    const std::string rest = body.substr(body.size() / 2);
    ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    std::string got;
    char buf[4096];
    // Connection: close lets the loop read until the server ends the stream.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // If this process was held up longer than the moment, the tune may have been admitted after
    // the cancel, so the result proves nothing and the test is skipped.
    if (lateness.beyond(moment)) GTEST_SKIP() << lateness.not_measured(moment, "the tune's header is given to be read in");
    // The body after the blank line must be exactly the cancellation error.
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), cancelled) << got.substr(0, 300);

    // Sent after the cancel was answered: it renders.
    EXPECT_EQ(app_->command("cancel_job", "").body, "null");
    const Json rendered = tune(late_request);
    EXPECT_TRUE(rendered.contains("renderId"));
}

TEST(CorrectionJobs, ASecondTuneIsBusyAndCancelKeepsThePreviousRender) {
    commands::ManagedStates states;  // declared first: the job threads are joined before it goes
    NoApp app;
    HeldMidway executor;
    main::startup::register_states(states);
    commands::Router router(executor, states, app);
    commands::bind_all(router);
    auto& audio = *states.get<state::AudioState>();
    auto asset = std::make_shared<const state::AudioAsset>(
        test::asset_of_vocal(bench::vocal::off_key_song(8.0).vocal, "asset-lead"));
    auto analysed = processing::analysis::run(*asset, no_cancel());
    ASSERT_TRUE(analysed.ok());
    auto analysis = std::make_shared<const models::PitchAnalysis>(std::move(analysed).value());
    ASSERT_TRUE(audio.current_asset->with("audio", [&](auto& slot) { slot = asset; }).ok());
    ASSERT_TRUE(audio.current_analysis->with("analysis", [&](auto& slot) { slot = analysis; }).ok());

    const auto send = [&](const std::string& name, const std::string& arguments) {
        // Each call gets its own promise, and get() blocks until the router replies.
        auto promise = std::make_shared<std::promise<commands::Reply>>();
        auto reply = promise->get_future();
        commands::Call call;
        call.command = name;
        call.args = arguments.empty() ? Json::object() : Json::parse(arguments);
        EXPECT_TRUE(router.route_command(std::move(call), [promise](commands::Reply r) { promise->set_value(std::move(r)); }));
        return reply;
    };
    const auto tune_args = [&](bool formants, double amount) {
        return args({analysis->analysis_id, test::c_major(amount, formants)});
    };
    const auto render_args = [](const std::string& id) { return R"({"request":{"renderId":")" + id + "\"}}"; };
    const std::string busy = R"({"code":"busy","message":"Another audio operation is still running.","operation":"processing"})";

    // A formant-preserving render completes first and becomes the current render.
    const commands::Reply kept = send("tune_audio", tune_args(true, 1.0)).get();
    ASSERT_FALSE(kept.rejected()) << kept.text.substr(0, 300);
    const std::string kept_id = Json::parse(kept.text).at("renderId");

    // A full re-render through the stretcher (the other formant choice), held midway: a second
    // tune is refused meanwhile.
    executor.hold();
    auto running = send("tune_audio", tune_args(false, 1.0));
    executor.wait_until_inside();
    // While the stretcher render waits at the hold, another tune is refused as busy.
    EXPECT_EQ(send("tune_audio", tune_args(true, 1.0)).get().text, busy);
    executor.let_go();
    const commands::Reply first = running.get();
    ASSERT_FALSE(first.rejected()) << first.text.substr(0, 200);
    const std::string replaced_id = Json::parse(first.text).at("renderId");
    // The earlier render was replaced by the one just finished, so its id is no longer served.
    EXPECT_TRUE(send("corrected_audio", render_args(kept_id)).get().rejected());  // replaced, no longer loaded
    const commands::Reply stored = send("corrected_audio", render_args(replaced_id)).get();
    const std::vector<std::uint8_t> before(stored.payload().begin(), stored.payload().end());
    ASSERT_FALSE(before.empty());

    // Cancelled midway (another amount re-renders every cell): the reply is the cancellation and
    // the render before stays current.
    executor.hold();
    auto cancelled = send("tune_audio", tune_args(false, 0.7));
    executor.wait_until_inside();
    // The cancel is answered while the job is parked, and takes effect once let_go releases it.
    EXPECT_EQ(send("cancel_job", "").get().text, "null");
    executor.let_go();
    EXPECT_EQ(cancelled.get().text,
              R"({"code":"cancelled","message":"Operation cancelled. The previous recording is preserved.","operation":"processing"})");
    const commands::Reply still = send("corrected_audio", render_args(replaced_id)).get();
    ASSERT_FALSE(still.rejected());
    // The render served after the cancellation is byte-for-byte the one stored before it.
    EXPECT_EQ(std::vector<std::uint8_t>(still.payload().begin(), still.payload().end()), before);
}

TEST_F(CorrectionServe, NoteLevelsAndRefusalsAsErrorObjects) {
    models::TuneRequest r = request();
    const HttpReply levels = app_->command("note_levels", args(r));
    ASSERT_EQ(levels.status, 200) << levels.body;
    const Json list = Json::parse(levels.body);
    ASSERT_EQ(list.size(), analysis_->at("notes").size());
    EXPECT_EQ(list[0].at("noteId"), analysis_->at("notes")[0].at("id"));
    // The list must begin with noteId, then rmsDbfs, then peakDbfs, in that order.
    EXPECT_TRUE(std::regex_search(levels.body, std::regex(R"re(^\[\{"noteId":"[^"]+","rmsDbfs":-?[0-9.]+,"peakDbfs":)re")));

    const std::string first_note = analysis_->at("notes")[0].at("id");
    const double first_start = analysis_->at("notes")[0].at("startSeconds");
    auto split = r;
    // A split 10 ms after the note's start is inside the 40 ms limit, so note_levels refuses it.
    split.settings.note_splits = {{first_note, first_start + 0.01}};
    struct Case {
        const char* command;
        std::string args;
        std::string body;
    };
    // Each refusal is compared to its exact body: AppError objects for invalid input, and the
    // shell's quoted string for a missing field.
    const Case cases[] = {
        {"note_levels", args(split),
         R"({"code":"invalid_input","message":"Split inside the note, at least 40 ms from either end.","operation":"tune_audio"})"},
        {"tune_audio", args({"analysis-999999", r.settings}),
         R"({"code":"invalid_input","message":"This recording, analysis or render is no longer loaded.","operation":"vocal_tracks"})"},
        {"corrected_audio", R"({"request":{"renderId":"render-999999"}})",
         R"({"code":"invalid_input","message":"This recording, analysis or render is no longer loaded.","operation":"vocal_tracks"})"},
        {"corrected_audio", R"({"request":{}})",
         R"("invalid args `request` for command `corrected_audio`: missing field `renderId`")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const HttpReply reply = app_->command(c.command, c.args);
        // Any refusal must come back with a status other than 200.
        EXPECT_NE(reply.status, 200);
        EXPECT_EQ(reply.body, c.body);
    }
}

}  // namespace
