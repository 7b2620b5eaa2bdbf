#pragma once
// The reusable render state of one harmony voice: what the next render of the same voice takes
// over instead of computing again. Never changed once made; sample buffers are shared with the
// records before and after it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "processing/automation/control_cache.h"
#include "processing/core/mutex.h"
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

// The recording-sized sample buffer of the render that made a record, unread once the voice is
// encoded: the next render of the voice writes into it instead of fresh memory, whose every page
// costs a fault and a zero fill on first touch. The first render that asks takes it.
struct SpareSamples {
    core::Mutex mutex;
    std::vector<float> samples;

    // The memory the buffer holds, in bytes.
    std::uint64_t bytes() {
        const std::lock_guard<core::Mutex> hold(mutex);
        return 4 * static_cast<std::uint64_t>(samples.capacity());
    }
    // Gives the buffer's memory back; the next render writes into fresh memory, to the same bytes.
    void release() {
        const std::lock_guard<core::Mutex> hold(mutex);
        std::vector<float>().swap(samples);
    }
};

struct NativeCache {
    std::string asset_id;
    std::string analysis_id;
    std::shared_ptr<const automation::PreparedAnalysis> prepared;  // of the repaired analysis
    automation::ControlCache controls;  // the correction, before intervals and holds
    std::vector<std::pair<std::size_t, std::size_t>> sections;  // the quiet sections, in frames
    std::vector<shift::Region> regions;
    std::vector<CachedHold> holds;
    // Shared by copies of the record; not counted in `bytes` (the cached samples): the owner keeps
    // it for one voice and counts it in its memory bound.
    std::shared_ptr<SpareSamples> spare = std::make_shared<SpareSamples>();
    // The owner's count of the records it kept, this one's when it was kept; what the owner drops
    // first when its bound is reached. 0 until kept.
    std::uint64_t kept = 0;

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
