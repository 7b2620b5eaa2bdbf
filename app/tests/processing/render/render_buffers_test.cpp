// The spare render buffers of all recordings under one bound: which ones stay, newest first.

#include "processing/render/render_buffers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace varelune::processing::render;

// A spare holding `floats` final samples and `bytes` render bytes: 4 * floats + bytes in all.
std::shared_ptr<SpareBuffers> spare_of(std::size_t floats, std::size_t bytes) {
    auto spare = std::make_shared<SpareBuffers>();
    spare->buffers.emplace();
    spare->buffers->final_samples.assign(floats, 0.5f);
    spare->buffers->bytes.assign(bytes, 7);
    return spare;
}

TEST(SpareLedger, KeepsTheNewestThatFitAndReleasesTheRest) {
    struct Case {
        std::string name;
        std::uint64_t bound;
        std::vector<bool> kept;  // for spares kept as a, b, c in that order (each 100 bytes)
    };
    const std::vector<Case> cases = {
        {"all fit", 300, {true, true, true}},
        {"the oldest goes", 299, {false, true, true}},
        {"only the newest fits", 100, {false, false, true}},
        {"not even the newest", 99, {false, false, false}},
    };
    for (const Case& c : cases) {
        SpareLedger ledger;
        const std::vector spares = {spare_of(10, 60), spare_of(20, 20), spare_of(0, 100)};
        for (const auto& spare : spares) keep_spare(ledger, spare, c.bound);
        for (std::size_t k = 0; k < spares.size(); ++k) {
            EXPECT_EQ(spares[k]->bytes() == 100, c.kept[k]) << c.name << ", spare " << k;
            EXPECT_EQ(spares[k]->buffers.has_value(), c.kept[k]) << c.name << ", spare " << k;
        }
    }
}

// Keeping a spare again makes it the newest; a spare whose render is gone counts for nothing.
TEST(SpareLedger, OrderFollowsTheLatestKeepAndForgetsFreedSpares) {
    SpareLedger ledger;
    auto a = spare_of(25, 0);
    auto b = spare_of(25, 0);
    keep_spare(ledger, a, 200);
    keep_spare(ledger, b, 200);
    keep_spare(ledger, a, 200);
    auto c = spare_of(25, 0);
    keep_spare(ledger, c, 200);
    EXPECT_EQ(a->bytes(), 100u);
    EXPECT_EQ(b->bytes(), 0u);  // the least recently kept
    EXPECT_EQ(c->bytes(), 100u);

    a.reset();
    auto d = spare_of(25, 0);
    keep_spare(ledger, d, 200);
    EXPECT_EQ(c->bytes(), 100u);
    EXPECT_EQ(d->bytes(), 100u);
    EXPECT_EQ(ledger.newest_first.size(), 2u);
}

}  // namespace
