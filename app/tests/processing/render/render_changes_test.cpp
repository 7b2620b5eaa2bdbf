// What a render changed against the one it replaced, by blocks of frames, and the reply that
// carries those frames: applied to the base file it gives the new file byte for byte.

#include "processing/render/render_changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace varelune::processing;
using render::CHANGE_BLOCK_FRAMES;
using render::FrameSpan;

constexpr std::size_t HEADER = 68;
constexpr std::size_t FRAME = 6;  // stereo, 24-bit
constexpr std::size_t FRAMES = 10 * CHANGE_BLOCK_FRAMES + 100;

core::AudioRender render_of(std::uint8_t fill, std::size_t frames = FRAMES) {
    core::AudioRender made;
    made.metadata.render_id = "render-base";
    made.bytes.assign(HEADER + frames * FRAME, fill);
    for (std::size_t i = 0; i < HEADER; ++i) made.bytes[i] = static_cast<std::uint8_t>(i);
    return made;
}

void touch(core::Bytes& bytes, std::size_t frame) { bytes[HEADER + frame * FRAME + FRAME - 1] ^= 0xFF; }

std::uint64_t read(const core::Bytes& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

// The base file with the reply's frames written over it, as a reader holding the base does.
core::Bytes applied(core::Bytes base, const core::Bytes& reply) {
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), "VRCH");
    const std::size_t header = read(reply, 4, 4);
    std::memcpy(base.data(), reply.data() + 8, header);
    const std::size_t count = read(reply, 8 + header, 4);
    std::size_t at = 12 + header + 16 * count;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t start = read(reply, 12 + header + 16 * k, 8), frames = read(reply, 20 + header + 16 * k, 8);
        std::memcpy(base.data() + header + start * FRAME, reply.data() + at, frames * FRAME);
        at += frames * FRAME;
    }
    EXPECT_EQ(at, reply.size());
    return base;
}

TEST(RenderChanges, ListsTheChangedBlocksAndTheirFramesRebuildTheNewFile) {
    const std::size_t B = CHANGE_BLOCK_FRAMES;
    struct Case {
        std::string name;
        std::vector<std::size_t> touched;  // frames changed
        std::vector<FrameSpan> spans;
    };
    const std::vector<Case> cases = {
        {"nothing changed", {}, {}},
        {"one frame", {B + 5}, {{B, B}}},
        {"two neighbouring blocks join", {2 * B - 1, 2 * B}, {{B, 2 * B}}},
        {"blocks apart stay apart", {0, 3 * B}, {{0, B}, {3 * B, B}}},
        {"the short last block", {FRAMES - 1}, {{10 * B, 100}}},
    };
    const core::AudioRender base = render_of(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Bytes next = base.bytes;
        for (std::size_t frame : c.touched) touch(next, frame);
        const auto changes = render::changes_from(base, next, HEADER, FRAME);
        ASSERT_TRUE(changes.has_value());
        EXPECT_EQ(changes->base_render_id, "render-base");
        EXPECT_EQ(changes->spans, c.spans);
        EXPECT_EQ(applied(base.bytes, render::changes_reply(*changes, next)), next);
    }
}

// With the runs of samples the render's encoding found different, only the blocks that meet them
// are compared: the same spans as comparing every block when the runs are right.
TEST(RenderChanges, ComparesOnlyTheBlocksThatMeetTheRunsGiven) {
    const std::size_t B = CHANGE_BLOCK_FRAMES;
    const std::size_t RUN = 3 * B;  // samples of one run: 1.5 blocks of stereo frames
    const core::AudioRender base = render_of(1);
    core::Bytes next = base.bytes;
    touch(next, B + 5);      // in run 0
    touch(next, 7 * B + 1);  // in run 4 (frames 6B to 7.5B)
    struct Case {
        std::string name;
        std::vector<std::size_t> runs;
        std::vector<FrameSpan> spans;
    };
    const std::vector<Case> cases = {
        {"the runs that hold the changes", {0, 4}, {{B, B}, {7 * B, B}}},
        {"one of them", {4}, {{7 * B, B}}},
        {"runs without a change", {2, 6}, {}},
        {"a run past the end", {0, 99}, {{B, B}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto changes = render::changes_from(base, next, HEADER, FRAME, &c.runs, RUN);
        ASSERT_TRUE(changes.has_value());
        EXPECT_EQ(changes->spans, c.spans);
    }
    EXPECT_EQ(render::changes_from(base, next, HEADER, FRAME)->spans, cases[0].spans);
}

TEST(RenderChanges, NoneWhenTheFilesDifferInShapeOrMostly) {
    const core::AudioRender base = render_of(1);
    core::Bytes header = base.bytes;
    header[40] ^= 1;
    // Ten blocks and a short one: two blocks are under a quarter of the frames, three over it.
    core::Bytes two = base.bytes;
    touch(two, 0);
    touch(two, 5 * CHANGE_BLOCK_FRAMES);
    core::Bytes three = two;
    touch(three, 9 * CHANGE_BLOCK_FRAMES);
    const struct {
        std::string name;
        core::Bytes bytes;
        bool some;
    } cases[] = {
        {"another length", render_of(1, FRAMES + 1).bytes, false},
        {"another header", header, false},
        {"three blocks of ten", three, false},
        {"two blocks of ten", two, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render::changes_from(base, c.bytes, HEADER, FRAME).has_value(), c.some);
    }
}

}  // namespace
