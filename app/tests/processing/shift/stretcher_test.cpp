// The stretcher driver and the library interface under it.
#include "processing/shift/stretcher.h"

#include <gtest/gtest.h>

#include <cmath>

#include "processing/shift/stretcher_driver.h"
#include "shift_signals.h"

namespace {

using namespace shift_test;
namespace st = varelune::processing::shift;
using varelune::ErrorCode;
using varelune::processing::core::CancelFlag;
using varelune::processing::shift::render_stretch;

// Sung syllables of a 220 Hz voice with a little breath (or breath alone, whose envelope survives
// any shift unchanged), uneven lengths and gaps and 30 ms onsets, so the envelope has one best lag.
AudioAsset syllables(std::uint32_t rate, double seconds, bool breath_only = false) {
    // Produces a mono signal in 0.77 s cycles; each cycle's syllable lasts 0.2 to 0.5 s depending
    // on the cycle number, followed by silence.
    return make_asset(rate, 1, static_cast<std::size_t>(seconds * rate), [rate, breath_only](std::size_t, std::size_t i) {
        const double t = static_cast<double>(i) / rate;
        const double cycle = std::fmod(t, 0.77);
        const double length = 0.2 + 0.3 * std::fmod(std::floor(t / 0.77) * 0.37, 1.0);
        if (cycle > length) return 0.0;
        // The edge is a raised cosine over the first and last 0.03 s of a syllable and 1 in
        // between; for example, at cycle 0.015 it is 0.5 - 0.5*cos(PI/2) = 0.5.
        const double edge = 0.5 - 0.5 * std::cos(PI * std::min({cycle / 0.03, (length - cycle) / 0.03, 1.0}));
        // Repeatable pseudo-noise from the frame index: h % 2001 lies in 0..2000, which maps to
        // -1.0..1.0.
        const auto h = static_cast<std::uint32_t>(i * 2654435761u);
        const double breath = (static_cast<double>(h % 2001) / 1000.0 - 1.0);
        return edge * (breath_only ? 0.5 * breath : voice(220.0, i, rate, 5) + 0.05 * breath);
    });
}

// Runs the driver with a fresh flag and returns an empty vector on failure, after recording the
// failure.
std::vector<float> stretch(const AudioAsset& asset, const std::vector<Control>& controls, std::size_t start,
                           std::size_t end, bool formants = false) {
    CancelFlag cancel{false};
    auto out = render_stretch(asset, PitchAnalysis{}, controls, start, end, formants, cancel);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : std::vector<float>{};
}

TEST(Stretcher, LatencyIsFixedAndOutputMatchesInputCount) {
    // The second argument is the channel count; a zero count must fail to create.
    auto s = st::create(44100, 2, 7056, 882, 0);
    ASSERT_TRUE(s);
    st::set_formant_factor(*s, 1.0, false);
    EXPECT_EQ(st::input_latency(*s), 4096u) << "start pad plus start delay at 44.1 kHz";
    const std::size_t latency = st::input_latency(*s) + st::output_latency(*s);
    std::vector<float> in(221 * 2, 0.0f);
    std::vector<float> out(221 * 2, 1.0f);
    // Fifty 221-frame blocks alternate between +2 and -2 semitones. Afterwards the combined input
    // and output latency must equal the value read before.
    for (int block = 0; block < 50; ++block) {
        st::set_transpose_semitones(*s, block % 2 == 0 ? 2.0f : -2.0f);
        st::process(*s, in, out, 221);
    }
    EXPECT_EQ(st::input_latency(*s) + st::output_latency(*s), latency) << "the shift never moves the latency";
    EXPECT_FALSE(st::create(44100, 0, 7056, 882, 0)) << "no channels";
    // Only checks that "3." appears somewhere in the version string.
    EXPECT_NE(st::library_version().find("3."), std::string_view::npos);
}

TEST(StretchDriver, OutputLinesUpWithTheRecording) {
    const std::uint32_t rate = 44100;
    const auto asset = syllables(rate, 6.0);
    const auto source = channel(asset.samples, 1, 0);
    // With one channel, samples equal frames, so a full-length render must match the recording's
    // size.
    for (const double shift : {0.0, 2.0, -2.0}) {
        const auto controls = automation(6.0, [shift](double) { return shift; });
        const auto out = stretch(asset, controls, 0, rate * 6);
        ASSERT_EQ(out.size(), asset.samples.size());
        const long lag = envelope_lag(source, channel(out, 1, 0), rate / 2, rate * 6 - rate / 2, rate, rate / 50);
        // The allowed lag is rate/1000 = 44 frames, which is 1 ms.
        EXPECT_LE(std::abs(lag), static_cast<long>(rate / 1000)) << "shift " << shift << ": lag " << lag << " frames";
        if (shift == 0.0) {
            EXPECT_NE(out, asset.samples) << "shift 0 still passes through the stretcher";
        }
    }
}

TEST(StretchDriver, AlignmentHoldsAcrossShiftChanges) {
    // The library's own delay moves with the pitch; after each change the content settles back
    // onto the recording's timeline.
    const std::uint32_t rate = 44100;
    const auto asset = syllables(rate, 9.0, true);
    const auto controls = automation(9.0, [](double t) { return t < 3.0 ? 2.0 : (t < 6.0 ? -2.0 : 0.5); });
    const auto out = channel(stretch(asset, controls, 0, rate * 9), 1, 0);
    const auto source = channel(asset.samples, 1, 0);
    // Each two-second window starts one second after a shift change, at 0, 3 or 6 s.
    for (const double from : {1.0, 4.0, 7.0}) {
        const auto a = static_cast<std::size_t>(from * rate);
        const long lag = envelope_lag(source, out, a, a + rate * 2, rate, rate / 50);
        EXPECT_LE(std::abs(lag), static_cast<long>(rate / 1000)) << "from " << from << " s: lag " << lag;
    }
}

TEST(StretchDriver, SustainedToneMeasuresTheRequestedPitch) {
    const std::uint32_t rate = 44100;
    const auto asset = make_asset(rate, 1, rate * 3, [](std::size_t, std::size_t i) { return voice(220.0, i, 44100); });
    const auto controls = automation(3.0, [](double) { return 0.3; });
    for (const bool formants : {false, true}) {
        const auto out = stretch(asset, controls, 0, rate * 3, formants);
        const double hz = zero_crossing_hz(channel(out, 1, 0), rate / 2, rate * 5 / 2, rate);
        // 0.3 semitones above 220 Hz is 220 * 2^(0.3/12) ≈ 223.85 Hz; the result must be within 1
        // cent, with and without formants, measured from 0.5 to 2.5 s.
        EXPECT_NEAR(cents(hz, 223.85), 0.0, 1.0) << hz << " Hz, formants " << formants;
    }
}

TEST(StretchDriver, KeepingAlignedBarelyBendsASustainedPitch) {
    // A held tone stepped up a semitone at 1.0 s: the delay compensation moves only after the
    // step and only slowly while the tone sounds.
    const std::uint32_t rate = 44100;
    const auto asset = make_asset(rate, 1, rate * 3, [](std::size_t, std::size_t i) { return voice(220.0, i, 44100); });
    const auto controls = automation(3.0, [](double t) { return t < 1.0 ? 0.0 : 1.0; });
    const auto out = channel(stretch(asset, controls, 0, rate * 3), 1, 0);
    // Samples 20 ms windows from 0.5 to 2.8 s and skips 0.95 to 1.05 s, around the step.
    for (double t = 0.5; t < 2.8; t += 0.02) {
        if (t > 0.95 && t < 1.05) continue;
        const auto a = static_cast<std::size_t>(t * rate);
        const double c = cents(zero_crossing_hz(out, a, a + rate / 50, rate), 220.0);
        const double expected = t < 1.0 ? 0.0 : 100.0;
        // The allowed band runs from 12 cents below to 3 cents above the target, for example 88 to
        // 103 cents after the step.
        EXPECT_GE(c, expected - 12.0) << "at " << t << " s";
        EXPECT_LE(c, expected + 3.0) << "at " << t << " s";
    }
}

TEST(StretchDriver, DeterministicForEqualInputs) {
    const std::uint32_t rate = 16000;
    const auto asset = make_asset(rate, 2, rate * 2, [](std::size_t c, std::size_t i) {
        return voice(c == 0 ? 200.0 : 300.0, i, 16000, 3);
    });
    // A shift that changes every block, and a span that starts inside the recording so the first
    // blocks read automation before it.
    const auto controls = automation(2.0, [](double t) { return 1.5 * std::sin(t * 9.0); });
    // 4000..28000 is 24000 frames, times two channels.
    const auto first = stretch(asset, controls, 4000, 28000);
    EXPECT_EQ(first.size(), 24000u * 2);
    EXPECT_EQ(stretch(asset, controls, 4000, 28000), first);
    // An empty span gives empty output.
    EXPECT_TRUE(stretch(asset, controls, 500, 500).empty());
}

TEST(StretchDriver, Cancelled) {
    const auto asset = syllables(16000, 1.0);
    // The flag is already set, so the driver must report Cancelled.
    CancelFlag cancel{true};
    const auto out = render_stretch(asset, PitchAnalysis{}, automation(1.0, [](double) { return 1.0; }), 0, 16000,
                                    false, cancel);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, ErrorCode::Cancelled);
}

}  // namespace
