/*
 * Adds and removes additional singers in the main state's track map. import_vocal_track checks for
 * room under the map lock and decodes the file with the lock released. It then inserts a new track
 * state built by AudioState::recording. remove_vocal_track takes the busy flag and extracts the
 * entry.
 */
#include "vocal_tracks/import.h"

#include <memory>
#include <string>
#include <utility>

#include "files/import.h"
#include "models/ids.h"

namespace varelune::vocal_tracks {

AppResult<void> check_track_id(std::string_view id) {
    if (!models::valid_track_id(id)) return AppError::invalid_input(std::string(OPERATION), std::string(TRACK_ID_MESSAGE));
    return {};
}

AppResult<models::AudioMetadata> import_vocal_track(const state::AudioState& state,
                                                    const models::ImportVocalRequest& request) {
    auto room = state.track_states->with(OPERATION, [&](const state::TrackStates& tracks) -> AppResult<void> {
        // A duplicate id and a full map give the same refusal; MAX_VOCAL_TRACKS bounds the map's
        // size.
        if (tracks.count(request.id) != 0 || tracks.size() >= models::MAX_VOCAL_TRACKS) {
            return AppError::invalid_input(std::string(OPERATION), std::string(TRACK_LIMIT_MESSAGE));
        }
        return {};
    });
    if (!room.ok()) return std::move(room).error();

    // The map stays unlocked while the file is read and decoded, so lookups by id go on.
    const processing::core::CancelFlag& cancel = *state.cancel_requested;
    auto decoded = files::read_import(models::ImportRequest{request.source_path}, cancel);
    if (!decoded.ok()) return std::move(decoded).error();
    // A cancel set after the decoder's last poll still stops the insert.
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return std::move(c).error();

    auto asset = std::make_shared<const state::AudioAsset>(std::move(*decoded));
    models::AudioMetadata metadata = asset->metadata;
    // The new track has no analysis or render yet and shares this state's busy and cancel flags.
    state::AudioState track = state.recording(std::move(asset), nullptr, nullptr);
    auto inserted = state.track_states->with(OPERATION, [&](state::TrackStates& tracks) {
        // If an entry of this id appeared after the room check, insert_or_assign replaces it
        // rather than failing.
        tracks.insert_or_assign(request.id, std::move(track));
    });
    if (!inserted.ok()) return std::move(inserted).error();
    return metadata;
}

AppResult<void> remove_vocal_track(const state::AudioState& state, const models::VocalIdRequest& request) {
    if (auto id = check_track_id(request.id); !id.ok()) return id;
    auto busy = state.start();
    if (!busy.ok()) return std::move(busy).error();
    // Dropped after the map is unlocked: a track's buffers may be large.
    state::TrackStates removed;
    return state.track_states->with(OPERATION, [&](state::TrackStates& tracks) {
        auto node = tracks.extract(request.id);
        // An id that is not loaded leaves the node empty, and the call still succeeds.
        if (!node.empty()) removed.insert(std::move(node));
    });
}

}  // namespace varelune::vocal_tracks
