#include "processing/passes/quantization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "timing_signals.h"

namespace varelune::processing::passes {
namespace {

using models::QuantizationSettings;
using models::TimingMove;
using test_signals::Tone;

constexpr std::uint32_t QUANTIZE_RATE = 44100;
constexpr std::int64_t FADE = 882;  // 20 ms at 44.1 kHz

QuantizationSettings grid(double strength = 1.0, double bpm = 120.0, std::uint8_t subdivision = 2,
                          double phase = 0.0) {
    return QuantizationSettings{true, bpm, phase, subdivision, strength};
}

struct Outcome {
    std::vector<float> source;
    std::vector<float> output;
    AppResult<std::vector<TimingMove>> moves = std::vector<TimingMove>{};
};

Outcome run(std::vector<float> source, std::size_t channels, const QuantizationSettings& settings) {
    Outcome r;
    r.source = std::move(source);
    r.output = r.source;
    core::CancelFlag cancel{false};
    r.moves = apply(r.source, r.output, channels, QUANTIZE_RATE, settings, cancel);
    return r;
}

std::int64_t shift_of(const TimingMove& move) {
    return std::llround((move.target_seconds - move.source_seconds) * QUANTIZE_RATE);
}

// The splice points of a move, recovered from its full-weight source interval.
std::int64_t left_of(const TimingMove& move) {
    return std::llround(move.source_start_seconds * QUANTIZE_RATE) - FADE + shift_of(move);
}
std::int64_t right_of(const TimingMove& move) {
    return std::llround(move.source_end_seconds * QUANTIZE_RATE) + FADE + shift_of(move);
}

// Inside the splice region the output is the source read `shift` frames back, bit for bit;
// outside every splice region it is the source itself.
void expect_translated(const Outcome& r, std::size_t channels, const std::vector<TimingMove>& moves) {
    const auto frames = static_cast<std::int64_t>(r.source.size() / channels);
    std::vector<std::int64_t> shift(static_cast<std::size_t>(frames), 0);
    std::vector<bool> in_region(static_cast<std::size_t>(frames), false);
    for (const TimingMove& move : moves) {
        for (std::int64_t f = left_of(move); f < right_of(move); ++f) in_region[static_cast<std::size_t>(f)] = true;
        for (std::int64_t f = left_of(move) + FADE; f < right_of(move) - FADE; ++f)
            shift[static_cast<std::size_t>(f)] = shift_of(move);
    }
    std::int64_t wrong = 0;
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto i = static_cast<std::size_t>(f);
        if (in_region[i] && shift[i] == 0) continue;  // a crossfade
        for (std::size_t c = 0; c < channels; ++c) {
            const float want = r.source[static_cast<std::size_t>(f - shift[i]) * channels + c];
            if (r.output[i * channels + c] != want) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Quantization, ValidatesBeforeLookingAtEnabled) {
    const std::string message(INVALID_SETTINGS_MESSAGE);
    struct Case {
        const char* name;
        QuantizationSettings settings;
        bool valid;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"disabled, bpm 300", {false, 300.0, 0.0, 2, 1.0}, false},
        {"bpm 39.9", {true, 39.9, 0.0, 2, 1.0}, false},
        {"bpm not a number", {false, nan, 0.0, 2, 1.0}, false},
        {"subdivision 3", {true, 120.0, 0.0, 3, 1.0}, false},
        {"subdivision 0", {true, 120.0, 0.0, 0, 1.0}, false},
        {"phase -30.5", {true, 120.0, -30.5, 2, 1.0}, false},
        {"phase infinite", {true, 120.0, std::numeric_limits<double>::infinity(), 2, 1.0}, false},
        {"strength 1.01", {true, 120.0, 0.0, 2, 1.01}, false},
        {"strength -0.1", {true, 120.0, 0.0, 2, -0.1}, false},
        {"disabled, valid", {false, 120.0, 0.0, 2, 1.0}, true},
        {"bpm 40, phase 30, strength 0", {true, 40.0, 30.0, 1, 0.0}, true},
        {"disabled, bpm 240, phase -30", {false, 240.0, -30.0, 4, 1.0}, true},
    };
    const auto source = test_signals::tones(QUANTIZE_RATE, 1, 3.0, {{1.10, 2.0}});
    for (const Case& c : cases) {
        const Outcome r = run(source, 1, c.settings);
        EXPECT_EQ(r.output, r.source) << c.name;
        if (c.valid) {
            ASSERT_TRUE(r.moves.ok()) << c.name;
            EXPECT_TRUE(r.moves->empty()) << c.name;
        } else {
            ASSERT_FALSE(r.moves.ok()) << c.name;
            EXPECT_EQ(r.moves.error(), AppError::invalid_input("tune_audio", message)) << c.name;
        }
    }
}

TEST(Quantization, SilenceMovesNothing) {
    const Outcome r = run(std::vector<float>(QUANTIZE_RATE * 3, 0.0f), 1, grid());
    ASSERT_TRUE(r.moves.ok());
    EXPECT_TRUE(r.moves->empty());
}

// 120 BPM in halves is a 0.25 s grid: a phrase at 1.10 s targets 1.00 s, wants -100 ms and is
// limited to 80 ms times the strength; the stretch between the splice points is translated
// exactly and nothing outside it changes.
TEST(Quantization, MovesAPhraseTowardTheGridByWholeFrames) {
    struct Case {
        std::size_t channels;
        double strength;
        std::int64_t shift;
    };
    const Case cases[] = {{1, 1.0, -3528}, {2, 1.0, -3528}, {1, 0.5, -1764}};
    for (const Case& c : cases) {
        const Outcome r = run(test_signals::tones(QUANTIZE_RATE, c.channels, 3.0, {{1.10, 2.0}}), c.channels, grid(c.strength));
        ASSERT_TRUE(r.moves.ok());
        ASSERT_EQ(r.moves->size(), 1u);
        const TimingMove& move = r.moves->front();
        EXPECT_EQ(shift_of(move), c.shift);
        EXPECT_EQ(shift_of(move), std::llround(-0.08 * c.strength * QUANTIZE_RATE));
        EXPECT_LE(std::abs(move.target_seconds - move.source_seconds), 0.08 * c.strength + 1e-12);
        EXPECT_DOUBLE_EQ(move.source_seconds, 48510.0 / QUANTIZE_RATE);
        // Splice points in the middle of the pauses: 0.55 s and 2.5 s.
        EXPECT_EQ(left_of(move), 24255);
        EXPECT_EQ(right_of(move), 110250);
        EXPECT_LE(move.source_start_seconds, 1.10);
        EXPECT_GE(move.source_end_seconds, 2.0);
        expect_translated(r, c.channels, *r.moves);
    }
}

TEST(Quantization, TheRoomBeforeAPhraseLimitsItsMove) {
    // The phrase before ends at 0.87 s, so the only quiet splice point lies at 0.98 s and the
    // phrase at 1.10 s may move 1.10 - 0.98 - 0.03 - 0.02 = 70 ms earlier.
    const Outcome r = run(test_signals::tones(QUANTIZE_RATE, 1, 3.0, {{0.30, 0.87}, {1.10, 1.6}}), 1, grid());
    ASSERT_TRUE(r.moves.ok());
    ASSERT_EQ(r.moves->size(), 2u);
    EXPECT_EQ(shift_of((*r.moves)[1]), -3087);
    EXPECT_EQ(left_of((*r.moves)[1]), 43218);
    expect_translated(r, 1, *r.moves);
}

TEST(Quantization, NeighboursShareASplicePointAndMoveApart) {
    // 1.10 s wants 80 ms earlier, 2.45 s wants 50 ms later; one quiet pause lies between them.
    const Outcome r = run(test_signals::tones(QUANTIZE_RATE, 1, 4.0, {{1.10, 1.6}, {2.45, 3.0}}), 1, grid());
    ASSERT_TRUE(r.moves.ok());
    ASSERT_EQ(r.moves->size(), 2u);
    const TimingMove& first = (*r.moves)[0];
    const TimingMove& second = (*r.moves)[1];
    EXPECT_EQ(shift_of(first), -3528);
    EXPECT_EQ(shift_of(second), 2205);
    EXPECT_EQ(right_of(first), left_of(second));
    const auto shared = static_cast<std::size_t>(right_of(first));
    EXPECT_EQ(r.output[shared], r.source[shared]);
    expect_translated(r, 1, *r.moves);
}

TEST(Quantization, PhrasesWithoutRoomOrReasonKeepTheirTiming) {
    struct Case {
        const char* name;
        std::vector<Tone> tones;
        double noise_start, noise_end;  // a breath-level hiss in the pause, when end > start
        QuantizationSettings settings;
    };
    const Case cases[] = {
        // Starts 30 ms into the file, 170 ms off the grid: no splice point before it.
        {"no splice before", {{0.03, 1.0}}, 0, 0, grid(1.0, 120.0, 1, 0.2)},
        // A hiss above 1 % of the peak (but below the singing threshold) fills the pause.
        {"breath in the pause", {{1.10, 2.0}}, 0.0, 1.05, grid()},
        // 0.4 ms from its grid line: below the smallest move.
        {"already on the grid", {{1.00, 2.0}}, 0, 0, grid(1.0, 120.0, 2, 0.0004)},
        // 100 ms is no phrase.
        {"short burst", {{1.10, 1.20}}, 0, 0, grid()},
        {"strength 0", {{1.10, 2.0}}, 0, 0, grid(0.0)},
    };
    for (const Case& c : cases) {
        auto source = test_signals::tones(QUANTIZE_RATE, 1, 3.0, c.tones);
        if (c.noise_end > c.noise_start) test_signals::add_noise(source, QUANTIZE_RATE, 1, c.noise_start, c.noise_end, 0.01);
        const Outcome r = run(source, 1, c.settings);
        ASSERT_TRUE(r.moves.ok()) << c.name;
        EXPECT_TRUE(r.moves->empty()) << c.name;
        EXPECT_EQ(r.output, r.source) << c.name;
    }
}

TEST(Quantization, AShortBurstStillKeepsSplicePointsAway) {
    // Without the burst the splice point would sit at the pause's middle, 0.55 s; windows within
    // one radius (0.11 s) of the burst are not quiet, so the nearest candidate is 0.39 s.
    const Outcome r = run(test_signals::tones(QUANTIZE_RATE, 1, 3.0, {{0.50, 0.60}, {1.10, 2.0}}), 1, grid());
    ASSERT_TRUE(r.moves.ok());
    ASSERT_EQ(r.moves->size(), 1u);
    EXPECT_EQ(left_of(r.moves->front()), 39 * 441);
    expect_translated(r, 1, *r.moves);
}

TEST(Quantization, SplicePointsAlsoListenToTheOutput) {
    // A render that carries a tail the source does not have keeps the splice away from it: the
    // quiet candidates nearest the pause's middle (0.55 s) are then 0.29 s and 0.81 s.
    auto source = test_signals::tones(QUANTIZE_RATE, 1, 3.0, {{1.10, 2.0}});
    Outcome r;
    r.source = source;
    r.output = source;
    test_signals::add_noise(r.output, QUANTIZE_RATE, 1, 0.40, 0.70, 0.01);
    core::CancelFlag cancel{false};
    r.moves = apply(r.source, r.output, 1, QUANTIZE_RATE, grid(), cancel);
    ASSERT_TRUE(r.moves.ok());
    ASSERT_EQ(r.moves->size(), 1u);
    EXPECT_EQ(left_of(r.moves->front()), 29 * 441);
}

TEST(Quantization, CancelledWhenTheFlagIsSet) {
    auto source = test_signals::tones(QUANTIZE_RATE, 1, 3.0, {{1.10, 2.0}});
    auto output = source;
    core::CancelFlag cancel{true};
    const auto moves = apply(source, output, 1, QUANTIZE_RATE, grid(), cancel);
    ASSERT_FALSE(moves.ok());
    EXPECT_EQ(moves.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(moves.error().operation, "processing");
}

TEST(Quantization, EqualInputsGiveEqualBytes) {
    const auto source = test_signals::tones(QUANTIZE_RATE, 2, 4.0, {{1.10, 1.6, 220.0, 0.5, 40.0}, {2.45, 3.0}});
    const Outcome a = run(source, 2, grid(0.7));
    const Outcome b = run(source, 2, grid(0.7));
    ASSERT_TRUE(a.moves.ok());
    ASSERT_TRUE(b.moves.ok());
    EXPECT_EQ(*a.moves, *b.moves);
    EXPECT_EQ(a.output, b.output);
}

}  // namespace
}  // namespace varelune::processing::passes
