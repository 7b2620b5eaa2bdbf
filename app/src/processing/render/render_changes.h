#pragma once
// What a render changed in the audio file of the render it replaced, so that a reader holding
// that file's samples reads only the frames that differ: a one-note edit of a ten-minute song
// changes a few seconds of it, and the rest need not cross to the page again.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "processing/core/audio.h"

namespace varelune::processing::render {

// A run of frames of the render's data that differ from the base render's.
struct FrameSpan {
    std::size_t start = 0;
    std::size_t count = 0;

    bool operator==(const FrameSpan&) const = default;
};

struct RenderChanges {
    std::string base_render_id;
    std::size_t header_bytes = 0;  // the data chunk starts here in both files
    std::size_t frame_bytes = 0;   // bytes of one frame
    std::vector<FrameSpan> spans;  // in order, apart from one another

    bool operator==(const RenderChanges&) const = default;
};

// Frames compared at a time: spans are whole blocks of this many frames (the last one shorter).
inline constexpr std::size_t CHANGE_BLOCK_FRAMES = 4096;

// The frames of `bytes` that differ from `base`'s, by blocks; none when the two files are not of
// one shape (length, header) or when more than a quarter of the data differs, where reading the
// whole file costs about as much. `differing`, when given, lists in order the only runs of
// `stride` samples of the data (3 bytes each) in which the two can differ, as the render's
// encoding found them: the blocks outside them are not compared.
std::optional<RenderChanges> changes_from(const core::AudioRender& base, const core::Bytes& bytes, std::size_t header_bytes,
                                          std::size_t frame_bytes, const std::vector<std::size_t>* differing = nullptr,
                                          std::size_t stride = 0);

// The reply that carries the changes: "VRCH", u32 header length, the header, u32 span count,
// each span's first frame and frame count as u64, then the spans' frame bytes in order (all
// little-endian).
core::Bytes changes_reply(const RenderChanges& changes, const core::Bytes& bytes);

}  // namespace varelune::processing::render
