#pragma once
// The managed state of the single-plug-in jobs. Empty until the plug-in client is built.

namespace varelune::vst3 {

struct VstState {};

}  // namespace varelune::vst3
