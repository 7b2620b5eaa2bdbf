#pragma once
// The records processing works on: a decoded recording and a correction render. Both are made
// once and never changed, so the state shares them by handle between commands and jobs.

#include <cstdint>
#include <memory>
#include <vector>

#include "models/recording.h"
#include "models/render.h"

namespace varelune::processing::render {
// Defined with the sectioned render, which itself reads AudioAsset.
struct RenderCache;
struct RenderChanges;
}  // namespace varelune::processing::render

namespace varelune::processing::core {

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
    std::shared_ptr<const render::RenderCache> cache;
    models::CorrectedAudio metadata;
    Bytes bytes;  // 24-bit WAV
    // The frames that differ from the render this one replaced, when the two files are of one
    // shape; none otherwise.
    std::shared_ptr<const render::RenderChanges> changes;
};

}  // namespace varelune::processing::core
