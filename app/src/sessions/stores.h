#pragma once
// The audio a session file carries that the back end never decodes: the one staged backing track
// and the imported harmony files by the page's file id. Stored buffers are never changed in
// place; replacing an entry swaps in a new buffer, so a save that already holds the old one
// still writes it.

#include <cstdint>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/session.h"
#include "processing/core/audio.h"
#include "state/audio_state.h"

namespace varelune::sessions {

inline constexpr std::uint64_t BACKING_LIMIT = 134'217'728;
inline constexpr std::string_view BACKING_NOT_RAW = "The backing track request carried no audio.";
inline constexpr std::string_view BACKING_TOO_LARGE = "Backing track is too large.";
inline constexpr std::string_view HARMONY_NOT_IMPORTED = "The harmony could not be imported.";
inline constexpr std::string_view HARMONY_MISSING = "This harmony's audio is missing. Import the file again.";
inline constexpr std::string_view HARMONY_STORE_FULL =
    "A session holds at most 8 imported harmony files. Save and reopen the session to let go of removed ones.";

// Whether a body of `size` bytes can be staged: 1 byte to 128 MiB.
AppResult<void> check_backing_size(std::uint64_t size);

// Stages `body` for the next save in place of any earlier backing, under a new "backing" id.
AppResult<models::StagedBacking> stage_backing(const state::AudioState& state, std::vector<std::uint8_t> body);

// The file id rule, checked before anything else of an import.
AppResult<void> check_file_id(std::string_view file_id);

// The blocking part of import_harmony_file (the caller holds the busy flag): reads the file as a
// preview is read and keeps its bytes under the file id, replacing an earlier entry. A new id is
// refused once the store holds as many files as a session can carry.
AppResult<void> import_harmony_file(const state::AudioState& state, const models::HarmonyFileRequest& request);

// The stored bytes of one harmony file, shared, never copied.
AppResult<processing::core::SharedBytes> harmony_file_audio(const state::AudioState& state, std::string_view file_id);

}  // namespace varelune::sessions
