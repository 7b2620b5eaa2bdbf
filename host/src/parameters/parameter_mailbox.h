#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace varelune::host::parameters {

// One slot per parameter holding the latest value waiting to cross to the other thread. Any number
// of threads post, one thread takes; both are single-word atomic operations, so the audio thread
// never waits and a value is delivered at most once and never torn.
class ParameterMailbox {
public:
    static constexpr std::size_t kMaxParameters = 8192;

    // Sorts and deduplicates the ids and empties every slot; more than 8192 ids raise
    // "Too many plugin parameters.". Not safe against concurrent posts or takes.
    void configure(std::vector<std::uint32_t> ids);

    // Replaces any waiting value; an unknown id posts nothing. Returns whether the id is known.
    bool post(std::uint32_t id, double value);

    std::size_t size() const { return ids_.size(); }
    std::uint32_t idAt(std::size_t index) const { return ids_[index]; }

    // Whether any slot holds a value not yet taken.
    bool holdsValues() const;

    // Takes the waiting value of the slot at index, leaving it empty.
    bool take(std::size_t index, double& value);

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    std::vector<std::uint32_t> ids_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;
};

}  // namespace varelune::host::parameters
