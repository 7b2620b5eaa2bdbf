#pragma once
// The managed live chain sessions. No session yet; the counter starts at 0 so that the first
// live session gets id 1.

#include <atomic>
#include <cstdint>

namespace varelune::vst3_stream {

struct StreamState {
    std::atomic<std::uint32_t> next_id{0};
};

}  // namespace varelune::vst3_stream
