/*
 * Tests the voiced-time refiner on synthetic signals: `continuous_voiced_pitch` turning raw
 * detections into a bridged pitch track, `map_at` reading a time map, and `refine_voice` rewriting
 * output only where a map stretches voiced audio. Each test builds tones or noise with the shared
 * test signals, calls one function and compares the result exactly, or, for rebuilt audio, by
 * energy and measured pitch.
 */
#include "processing/passes/voiced_time_refiner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "timing_signals.h"

namespace varelune::processing::passes {
namespace {

using analysis::Pitch;

// Lets a braced list mixing `Pitch` values and `none` be passed where a vector of optionals is
// needed.
std::vector<std::optional<Pitch>> track(const std::vector<std::optional<Pitch>>& entries) { return entries; }

TEST(ContinuousVoicedPitch, BridgesOnlyShortCredibleDipsInsideAGlide) {
    const std::optional<Pitch> none;
    struct Case {
        const char* name;
        std::vector<std::optional<Pitch>> detections;
        double hop_seconds;
        std::vector<std::optional<double>> expected;
    };
    // At 5 ms hops the three weak middle frames span 15 ms and are bridged; the same frames at 10
    // ms hops span 30 ms and are dropped. A missing, low-scored (0.6) or octave-jumped middle
    // frame drops the whole weak run, not just that frame. A leading weak frame has no credible
    // frame before it, so it is dropped.
    const Case cases[] = {
        {"glide with a weak middle",
         track({Pitch{300, 0.98}, Pitch{305, 0.87}, Pitch{310, 0.86}, Pitch{315, 0.89}, Pitch{320, 0.96}}), 0.005,
         {300.0, 305.0, 310.0, 315.0, 320.0}},
        {"middle missing",
         track({Pitch{300, 0.98}, Pitch{305, 0.87}, none, Pitch{315, 0.89}, Pitch{320, 0.96}}), 0.005,
         {300.0, std::nullopt, std::nullopt, std::nullopt, 320.0}},
        {"middle uncertain",
         track({Pitch{300, 0.98}, Pitch{305, 0.87}, Pitch{310, 0.6}, Pitch{315, 0.89}, Pitch{320, 0.96}}), 0.005,
         {300.0, std::nullopt, std::nullopt, std::nullopt, 320.0}},
        {"middle an octave up",
         track({Pitch{300, 0.98}, Pitch{305, 0.87}, Pitch{620, 0.86}, Pitch{315, 0.89}, Pitch{320, 0.96}}), 0.005,
         {300.0, std::nullopt, std::nullopt, std::nullopt, 320.0}},
        {"30 ms gap at 10 ms hops",
         track({Pitch{300, 0.98}, Pitch{305, 0.87}, Pitch{310, 0.86}, Pitch{315, 0.89}, Pitch{320, 0.96}}), 0.010,
         {300.0, std::nullopt, std::nullopt, std::nullopt, 320.0}},
        {"gap at the start",
         track({Pitch{305, 0.87}, Pitch{310, 0.98}, Pitch{315, 0.96}}), 0.005, {std::nullopt, 310.0, 315.0}},
        {"neighbours a third of an octave apart",
         track({Pitch{300, 0.98}, Pitch{340, 0.87}, Pitch{380, 0.96}}), 0.005, {300.0, std::nullopt, 380.0}},
    };
    for (const Case& c : cases) EXPECT_EQ(continuous_voiced_pitch(c.detections, c.hop_seconds), c.expected) << c.name;
}

TEST(MapAt, InterpolatesInsideAndContinuesWithSlopeOneOutside) {
    // Two points share t = 200, so the map jumps there; the case at t = 200 expects 260, the later
    // point. Beyond the ends the slope is one: t = 0 gives 50 - 100 = -50, and t = 400 gives 300 +
    // 100 = 400. Inside, t = 250 gives 260 + 0.5 * 40 = 280.
    const std::vector<MapPoint> map = {{100, 50}, {200, 250}, {200, 260}, {300, 300}};
    struct Case {
        double t, source;
    };
    const Case cases[] = {{0, -50}, {100, 50}, {150, 150}, {200, 260}, {250, 280}, {300, 300}, {400, 400}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(map_at(map, c.t), c.source) << c.t;
}

// Maps the refiner must leave alone: unvoiced audio, and a map that only translates.
TEST(RefineVoice, KeepsNoiseAndTranslationsSampleForSample) {
    constexpr std::uint32_t rate = 16000;
    std::vector<float> noise(16000, 0.0f);
    test_signals::add_noise(noise, rate, 1, 0.0, 1.0, 0.02);
    // The first map changes slope at 6400 and 14400, so it stretches. The second map only adds
    // 1600 frames, so it translates.
    const std::vector<std::vector<MapPoint>> maps = {
        {{0, 0}, {6400, 4800}, {14400, 14400}},
        {{0, 1600}, {12000, 13600}},
    };
    const auto voice = test_signals::tones(rate, 1, 1.0, {{0.0, 1.0, 220.0}});
    for (const auto& map : maps) {
        for (const std::vector<float>* source : {static_cast<const std::vector<float>*>(&noise), &voice}) {
            if (source == &voice && map.size() == 3) continue;  // voiced and stretched: refined below
            // Prefilling with 0.25 makes any write by the refiner show up as a difference.
            std::vector<float> output(source->size(), 0.25f);
            core::CancelFlag cancel{false};
            ASSERT_TRUE(refine_voice(*source, output, 1, rate, map, cancel).ok());
            EXPECT_EQ(output, std::vector<float>(source->size(), 0.25f));
        }
    }
}

double measured_hz(const std::vector<float>& samples, std::size_t channels, std::uint32_t rate, std::size_t centre) {
    // One window holds one period of 40 Hz (rate / 40 frames), rounded by `next_power_of_two`.
    // `centre` must be at least half that size, or the index wraps below zero.
    const std::size_t size = analysis::next_power_of_two(rate / 40);
    analysis::Detector detector(size);
    std::vector<double> window(size);
    double mean = 0.0;
    for (std::size_t j = 0; j < size; ++j) {
        window[j] = samples[(centre - size / 2 + j) * channels];
        mean += window[j];
    }
    // Removes the mean before detection. Only the first channel is read.
    for (double& x : window) x -= mean / static_cast<double>(size);
    const auto found = detector.detect(window, rate);
    return found ? found->frequency_hz : 0.0;
}

// Half-speed stretch of a voiced tone: the changed interval is rebuilt from source pulses at the
// source's pitch (here over a silent stand-in for the grain render), and nothing outside it moves.
TEST(RefineVoice, RebuildsStretchedVoiceAtItsOwnPitch) {
    constexpr std::uint32_t rate = 16000;
    for (std::size_t channels : {1u, 2u}) {
        const auto source = test_signals::tones(rate, channels, 1.0, {{0.0, 1.0, 220.0, 0.5}});
        // Output frames 4000 to 12000 read source frames 4000 to 8000, which is half speed.
        // Outside that span the map is the identity.
        const std::vector<MapPoint> map = {{0, 0}, {4000, 4000}, {12000, 8000}, {16000, 12000}};
        std::vector<float> output = source;
        // Zeroes the stretched span, so any sound there must come from the refiner.
        for (std::size_t i = 4000 * channels; i < 12000 * channels; ++i) output[i] = 0.0f;
        const std::vector<float> entry = output;
        core::CancelFlag cancel{false};
        ASSERT_TRUE(refine_voice(source, output, channels, rate, map, cancel).ok());
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (i >= 4000 * channels && i < 12000 * channels) continue;
            ASSERT_EQ(output[i], entry[i]) << "frame " << i / channels;
        }
        double energy = 0.0;
        double source_energy = 0.0;
        // Energy is measured from 5000 to 11000, away from the span's edges, on the first channel
        // only.
        for (std::size_t f = 5000; f < 11000; ++f) {
            energy += static_cast<double>(output[f * channels]) * output[f * channels];
            source_energy += static_cast<double>(source[f * channels]) * source[f * channels];
        }
        EXPECT_NEAR(energy / source_energy, 1.0, 0.1);
        // Deviation is in cents and must stay within 5. A failed detection returns 0, which gives
        // log2(0) and fails the check.
        for (std::size_t centre : {6000u, 8000u, 10000u})
            EXPECT_NEAR(1200.0 * std::log2(measured_hz(output, channels, rate, centre) / 220.0), 0.0, 5.0) << centre;

        // Running again from the same entry state must give identical output.
        std::vector<float> again = entry;
        ASSERT_TRUE(refine_voice(source, again, channels, rate, map, cancel).ok());
        EXPECT_EQ(again, output);
    }
}

TEST(RefineVoice, StopsWhenCancelled) {
    constexpr std::uint32_t rate = 16000;
    const auto source = test_signals::tones(rate, 1, 1.0, {{0.0, 1.0, 220.0}});
    std::vector<float> output = source;
    const std::vector<MapPoint> map = {{0, 0}, {4000, 4000}, {12000, 8000}, {16000, 12000}};
    // The flag is set before the call, so even a voiced stretch returns `Cancelled`.
    core::CancelFlag cancel{true};
    const auto result = refine_voice(source, output, 1, rate, map, cancel);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::Cancelled);
}

}  // namespace
}  // namespace varelune::processing::passes
