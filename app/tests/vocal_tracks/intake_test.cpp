/*
 * Exercises bringing a lead recording in with import_audio, reading it back with original_audio
 * and previewing a file. It does so along three routes: direct calls on an AudioState, a separate
 * `varelune --serve` process reached over its command channel, and an in-process Router whose
 * executor holds jobs until the test runs them. LoadedTake sets up a lead with an analysis, a
 * render and two singers, so the direct tests can see which slots an import replaces and that a
 * refused or cancelled one changes none. The router test relies on the held executor to issue a
 * second import or a cancel while the first is still queued.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "held_jobs.h"
#include "main/startup.h"
#include "vocal_tracks/intake.h"
#include "serve_client.h"
#include "models/ids.h"
#include "temp_dir.h"
#include "wav_fixtures.h"
#include "no_app.h"

using namespace varelune;
using namespace wav_fixtures;
using serve_client::ServeProcess;
namespace fs = std::filesystem;

namespace {

// Builds interleaved frames of a sine, each channel phase-shifted by its index and each value
// rounded to a multiple of 1/32768 so 16-bit PCM stores it exactly. For example, 800 frames at
// 8000 Hz is 0.1 s.
Bytes tone(int channels, int rate, int frames, int subtype = SF_FORMAT_PCM_16) {
    std::vector<double> v;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) v.push_back(std::round(0.4 * std::sin(f * 0.03 + c) * 32768) / 32768);
    return sndfile_write(SF_FORMAT_WAV, subtype, channels, rate, v);
}

// The "assetId" of an AudioMetadata reply, which comes first.
std::string asset_id_of(const std::string& reply) {
    // Returns empty when the reply does not start with the key, otherwise the text up to the next
    // quote: {"assetId":"asset-3",...} gives asset-3.
    const std::string key = R"({"assetId":")";
    if (reply.rfind(key, 0) != 0) return {};
    return reply.substr(key.size(), reply.find('"', key.size()) - key.size());
}

// Copies the current asset pointer out under the slot, failing the test if the slot cannot be
// read.
std::shared_ptr<const state::AudioAsset> loaded(const state::AudioState& s) {
    std::shared_ptr<const state::AudioAsset> asset;
    EXPECT_TRUE(s.current_asset->with("test", [&](auto& slot) { asset = slot; }).ok());
    return asset;
}

// A lead with an analysis, a render and two further singers, as a session in progress has.
struct LoadedTake {
    state::AudioState audio;
    std::shared_ptr<const state::AudioAsset> asset;
    std::shared_ptr<const models::PitchAnalysis> analysis;
    std::shared_ptr<const state::AudioRender> render;
    std::string singer_asset_id;

    // Imports the file as the lead, throwing so a failed setup stops the test. It then plants an
    // analysis tied to the lead's asset id, a render, and singers "alto" and "tenor", each with a
    // fresh asset id; singer_asset_id ends as tenor's.
    explicit LoadedTake(const std::string& path) {
        auto lead = vocal_tracks::import_audio(audio, {path});
        if (!lead.ok()) throw std::runtime_error(lead.error().message);
        asset = loaded(audio);
        auto a = std::make_shared<models::PitchAnalysis>();
        a->analysis_id = models::next_id("analysis");
        a->asset_id = asset->metadata.asset_id;
        analysis = a;
        auto r = std::make_shared<state::AudioRender>();
        r->metadata.render_id = models::next_id("render");
        render = r;
        (void)audio.current_analysis->with("test", [&](auto& slot) { slot = analysis; });
        (void)audio.current_render->with("test", [&](auto& slot) { slot = render; });
        for (const char* id : {"alto", "tenor"}) {
            auto singer = std::make_shared<state::AudioAsset>();
            singer->metadata.asset_id = models::next_id("asset");
            singer_asset_id = singer->metadata.asset_id;
            (void)audio.track_states->with("test", [&](auto& tracks) {
                tracks.emplace(id, audio.recording(singer, nullptr, nullptr));
            });
        }
    }

    // Compares the asset, analysis and render by pointer, so any replacement counts as a change
    // even when the contents are equal.
    void expect_unchanged() const {
        EXPECT_EQ(loaded(audio), asset);
        (void)audio.current_analysis->with("test", [&](auto& slot) { EXPECT_EQ(slot, analysis); });
        (void)audio.current_render->with("test", [&](auto& slot) { EXPECT_EQ(slot, render); });
        (void)audio.track_states->with("test", [&](auto& tracks) { EXPECT_EQ(tracks.size(), 2u); });
    }
};

}  // namespace

TEST(ImportAudioJob, CommitsTheNewLeadAndDropsWhatBelongedToTheOld) {
    TempDir dir;
    LoadedTake before(dir.file("first.wav", tone(1, 8000, 800)));
    // A staged backing is planted to show that importing a new lead keeps it while clearing the
    // analysis, render and singers.
    state::StagedAudio staged{"backing-1", std::make_shared<const state::Bytes>(state::Bytes{1, 2})};
    (void)before.audio.staged_backing->with("test", [&](auto& slot) { slot = staged; });

    const Bytes second = tone(2, 48000, 4800, SF_FORMAT_PCM_24);
    auto metadata = vocal_tracks::import_audio(before.audio, {dir.file("second.wav", second)});
    ASSERT_TRUE(metadata.ok()) << metadata.error().message;
    const auto asset = loaded(before.audio);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->metadata, *metadata);
    EXPECT_EQ(asset->bytes, second);
    (void)before.audio.current_analysis->with("test", [](auto& slot) { EXPECT_EQ(slot, nullptr); });
    (void)before.audio.current_render->with("test", [](auto& slot) { EXPECT_EQ(slot, nullptr); });
    (void)before.audio.track_states->with("test", [](auto& tracks) { EXPECT_TRUE(tracks.empty()); });
    (void)before.audio.staged_backing->with("test", [](auto& slot) { EXPECT_EQ(slot->id, "backing-1"); });

    // The old singers' asset ids no longer resolve once the track map is emptied.
    auto singer = before.audio.get(before.singer_asset_id);
    ASSERT_FALSE(singer.ok());
    EXPECT_EQ(singer.error(), AppError::invalid_input("vocal_tracks", "This recording, analysis or render is no longer loaded."));
}

TEST(ImportAudioJob, RefusedOrCancelledImportsKeepEverything) {
    TempDir dir;
    LoadedTake before(dir.file("first.wav", tone(1, 8000, 800)));
    // A RIFF/WAVE header with a zero size and one stray byte, which the decoder rejects as
    // damaged.
    const std::string damaged = dir.file("damaged.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'x'});
    const std::string good = dir.file("good.wav", tone(1, 8000, 800));

    auto r = vocal_tracks::import_audio(before.audio, {damaged});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "The WAV header is damaged or uses an unsupported encoding.");
    before.expect_unchanged();

    // Cancel raised before the call refuses even a good file, and the take stays as it was.
    before.audio.cancel_requested->store(true);
    r = vocal_tracks::import_audio(before.audio, {good});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::make(ErrorCode::Cancelled, "processing",
                                        "Operation cancelled. The previous recording is preserved."));
    before.expect_unchanged();
}

TEST(ImportAudioJob, ABrokenSlotFailsAfterTheSlotsBeforeItAreCommitted) {
    TempDir dir;
    LoadedTake before(dir.file("first.wav", tone(1, 8000, 800)));
    // A holder that failed midway leaves the render slot refused to everyone after it.
    EXPECT_THROW((void)before.audio.current_render->with("test", [](auto&) -> int { throw std::runtime_error("midway"); }),
                 std::runtime_error);

    const Bytes second = tone(1, 8000, 400);
    // The new asset is committed and the analysis cleared before the broken render slot fails the
    // import with an internal error. The two singers remain, so the track map was not cleared.
    auto r = vocal_tracks::import_audio(before.audio, {dir.file("second.wav", second)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::internal("import_audio"));
    EXPECT_EQ(loaded(before.audio)->bytes, second);
    (void)before.audio.current_analysis->with("test", [](auto& slot) { EXPECT_EQ(slot, nullptr); });
    (void)before.audio.track_states->with("test", [](auto& tracks) { EXPECT_EQ(tracks.size(), 2u); });
}

// Through the command channel of `varelune --serve`, as the page calls it.
class IntakeServe : public ::testing::Test {
protected:
    // Splices key and value into the JSON text without escaping, so values must contain no quotes
    // or backslashes.
    static std::string request(const std::string& key, const std::string& value) {
        return R"({"request":{")" + key + R"(":")" + value + R"("}})";
    }
    // Each test gets its own server process and temporary directory.
    ServeProcess app;
    TempDir dir;
};

TEST_F(IntakeServe, ImportRepliesMetadataAndOriginalAudioReturnsTheFile) {
    // A chunk the decoder skips must come back too: the reply is the file, not a re-encoding.
    Bytes file = tone(2, 48000, 72'000, SF_FORMAT_PCM_24);
    const Bytes tail = chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'n', 'o', 't', 'e'});
    file.insert(file.end(), tail.begin(), tail.end());
    // The file is 72,000 frames at 48,000 Hz, the 1.5 s the reply reports. After the LIST chunk is
    // appended, the RIFF size at byte 4 is rewritten as the file size less the 8 header bytes.
    const auto riff_size = static_cast<std::uint32_t>(file.size() - 8);
    std::memcpy(file.data() + 4, &riff_size, 4);
    const std::string path = dir.file("lead vocal.wav", file);

    auto reply = app.command("import_audio", request("sourcePath", path));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string asset_id = asset_id_of(reply.body);
    ASSERT_EQ(asset_id.rfind("asset-", 0), 0u) << reply.body;
    EXPECT_EQ(reply.body, R"({"assetId":")" + asset_id +
                              R"(","fileName":"lead vocal.wav","format":"wav","durationSeconds":1.5,"sampleRateHz":48000,"channels":2,"bitDepth":24})");

    auto original = app.command("original_audio", request("assetId", asset_id));
    ASSERT_EQ(original.status, 200);
    EXPECT_EQ(original.header("content-type"), "application/octet-stream");
    // original_audio returns the stored bytes, LIST chunk included.
    EXPECT_EQ(original.bytes(), file);

    // An asset id never issued gets the same not-loaded error object as a dropped one.
    auto unknown = app.command("original_audio", request("assetId", "asset-999999"));
    EXPECT_NE(unknown.status, 200);
    EXPECT_EQ(unknown.body,
              R"({"code":"invalid_input","message":"This recording, analysis or render is no longer loaded.","operation":"vocal_tracks"})");
}

TEST_F(IntakeServe, PreviewReturnsBytesAndRefusalsArriveAsErrorObjects) {
    // Bytes starting with an ID3 tag under an upper-case .MP3 name come back unchanged from
    // preview_audio.
    const Bytes text = {'I', 'D', '3', 0, 1, 2};
    const std::string song = dir.file("song.MP3", text);
    auto reply = app.command("preview_audio", request("sourcePath", song));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.bytes(), text);

    struct Case {
        const char* command;
        std::string args;
        std::string body;
    };
    // A bare file name is refused as an unsupported file, a missing file gives an io error, and a
    // directory breaks the regular-file rule. Malformed arguments are refused before the command
    // runs and reply with a plain JSON string, not an error object.
    const Case cases[] = {
        {"preview_audio", request("sourcePath", "song.mp3"),
         R"({"code":"invalid_input","message":"Choose a local WAV, MP3, M4A, AAC, FLAC, Ogg, Opus or AIFF file.","operation":"preview_audio"})"},
        {"import_audio", request("sourcePath", (dir.path / "missing.wav").string()),
         R"({"code":"io","message":"The selected file could not be opened. Check its location and read permissions.","operation":"import_audio"})"},
        {"import_audio", request("sourcePath", dir.path.string()),
         R"({"code":"invalid_input","message":"Choose a regular WAV file no larger than 128 MiB.","operation":"import_audio"})"},
        {"import_audio", R"({})",
         R"("invalid args `request` for command `import_audio`: command import_audio missing required key request")"},
        {"import_audio", R"({"request":{"sourcePath":5}})",
         R"("invalid args `request` for command `import_audio`: invalid type: integer `5`, expected a string")"},
        {"original_audio", R"({"request":[]})",
         R"("invalid args `request` for command `original_audio`: invalid length 0, expected struct AnalyseRequest with 1 element")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = app.command(c.command, c.args);
        EXPECT_NE(r.status, 200);
        EXPECT_EQ(r.body, c.body);
    }
    // A refused preview released the busy flag.
    EXPECT_EQ(app.command("preview_audio", request("sourcePath", song)).status, 200);
}

TEST(IntakeJobs, ASecondImportIsBusyAndCancelKeepsThePreviousLead) {
    TempDir dir;
    test::HeldJobs executor;  // an import stays outstanding for as long as the test needs
    commands::ManagedStates states;
    NoApp app;
    main::startup::register_states(states);
    commands::Router router(executor, states, app);
    commands::bind_all(router);
    // send returns a handle that holds a reply once one exists. An import's reply appears only
    // after executor.run_all().
    const auto send = [&](const std::string& name, const std::string& arguments) { return test::route(router, name, arguments); };
    const auto request = [](const std::string& key, const std::string& value) {
        return R"({"request":{")" + key + R"(":")" + value + R"("}})";
    };
    const std::string busy = R"({"code":"busy","message":"Another audio operation is still running.","operation":"processing"})";

    const Bytes first = tone(1, 8000, 800);
    auto lead = send("import_audio", request("sourcePath", dir.file("first.wav", first)));
    executor.run_all();
    ASSERT_TRUE(lead->has_value());
    ASSERT_FALSE((*lead)->rejected()) << (*lead)->text;
    // The first lead's id, compared at the end with the id of a later import of the same bytes.
    const std::string first_id = asset_id_of((*lead)->text);

    // While an import is outstanding, a second one is refused at once.
    const std::string longer = dir.file("longer.wav", tone(2, 48000, 48'000));
    // Two channels of 48,000 frames. Queued and not yet run, this import keeps the state busy, so
    // the one that follows is refused at once without adding a job.
    auto running = send("import_audio", request("sourcePath", longer));
    ASSERT_EQ(executor.jobs.size(), 1u);
    auto second = send("import_audio", request("sourcePath", dir.file("second.wav", first)));
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->text, busy);
    executor.run_all();
    ASSERT_TRUE(running->has_value());
    EXPECT_FALSE((*running)->rejected()) << (*running)->text;

    // Cancelled while outstanding, the previous lead stays.
    auto back = send("import_audio", request("sourcePath", dir.file("first-again.wav", first)));
    executor.run_all();
    ASSERT_TRUE(back->has_value());
    ASSERT_FALSE((*back)->rejected()) << (*back)->text;
    // The short file was imported again so that a known lead is loaded before the import that gets
    // cancelled.
    const std::string kept_id = asset_id_of((*back)->text);
    auto cancelled = send("import_audio", request("sourcePath", longer));
    ASSERT_EQ(executor.jobs.size(), 1u);
    // cancel_job replies null straight away. The queued import sees the request when run and
    // replies cancelled.
    EXPECT_EQ((*send("cancel_job", "{}"))->text, "null");
    executor.run_all();
    ASSERT_TRUE(cancelled->has_value());
    EXPECT_EQ((*cancelled)->text,
              R"({"code":"cancelled","message":"Operation cancelled. The previous recording is preserved.","operation":"processing"})");
    // The lead from before the cancel still returns its original bytes, and its id differs from
    // the first import of the same file.
    auto original = send("original_audio", request("assetId", kept_id));
    executor.run_all();
    ASSERT_TRUE(original->has_value());
    EXPECT_EQ(std::vector<std::uint8_t>((*original)->payload().begin(), (*original)->payload().end()), first);
    EXPECT_NE(first_id, kept_id);
}
