#pragma once

#include <string>

namespace varelune::host::chain {

// "render-chain": "input.wav" (and "key.wav") through the chain of "graph.json".
void runRenderChain(const std::string& directory);

}  // namespace varelune::host::chain
