#pragma once
// A session file read by prepare_session, waiting under its ticket for activate_session: every
// recording and render already decoded under fresh ids, nothing of it in the live state yet.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/recording.h"
#include "models/session.h"
#include "processing/core/audio.h"

namespace varelune::state {

// One additional singer of the prepared session.
struct PreparedVocal {
    std::string id;
    std::shared_ptr<const processing::core::AudioAsset> asset;
    processing::core::Bytes render_bytes;  // the render's file as saved; empty: none
};

struct PreparedSession {
    std::string ticket;
    // As read, with every asset, analysis and render id replaced by the fresh one. Its analyses
    // and render records are made shared only when activated: until then the reply is written
    // from them, and a shared copy of each would double records as long as the song.
    models::Manifest manifest;
    std::shared_ptr<const processing::core::AudioAsset> lead_asset;
    processing::core::Bytes lead_render_bytes;  // the render's file as saved; empty: none
    std::vector<PreparedVocal> vocals;
    // In the manifest's order, bytes exactly as stored.
    std::vector<std::pair<std::string, processing::core::SharedBytes>> harmony_files;
    processing::core::SharedBytes backing;  // possibly empty, never null
};

}  // namespace varelune::state
