/*
 * Checks harmony_frames, which takes pitch frames and the mono audio and returns a repaired copy
 * of the frames. A short run reading 660 Hz between 220 Hz frames is brought back to 220 Hz when
 * the audio still carries the 220 Hz fundamental there. The run is left alone when the audio at
 * that time holds only the high tone. It is also left alone when the run lacks a confident 220 Hz
 * neighbour close before it and another after it. Time and confidence pass through unchanged, and
 * the input frames are never modified.
 */
#include "processing/harmony/guide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace {

using namespace varelune;
using processing::harmony::harmony_frames;

constexpr double RATE = 16000.0;

// Frames every 20 ms at 220 Hz and confidence 0.95. Frames from to to - 1 read 660 Hz, the third
// harmonic. With the defaults that is frames 25 to 29, covering 0.50 to 0.58 s.
std::vector<models::PitchFrame> frames_with_excursion(std::size_t count = 60, std::size_t from = 25, std::size_t to = 30) {
    std::vector<models::PitchFrame> frames;
    for (std::size_t k = 0; k < count; ++k) {
        frames.push_back({static_cast<double>(k) * 0.02, (k >= from && k < to) ? 660.0 : 220.0, 0.95});
    }
    return frames;
}

// Sampled at 16 kHz for 1.2 s, which is 19200 samples. phi is the phase of a 220 Hz tone, so sin(3
// * phi) is 660 Hz.
std::vector<double> signal(const std::function<double(double t, double phi)>& f, double seconds = 1.2) {
    std::vector<double> mono(static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        mono[i] = f(t, 2.0 * std::numbers::pi * 220.0 * t);
    }
    return mono;
}

TEST(HarmonyFrames, FoldsAThirdHarmonicExcursionBackDown) {
    const auto frames = frames_with_excursion();
    const auto input = frames;
    // A weaker 220 Hz fundamental sits under a stronger 660 Hz partial for the whole signal.
    const auto mono = signal([](double, double phi) { return 0.4 * std::sin(phi) + std::sin(3 * phi); });
    const auto repaired = harmony_frames(frames, mono, RATE);
    ASSERT_EQ(repaired.size(), frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_NEAR(*repaired[k].frequency_hz, 220.0, 0.001) << k;
        EXPECT_EQ(repaired[k].time_seconds, frames[k].time_seconds);
        EXPECT_EQ(repaired[k].confidence, frames[k].confidence);
    }
    // frames is passed by const, and the copy taken beforehand must still compare equal.
    EXPECT_EQ(frames, input);
}

TEST(HarmonyFrames, LeavesARealHighNoteAlone) {
    const auto frames = frames_with_excursion();
    const auto mono = signal([](double t, double phi) {
        // From 0.46 to 0.64 s, which covers the 0.50 to 0.58 s excursion, only the 660 Hz tone
        // sounds. The high reading is therefore genuine.
        return (t >= 0.46 && t < 0.64) ? std::sin(3 * phi) : 0.4 * std::sin(phi) + std::sin(3 * phi);
    });
    EXPECT_EQ(harmony_frames(frames, mono, RATE), frames);
}

TEST(HarmonyFrames, NeedsBothNeighboursOnTheLowerRegister) {
    const auto mono = signal([](double, double phi) { return 0.4 * std::sin(phi) + std::sin(3 * phi); });
    // Runs to the last frame.
    auto to_end = frames_with_excursion(30, 25, 30);
    EXPECT_EQ(harmony_frames(to_end, mono, RATE), to_end);
    // Returns somewhere else.
    auto elsewhere = frames_with_excursion();
    // After the excursion the pitch sits at 262 Hz instead of returning to 220 Hz.
    for (std::size_t k = 30; k < elsewhere.size(); ++k) elsewhere[k].frequency_hz = 262.0;
    EXPECT_EQ(harmony_frames(elsewhere, mono, RATE), elsewhere);
    // Starts more than 45 ms after the frame before.
    auto late = frames_with_excursion();
    // Erasing frames 23 and 24 leaves frame 22 at 0.44 s directly before frame 25 at 0.50 s, a 60
    // ms gap.
    late.erase(late.begin() + 23, late.begin() + 25);
    EXPECT_EQ(harmony_frames(late, mono, RATE), late);
    // An unsure frame ends the excursion and cannot confirm the return.
    auto unsure = frames_with_excursion();
    // Frame 30 is the first frame back at 220 Hz.
    unsure[30].confidence = 0.5;
    EXPECT_EQ(harmony_frames(unsure, mono, RATE), unsure);
}

}  // namespace
