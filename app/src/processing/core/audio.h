#pragma once
// The records processing works on: a decoded recording and a correction render. Both are made
// once and never changed, so the state shares them by handle between commands and jobs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "models/recording.h"
#include "models/render.h"
#include "processing/core/mutex.h"

namespace varelune::processing::render {
// Defined with the sectioned render, which itself reads AudioAsset.
struct RenderCache;
struct RenderChanges;
}  // namespace varelune::processing::render

namespace varelune::processing::core {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// The one channel pitch work reads, at the file's full precision. Made on first use
// (codec::mono_of) rather than at every decode: an opened song needs it only for the recordings
// that are analysed or edited, and at eight bytes a frame it was the largest buffer of an open.
// Several threads may ask at once; the values never change once made.
struct MonoChannel {
    Mutex mutex;                     // held while the values are made
    std::atomic<bool> made = false;  // the values are final
    std::size_t channel = 0;         // which of the recording's channels: the loudest
    std::vector<double> values;
};

// A channel whose values are known already, for a recording made from samples rather than
// decoded from a file.
inline std::shared_ptr<MonoChannel> known_mono(std::vector<double> values) {
    auto mono = std::make_shared<MonoChannel>();
    mono->values = std::move(values);
    mono->made = true;
    return mono;
}

// A decoded recording; never changed after it is made, shared by reference.
struct AudioAsset {
    models::AudioMetadata metadata;
    std::vector<float> samples;  // interleaved, all channels: what rendering reads
    Bytes bytes;                 // the imported file exactly as read
    // The channel with the most energy: what pitch work reads, through codec::mono_of. Copies
    // of an asset share it, as they share the recording it is made from.
    std::shared_ptr<MonoChannel> mono = std::make_shared<MonoChannel>();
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
