#pragma once
// The managed state of the single-plug-in jobs: one job at a time, and the last finished render
// kept so that asking again for it costs no helper run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vst3/platform.h"

namespace varelune::vst3 {

struct RenderedVocal {
    std::string render_id;
    std::string state_text;
    std::vector<std::uint8_t> bytes;
};

struct VstState {
    explicit VstState(std::shared_ptr<Platform> shared_platform) : platform(std::move(shared_platform)) {}

    struct Cache {
        std::mutex lock;
        std::optional<RenderedVocal> entry;
    };

    std::shared_ptr<Platform> platform;
    std::shared_ptr<std::mutex> job_lock = std::make_shared<std::mutex>();
    std::shared_ptr<Cache> cache = std::make_shared<Cache>();
    std::chrono::milliseconds render_limit = std::chrono::seconds(180);
    std::chrono::milliseconds edit_limit = std::chrono::seconds(1800);
};

}  // namespace varelune::vst3
