#pragma once
// The records the state holds by shared handle: a decoded recording, a render and a staged
// backing track. Kept apart from AudioState and its locks so that processing code, which the
// phone engine compiles without threads, can take a recording without pulling in the state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/recording.h"
#include "models/render.h"
#include "processing/tuning.h"

namespace varelune::processing::tuning {
// Defined with the sectioned render (processing/tuning_render.h), which itself reads AudioAsset.
struct RenderCache;
}  // namespace varelune::processing::tuning

namespace varelune::state {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// A decoded recording; never changed after it is made, shared by reference.
struct AudioAsset {
    models::AudioMetadata metadata;
    std::vector<float> samples;  // interleaved, all channels: what rendering reads
    Bytes bytes;                 // the imported file exactly as read
    std::vector<double> mono;    // the channel with the most energy: what pitch work reads
};

// One correction render; never changed after it is made, shared by reference.
struct AudioRender {
    // None for a render that keeps nothing for reuse. Shared: the next render only reads it.
    std::shared_ptr<const processing::tuning::RenderCache> cache;
    models::CorrectedAudio metadata;
    Bytes bytes;  // 24-bit WAV
};

// A backing track staged for the next session save.
struct StagedAudio {
    std::string id;  // a "backing" identifier
    SharedBytes bytes;
};

}  // namespace varelune::state
