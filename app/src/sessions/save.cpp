/*
 * Gathers everything a save names from the live state and writes it as one session file.
 * resolve_lead looks up the lead's asset, analysis and render by id. save_session then takes the
 * staged backing, the harmony files and each singer's records, each under its own lock, and builds
 * the manifest from their metadata. Every buffer is held by shared pointer, so its bytes outlive
 * the locks and write_bundle_with_vocals streams them without one. The first missing id or broken
 * lock ends the save before anything is written.
 */
#include "sessions/save.h"

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "models/ids.h"
#include "sessions/bundle.h"

namespace varelune::sessions {

namespace {

using processing::core::AudioAsset;
using processing::core::AudioRender;
using processing::core::Bytes;
using processing::core::SharedBytes;

// One singer as the save found it.
struct SavedVocal {
    // Holding both pointers keeps the singer's recording and render bytes alive until the writer
    // has streamed them.
    std::shared_ptr<const AudioAsset> asset;
    std::shared_ptr<const AudioRender> render;
};

// A recording without a render gives an empty section, which the reader takes as no render.
std::span<const std::uint8_t> render_bytes(const std::shared_ptr<const AudioRender>& render) {
    return render ? std::span<const std::uint8_t>(render->bytes) : std::span<const std::uint8_t>();
}

}  // namespace

// Analysis and render are looked up only when the request names them; the first id not found ends
// it with that lookup's own error.
AppResult<SaveLead> resolve_lead(const state::AudioState& state, const models::SaveRequest& request) {
    SaveLead lead;
    auto asset = state.get(request.asset_id);
    if (!asset.ok()) return std::move(asset).error();
    lead.asset = std::move(*asset);
    if (request.analysis_id) {
        auto analysis = state.get_analysis(*request.analysis_id);
        if (!analysis.ok()) return std::move(analysis).error();
        lead.analysis = std::move(*analysis);
    }
    if (request.render_id) {
        auto render = state.get_render(*request.render_id);
        if (!render.ok()) return std::move(render).error();
        lead.render = std::move(*render);
    }
    return lead;
}

AppResult<void> save_session(const state::AudioState& state, const models::SaveRequest& request, const SaveLead& lead) {
    // One shared empty buffer, so backing can be dereferenced at the write even when the request
    // names no backing.
    static const SharedBytes NOTHING = std::make_shared<const Bytes>();

    SharedBytes backing = NOTHING;
    if (request.backing_id) {
        bool staged_found = false;
        auto staged = state.staged_backing->with(OPERATION, [&](const std::optional<state::StagedAudio>& slot) {
            // Only a buffer staged under the request's own backing id counts; an empty slot or
            // another id is a refusal.
            if (!slot || slot->id != *request.backing_id) return;
            backing = slot->bytes;
            staged_found = true;
        });
        if (!staged.ok()) return io_error();
        if (!staged_found) return refusal(BACKING_GONE);
    }

    std::vector<SharedBytes> harmony;
    harmony.reserve(request.harmony_files.size());
    bool harmony_found = true;
    auto files = state.harmony_file_bytes->with(OPERATION, [&](const std::map<std::string, SharedBytes>& stored) {
        // Stops at the first unknown id. The bytes are kept in request order, the order the
        // manifest lists, so sections and names line up.
        for (const auto& id : request.harmony_files) {
            const auto it = stored.find(id);
            if (it == stored.end()) {
                harmony_found = false;
                return;
            }
            harmony.push_back(it->second);
        }
    });
    if (!files.ok()) return io_error();
    if (!harmony_found) return refusal(HARMONY_GONE);

    if (request.vocals.size() > models::MAX_VOCAL_TRACKS) return refusal(TOO_MANY_VOCALS);

    models::Manifest manifest;
    std::vector<SavedVocal> vocals;
    vocals.reserve(request.vocals.size());
    auto tracks_guard = state.track_states->lock(OPERATION);
    if (!tracks_guard.ok()) return io_error();
    {
        // Moving the guard into this block releases the map's lock at the block's end, before the
        // manifest is built and the file written.
        const auto guard = std::move(*tracks_guard);
        const state::TrackStates& tracks = *guard;
        for (const auto& vocal : request.vocals) {
            if (!models::valid_track_id(vocal.id)) return AppError::invalid_input("vocal_tracks", std::string(TRACK_ID_MESSAGE));
            const auto it = tracks.find(vocal.id);
            if (it == tracks.end()) return refusal(TRACK_GONE);
            // The track's own state: its slots are locked only after the map, never before it.
            const state::AudioState& track = it->second;
            auto asset = track.get(vocal.asset_id);
            if (!asset.ok()) return std::move(asset).error();
            models::VocalManifest entry{vocal.id, (*asset)->metadata, std::nullopt, std::nullopt};
            if (vocal.analysis_id) {
                auto analysis = track.get_analysis(*vocal.analysis_id);
                if (!analysis.ok()) return std::move(analysis).error();
                // The analysis is copied into the manifest; for the render only its metadata goes
                // there, and its bytes stay shared.
                entry.analysis = **analysis;
            }
            SavedVocal saved{std::move(*asset), nullptr};
            if (vocal.render_id) {
                auto render = track.get_render(*vocal.render_id);
                if (!render.ok()) return std::move(render).error();
                entry.render = (*render)->metadata;
                saved.render = std::move(*render);
            }
            manifest.vocals.push_back(std::move(entry));
            vocals.push_back(std::move(saved));
        }
    }

    manifest.version = 1;
    manifest.audio = lead.asset->metadata;
    if (lead.analysis) manifest.analysis = *lead.analysis;
    if (lead.render) manifest.render = lead.render->metadata;
    manifest.ui = request.ui;
    manifest.harmony_files = request.harmony_files;

    std::vector<std::span<const std::uint8_t>> harmony_sections;
    harmony_sections.reserve(harmony.size());
    for (const auto& file : harmony) harmony_sections.emplace_back(*file);
    std::vector<VocalSections> vocal_sections;
    vocal_sections.reserve(vocals.size());
    for (const auto& vocal : vocals) vocal_sections.push_back({vocal.asset->bytes, render_bytes(vocal.render)});
    // The lead and its render become sections 1 and 2 and the backing 3, then the harmony files
    // and each singer's pair.
    return write_bundle_with_vocals(request.path, manifest, lead.asset->bytes, render_bytes(lead.render), *backing,
                                    harmony_sections, vocal_sections);
}

}  // namespace varelune::sessions
