#include "models/ids.h"

#include <atomic>
#include <cstdint>

namespace varelune::models {

namespace {
std::atomic<std::uint64_t> counter{1};
}

std::string next_id(std::string_view prefix) {
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    std::string id(prefix);
    id.push_back('-');
    id += std::to_string(n);
    return id;
}

}  // namespace varelune::models
