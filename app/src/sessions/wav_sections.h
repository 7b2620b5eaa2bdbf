#pragma once
// The recordings and renders of a session file are WAV files whose headers say how much audio
// they hold. Their headers are checked where they lie in the file before any section is read, so
// a file whose sections are not the recordings its manifest describes costs a few header reads,
// not the gigabytes its section lengths announce (a sparse file announces them for free).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "error/app_error.h"
#include "models/session.h"

namespace varelune::sessions {

// Fills `size` bytes at `into` from `offset` in the file; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint8_t* into, std::size_t size, std::uint64_t offset)>;

// Checks the lead and then each singer, in manifest order, on their WAV headers alone: the
// recording's header as decoding judges it (with decoding's own refusals, a data chunk running
// past its section included) and its duration within 0.001 s of the manifest's; then the render:
// no bytes where the manifest has none, an analysis where it has one, and a header at the
// recording's rate, channel count and duration. `lengths` and `offsets` give every section of
// the file; the manifest has passed the container's checks, so each named section exists.
AppResult<void> check_wav_sections(const ReadAt& read_at, const models::Manifest& manifest,
                                   std::span<const std::uint64_t> lengths, std::span<const std::uint64_t> offsets);

}  // namespace varelune::sessions
