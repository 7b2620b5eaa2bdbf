#pragma once
// The one recording the phone engine holds, and the buffers its calls answer through.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/recording.h"
#include "processing/core/audio.h"

namespace varelune::engine {

struct Session {
    std::optional<processing::core::AudioAsset> recording;
    std::optional<models::PitchAnalysis> analysis;
    std::optional<processing::core::AudioRender> latest_render;  // reused by the next render
    std::string reply;                                            // the last call's JSON reply
    // The last call's audio result: these bytes, or the latest render's own when
    // `audio_is_render`, so that a render's WAV is held once.
    std::vector<std::uint8_t> audio;
    bool audio_is_render = false;
    bool busy = false;                                            // a call is running
};

}  // namespace varelune::engine
