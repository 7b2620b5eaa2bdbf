#pragma once

#include <string>

namespace varelune::host::live {

// Mode "chain": runs the chain of "graph.json" live for the client listening on "stream.sock" in
// the job directory. Returns when the session ends (the client closed, asked to stop, or a request
// failed); raises the sentence when the set-up fails.
void runChainHost(const std::string& directory, double rate);

}  // namespace varelune::host::live
