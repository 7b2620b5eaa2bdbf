#pragma once
// The managed offline chain renders. Empty until the plug-in chain is built: no cached render,
// no render running.

namespace varelune::vst3_chain {

struct ChainAudioState {};

}  // namespace varelune::vst3_chain
