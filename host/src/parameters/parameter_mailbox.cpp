/*
 * Keeps one atomic 64-bit slot per configured parameter id, holding either a double's bits or the
 * all-ones empty marker. configure sorts the ids so post finds a slot by binary search, and the
 * slot index is the id's sorted position. take swaps a slot with empty, so a value posted several
 * times before a take is seen once, as its latest value.
 */
#include "parameters/parameter_mailbox.h"

#include "job/host_error.h"

#include <algorithm>
#include <bit>

namespace varelune::host::parameters {

void ParameterMailbox::configure(std::vector<std::uint32_t> ids) {
    // The limit is checked before duplicates are removed, so duplicates count toward it.
    if (ids.size() > kMaxParameters) throw job::HostError("Too many plugin parameters.");
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto slots = std::make_unique<std::atomic<std::uint64_t>[]>(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) slots[i].store(kEmpty, std::memory_order_relaxed);
    ids_ = std::move(ids);
    slots_ = std::move(slots);
}

bool ParameterMailbox::post(std::uint32_t id, double value) {
    const auto found = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (found == ids_.end() || *found != id) return false;
    slots_[static_cast<std::size_t>(found - ids_.begin())].store(std::bit_cast<std::uint64_t>(value),
                                                                  std::memory_order_release);
    return true;
}

bool ParameterMailbox::holdsValues() const {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (slots_[i].load(std::memory_order_acquire) != kEmpty) return true;
    }
    return false;
}

bool ParameterMailbox::take(std::size_t index, double& value) {
    // Reading and emptying in one exchange means a post that races with it is either taken now or
    // left for the next take, never lost between the two.
    const std::uint64_t bits = slots_[index].exchange(kEmpty, std::memory_order_acq_rel);
    if (bits == kEmpty) return false;
    value = std::bit_cast<double>(bits);
    return true;
}

}  // namespace varelune::host::parameters
