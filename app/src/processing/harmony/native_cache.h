#pragma once
// The reusable render state of one harmony voice: what the next render of the same voice takes
// over instead of computing again. Never changed once made; sample buffers are shared with the
// records before and after it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "processing/automation/control_cache.h"
#include "processing/harmony/holds.h"
#include "processing/shift/stretcher_cells.h"

namespace varelune::processing::harmony {

// One sustained hold: the voice's samples from the plan's steady start to its end before and
// after the sustain.
struct CachedHold {
    HoldPlan plan;
    std::shared_ptr<const std::vector<float>> input;
    std::shared_ptr<const std::vector<float>> output;
};

struct NativeCache {
    std::string asset_id;
    std::string analysis_id;
    std::shared_ptr<const automation::PreparedAnalysis> prepared;  // of the repaired analysis
    automation::ControlCache controls;  // the correction, before intervals and holds
    std::vector<std::pair<std::size_t, std::size_t>> sections;  // the quiet sections, in frames
    std::vector<shift::Region> regions;
    std::vector<CachedHold> holds;

    // The samples the record keeps alive, in bytes.
    std::uint64_t bytes() const {
        std::uint64_t samples = 0;
        for (const auto& r : regions) samples += r.samples ? r.samples->size() : 0;
        for (const auto& h : holds) {
            samples += h.input ? h.input->size() : 0;
            samples += h.output ? h.output->size() : 0;
        }
        return 4 * samples;
    }
};

}  // namespace varelune::processing::harmony
