// The compute pool's runner: every piece once, failures rethrown, and calls from inside a piece
// (where a runner that waited for queued helpers would hang) still finish.
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace varelune::shell {
namespace {

TEST(ComputePool, RunsEveryPieceOnce) {
    struct Case {
        std::size_t threads;
        std::size_t count;
    };
    const Case cases[] = {{1, 0}, {1, 5}, {4, 0}, {4, 1}, {4, 3}, {4, 200}};
    for (const auto& c : cases) {
        ComputePool pool(c.threads);
        std::vector<std::atomic<int>> runs(c.count);
        pool.parallel()(c.count, [&](std::size_t k) { ++runs[k]; });
        for (std::size_t k = 0; k < c.count; ++k) EXPECT_EQ(runs[k].load(), 1) << c.threads << "/" << c.count << ": " << k;
    }
}

TEST(ComputePool, RethrowsAFailedPieceAndStartsNoFurtherOne) {
    ComputePool pool(1);
    std::vector<int> started;
    auto run = [&] {
        pool.parallel()(10, [&](std::size_t k) {
            started.push_back(static_cast<int>(k));
            if (k == 2) throw std::runtime_error("piece 2");
        });
    };
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
}

TEST(ComputePool, ACallFromInsideAPieceFinishes) {
    ComputePool pool(2);
    const auto parallel = pool.parallel();
    std::atomic<int> inner{0};
    parallel(8, [&](std::size_t) { parallel(8, [&](std::size_t) { ++inner; }); });
    EXPECT_EQ(inner.load(), 64);
}

}  // namespace
}  // namespace varelune::shell
