/*
 * Keeps spare render buffers alive within a byte bound. Each SpareBuffers guards its buffers with
 * its own mutex. keep_spare, under the ledger's mutex, puts the given spare first, drops expired
 * entries, counts the lead and then the rest against the bound, and frees the buffers of any spare
 * that would push the total past it.
 */
#include "processing/render/render_buffers.h"

#include <mutex>
#include <utility>

namespace varelune::processing::render {

std::uint64_t SpareBuffers::bytes() {
    const std::lock_guard<core::Mutex> hold(mutex);
    if (!buffers) return 0;
    // Sizes count reserved capacity, not used size, at four bytes per final_samples element.
    return 4 * static_cast<std::uint64_t>(buffers->final_samples.capacity()) + buffers->bytes.capacity();
}

void SpareBuffers::release() {
    const std::lock_guard<core::Mutex> hold(mutex);
    buffers.reset();
}

void keep_spare(SpareLedger& ledger, const std::shared_ptr<SpareBuffers>& spare, SpareOwner owner,
                std::uint64_t bound) {
    const std::lock_guard<core::Mutex> hold(ledger.mutex);
    // The ledger holds the lead weakly, so the lead lapses once its owners drop it.
    if (owner == SpareOwner::Lead) ledger.lead = spare;
    const std::shared_ptr<SpareBuffers> lead = ledger.lead.lock();
    std::vector<std::shared_ptr<SpareBuffers>> newest;
    if (spare != nullptr) newest.push_back(spare);
    for (const auto& entry : ledger.newest_first) {
        if (auto alive = entry.lock(); alive != nullptr && alive != spare) newest.push_back(std::move(alive));
    }
    // Counted from the lead's, then from the newest: the spares that fit stay, every later one
    // gives its memory back.
    std::uint64_t total = 0;
    const auto fits = [&](const std::shared_ptr<SpareBuffers>& alive) {
        const std::uint64_t size = alive->bytes();
        // A spare that would overflow is freed but later, smaller ones can still fit: with bound
        // 100, lead 60, then 50 and 30, the 50 is freed and the 30 kept.
        if (total + size > bound) {
            alive->release();
            return false;
        }
        total += size;
        return true;
    };
    const bool lead_kept = lead != nullptr && fits(lead);
    ledger.newest_first.clear();
    for (const auto& alive : newest) {
        if (alive == lead ? lead_kept : fits(alive)) ledger.newest_first.push_back(alive);
    }
}

}  // namespace varelune::processing::render
