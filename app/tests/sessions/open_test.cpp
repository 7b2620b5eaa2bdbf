/*
 * Tests opening a saved session in two steps: prepare_session reads a bundle written by
 * SavedSession and replies with JSON holding a ticket and a manifest with freshly minted ids, and
 * activate_session then moves the prepared recordings into the AudioState slots. Between the two,
 * prepared_backing hands out the staged backing for the same ticket. A ticket is good only until
 * the next successful prepare or its own activation. Each reply-shaping test runs once with no
 * Parallel and once with BACKWARDS, and both runs must give the same reply.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/json.h"
#include "processing/codec/decode.h"
#include "session_fixtures.h"
#include "sessions/bundle.h"
#include "sessions/open.h"
#include "state/audio_state.h"
#include "temp_dir.h"

using namespace varelune;
using namespace session_fixtures;
using Json = nlohmann::json;

namespace {

// A lead with analysis and render, one harmony file, a backing and a tuned singer, written to
// a file.
struct SavedSession {
    // Declared before path, so it is initialised first and path can be built from dir.path.
    TempDir dir;
    std::string path = (dir.path / "take.vlsession").string();
    Bytes lead = wav(1.0);
    Bytes render = wav(1.0, 8000, 1, SF_FORMAT_PCM_24, 233.0);
    // Backing and harmony are not audio, yet prepare accepts them, so the tests compare them byte
    // for byte.
    Bytes backing = {1, 2, 3, 4};
    Bytes harmony = {5, 6, 7};
    Bytes singer = wav(0.5, 16000, 2);
    Bytes singer_render = wav(0.5, 16000, 2, SF_FORMAT_PCM_24);
    models::Manifest manifest;

    // Any write failure throws, so a test using this fixture stops at construction instead of
    // opening a missing file.
    explicit SavedSession(const std::string& path_name = "take.vlsession") {
        path = (dir.path / path_name).string();
        manifest.audio = metadata_of(lead, "lead.wav");
        manifest.analysis = analysis_for(manifest.audio);
        manifest.render = render_for(manifest.audio);
        // Keys are out of order at two levels, and inside an array, so the reply can be checked
        // for sorting everywhere.
        manifest.ui = Json::parse(R"({"z":{"y":1,"x":[2,{"b":true,"a":null}]},"a":"first"})");
        manifest.harmony_files = {"harmony-1"};
        models::VocalManifest v{"singer-1", metadata_of(singer, "singer.wav"), std::nullopt, std::nullopt};
        v.analysis = analysis_for(v.audio, 0.4);
        v.render = render_for(v.audio);
        manifest.vocals = {v};
        // These are views over the member buffers and are used only during the write call.
        const std::vector<std::span<const std::uint8_t>> h = {harmony};
        const std::vector<sessions::VocalSections> vocals = {{singer, singer_render}};
        auto written = sessions::write_bundle_with_vocals(path, manifest, lead, render, backing, h, vocals);
        if (!written.ok()) throw std::runtime_error(written.error().message);
    }
};

// Copies the shared pointer out of the slot so it can be read after with returns. A failed with is
// recorded as a test failure and gives nullptr. Singer tracks are AudioStates too, so this also
// works on them.
std::shared_ptr<const state::AudioAsset> current_asset(const state::AudioState& s) {
    std::shared_ptr<const state::AudioAsset> out;
    EXPECT_TRUE(s.current_asset->with("test", [&](auto& slot) { out = slot; }).ok());
    return out;
}

// The reply is JSON bytes; only the ticket is taken, and a refused prepare throws.
std::string prepared_ticket(const state::AudioState& s, const std::string& path) {
    auto reply = sessions::prepare_session(s, path);
    if (!reply.ok()) throw std::runtime_error(reply.error().message);
    return Json::parse(std::string(reply->begin(), reply->end())).at("ticket");
}

// Recordings decoded side by side, here in the reverse order, are given their ids afterwards in
// manifest order: the reply is the one of decoding them one after the other.
const processing::core::Parallel BACKWARDS = [](std::size_t count, const std::function<void(std::size_t)>& piece) {
    // The post-decrement test visits 2, 1, 0 for a count of 3 and nothing for 0, without unsigned
    // wrap-around.
    for (std::size_t n = count; n-- > 0;) piece(n);
};

TEST(SessionOpen, EveryIdIsFreshAndMintedInOrderWhileSavedIdsAndUiComeBack) {
    SavedSession saved;
    // A default Parallel is empty and tests false, which is what the trace label relies on.
    for (const processing::core::Parallel& parallel : {processing::core::Parallel{}, BACKWARDS}) {
        SCOPED_TRACE(parallel ? "side by side" : "one after the other");
        state::AudioState audio;
        auto reply = sessions::prepare_session(audio, saved.path, parallel);
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        const std::string text(reply->begin(), reply->end());
        const Json parsed = Json::parse(text);
        // Checks the prefix, so the ticket must be the first key written.
        ASSERT_EQ(text.rfind(R"({"ticket":"session-)", 0), 0u) << text.substr(0, 40);
        const Json& m = parsed.at("manifest");

        // Ids share one counter. If the lead's asset takes 10, the ticket is minted last as 18,
        // after both render assets, 12 and 16.
        const std::uint64_t first = id_number(m.at("audio").at("assetId"));
        const std::vector<std::pair<std::string, std::uint64_t>> expected = {
            {m.at("audio").at("assetId"), first},
            {m.at("analysis").at("analysisId"), first + 1},
            {m.at("render").at("renderId"), first + 3},  // the render's own asset took first + 2
            {m.at("vocals")[0].at("audio").at("assetId"), first + 4},
            {m.at("vocals")[0].at("analysis").at("analysisId"), first + 5},
            {m.at("vocals")[0].at("render").at("renderId"), first + 7},
            {parsed.at("ticket"), first + 8},
        };
        for (const auto& [id, number] : expected) EXPECT_EQ(id_number(id), number) << id;
        // Analyses and renders point at the new asset id, not at the one saved in the file.
        EXPECT_EQ(m.at("analysis").at("assetId"), m.at("audio").at("assetId"));
        EXPECT_EQ(m.at("render").at("assetId"), m.at("audio").at("assetId"));
        EXPECT_EQ(m.at("vocals")[0].at("render").at("assetId"), m.at("vocals")[0].at("audio").at("assetId"));
        // The saved asset id is never reused.
        EXPECT_NE(m.at("audio").at("assetId"), saved.manifest.audio.asset_id);

        // What the page made comes back as saved: singer and file ids, note ids, and ui with its keys
        // in ascending order at every level.
        EXPECT_EQ(m.at("vocals")[0].at("id"), "singer-1");
        EXPECT_EQ(m.at("harmonyFiles"), Json::array({"harmony-1"}));
        // Note ids come from the file unchanged.
        EXPECT_EQ(m.at("analysis").at("notes")[0].at("id"), saved.manifest.analysis->notes[0].id);
        EXPECT_NE(text.find(R"("ui":{"a":"first","z":{"x":[2,{"a":null,"b":true}],"y":1}})"), std::string::npos);
        // Nothing is live before activation.
        EXPECT_EQ(current_asset(audio), nullptr);
    }
}

TEST(SessionOpen, TheReplyIsTheRecordsTextWithTheSingersWrittenApart) {
    const SavedSession saved;
    // Builds a singer with the fixture's audio, and its analysis and render only when tuned.
    const auto singer = [&](const std::string& id, bool tuned) {
        models::VocalManifest v{id, saved.manifest.vocals[0].audio, std::nullopt, std::nullopt};
        if (tuned) {
            v.analysis = saved.manifest.vocals[0].analysis;
            v.render = saved.manifest.vocals[0].render;
        }
        return v;
    };
    // Copies the saved manifest, then swaps in the harmony files and singers; an untuned lead
    // loses its analysis and render.
    const auto with = [&](std::vector<std::string> files, std::vector<models::VocalManifest> vocals, bool lead_tuned) {
        models::Manifest m = saved.manifest;
        m.harmony_files = std::move(files);
        m.vocals = std::move(vocals);
        if (!lead_tuned) {
            m.analysis.reset();
            m.render.reset();
        }
        return m;
    };
    const struct {
        const char* name;
        models::Manifest manifest;
    } cases[] = {
        {"the lead alone, untuned", with({}, {}, false)},
        {"harmony files, no singers", with({"harmony-1", "h2"}, {}, true)},
        {"one singer, no harmony files", with({}, {singer("singer-1", true)}, true)},
        {"three singers, one untuned, and harmony files",
         with({"harmony-1"}, {singer("a", true), singer("b", false), singer("c", true)}, false)},
    };
    for (const auto& c : cases) {
        for (const processing::core::Parallel& parallel : {processing::core::Parallel{}, BACKWARDS}) {
            SCOPED_TRACE(std::string(c.name) + (parallel ? ", side by side" : ", one after the other"));
            // The writer takes the manifest by mutable reference; the check below requires it
            // equal afterwards.
            models::Manifest lent = c.manifest;
            // Prefilled so the check proves the reply replaces the buffer's contents instead of
            // appending to them.
            Bytes text = {'l', 'e', 'f', 't'};
            ASSERT_TRUE(sessions::write_prepared_reply(text, "session-7", lent, parallel));
            EXPECT_EQ(std::string(text.begin(), text.end()),
                      models::to_compact_json(models::PreparedReply{"session-7", c.manifest}));
            EXPECT_EQ(lent, c.manifest);
        }
    }
}

TEST(SessionOpen, ActivationMovesEverythingInAndKeepsTheStagedBacking) {
    SavedSession saved;
    state::AudioState audio;
    // A harmony file that is not in the session; activation must drop it.
    ASSERT_TRUE(audio.harmony_file_bytes->with("test", [](auto& files) {
        files["earlier"] = std::make_shared<const Bytes>(Bytes{9});
    }).ok());
    const std::string ticket = prepared_ticket(audio, saved.path);

    auto backing = sessions::prepared_backing(audio, ticket);
    ASSERT_TRUE(backing.ok());
    // The result holds a shared pointer, hence the double dereference.
    EXPECT_EQ(**backing, saved.backing);
    // The reply and the stage share one buffer: asking again copies nothing.
    std::optional<state::StagedAudio> stage;
    ASSERT_TRUE(audio.staged_backing->with("test", [&](auto& slot) { stage = slot; }).ok());
    ASSERT_TRUE(stage.has_value());
    // Compares shared pointers, so this is identity of the buffer, not equal contents.
    EXPECT_EQ(stage->bytes, *backing);
    EXPECT_EQ(*sessions::prepared_backing(audio, ticket), *backing);
    ASSERT_TRUE(sessions::activate_session(audio, ticket).ok());

    auto lead = current_asset(audio);
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(lead->bytes, saved.lead);
    ASSERT_TRUE(audio.current_render->with("test", [&](auto& slot) {
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->bytes, saved.render);
        // The render's cache starts empty after an open.
        EXPECT_EQ(slot->cache, nullptr);
    }).ok());
    ASSERT_TRUE(audio.track_states->with("test", [&](auto& tracks) {
        ASSERT_EQ(tracks.size(), 1u);
        const auto& track = tracks.at("singer-1");
        // Each track shares the parent's busy and cancel flags by pointer.
        EXPECT_EQ(track.busy_flag, audio.busy_flag);
        EXPECT_EQ(track.cancel_requested, audio.cancel_requested);
        EXPECT_EQ(current_asset(track)->bytes, saved.singer);
    }).ok());
    ASSERT_TRUE(audio.harmony_file_bytes->with("test", [&](auto& files) {
        ASSERT_EQ(files.size(), 1u);
        // Only the session's file is left; "earlier" is gone.
        EXPECT_EQ(*files.at("harmony-1"), saved.harmony);
    }).ok());
    ASSERT_TRUE(audio.staged_backing->with("test", [&](auto& staged) {
        ASSERT_TRUE(staged.has_value());
        // The backing stays staged under the ticket's id after activation.
        EXPECT_EQ(staged->id, ticket);
        EXPECT_EQ(*staged->bytes, saved.backing);
    }).ok());
    // Activation releases the busy flag it took.
    EXPECT_FALSE(audio.busy_flag->load());
}

// An open checks every recording, but makes its floats and the channel pitch work reads only for
// a recording that is played through a render, analysed or edited; made then, both hold what
// decoding the saved file gives.
TEST(SessionOpen, TheFloatsAndTheChannelPitchWorkReadsAreMadeOnlyWhenAskedFor) {
    SavedSession saved;
    state::AudioState audio;
    ASSERT_TRUE(sessions::activate_session(audio, prepared_ticket(audio, saved.path)).ok());
    std::vector<std::shared_ptr<const state::AudioAsset>> opened = {current_asset(audio)};
    ASSERT_TRUE(audio.track_states->with("test", [&](auto& tracks) {
        opened.push_back(current_asset(tracks.at("singer-1")));
    }).ok());
    for (const auto& asset : opened) {
        ASSERT_NE(asset, nullptr);
        SCOPED_TRACE(asset->metadata.file_name);
        // After activation neither the mono nor the later reads exist yet, and the floats are not
        // decoded.
        EXPECT_FALSE(asset->mono->made);
        ASSERT_NE(asset->late, nullptr);
        EXPECT_FALSE(asset->late->made);
        EXPECT_TRUE(asset->samples.empty());
        // A cancel flag that is never set, so decoding runs to the end.
        const processing::core::CancelFlag never(false);
        auto decoded = processing::codec::decode(asset->bytes, asset->metadata.file_name, never);
        ASSERT_TRUE(decoded.ok());
        // Asking for the floats makes them, and they must equal a fresh decode of the stored
        // bytes.
        const std::vector<float>& samples = processing::codec::samples_of(*asset);
        EXPECT_EQ(samples, decoded->samples);
        // 16-bit samples, whose floats are exact; the singer's two equal channels give the later.
        const std::size_t channels = asset->metadata.channels;
        std::vector<double> expected;
        // Takes the last channel of each frame: with one channel that is every sample, and with
        // two it is indices 1, 3, 5 and so on.
        for (std::size_t i = channels - 1; i < samples.size(); i += channels) expected.push_back(samples[i]);
        const std::span<const double> mono = processing::codec::mono_of(*asset);
        EXPECT_EQ(std::vector<double>(mono.begin(), mono.end()), expected);
    }
}

TEST(SessionOpen, OnlyThePreparedTicketWorksAndOnlyOnce) {
    SavedSession saved;
    state::AudioState audio;
    const std::string first = prepared_ticket(audio, saved.path);
    // Opening cannot be cancelled: a cancel request changes nothing.
    audio.cancel_requested->store(true);
    // A second prepare replaces the first, so the first ticket becomes stale.
    const std::string second = prepared_ticket(audio, saved.path);
    // Both stale and used tickets give this same refusal.
    const AppError reopen = sessions::refusal(sessions::REOPEN);

    auto stale_backing = sessions::prepared_backing(audio, first);
    ASSERT_FALSE(stale_backing.ok());
    EXPECT_EQ(stale_backing.error(), reopen);
    auto stale = sessions::activate_session(audio, first);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), reopen);
    // The stale activation left nothing live.
    EXPECT_EQ(current_asset(audio), nullptr);

    ASSERT_TRUE(sessions::activate_session(audio, second).ok());
    auto again = sessions::activate_session(audio, second);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), reopen);
    // Once activated, the ticket no longer gives out the backing either.
    auto late = sessions::prepared_backing(audio, second);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), reopen);
}

TEST(SessionOpen, ARefusedActivationChangesNothing) {
    SavedSession saved;
    state::AudioState audio;
    const std::string ticket = prepared_ticket(audio, saved.path);

    // Busy: refused before any lock.
    {
        // Holds the busy flag until the end of this block.
        auto held = audio.start();
        ASSERT_TRUE(held.ok());
        auto refused = sessions::activate_session(audio, ticket);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), state::busy_error());
    }
    // A broken slot, the last to be locked: the session I/O error, nothing replaced, the
    // prepared session still waiting.
    EXPECT_ANY_THROW(audio.track_states->with("test", [](auto&) -> int { throw std::runtime_error("broken"); }));
    auto refused = sessions::activate_session(audio, ticket);
    ASSERT_FALSE(refused.ok());
    // The slot failure is reported as the session I/O error.
    EXPECT_EQ(refused.error(), sessions::io_error());
    EXPECT_EQ(current_asset(audio), nullptr);
    // The refused activation kept the prepared session, so its ticket still gives the backing.
    EXPECT_TRUE(sessions::prepared_backing(audio, ticket).ok());
    // The busy flag is released on the failure path too.
    EXPECT_FALSE(audio.busy_flag->load());
}

TEST(SessionOpen, AFailedPrepareKeepsTheEarlierPreparedSession) {
    SavedSession saved;
    state::AudioState audio;
    const std::string ticket = prepared_ticket(audio, saved.path);
    // A missing file fails the prepare without discarding the one already prepared.
    auto failed = sessions::prepare_session(audio, saved.path + ".missing");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(sessions::activate_session(audio, ticket).ok());
}

}  // namespace
