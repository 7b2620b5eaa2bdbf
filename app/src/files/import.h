#pragma once
// The file-reading half of the WAV intake: reads a local WAV within the intake limits and hands
// its bytes to processing::codec::decode. Kept apart from the decoder, which the phone engine
// compiles without any file access.

#include "error/app_error.h"
#include "state/records.h"
#include "models/requests.h"
#include "processing/core/cancel.h"

namespace varelune::files {

// Reads the file at `request.source_path` (absolute, or relative to the working directory;
// links followed; the extension is not looked at) and decodes it. The file name of the asset is
// the path's last component. Refusals carry the operation "import_audio".
AppResult<state::AudioAsset> read_import(const models::ImportRequest& request, const processing::core::CancelFlag& cancel);

}  // namespace varelune::files
