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
// The imported harmony files kept at once, together: eight of the largest file an import reads.
// The page makes a new id for every import and entries are let go only when a session is opened,
// so the bound is on bytes, never on the number of imports.
inline constexpr std::uint64_t HARMONY_FILES_LIMIT = 1'073'741'824;
inline constexpr std::string_view HARMONY_STORE_FULL =
    "The imported harmony files have reached 1 GiB together. Save the session and open it again to let go of "
    "files no voice uses, then import again.";

// Whether a body of `size` bytes can be staged: 1 byte to 128 MiB.
AppResult<void> check_backing_size(std::uint64_t size);

// Stages `body` for the next save in place of any earlier backing, under a new "backing" id.
AppResult<models::StagedBacking> stage_backing(const state::AudioState& state, std::vector<std::uint8_t> body);

// The file id rule, checked before anything else of an import.
AppResult<void> check_file_id(std::string_view file_id);

// The blocking part of import_harmony_file (the caller holds the busy flag): reads the file as a
// preview is read and keeps its bytes under the file id, replacing an earlier entry. A file is
// refused when it would take the store past 1 GiB (an entry it replaces is not counted).
AppResult<void> import_harmony_file(const state::AudioState& state, const models::HarmonyFileRequest& request);

// The stored bytes of one harmony file, shared, never copied.
AppResult<processing::core::SharedBytes> harmony_file_audio(const state::AudioState& state, std::string_view file_id);

}  // namespace varelune::sessions
