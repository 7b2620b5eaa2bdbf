#pragma once
// Opening a session in two phases. prepare reads and checks the file, decodes every recording and
// render under fresh ids and parks the result under a ticket, leaving the loaded project exactly
// as it was; the page checks what it got, fetches the backing, and only then activates, which
// swaps everything in at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/session.h"
#include "processing/core/audio.h"
#include "processing/core/parallel.h"
#include "state/audio_state.h"

namespace varelune::sessions {

inline constexpr std::string_view REOPEN = "Reopen the session.";
inline constexpr std::string_view AUDIO_MISMATCH = "The saved audio does not match the session.";
inline constexpr std::string_view NOTES_INVALID = "Invalid note data in session.";
inline constexpr std::string_view UNEXPECTED_RENDER = "Unexpected corrected audio in session.";
inline constexpr std::string_view RENDER_WITHOUT_ANALYSIS = "The corrected audio has no matching analysis.";
inline constexpr std::string_view RENDER_MISMATCH = "The corrected audio does not match the vocal.";

// How far a saved duration may lie from the decoded one, in seconds.
inline constexpr double DURATION_TOLERANCE = 0.001;
// How far past the recording's end a saved note may end, in seconds.
inline constexpr double NOTE_END_TOLERANCE = 0.1;
inline constexpr std::size_t MAX_SAVED_FRAMES = 100'000;
inline constexpr std::size_t MAX_SAVED_NOTES = 100'000;

struct DecodedRecording {
    std::shared_ptr<const processing::core::AudioAsset> asset;
    processing::core::Bytes render_bytes;  // the render's file as saved; empty: none
};

// Checks one decoded recording of a session (its asset id still empty) and its render against
// the manifest, taking both over without copying, and rewrites the three manifest records in
// place with the decoded metadata and fresh ids (in the order asset, analysis, the render's own
// asset, render). The render is checked as decoding it would check it, but its samples are not
// kept: only its bytes, exactly as saved, are; its record stays in the manifest.
AppResult<DecodedRecording> decode_recording(models::AudioMetadata& audio, std::optional<models::PitchAnalysis>& analysis,
                                             std::optional<models::CorrectedAudio>& render,
                                             AppResult<processing::core::AudioAsset> decoded,
                                             processing::core::Bytes render_bytes);

// Both phases of reading `path`: the container and manifest checks, then every recording
// decoded (side by side on `parallel`, when given), the ticket minted last. The first failure in
// manifest order ends it with nothing kept. The analyses and render records stay in the manifest
// until activation.
AppResult<state::PreparedSession> read_bundle(std::string_view path, const processing::core::Parallel& parallel = {});

// The compact JSON of the reply {"ticket","manifest"} as UTF-8 bytes, the very text
// models::to_compact_json writes for it, with each singer's record written side by side on `parallel` (when given). The
// manifest lends itself to the writing and is given back as it was; false when a part could not
// be written.
bool write_prepared_reply(processing::core::Bytes& out, const std::string& ticket, models::Manifest& manifest,
                          const processing::core::Parallel& parallel = {});

// The blocking body of prepare_session (the caller holds the busy flag): reads the file, parks
// the prepared session in `pending_session` in place of any earlier one and gives the reply, the
// UTF-8 JSON {"ticket","manifest"}.
AppResult<processing::core::Bytes> prepare_session(const state::AudioState& state, std::string_view path,
                                                   const processing::core::Parallel& parallel = {});

// The prepared session's backing bytes, shared (empty when it has none), also staged under the ticket so
// a later save that names the ticket as its backing stores them again. The prepared session stays.
AppResult<processing::core::SharedBytes> prepared_backing(const state::AudioState& state, std::string_view ticket);

// Takes the busy flag and moves the prepared session into the live state in one step under all
// six locks; every check comes before the first replacement, so a refusal changes nothing.
AppResult<void> activate_session(const state::AudioState& state, std::string_view ticket);

}  // namespace varelune::sessions
