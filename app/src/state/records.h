#pragma once
// The records the state holds by shared handle. The recording and the render are processing's
// own records; the state names them here so its users need not know where they are defined.

#include <string>

#include "processing/core/audio.h"

namespace varelune::state {

using processing::core::AudioAsset;
using processing::core::AudioRender;
using processing::core::Bytes;
using processing::core::SharedBytes;

// A backing track staged for the next session save.
struct StagedAudio {
    std::string id;  // a "backing" identifier
    SharedBytes bytes;
};

}  // namespace varelune::state
