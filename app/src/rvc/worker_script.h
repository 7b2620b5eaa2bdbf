#pragma once
// The worker script this program carries, byte for byte as app/src/rvc/worker.py (embedded at
// build time). Its text is an input of the algorithm key.

#include <string_view>

namespace varelune::rvc {

std::string_view worker_script();

}  // namespace varelune::rvc
