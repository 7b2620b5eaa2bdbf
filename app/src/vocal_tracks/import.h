#pragma once
// Additional singers: up to fifteen vocal tracks beside the lead, each a whole AudioState of its
// own in the main state's `track_states`, sharing the main busy and cancel flags. Analysing and
// tuning a track go through the lead's commands, which find it by id.

#include <string_view>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/session.h"
#include "state/audio_state.h"

namespace varelune::vocal_tracks {

inline constexpr std::string_view OPERATION = "vocal_tracks";
inline constexpr std::string_view TRACK_ID_MESSAGE = "Choose a valid vocal track id.";
inline constexpr std::string_view TRACK_LIMIT_MESSAGE =
    "This vocal track already exists or the sixteen-singer limit has been reached.";

// The track id rule (1 to 64 of A-Z a-z 0-9 - _, never "lead"), checked before anything else.
AppResult<void> check_track_id(std::string_view id);

// The blocking part of import_vocal_track, run while the caller holds the busy flag: refuses a
// loaded id or a full map, reads and decodes the WAV with the map unlocked, and inserts the new
// track unless a cancel came meanwhile. The map changes only in that last step.
AppResult<models::AudioMetadata> import_vocal_track(const state::AudioState& state,
                                                    const models::ImportVocalRequest& request);

// Drops the track of that id (an id not loaded is no error); takes the busy flag itself.
AppResult<void> remove_vocal_track(const state::AudioState& state, const models::VocalIdRequest& request);

}  // namespace varelune::vocal_tracks
