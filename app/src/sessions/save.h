#pragma once
// save_session: gathers the lead, the staged backing, the named harmony files and singers as
// shared references (no audio is copied), builds the manifest and hands everything to the
// session writer. Locks are taken one at a time and none is held while the file is written;
// a store that swaps in a new buffer meanwhile leaves this save writing the one it took.

#include <memory>

#include "error/app_error.h"
#include "models/session.h"
#include "processing/core/audio.h"
#include "state/audio_state.h"

namespace varelune::sessions {

inline constexpr std::string_view BACKING_GONE = "The backing track is no longer available. Import it again, then save.";
inline constexpr std::string_view HARMONY_GONE = "An imported harmony has lost its audio. Import the file again, then save.";
inline constexpr std::string_view TOO_MANY_VOCALS = "Too many vocal tracks.";
inline constexpr std::string_view TRACK_GONE = "A vocal track is no longer loaded.";
inline constexpr std::string_view TRACK_ID_MESSAGE = "Choose a valid vocal track id.";

// The lead's recording, analysis and render as the request names them.
struct SaveLead {
    std::shared_ptr<const processing::core::AudioAsset> asset;
    std::shared_ptr<const models::PitchAnalysis> analysis;        // null: none named
    std::shared_ptr<const processing::core::AudioRender> render;  // null: none named
};

// Looks up the lead's three named objects, each on its own; nothing checks that they belong
// together.
AppResult<SaveLead> resolve_lead(const state::AudioState& state, const models::SaveRequest& request);

// The blocking part of a save, run while the caller holds the busy flag: the stores, the
// singers, the manifest and the write. Changes nothing in the state.
AppResult<void> save_session(const state::AudioState& state, const models::SaveRequest& request, const SaveLead& lead);

}  // namespace varelune::sessions
