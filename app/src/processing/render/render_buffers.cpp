#include "processing/render/render_buffers.h"

#include <mutex>
#include <utility>

namespace varelune::processing::render {

std::uint64_t SpareBuffers::bytes() {
    const std::lock_guard<core::Mutex> hold(mutex);
    if (!buffers) return 0;
    return 4 * static_cast<std::uint64_t>(buffers->final_samples.capacity()) + buffers->bytes.capacity();
}

void SpareBuffers::release() {
    const std::lock_guard<core::Mutex> hold(mutex);
    buffers.reset();
}

void keep_spare(SpareLedger& ledger, const std::shared_ptr<SpareBuffers>& spare, std::uint64_t bound) {
    const std::lock_guard<core::Mutex> hold(ledger.mutex);
    std::vector<std::shared_ptr<SpareBuffers>> order;
    if (spare != nullptr) order.push_back(spare);
    for (const auto& entry : ledger.newest_first) {
        if (auto alive = entry.lock(); alive != nullptr && alive != spare) order.push_back(std::move(alive));
    }
    // From the newest: the spares that fit stay, every later one gives its memory back.
    std::uint64_t total = 0;
    ledger.newest_first.clear();
    for (const auto& alive : order) {
        const std::uint64_t size = alive->bytes();
        if (total + size <= bound) {
            total += size;
            ledger.newest_first.push_back(alive);
        } else {
            alive->release();
        }
    }
}

}  // namespace varelune::processing::render
