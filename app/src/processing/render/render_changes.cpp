/*
 * Finds which frames of a new render's audio bytes differ from a base render's, comparing whole
 * blocks of frames, and packs those frames into a reply. changes_from gives up (nullopt) when the
 * two files differ in length or header, or when more than a quarter of the frames changed.
 * changes_reply copies the header and the span frames out of `bytes`, so it must get the same
 * bytes that changes_from compared.
 */
#include "processing/render/render_changes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace varelune::processing::render {

namespace {

// Writes the low `bytes` bytes of value, least significant first, so the reply is little-endian on
// any host.
void put(core::Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::optional<RenderChanges> changes_from(const core::AudioRender& base, const core::Bytes& bytes, std::size_t header_bytes,
                                          std::size_t frame_bytes, const std::vector<std::size_t>* differing,
                                          std::size_t stride) {
    const core::Bytes& old = base.bytes;
    if (frame_bytes == 0 || old.size() != bytes.size() || bytes.size() < header_bytes ||
        std::memcmp(old.data(), bytes.data(), header_bytes) != 0) {
        return std::nullopt;
    }
    // Trailing data bytes that do not fill a whole frame are never compared.
    const std::size_t frames = (bytes.size() - header_bytes) / frame_bytes;
    // Rounds up: 10000 frames make 3 blocks, the last holding 1808 frames.
    const std::size_t blocks = (frames + CHANGE_BLOCK_FRAMES - 1) / CHANGE_BLOCK_FRAMES;
    // The blocks to compare: all of them, or those that meet a run that may differ.
    std::vector<std::uint8_t> compare(blocks, differing == nullptr || stride == 0 ? 1 : 0);
    if (differing != nullptr && stride != 0) {
        const std::size_t data = bytes.size() - header_bytes;
        for (const std::size_t k : *differing) {
            // Run k covers data bytes [k*stride*3, (k+1)*stride*3), clipped at the data end. For
            // example, stride 1000, frame_bytes 6 and k 2 give bytes 6000 to 9000, which is frames
            // 1000 to 1500, so only block 0 is marked (from 0, to 8999/6/4096+1 = 1).
            const std::size_t first = k * stride * 3, last = std::min((k + 1) * stride * 3, data);
            // A run that starts at or past the data end marks nothing.
            if (first >= last) continue;
            const std::size_t from = first / frame_bytes / CHANGE_BLOCK_FRAMES;
            const std::size_t to = std::min(blocks, (last - 1) / frame_bytes / CHANGE_BLOCK_FRAMES + 1);
            for (std::size_t b = from; b < to; ++b) compare[b] = 1;
        }
    }
    RenderChanges changes{base.metadata.render_id, header_bytes, frame_bytes, {}};
    std::size_t changed = 0;
    for (std::size_t start = 0; start < frames; start += CHANGE_BLOCK_FRAMES) {
        if (compare[start / CHANGE_BLOCK_FRAMES] == 0) continue;
        const std::size_t count = std::min(CHANGE_BLOCK_FRAMES, frames - start);
        const std::size_t at = header_bytes + start * frame_bytes;
        // Identical blocks are skipped, so spans only ever hold blocks that really differ.
        if (std::memcmp(old.data() + at, bytes.data() + at, count * frame_bytes) == 0) continue;
        changed += count;
        // A changed block that directly follows the last span extends it. Spans are therefore
        // always separated by at least one unchanged or uncompared block.
        if (!changes.spans.empty() && changes.spans.back().start + changes.spans.back().count == start) {
            changes.spans.back().count += count;
        } else {
            changes.spans.push_back({start, count});
        }
        // Stops as soon as the changed frames pass a quarter: with 100000 frames, once more than
        // 25000 have changed.
        if (4 * changed > frames) return std::nullopt;
    }
    return changes;
}

core::Bytes changes_reply(const RenderChanges& changes, const core::Bytes& bytes) {
    std::size_t data = 0;
    for (const auto& span : changes.spans) data += span.count * changes.frame_bytes;
    core::Bytes out;
    // The 12 bytes are the magic, the header length and the span count (4 each), plus 16 bytes per
    // span entry.
    out.reserve(12 + changes.header_bytes + 16 * changes.spans.size() + data);
    for (char c : {'V', 'R', 'C', 'H'}) out.push_back(static_cast<std::uint8_t>(c));
    put(out, changes.header_bytes, 4);
    // Taken from the new bytes. changes_from only succeeds when this header matches the base's
    // byte for byte.
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(changes.header_bytes));
    put(out, changes.spans.size(), 4);
    for (const auto& span : changes.spans) {
        put(out, span.start, 8);
        put(out, span.count, 8);
    }
    // The frame data follows all the span entries, in span order, so a reader can place each run
    // once the table is read.
    for (const auto& span : changes.spans) {
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(changes.header_bytes + span.start * changes.frame_bytes);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(span.count * changes.frame_bytes));
    }
    return out;
}

}  // namespace varelune::processing::render
