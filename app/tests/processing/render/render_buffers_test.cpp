// The spare render buffers of all recordings under one bound: which ones stay, the lead's first,
// then the newest.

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
        for (const auto& spare : spares) keep_spare(ledger, spare, SpareOwner::Singer, c.bound);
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
    keep_spare(ledger, a, SpareOwner::Singer, 200);
    keep_spare(ledger, b, SpareOwner::Singer, 200);
    keep_spare(ledger, a, SpareOwner::Singer, 200);
    auto c = spare_of(25, 0);
    keep_spare(ledger, c, SpareOwner::Singer, 200);
    EXPECT_EQ(a->bytes(), 100u);
    EXPECT_EQ(b->bytes(), 0u);  // the least recently kept
    EXPECT_EQ(c->bytes(), 100u);

    a.reset();
    auto d = spare_of(25, 0);
    keep_spare(ledger, d, SpareOwner::Singer, 200);
    EXPECT_EQ(c->bytes(), 100u);
    EXPECT_EQ(d->bytes(), 100u);
    EXPECT_EQ(ledger.newest_first.size(), 2u);
}

// The lead's spare is counted first, whichever singers rendered after it; only its current one
// is: a lead spare replaced since (its render still held elsewhere) is an old one like any other.
TEST(SpareLedger, TheLeadsSpareStaysAheadOfNewerSingers) {
    struct Case {
        std::string name;
        std::uint64_t bound;
        std::vector<bool> kept;  // lead, then singers a and b kept after it (each 100 bytes)
    };
    const std::vector<Case> cases = {
        {"all fit", 300, {true, true, true}},
        {"the older singer goes", 200, {true, false, true}},
        {"only the lead fits", 199, {true, false, false}},
        {"not even the lead", 99, {false, false, false}},
    };
    for (const Case& c : cases) {
        SpareLedger ledger;
        const std::vector spares = {spare_of(25, 0), spare_of(0, 100), spare_of(10, 60)};
        keep_spare(ledger, spares[0], SpareOwner::Lead, c.bound);
        keep_spare(ledger, spares[1], SpareOwner::Singer, c.bound);
        keep_spare(ledger, spares[2], SpareOwner::Singer, c.bound);
        for (std::size_t k = 0; k < spares.size(); ++k) {
            EXPECT_EQ(spares[k]->bytes() == 100, c.kept[k]) << c.name << ", spare " << k;
        }
    }

    SpareLedger ledger;
    auto old_lead = spare_of(25, 0);
    auto singer = spare_of(25, 0);
    auto lead = spare_of(25, 0);
    keep_spare(ledger, old_lead, SpareOwner::Lead, 200);
    keep_spare(ledger, singer, SpareOwner::Singer, 200);
    keep_spare(ledger, lead, SpareOwner::Lead, 200);
    EXPECT_EQ(old_lead->bytes(), 0u);  // the least recently kept, no longer the lead's
    EXPECT_EQ(singer->bytes(), 100u);
    EXPECT_EQ(lead->bytes(), 100u);
    auto newer = spare_of(25, 0);
    keep_spare(ledger, newer, SpareOwner::Singer, 200);
    EXPECT_EQ(singer->bytes(), 0u);
    EXPECT_EQ(lead->bytes(), 100u);
    EXPECT_EQ(newer->bytes(), 100u);
}

}  // namespace
