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
    std::shared_ptr<const models::PitchAnalysis> analysis;  // null: none
    std::shared_ptr<const processing::core::AudioRender> render;  // null: none
};

struct PreparedSession {
    std::string ticket;
    // As read, with every asset, analysis and render id replaced by the fresh one; `analysis`
    // is the lead's analysis, made shared only when activated.
    models::Manifest manifest;
    std::shared_ptr<const processing::core::AudioAsset> lead_asset;
    std::shared_ptr<const processing::core::AudioRender> lead_render;  // null: none
    std::vector<PreparedVocal> vocals;
    // In the manifest's order, bytes exactly as stored.
    std::vector<std::pair<std::string, processing::core::SharedBytes>> harmony_files;
    processing::core::SharedBytes backing;  // possibly empty, never null
};

}  // namespace varelune::state
