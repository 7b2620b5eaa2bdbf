#pragma once
// Hands the page the raw bytes of a local audio file (a song to audition, a backing track, an
// imported harmony) for it to decode. Checks where the file is and how large it is, never what
// it holds.

#include <cstdint>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "processing/core/cancel.h"

namespace varelune::files {

// The file's bytes exactly: an absolute path with one of the extensions wav, mp3, m4a, aac,
// flac, ogg, opus, aif or aiff (any ASCII case), 1 byte to 128 MiB. Refusals carry the
// operation "preview_audio" whichever command calls; the cancel flag is polled before starting
// and after every 64 KiB read.
AppResult<std::vector<std::uint8_t>> read_preview(std::string_view path, const processing::core::CancelFlag& cancel);

}  // namespace varelune::files
