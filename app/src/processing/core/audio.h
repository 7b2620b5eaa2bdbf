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

// The floats of a recording opened from a session, made from its bytes on first use
// (codec::samples_of): an open of a long song would otherwise fill four bytes a sample of fresh
// memory for every recording, most of which nothing reads before the song is edited or exported.
// Several threads may ask at once; the values never change once made.
struct LateSamples {
    Mutex mutex;                     // held while the values are made
    std::atomic<bool> made = false;  // the values are final
    std::vector<float> values;
};

// A decoded recording; never changed after it is made, shared by reference.
struct AudioAsset {
    models::AudioMetadata metadata;
    // Interleaved, all channels: what rendering reads, always through codec::samples_of, which
    // gives these or, where `late` is set, the floats made from `bytes`.
    std::vector<float> samples;
    // Set only where `samples` stays empty and the floats are made on first use. Copies of an
    // asset share it, as they share the recording it is made from.
    std::shared_ptr<LateSamples> late;
    Bytes bytes;  // the imported file exactly as read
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
