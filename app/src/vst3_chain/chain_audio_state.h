#pragma once
// The managed offline chain renders: the last result of a render through a chain (kept so that an
// export repeating an unchanged chain on an unchanged render costs nothing), the limit that all
// offline renders share, and the lock that runs renders of stored audio one at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vst3/platform.h"
#include "vst3_chain/offline_jobs.h"

namespace varelune::vst3_chain {

struct ChainRender {
    std::string render_id;
    std::string graph_text;
    std::vector<std::uint8_t> bytes;
};

struct ChainAudioState {
    explicit ChainAudioState(std::shared_ptr<vst3::Platform> shared_platform)
        : platform(std::move(shared_platform)),
          limit(std::make_shared<OfflineJobs>(
              [machine = platform] { return parallel_capacity(machine->machine()); })) {}

    struct Cache {
        std::mutex lock;
        std::optional<ChainRender> entry;
    };

    std::shared_ptr<vst3::Platform> platform;
    std::shared_ptr<Cache> cache = std::make_shared<Cache>();
    std::shared_ptr<OfflineJobs> limit;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    // How long one rendering helper may run before it is killed.
    std::chrono::milliseconds render_limit = std::chrono::seconds(900);
};

}  // namespace varelune::vst3_chain
