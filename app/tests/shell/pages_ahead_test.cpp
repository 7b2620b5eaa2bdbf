// A body's pages made ready ahead of its reads: the pool touches exactly the whole pages of the
// buffer that the reader has not claimed, and nothing once it is stopped.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "shell/pages_ahead.h"

namespace {

using namespace varelune::shell;

const std::size_t PAGE = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Fresh anonymous memory, none of it resident until touched, and each page on its own: a large
// page would make its neighbours resident with it.
struct FreshMemory {
    explicit FreshMemory(std::size_t size)
        : size(size),
          bytes(static_cast<std::uint8_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
        if (bytes != MAP_FAILED) ::madvise(bytes, size, MADV_NOHUGEPAGE);
    }
    ~FreshMemory() {
        if (bytes != MAP_FAILED) ::munmap(bytes, size);
    }
    FreshMemory(const FreshMemory&) = delete;
    FreshMemory& operator=(const FreshMemory&) = delete;

    // Which of its pages are resident, one entry a page.
    std::vector<bool> resident() const {
        std::vector<unsigned char> flags(size / PAGE);
        std::vector<bool> out(flags.size());
        if (::mincore(bytes, size, flags.data()) != 0) return out;
        for (std::size_t i = 0; i < flags.size(); ++i) out[i] = (flags[i] & 1) != 0;
        return out;
    }

    std::size_t size;
    std::uint8_t* bytes;
};

bool kernel_populates() {
    FreshMemory probe(PAGE);
    return ::madvise(probe.bytes, PAGE, MADV_POPULATE_WRITE) == 0;
}

TEST(PagesAhead, ThePiecesCoverExactlyTheWholePagesInsideTheBuffer) {
    std::vector<std::uint8_t> memory(8 * PAGE + 3 * pages_ahead::PIECE);
    auto* aligned = memory.data() + (PAGE - reinterpret_cast<std::uintptr_t>(memory.data()) % PAGE) % PAGE;
    struct Case {
        std::size_t offset;
        std::size_t length;
        std::size_t first;  // from the buffer's start
        std::size_t bytes;
    };
    const Case cases[] = {
        {0, 2 * pages_ahead::PIECE, 0, 2 * pages_ahead::PIECE},
        {1, 2 * pages_ahead::PIECE, PAGE - 1, 2 * pages_ahead::PIECE - PAGE},
        {PAGE - 5, pages_ahead::PIECE + 2 * PAGE + 9, 5, pages_ahead::PIECE + 2 * PAGE},
        {3, PAGE, PAGE - 3, 0},       // within two pages, no whole one
        {0, PAGE - 1, 0, 0},
    };
    for (const auto& c : cases) {
        pages_ahead::Pages pages;
        pages_ahead::place(pages, aligned + c.offset, c.length);
        EXPECT_EQ(pages.first - (aligned + c.offset), static_cast<std::ptrdiff_t>(c.first)) << c.offset << "+" << c.length;
        EXPECT_EQ(pages.bytes, c.bytes) << c.offset << "+" << c.length;
        EXPECT_EQ(pages.pieces, (c.bytes + pages_ahead::PIECE - 1) / pages_ahead::PIECE);
    }
}

TEST(PagesAhead, OnlyWhatTheReaderHasNotClaimedIsMadeReadyAndNothingOnceStopped) {
    if (!kernel_populates()) GTEST_SKIP() << "this kernel does not populate pages ahead";
    const std::size_t pieces = 5;
    struct Case {
        const char* what;
        std::size_t claimed;  // bytes the reader claimed before the pool ran
        bool stopped;
    };
    const Case cases[] = {
        {"nothing claimed", 0, false},
        {"a piece and a page claimed", pages_ahead::PIECE + PAGE, false},
        {"all claimed", pieces * pages_ahead::PIECE, false},
        {"stopped", 0, true},
    };
    for (const auto& c : cases) {
        FreshMemory memory(pieces * pages_ahead::PIECE);
        const std::size_t held_before = pages_ahead::held();
        auto pages = std::make_unique<pages_ahead::Pages>();
        pages_ahead::place(*pages, memory.bytes, memory.size);
        pages_ahead::claim(*pages, c.claimed);
        if (c.stopped) pages_ahead::stop(*pages);
        pages_ahead::make_ready(*pages);
        // Claims count whole pieces: the reader owns every piece it has begun.
        const std::size_t untouched = c.stopped ? memory.size / PAGE
                                                : (c.claimed + pages_ahead::PIECE - 1) / pages_ahead::PIECE *
                                                      (pages_ahead::PIECE / PAGE);
        const auto resident = memory.resident();
        for (std::size_t page = 0; page < resident.size(); ++page) {
            ASSERT_EQ(resident[page], page >= untouched) << c.what << ", page " << page;
        }
        // What it made ready counts as held until the buffer's pages go.
        EXPECT_EQ(pages_ahead::held() - held_before, resident.size() - untouched) << c.what;
        pages.reset();
        EXPECT_EQ(pages_ahead::held(), held_before) << c.what;
    }
}

TEST(PagesAhead, ThePoolGoesNoFurtherAheadOfTheReaderThanItsBoundAndEachMoveOfTheBoundStartsOneJob) {
    if (!kernel_populates()) GTEST_SKIP() << "this kernel does not populate pages ahead";
    const std::size_t ahead = pages_ahead::AHEAD / pages_ahead::PIECE;
    FreshMemory memory((ahead + 6) * pages_ahead::PIECE);
    pages_ahead::Pages pages;
    pages_ahead::place(pages, memory.bytes, memory.size);
    const std::size_t per_piece = pages_ahead::PIECE / PAGE;
    // Piece `p` is resident exactly when the pool made it ready: the reader here never writes.
    auto ready_pieces = [&] {
        const auto resident = memory.resident();
        std::vector<std::size_t> out;
        for (std::size_t piece = 0; piece < resident.size() / per_piece; ++piece) {
            if (resident[piece * per_piece]) out.push_back(piece);
        }
        return out;
    };
    auto range = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> out;
        for (std::size_t piece = from; piece < to; ++piece) out.push_back(piece);
        return out;
    };

    ASSERT_TRUE(pages_ahead::claim(pages, pages_ahead::PIECE));
    // While that job has not run, a further claim starts none.
    EXPECT_FALSE(pages_ahead::claim(pages, 2 * pages_ahead::PIECE));
    pages_ahead::make_ready(pages);
    EXPECT_EQ(ready_pieces(), range(2, 2 + ahead));
    // Within the ready part the bound moves and the new pieces past it need a job.
    ASSERT_TRUE(pages_ahead::claim(pages, 5 * pages_ahead::PIECE));
    pages_ahead::make_ready(pages);
    EXPECT_EQ(ready_pieces(), range(2, 5 + ahead));
    // The bound stops at the buffer's end: the rest is made ready, and then nothing is left to do.
    ASSERT_TRUE(pages_ahead::claim(pages, 10 * pages_ahead::PIECE));
    pages_ahead::make_ready(pages);
    EXPECT_EQ(ready_pieces(), range(2, ahead + 6));
    EXPECT_FALSE(pages_ahead::claim(pages, 11 * pages_ahead::PIECE));
}

TEST(PagesAhead, BytesWrittenBesideThePoolAreKeptExactly) {
    // The reader fills an odd-sized, odd-placed buffer longer than the pool's bound in pieces of
    // several sizes, starting the pool's jobs as the server does: the pool only reads, and never
    // where the reader writes.
    const std::size_t length = pages_ahead::AHEAD + 7 * pages_ahead::PIECE + 12345;
    for (const std::size_t step : {std::size_t{65536}, std::size_t{4} << 20, std::size_t{1} << 20}) {
        std::vector<std::uint8_t> body;
        body.reserve(length + 1);
        body.resize(1);
        pages_ahead::Pages pages;
        pages_ahead::place(pages, body.data() + 1, length);
        std::vector<std::thread> jobs;
        std::uint32_t state = 12345;
        for (std::size_t filled = 0; filled < length;) {
            const std::size_t end = std::min(length, filled + step);
            if (pages_ahead::claim(pages, end)) jobs.emplace_back([&] { pages_ahead::make_ready(pages); });
            body.resize(1 + end);
            for (std::size_t i = filled; i < end; ++i) body[1 + i] = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
            filled = end;
        }
        for (auto& job : jobs) job.join();
        state = 12345;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (body[1 + i] != static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "in steps of " << step;
    }
}

}  // namespace
