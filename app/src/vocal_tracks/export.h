#pragma once
// Writing a file that the page rendered and encoded itself, for the render it names.

#include <cstdint>
#include <span>
#include <string>

#include "error/app_error.h"
#include "models/requests.h"
#include "state/audio_state.h"

namespace varelune::vocal_tracks {

// Where the page's file goes and which render it was made from ("" for the uncorrected
// recording).
struct PageExport {
    std::string destination;
    std::string render_id;
};

// The refusals write_export would give for `size` bytes, found before the bytes are read: busy,
// the render, then the destination's. Takes nothing; write_export checks everything again.
AppResult<void> check_page_export(const state::AudioState& state, const PageExport& request, std::uint64_t size);

// Takes the busy flag for the whole write (cancel_job stops it), checks that a named render is
// still loaded, then writes `bytes` to a new WAV or MP3 file at the destination. `admitted` is the
// call's admission number (AudioState::start).
AppResult<models::ExportResult> write_export(const state::AudioState& state, PageExport request,
                                             std::span<const std::uint8_t> bytes, std::uint64_t admitted = 0);

}  // namespace varelune::vocal_tracks
