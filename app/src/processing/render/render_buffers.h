#pragma once
// The recording-sized buffers a correction render leaves for the next render of the same
// recording, and the one bound they share across every recording of the process.
//
//     render::keep_spare(*state.render_spares, render->cache->spare, SpareOwner::Singer);  // after the render is stored
//
// A spare only saves the next render its first touch of fresh memory: dropping one never
// changes a byte of any render.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "processing/core/mutex.h"

namespace varelune::processing::render {

// The spare buffers of all recordings together stay within this many bytes (512 MiB).
inline constexpr std::uint64_t MAX_SPARE_BYTES = 536'870'912;

// Marks one rendering of a section: shared by every later render that takes the section over
// unchanged, so that a buffer can tell which sections it already holds.
struct SectionRendering {};

// Recording-sized buffers for the next render to write into: memory already mapped, instead of
// fresh pages that each cost a fault and a zero fill on first touch.
struct RenderBuffers {
    std::vector<float> final_samples;  // the joined sections, then timing and gain in place
    // When timing and gain left `final_samples` as the joined sections, the sections it holds,
    // one per section bound (otherwise empty). Held weakly and compared by owner, so a section
    // rendering freed since can never match a later one at the same address.
    std::vector<std::pair<std::size_t, std::size_t>> joined_bounds;
    std::vector<std::weak_ptr<const SectionRendering>> joined_sections;
    std::vector<std::uint8_t> bytes;  // the render audio
};

// At most one set of buffers, taken by the next render: this render's own final samples, which
// nothing reads once they are encoded, and the bytes of the render before this one, handed over
// once nothing else held it. Kept by the render that holds it, and gone with it.
struct SpareBuffers {
    core::Mutex mutex;
    std::optional<RenderBuffers> buffers;

    // The memory the buffers hold, in bytes.
    std::uint64_t bytes();
    // Gives the buffers' memory back; the next render writes into fresh memory, to the same bytes.
    void release();
};

// Whose render a spare belongs to: the lead's is kept ahead of every singer's, the lead being the
// track edited most and the one whose every edit the user waits to hear.
enum class SpareOwner { Lead, Singer };

// The spares of the process's current renders, the most recently kept first, and the lead's
// current one. Held weakly: a render that is replaced or unloaded takes its spare with it.
struct SpareLedger {
    core::Mutex mutex;
    std::weak_ptr<SpareBuffers> lead;
    std::vector<std::weak_ptr<SpareBuffers>> newest_first;
};

// Records `spare` as the newest (and, of the lead, as the lead's) and releases every spare that
// does not fit in `bound` bytes counted from the lead's current spare, then from the newest (the
// first counted too, were it larger than the bound alone).
void keep_spare(SpareLedger& ledger, const std::shared_ptr<SpareBuffers>& spare, SpareOwner owner,
                std::uint64_t bound = MAX_SPARE_BYTES);

}  // namespace varelune::processing::render
