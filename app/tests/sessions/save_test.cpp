/*
 * Checks that a session save writes exactly the parts a request names, in the request's order, and
 * that a bad request is refused without writing anything. Project loads a lead with analysis and
 * render, stages a backing, stores two harmony files and registers two singers in one AudioState.
 * request() turns these into a valid SaveRequest that each test edits, and save() runs
 * resolve_lead and then save_session. Expected files are rebuilt with assemble() from a Manifest
 * and byte parts, so any change in part order or manifest content fails the comparison.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/json.h"
#include "session_fixtures.h"
#include "sessions/bundle.h"
#include "sessions/open.h"
#include "sessions/save.h"
#include "sessions/stores.h"
#include "state/audio_state.h"
#include "temp_dir.h"

using namespace varelune;
using namespace session_fixtures;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Decodes fixture bytes with a cancel flag that is never raised. A decode failure throws, so a
// broken fixture stops the test instead of yielding an empty asset.
std::shared_ptr<const state::AudioAsset> decoded(const Bytes& bytes, const std::string& name) {
    const processing::core::CancelFlag never(false);
    auto asset = processing::codec::decode(bytes, name, never);
    if (!asset.ok()) throw std::runtime_error(asset.error().message);
    return std::make_shared<const state::AudioAsset>(std::move(*asset));
}

struct Loaded {
    std::shared_ptr<const state::AudioAsset> asset;
    std::shared_ptr<const models::PitchAnalysis> analysis;
    std::shared_ptr<const state::AudioRender> render;
};

// Builds a matching asset, analysis and render from synthetic WAV data. The render's bytes come
// from a second wav() call with 24-bit PCM and extra arguments, apart from the asset's own bytes.
Loaded loaded(double seconds, int rate, int channels, const std::string& name) {
    Loaded l;
    l.asset = decoded(wav(seconds, rate, channels), name);
    l.analysis = std::make_shared<const models::PitchAnalysis>(analysis_for(l.asset->metadata, seconds / 2));
    l.render = std::make_shared<const state::AudioRender>(
        state::AudioRender{nullptr, render_for(l.asset->metadata), wav(seconds, rate, channels, SF_FORMAT_PCM_24, 250), nullptr});
    return l;
}

// A live state: a lead with analysis and render, a staged backing, two harmony files and two
// singers, one of them tuned.
struct Project {
    TempDir dir;
    state::AudioState audio;
    Loaded lead = loaded(1.0, 8000, 1, "lead.wav");
    Loaded tuned = loaded(0.5, 16000, 2, "tuned.wav");
    Loaded plain = loaded(0.4, 8000, 1, "plain.wav");
    std::string backing_id;

    // Setup failures are reported through EXPECT, so construction still finishes. The tuned singer
    // gets its analysis and render, and the plain one gets neither.
    Project() {
        EXPECT_TRUE(audio.current_asset->with("t", [&](auto& s) { s = lead.asset; }).ok());
        EXPECT_TRUE(audio.current_analysis->with("t", [&](auto& s) { s = lead.analysis; }).ok());
        EXPECT_TRUE(audio.current_render->with("t", [&](auto& s) { s = lead.render; }).ok());
        backing_id = sessions::stage_backing(audio, Bytes{1, 2, 3})->backing_id;
        EXPECT_TRUE(audio.harmony_file_bytes->with("t", [&](auto& files) {
            files["h1"] = std::make_shared<const Bytes>(Bytes{4, 5});
            files["h2"] = std::make_shared<const Bytes>(Bytes{6});
        }).ok());
        EXPECT_TRUE(audio.track_states->with("t", [&](auto& tracks) {
            tracks.emplace("tuned", audio.recording(tuned.asset, tuned.analysis, tuned.render));
            tracks.emplace("plain", audio.recording(plain.asset, nullptr, nullptr));
        }).ok());
    }

    // The harmony files are named h2 before h1, the reverse of the order they were stored in, and
    // the singers plain before tuned. Any order in the saved file can therefore only come from the
    // request.
    models::SaveRequest request(const std::string& name = "take.vlsession") const {
        models::SaveRequest r;
        r.path = (dir.path / name).string();
        r.asset_id = lead.asset->metadata.asset_id;
        r.analysis_id = lead.analysis->analysis_id;
        r.render_id = lead.render->metadata.render_id;
        r.ui = Json{{"b", 1}, {"a", 2}};
        r.backing_id = backing_id;
        r.harmony_files = {"h2", "h1"};
        r.vocals = {{"plain", plain.asset->metadata.asset_id, std::nullopt, std::nullopt},
                    {"tuned", tuned.asset->metadata.asset_id, tuned.analysis->analysis_id,
                     tuned.render->metadata.render_id}};
        return r;
    }

    // A resolve_lead error is returned unchanged, so the refusal test sees errors from both steps
    // through this one call.
    AppResult<void> save(const models::SaveRequest& r) const {
        auto resolved = sessions::resolve_lead(audio, r);
        if (!resolved.ok()) return std::move(resolved).error();
        return sessions::save_session(audio, r, *resolved);
    }
};

TEST(SessionSave, WritesTheNamedPartsInRequestOrderAndChangesNothing) {
    Project p;
    const auto request = p.request();
    ASSERT_TRUE(p.save(request).ok());

    models::Manifest expected;
    expected.audio = p.lead.asset->metadata;
    expected.analysis = *p.lead.analysis;
    expected.render = p.lead.render->metadata;
    expected.ui = request.ui;
    expected.harmony_files = {"h2", "h1"};
    expected.vocals = {{"plain", p.plain.asset->metadata, std::nullopt, std::nullopt},
                       {"tuned", p.tuned.asset->metadata, *p.tuned.analysis, p.tuned.render->metadata}};
    const Bytes file = read_file(request.path);
    // The parts follow a fixed order: lead asset bytes, lead render bytes, the backing, the
    // harmony files in request order (h2's {6} before h1's {4,5}), then each singer's asset bytes
    // and render bytes. A singer with no render leaves an empty part. Analyses appear only in the
    // manifest.
    EXPECT_EQ(file, assemble("VOXSES03", models::to_compact_json(expected),
                             {p.lead.asset->bytes, p.lead.render->bytes, {1, 2, 3}, {6}, {4, 5}, p.plain.asset->bytes,
                              {}, p.tuned.asset->bytes, p.tuned.render->bytes}));

    // The stores keep what they held, so the next save can name the same ids.
    ASSERT_TRUE(p.save(p.request("again.vlsession")).ok());
    // A second save to a new path gives identical bytes, so the first save neither consumed nor
    // changed the stores.
    EXPECT_EQ(read_file(p.request("again.vlsession").path), file);
    EXPECT_FALSE(p.audio.busy_flag->load());
}

TEST(SessionSave, NullsLeaveTheirPartsOut) {
    Project p;
    auto request = p.request();
    // With every optional field cleared, the manifest holds only audio and ui. The render and
    // backing slots are still written, as empty parts, and no harmony or vocal parts follow.
    request.analysis_id.reset();
    request.render_id.reset();
    request.backing_id.reset();
    request.harmony_files.clear();
    request.vocals.clear();
    ASSERT_TRUE(p.save(request).ok());
    models::Manifest expected;
    expected.audio = p.lead.asset->metadata;
    expected.ui = request.ui;
    EXPECT_EQ(read_file(request.path), assemble("VOXSES01", models::to_compact_json(expected), {p.lead.asset->bytes, {}, {}}));
}

TEST(SessionSave, RefusalsComeInStepOrderAndWriteNothing) {
    Project p;
    // Restaging replaces the backing, so the id captured first is now stale, while the fixture's
    // request names the new one.
    const std::string stale_backing = p.backing_id;
    p.backing_id = sessions::stage_backing(p.audio, Bytes{7})->backing_id;
    const AppError not_loaded = AppError::invalid_input("vocal_tracks", std::string(state::NOT_LOADED_MESSAGE));
    const AppError bad_id = AppError::invalid_input("vocal_tracks", std::string(sessions::TRACK_ID_MESSAGE));
    struct Case {
        const char* name;
        std::function<void(models::SaveRequest&)> change;
        AppError error;
    };
    // Its asset id matches nothing, so the cases that use it expect an earlier check, such as the
    // id rule, to fire first.
    const auto vocal = [](const std::string& id) { return models::SaveVocalRequest{id, "asset-none", {}, {}}; };
    // Each case changes one field of a valid request, and some also break a later rule, which
    // shows the check order. Sixteen copies of plain are also duplicates yet get TOO_MANY_VOCALS.
    // A second plain carrying the tuned asset is a duplicate yet gets not_loaded. So both of those
    // checks come before the duplicate check. Backing ids are compared case-sensitively. Lead
    // passes the id rule that rejects lead, and is then refused as not loaded.
    const Case cases[] = {
        {"an unknown lead", [](auto& r) { r.asset_id = "asset-none"; }, not_loaded},
        {"an unknown lead render", [](auto& r) { r.render_id = "render-none"; }, not_loaded},
        {"a replaced backing", [&](auto& r) { r.backing_id = stale_backing; }, sessions::refusal(sessions::BACKING_GONE)},
        {"a backing id in other case", [&](auto& r) { r.backing_id = "BACKING" + r.backing_id->substr(7); },
         sessions::refusal(sessions::BACKING_GONE)},
        {"a lost harmony file", [](auto& r) { r.harmony_files.push_back("h3"); }, sessions::refusal(sessions::HARMONY_GONE)},
        {"sixteen singers", [&](auto& r) { r.vocals.assign(16, vocal("plain")); }, sessions::refusal(sessions::TOO_MANY_VOCALS)},
        {"a singer named lead", [&](auto& r) { r.vocals.push_back(vocal("lead")); }, bad_id},
        {"a singer id of 65 bytes", [&](auto& r) { r.vocals.push_back(vocal(std::string(65, 'a'))); }, bad_id},
        {"a singer id with a space", [&](auto& r) { r.vocals.push_back(vocal("a b")); }, bad_id},
        {"Lead, not loaded", [&](auto& r) { r.vocals.push_back(vocal("Lead")); }, sessions::refusal(sessions::TRACK_GONE)},
        {"another singer's recording",
         [&](auto& r) { r.vocals.push_back({"plain", p.tuned.asset->metadata.asset_id, {}, {}}); }, not_loaded},
        {"a singer's analysis it does not hold",
         [&](auto& r) { r.vocals.push_back({"plain", p.plain.asset->metadata.asset_id, p.tuned.analysis->analysis_id, {}}); },
         not_loaded},
        {"a singer named twice", [&](auto& r) { r.vocals.push_back(r.vocals.front()); },
         sessions::refusal(sessions::VOCALS_UNSAVED)},
        {"a harmony file named twice", [](auto& r) { r.harmony_files.push_back("h1"); },
         sessions::refusal(sessions::HARMONY_UNSAVED)},
        {"a relative path", [](auto& r) { r.path = "take.vlsession"; }, sessions::refusal(sessions::NAME_MESSAGE)},
    };
    for (const auto& c : cases) {
        auto request = p.request();
        c.change(request);
        auto saved = p.save(request);
        ASSERT_FALSE(saved.ok()) << c.name;
        EXPECT_EQ(saved.error(), c.error) << c.name;
    }
    // No case may leave anything in the directory, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(p.dir.path));
}

}  // namespace
