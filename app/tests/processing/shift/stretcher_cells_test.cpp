/*
 * Tests the cell renderer, which splits a span of a recording into overlapping cells. Each cell is
 * stretched over a wider context window, the cells are joined, and any cell whose inputs match one
 * in a previous render's regions is reused. The helpers build a 16 kHz stereo phrase and render it
 * with a fresh, uncancelled flag. The tests check the cell output against the plain driver, and
 * check cell layout, join level, which cells get reused, and independence from thread order. The
 * reported stats (sections, reused sections, processed seconds) are checked alongside the samples.
 */
#include "processing/shift/stretcher_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "processing/shift/stretcher_driver.h"
#include "shift_signals.h"

namespace {

using namespace shift_test;
namespace sc = varelune::processing::shift;
using varelune::ErrorCode;
using varelune::processing::core::CancelFlag;

constexpr std::uint32_t RATE = 16000;

// The two channels use slightly different voice pitches and share a slow 0.7 Hz swell whose level
// moves between 0.2 and 1.0, so the channels differ and the level changes over time.
AudioAsset phrase(double seconds) {
    return make_asset(RATE, 2, static_cast<std::size_t>(seconds * RATE), [](std::size_t c, std::size_t i) {
        const double t = static_cast<double>(i) / RATE;
        const double level = 0.6 + 0.4 * std::sin(2.0 * PI * 0.7 * t);
        return level * voice(c == 0 ? 210.0 : 215.0, i, RATE, 4);
    });
}

// Uses an empty region pool unless one is passed. On failure it records the test failure and
// returns an empty result, so the calling test can carry on.
sc::Rendered cells(const AudioAsset& asset, const std::vector<Control>& controls, std::size_t start, std::size_t end,
                   bool formants, const std::vector<sc::Region>& previous = {}) {
    CancelFlag cancel{false};
    auto out = sc::render(asset, PitchAnalysis{}, controls, start, end, formants, previous, cancel);
    EXPECT_TRUE(out.ok());
    return out.ok() ? std::move(out).value() : sc::Rendered{};
}

// Indices are interleaved samples, not frames, so callers double frame positions for stereo.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// A 1.5 s section stays a single cell, so the cell path must give exactly the driver's bytes,
// reuse nothing and count 1.5 processed seconds.
TEST(StretchCells, ShortSectionIsOneCellEqualToTheDriver) {
    const auto asset = phrase(3.0);
    const auto controls = automation(3.0, [](double t) { return 0.4 * std::sin(t * 3.0); });
    const auto out = cells(asset, controls, 8000, 32000, false);
    ASSERT_EQ(out.regions.size(), 1u);
    CancelFlag cancel{false};
    const auto direct = varelune::processing::shift::render_stretch(asset, PitchAnalysis{}, controls, 8000, 32000, false, cancel);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(out.samples, *direct);
    EXPECT_EQ(out.stats.sections, 1u);
    EXPECT_EQ(out.stats.reused_sections, 0u);
    EXPECT_NEAR(out.stats.processed_seconds, 1.5, 1e-9);
}

// The stretcher never looks ahead of its input: a render that stops once frame `until` - 1 is
// out gives the first samples of the whole span's render, and reads less of the recording.
TEST(StretchCells, ARenderCutShortGivesTheFirstSamplesOfTheWholeOne) {
    const auto asset = phrase(3.0);
    const auto controls = automation(3.0, [](double t) { return 0.8 * std::sin(t * 5.0); });
    const std::size_t start = 8000, end = 40000;
    CancelFlag cancel{false};
    const auto whole = sc::render_stretch(asset, PitchAnalysis{}, controls, start, end, true, cancel);
    ASSERT_TRUE(whole.ok());
    // The cut points are one frame in, a middle point, one frame short of the end, and the end.
    // Each partial output holds (until - start) frames of two samples and must be a prefix of the
    // whole render.
    for (const std::size_t until : {start + 1, std::size_t{20000}, end - 1, end}) {
        const auto part = sc::render_stretch_until(asset, PitchAnalysis{}, controls, start, end, until, true, cancel);
        ASSERT_TRUE(part.ok());
        ASSERT_EQ(part->size(), (until - start) * 2) << until;
        EXPECT_TRUE(std::equal(part->begin(), part->end(), whole->begin())) << until;
    }
    // Stopping at frame 20000 reads fewer recording frames than the 32000-frame span, while
    // rendering to the end reads exactly the span.
    EXPECT_LT(sc::stretch_reads(RATE, 2, start, end, 20000).frames, end - start);
    EXPECT_EQ(sc::stretch_reads(RATE, 2, start, end, end).frames, end - start);
}

TEST(StretchCells, LayoutAndJoinsOfAFiveSecondSection) {
    const auto asset = phrase(6.0);
    // At shift 0 the stretcher keeps the recording's phase, so independently warmed cells are
    // coherent and the join level shows the weights alone.
    const auto controls = automation(6.0, [](double) { return 0.0; });
    const std::size_t start = RATE / 2;  // the section runs from 0.5 to 5.5 s
    const auto out = cells(asset, controls, start, start + RATE * 5, false);
    struct Span {
        std::size_t start, end, context_start, context_end;
    };
    const std::size_t o = 640;    // 0.04 s
    const std::size_t w = 9600;   // 0.6 s
    const std::size_t c = 32000;  // 2 s
    // Cell boundaries fall every c frames from the section start. Each cell runs o frames past its
    // boundary, so neighbours overlap by 2*o = 1280 frames. Each context reaches w frames further
    // out but is clipped to the section. The 80000-frame section gives two 2 s cells plus a 1 s
    // tail, so three cells.
    const Span expected[] = {
        {start, start + c + o, start, start + c + o + w},
        {start + c - o, start + 2 * c + o, start + c - o - w, start + 2 * c + o + w},
        {start + 2 * c - o, start + 5 * RATE, start + 2 * c - o - w, start + 5 * RATE},
    };
    ASSERT_EQ(out.regions.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& r = out.regions[k];
        EXPECT_EQ(r.start, expected[k].start) << k;
        EXPECT_EQ(r.end, expected[k].end) << k;
        EXPECT_EQ(r.context_start, expected[k].context_start) << k;
        EXPECT_EQ(r.context_end, expected[k].context_end) << k;
        // A cell stores only its own span, not its context, at two samples per frame.
        EXPECT_EQ(r.samples->size(), (r.end - r.start) * 2) << k;
        EXPECT_FALSE(r.formants);
    }
    // Unity gain across the joins: the level there matches the recording's.
    for (const std::size_t join : {start + c, start + 2 * c}) {
        // The output is indexed from the section start but the recording from frame 0. Both
        // windows span ±o frames, which is ±o*2 interleaved samples.
        const std::size_t at = (join - start) * 2;
        const double across = rms(out.samples, at - o * 2, at + o * 2);
        const double source = rms(asset.samples, join * 2 - o * 2, join * 2 + o * 2);
        // Staying within 0.1 dB of the recording shows the overlapping weights sum to unity
        // through each crossfade.
        EXPECT_NEAR(20.0 * std::log10(across / source), 0.0, 0.1) << "join at " << join;
    }
}

TEST(StretchCells, ReusesExactlyTheCellsWhoseInputsAreUnchanged) {
    const auto asset = phrase(8.0);
    const auto controls = automation(8.0, [](double t) { return 0.3 * std::sin(t * 2.0); });
    const std::size_t end = RATE * 8;
    const auto first = cells(asset, controls, 0, end, false);
    // 8 s in 2 s cells gives four cells.
    ASSERT_EQ(first.regions.size(), 4u);

    // Unchanged inputs with the first render as the pool must reuse every cell, process nothing
    // and return identical samples.
    const auto same = cells(asset, controls, 0, end, false, first.regions);
    EXPECT_EQ(same.stats.sections, 4u);
    EXPECT_EQ(same.stats.reused_sections, 4u);
    EXPECT_EQ(same.stats.processed_seconds, 0.0);
    EXPECT_EQ(same.samples, first.samples);

    // A semitone more from 4.95 to 5.05 s: the cells whose render reads that automation are keyed
    // by it and rendered anew; every other cell is reused, and the section is the same, byte for
    // byte, as a render from nothing.
    auto edited = controls;
    for (std::size_t i = 990; i <= 1010; ++i) edited[i].shift += 1.0;
    const auto changed = cells(asset, edited, 0, end, false, first.regions);
    double expected_seconds = 0.0;
    std::size_t untouched = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& r = first.regions[k];
        const auto reads = sc::stretch_reads(RATE, 2, r.context_start, r.context_end, r.end);
        // A cell counts as affected when its read span, widened by one 0.005 s automation step on
        // each side, overlaps the edited stretch.
        const bool keyed = reads.first - 0.005 <= 5.05 && reads.last + 0.005 >= 4.95;
        EXPECT_EQ(changed.regions[k].samples == r.samples, !keyed) << "cell " << k;
        // Processed seconds add up the recording frames each re-rendered cell reads, not just its
        // own span.
        if (keyed) expected_seconds += static_cast<double>(reads.frames) / RATE;
        if (!keyed) ++untouched;
    }
    EXPECT_EQ(untouched, 3u) << "the cells before and after the change neither read nor render it";
    EXPECT_EQ(changed.stats.reused_sections, untouched);
    EXPECT_NEAR(changed.stats.processed_seconds, expected_seconds, 1e-9);
    // Reuse must be invisible: the result must equal a render from an empty pool.
    EXPECT_EQ(changed.samples, cells(asset, edited, 0, end, false).samples);

    const auto formants = cells(asset, controls, 0, end, true, first.regions);
    EXPECT_EQ(formants.stats.reused_sections, 0u) << "the formant flag is part of the key";

    // Cells of another section are in the pool but never match its spans.
    const auto other = cells(asset, controls, RATE / 4, end, false, first.regions);
    EXPECT_EQ(other.stats.reused_sections, 0u);
}

// Cells rendered on several threads (in any order) join to the same bytes as on one, fresh or
// partly reused.
TEST(StretchCells, ThreadsChangeNoByte) {
    const auto asset = phrase(8.0);
    const auto controls = automation(8.0, [](double t) { return 0.3 * std::sin(t * 2.0); });
    const std::size_t end = RATE * 8;
    // Starts one thread per piece in reverse index order. The jthreads join when the pool vector
    // is destroyed, so every piece has finished before the call returns.
    const varelune::processing::core::Parallel backwards = [](std::size_t count,
                                                               const std::function<void(std::size_t)>& piece) {
        std::vector<std::jthread> pool;
        for (std::size_t k = count; k-- > 0;) pool.emplace_back([&piece, k] { piece(k); });
    };
    const auto serial = cells(asset, controls, 0, end, false);
    auto edited = controls;
    edited[1000].hz = 300.0;
    // The first pass renders the original controls from nothing. The second renders the edited
    // controls against the serial regions, so some cells are reused and some rendered anew.
    for (const auto* previous : {static_cast<const std::vector<sc::Region>*>(nullptr), &serial.regions}) {
        const auto& base = previous == nullptr ? controls : edited;
        CancelFlag cancel{false};
        const std::vector<sc::Region> none;
        const auto& pool = previous == nullptr ? none : *previous;
        auto one = sc::render(asset, PitchAnalysis{}, base, 0, end, false, pool, cancel);
        auto many = sc::render(asset, PitchAnalysis{}, base, 0, end, false, pool, cancel, backwards);
        ASSERT_TRUE(one.ok());
        ASSERT_TRUE(many.ok());
        EXPECT_EQ(one->samples, many->samples);
        // The stats must also match, so reuse counting cannot depend on the order cells finish.
        EXPECT_EQ(one->stats, many->stats);
        ASSERT_EQ(one->regions.size(), many->regions.size());
    }
}

TEST(StretchCells, Cancelled) {
    const auto asset = phrase(1.0);
    // The flag is set before rendering starts, so the render must fail with Cancelled.
    CancelFlag cancel{true};
    const auto out = sc::render(asset, PitchAnalysis{}, automation(1.0, [](double) { return 1.0; }), 0, RATE, false, {}, cancel);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, ErrorCode::Cancelled);
}

}  // namespace
