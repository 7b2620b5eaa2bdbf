/*
 * Tests the voice shifter in varelune::processing::shift: the frequency lookup over tracked pitch
 * frames, the peak and next_mark pulse finders, whole renders through vs::render, and the region
 * cache behind vs::render_cached. Test signals come from the shift_signals.h helpers (make_asset,
 * make_analysis, automation, note, voice), and the local render wrapper runs each render with a
 * fresh, unset cancel flag. Where nothing should change, the render tests compare output to the
 * source bit for bit. Where something should change, they compare energy ratios, zero-crossing
 * pitch or sample-to-sample steps. The cache tests check that regions joined from a cached render
 * equal one plain render, and that a second call given the first call's regions reprocesses only
 * the regions an edit overlaps.
 */
#include "processing/shift/voice_shift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "shift_signals.h"

namespace {

using namespace shift_test;
namespace vs = varelune::processing::shift;
using varelune::ErrorCode;
using varelune::processing::core::CancelFlag;

// Compares raw bytes, so the floats must be bit-identical: unlike ==, this tells -0.0 from 0.0 and
// treats matching NaN patterns as equal.
bool same_bits(const float* a, const float* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// Renders [start, end) with a fresh, unset cancel flag. EXPECT_TRUE is used rather than ASSERT so
// the helper can still return a value; after a failure that value is an empty vector, which the
// callers' size and content checks then reject.
std::vector<float> render(const AudioAsset& asset, const PitchAnalysis& analysis, const std::vector<Control>& controls,
                          std::size_t start, std::size_t end) {
    CancelFlag cancel{false};
    auto out = vs::render(asset, analysis, controls, start, end, cancel);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : std::vector<float>{};
}

TEST(Frequency, ReadsConfidentPitchOnly) {
    PitchAnalysis analysis;
    // Each frame is {time in s, Hz, confidence}; the cases below treat 0.9 as confident and 0.5 as
    // not.
    analysis.frames = {{0.00, 200.0, 0.9}, {0.02, 210.0, 0.9}, {0.04, 400.0, 0.9},
                       {0.06, 400.0, 0.5}, {0.08, 50.0, 0.9},  {0.10, 300.0, 0.9}};
    struct Case {
        const char* name;
        double t;
        std::optional<double> hz;
    };
    // Worked cases: at 0.01 s, halfway between 200 and 210 Hz gives 205. From 210 to 400 Hz is
    // close to 2:1, so nothing is interpolated across it. At 0.045 s the 0.06 s neighbour is
    // unconfident, so the 0.04 s frame, 5 ms away, answers alone. At 0.113 s the last frame is 13
    // ms back, one past the 12 ms reach.
    const Case cases[] = {
        {"interpolated between valid neighbours", 0.01, 205.0},
        {"octave jump between neighbours ends the island", 0.03, std::nullopt},
        {"unconfident neighbour: nearest frame within 12 ms", 0.045, 400.0},
        {"nearest frame unconfident", 0.058, std::nullopt},
        {"below 60 Hz is not a voice", 0.08, std::nullopt},
        {"after the last frame, within 12 ms", 0.11, 300.0},
        {"after the last frame, beyond 12 ms", 0.113, std::nullopt},
        {"before the first frame", -0.005, 200.0},
    };
    for (const auto& c : cases) {
        const auto got = vs::frequency(analysis, c.t);
        // ASSERT stops the case before *got could dereference an empty optional.
        ASSERT_EQ(got.has_value(), c.hz.has_value()) << c.name;
        if (c.hz) {
            EXPECT_NEAR(*got, *c.hz, 1e-9) << c.name;
        }
    }
    // With no frames there is nothing to read, even at t = 0.
    EXPECT_FALSE(vs::frequency(PitchAnalysis{}, 0.0)) << "no frames";
}

TEST(Peak, FindsTheLargestSampleAndRefinesIt) {
    const std::vector<double> mono = {0.0, 0.2, 0.9, 1.0, 0.1, 0.0, 5.0};
    // Samples 2, 3 and 4 (0.9, 1.0, 0.1) around the largest sample give a parabola whose vertex is
    // 3 + 0.5·0.8/(−1.0) = 2.6. The 5.0 at index 6 lies past the upper bound of 5.0, so it must
    // not win.
    EXPECT_NEAR(vs::peak(mono, 3.0, 2.0, 0.0, 5.0), 3.0 + 0.5 * (0.9 - 0.1) / (0.9 - 2.0 + 0.1), 1e-12);
    // With these bounds nothing can be searched, so the prediction of 3.0 comes back unchanged.
    EXPECT_EQ(vs::peak(mono, 3.0, 0.2, 3.5, 5.0), 3.0) << "empty range returns the prediction";
    // The largest sample sits on the last index, 6, with no right neighbour to fit a parabola
    // through, so the integer position is returned.
    EXPECT_EQ(vs::peak(mono, 6.0, 1.0, 0.0, 6.0), 6.0) << "at the end, no refinement";
}

TEST(NextMark, FollowsTheWaveformOneCycleOn) {
    // The period in samples: 16000 / 210 ≈ 76.19.
    const double period = 16000.0 / 210.0;
    std::vector<double> mono(4000);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const double x = 2.0 * PI * static_cast<double>(i) / period;
        mono[i] = std::sin(x) + 0.8 * std::sin(2.0 * x + 1.0);  // strong second harmonic
    }
    // The first mark is the refined peak near sample 200, searched half a period either way.
    const double first = vs::peak(mono, 200.0, period / 2.0, 0.0, 3999.0);
    double mark = first;
    // Twenty hops of one period each. The total must stay within half a sample of 20 × 76.19 ≈
    // 1523.8 samples, so no hop may drift or settle on a point elsewhere in the cycle.
    for (int k = 0; k < 20; ++k) mark = vs::next_mark(mono, mark, period, period, 3999.0);
    EXPECT_NEAR(mark - first, 20.0 * period, 0.5);
}

// Every case must return the source slice unchanged, bit for bit, in both channels (the right
// channel is the left at 0.7).
TEST(VoiceShift, CopiesWhatItDoesNotShift) {
    const std::uint32_t rate = 16000;
    const auto asset = make_asset(rate, 2, rate * 2, [](std::size_t c, std::size_t i) {
        return voice(200.0, i, 16000, 4) * (c == 0 ? 1.0 : 0.7);
    });
    // voiced tracks a steady 200 Hz and unvoiced has no pitch. shifted asks for 1.0 throughout and
    // tiny asks for 0.0001.
    const auto voiced = make_analysis(2.0, [](double) { return 200.0; });
    const auto unvoiced = make_analysis(2.0, [](double) { return std::nullopt; });
    const auto shifted = automation(2.0, [](double) { return 1.0; });
    const auto tiny = automation(2.0, [](double) { return 0.0001; });
    struct Case {
        const char* name;
        const PitchAnalysis& analysis;
        const std::vector<Control>& controls;
        std::size_t start;
        std::size_t end;
    };
    // The last case spans samples 1000 to 1700: 700 samples, or 43.75 ms at 16 kHz, under the 50
    // ms in its label.
    const Case cases[] = {
        {"empty span", voiced, shifted, 8000, 8000},
        {"no confident pitch", unvoiced, shifted, 0, rate * 2},
        {"shift of 0.0001 counts as none", voiced, tiny, 0, rate * 2},
        {"voiced run shorter than 50 ms", voiced, shifted, 1000, 1700},
    };
    for (const auto& c : cases) {
        const auto out = render(asset, c.analysis, c.controls, c.start, c.end);
        // The output is interleaved stereo, so n frames are 2n floats, and the source slice
        // likewise begins at float start × 2.
        ASSERT_EQ(out.size(), (c.end - c.start) * 2) << c.name;
        EXPECT_TRUE(same_bits(out.data(), asset.samples.data() + c.start * 2, out.size())) << c.name;
    }
}

// A 4 s stereo phrase shifted by a semitone only from 2.0 to 2.5 s.
struct Phrase {
    AudioAsset asset;
    PitchAnalysis analysis;
    std::vector<Control> controls;
};

// Builds the shared phrase: 4 s of stereo at 16 kHz, a tracked pitch that follows the same
// vibrato, and a single note over the whole phrase.
Phrase phrase() {
    const std::uint32_t rate = 16000;
    Phrase p{make_asset(rate, 2, rate * 4,
                        [](std::size_t c, std::size_t i) {
                            const double t = static_cast<double>(i) / 16000.0;
                            // 196 Hz with a 1 % vibrato at 5 Hz, phase integrated in closed form.
                            const double phase = 2.0 * PI * (196.0 * t - 196.0 * 0.01 * std::cos(2.0 * PI * 5.0 * t) / (2.0 * PI * 5.0));
                            double v = 0.0;
                            // Harmonics 1 to 6 at 1/h amplitude give a bright wave with steep
                            // edges; the right channel is scaled to 0.6.
                            for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
                            return 0.3 * v * (c == 0 ? 1.0 : 0.6);
                        }),
             make_analysis(4.0, [](double t) { return 196.0 * (1.0 + 0.01 * std::sin(2.0 * PI * 5.0 * t)); }),
             automation(4.0, [](double t) { return t >= 2.0 && t < 2.5 ? 1.0 : 0.0; })};
    // MIDI 55 is 196 Hz in standard tuning, matching the tone.
    p.analysis.notes = {note(0.0, 4.0, 55.0)};
    return p;
}

TEST(VoiceShift, ChangesOnlyTheShiftedRegionAndJoinsSmoothly) {
    const Phrase p = phrase();
    const std::size_t rate = 16000;
    const auto out = render(p.asset, p.analysis, p.controls, 0, rate * 4);
    ASSERT_EQ(out.size(), p.asset.samples.size());
    // rate × 2 floats of interleaved stereo is rate frames, the first second; not one bit of it
    // may change.
    EXPECT_TRUE(same_bits(out.data(), p.asset.samples.data(), rate * 2)) << "before 1.0 s";
    // Float offset rate·3·2 is frame 48000, or 3.0 s, so comparing rate·2 floats covers 3.0 to 4.0
    // s.
    EXPECT_TRUE(same_bits(out.data() + rate * 3 * 2, p.asset.samples.data() + rate * 3 * 2, rate * 2)) << "after 3.0 s";
    double changed = 0.0;
    // Floats 64000 to 80000 are frames 32000 to 40000 (2.0 to 2.5 s). The sum over those 16000
    // floats, divided by rate/2·2 = 16000, is the mean absolute change per sample, and it must
    // exceed 0.01.
    for (std::size_t i = rate * 2 * 2; i < rate * 5 / 2 * 2; ++i) changed += std::abs(out[i] - p.asset.samples[i]);
    EXPECT_GT(changed / (rate / 2 * 2), 0.01) << "2.0 to 2.5 s is re-pitched";
    // 1.96 s and 2.54 s sit 40 ms outside either edge of the shifted span. Each window reaches
    // rate/50 = 320 samples (20 ms) each way.
    for (const double at : {1.96, 2.54}) {
        const auto centre = static_cast<std::size_t>(at * rate);
        double step = 0.0;
        // Finds the largest jump between neighbouring samples of the output, over both channels.
        for (std::size_t i = centre - rate / 50; i < centre + rate / 50; ++i) {
            for (std::size_t c = 0; c < 2; ++c) step = std::max(step, std::abs(static_cast<double>(out[(i + 1) * 2 + c]) - out[i * 2 + c]));
        }
        double source_step = 0.0;
        for (std::size_t i = centre - rate / 50; i < centre + rate / 50; ++i) {
            for (std::size_t c = 0; c < 2; ++c) {
                source_step = std::max(source_step, std::abs(static_cast<double>(p.asset.samples[(i + 1) * 2 + c]) - p.asset.samples[i * 2 + c]));
            }
        }
        // Only the excess over the source's own largest step counts, since the six-harmonic wave
        // is already steep. A click would show as an excess above 0.06.
        EXPECT_LE(step - source_step, 0.06) << "no click near " << at << " s";
    }
    // Rendering the same inputs again must give exactly equal floats.
    EXPECT_EQ(render(p.asset, p.analysis, p.controls, 0, rate * 4), out) << "deterministic";
}

TEST(VoiceShift, SustainedToneMeasuresTheRequestedPitch) {
    const std::uint32_t rate = 44100;
    const auto asset = make_asset(rate, 1, rate * 3, [](std::size_t, std::size_t i) { return voice(220.0, i, 44100); });
    // Mono at 44.1 kHz, tracked at a steady 220 Hz, with a shift of 0.3 everywhere.
    auto analysis = make_analysis(3.0, [](double) { return 220.0; });
    analysis.notes = {note(0.0, 3.0, 57.0)};
    const auto controls = automation(3.0, [](double) { return 0.3; });
    const auto out = render(asset, analysis, controls, 0, rate * 3);
    // Measures zero-crossing pitch from 0.5 s to 2.5 s, clear of both ends.
    const double hz = zero_crossing_hz(channel(out, 1, 0), rate / 2, rate * 5 / 2, rate);
    // 0.3 semitone above 220 Hz is 220·2^(0.3/12) ≈ 223.85 Hz, and the measured tone must sit
    // within one cent of it.
    EXPECT_NEAR(cents(hz, 220.0 * std::exp2(0.3 / 12.0)), 0.0, 1.0) << hz << " Hz";
    // Pins that arithmetic, so a wrong target formula shows up here rather than as a pitch
    // failure.
    EXPECT_NEAR(220.0 * std::exp2(0.3 / 12.0), 223.85, 0.005);
}

TEST(VoiceShift, ReleaseHandsBackOnTheSourcePulses) {
    // A buzzy 196 Hz voice: over the last 20 ms before 2.54 s the output stays far below the
    // recording's level away from it, whatever the shift.
    const std::uint32_t rate = 16000;
    const auto asset = make_asset(rate, 1, rate * 4, [](std::size_t, std::size_t i) { return voice(196.0, i, 16000, 12); });
    auto analysis = make_analysis(4.0, [](double) { return 196.0; });
    analysis.notes = {note(0.0, 4.0, 55.0)};
    // Shifts below, near and above a semitone, plus one downward shift.
    for (const double shift : {0.3, 0.45, 0.6, 0.9, 1.2, -0.5}) {
        // The shift is active only from 2.0 to 2.5 s.
        const auto controls = automation(4.0, [shift](double t) { return t >= 2.0 && t < 2.5 ? shift : 0.0; });
        const auto out = render(asset, analysis, controls, 0, rate * 4);
        double diff = 0.0;
        double level = 0.0;
        // The window from 2.52 to 2.54 s is 320 samples, beginning 20 ms after the shift ends.
        for (std::size_t i = static_cast<std::size_t>(2.52 * rate); i < static_cast<std::size_t>(2.54 * rate); ++i) {
            diff += std::pow(out[i] - asset.samples[i], 2.0);
            level += std::pow(asset.samples[i], 2.0);
        }
        // Below −30 dB, the difference carries under a thousandth of the window's source energy.
        EXPECT_LT(10.0 * std::log10(diff / level), -30.0) << "shift " << shift;
    }
}

TEST(VoiceShift, NoPitchDiveAtTheHandBack) {
    // A 240 Hz sine voiced only within an island: every cycle from 55 ms before to 10 ms after the
    // island's end lies between the source pitch and the requested one, give or take 75 cents.
    const std::uint32_t rate = 16000;
    const auto asset = make_asset(rate, 1, rate, [](std::size_t, std::size_t i) { return voice(240.0, i, 16000); });
    // The island always begins at 0.2 s and lasts from 80 ms to 400 ms.
    for (const double length : {0.08, 0.12, 0.16, 0.2, 0.4}) {
        const double begin = 0.2;
        const double end = begin + length;
        auto analysis = make_analysis(1.0, [&](double t) -> std::optional<double> {
            // Frames are voiced from begin until 20 ms before the island's end. The 1e-9 keeps a
            // frame that falls on end − 0.02 voiced despite floating rounding.
            if (t < begin || t > end - 0.02 + 1e-9) return std::nullopt;
            return 240.0;
        });
        // The note covers the whole island, 20 ms beyond the last voiced frame.
        analysis.notes = {note(begin, end, 59.0)};
        for (const double shift : {0.3, -0.3, 0.6, -0.6}) {
            const auto out = channel(render(asset, analysis, automation(1.0, [shift](double) { return shift; }), 0, rate), 1, 0);
            // Guards the check below from passing on an untouched copy.
            EXPECT_NE(out, asset.mono->values) << length << " s island is re-pitched";
            // The window runs from 55 ms before the island's end to 10 ms after it.
            const auto from = static_cast<std::size_t>((end - 0.055) * rate);
            const auto to = static_cast<std::size_t>((end + 0.01) * rate);
            double previous = -1.0;
            for (std::size_t i = from + 1; i < to; ++i) {
                // Only upward crossings, from below zero to zero or above, mark a cycle.
                if (!(out[i - 1] < 0.0 && out[i] >= 0.0)) continue;
                // Linear interpolation between the two samples: out[i−1] = −0.2 and out[i] = 0.6
                // put the crossing at (i−1) + 0.25.
                const double at = static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]);
                if (previous >= 0.0) {
                    // One cycle spans (at − previous) samples, so rate / that is its frequency,
                    // expressed in cents against 240 Hz.
                    const double c = cents(rate / (at - previous), 240.0);
                    // For a shift of 0.3 the band is −75 to +105 cents; for −0.6 it is −135 to +75
                    // cents.
                    EXPECT_GE(c, std::min(0.0, shift * 100.0) - 75.0) << length << " s island, shift " << shift;
                    EXPECT_LE(c, std::max(0.0, shift * 100.0) + 75.0) << length << " s island, shift " << shift;
                }
                previous = at;
            }
        }
    }
}

TEST(VoiceShift, TrackedPulsesNotTheBiasedTrackerDriveSynthesis) {
    // A 300 Hz voice whose frames say 294 Hz, shifted by a hair: the output stays the recording.
    const std::uint32_t rate = 16000;
    const auto asset = make_asset(rate, 1, rate * 2, [](std::size_t, std::size_t i) { return voice(300.0, i, 16000, 3); });
    // The waveform is really 300 Hz, but the frames say 294 Hz.
    auto analysis = make_analysis(2.0, [](double) { return 294.0; });
    analysis.notes = {note(0.0, 2.0, 62.0)};
    // 0.00011 is just above the 0.0001 that CopiesWhatItDoesNotShift treats as no shift, so the
    // shifting path runs with a tiny change.
    for (const double shift : {0.00011, -0.00011}) {
        const auto out = render(asset, analysis, automation(2.0, [shift](double) { return shift; }), 0, rate * 2);
        double diff = 0.0;
        double level = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            diff += std::pow(out[i] - asset.samples[i], 2.0);
            level += std::pow(asset.samples[i], 2.0);
        }
        // The RMS of the difference over the whole output must stay under 1 % of the source RMS.
        EXPECT_LT(std::sqrt(diff / level), 0.01) << "shift " << shift;
    }
}

TEST(VoiceShift, OctaveJumpEndsTheIslandWithoutCuttingTheBody) {
    // A weak 195 Hz fundamental under a strong second harmonic; the tracker jumps to 390 Hz at 1.0 s.
    const std::uint32_t rate = 16000;
    const auto asset = make_asset(rate, 1, rate * 3 / 2, [](std::size_t, std::size_t i) {
        const double x = 2.0 * PI * 195.0 * static_cast<double>(i) / 16000.0;
        // The fundamental is at 0.1 and its second harmonic at 0.5.
        return 0.1 * std::sin(x) + 0.5 * std::sin(2.0 * x);
    });
    // 195 Hz until 0.99 s, 390 Hz from 0.99 to 1.01 s, and unvoiced after that.
    auto analysis = make_analysis(1.5, [](double t) -> std::optional<double> {
        if (t < 0.99) return 195.0;
        if (t < 1.01) return 390.0;
        return std::nullopt;
    });
    analysis.notes = {note(0.0, 1.0, 55.0)};
    // A shift of −0.4 everywhere, against a note that ends at 1.0 s.
    const auto out = render(asset, analysis, automation(1.5, [](double) { return -0.4; }), 0, rate * 3 / 2);
    // Windows start at 0.98, 0.99, 1.00, 1.01 and 1.02 s. The −1e-9 stops accumulated rounding
    // from adding a sixth window at 1.03.
    for (double from = 0.98; from < 1.03 - 1e-9; from += 0.01) {
        const auto a = static_cast<std::size_t>(from * rate);
        double kept = 0.0;
        double level = 0.0;
        for (std::size_t i = a; i < a + rate / 100; ++i) {
            kept += static_cast<double>(out[i]) * out[i];
            level += static_cast<double>(asset.samples[i]) * asset.samples[i];
        }
        // Each 10 ms window (160 samples) must keep over 70 % of the source energy, so the jump
        // may end the island but must not silence the voice around it.
        EXPECT_GT(kept / level, 0.7) << "window at " << from << " s";
    }
}

TEST(VoiceShift, CancelledRenderReturnsNothing) {
    const Phrase p = phrase();
    // The flag is already set when the call starts.
    CancelFlag cancel{true};
    const auto out = vs::render(p.asset, p.analysis, p.controls, 0, 16000 * 4, cancel);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(out.error().operation, "processing");
    EXPECT_EQ(out.error().message, "Operation cancelled. The previous recording is preserved.");
    // The cached path, given no earlier regions, reports the same code.
    const auto cached = vs::render_cached(p.asset, p.analysis, p.controls, 0, 16000 * 4, {}, cancel);
    ASSERT_FALSE(cached.ok());
    EXPECT_EQ(cached.error().code, ErrorCode::Cancelled);
}

// A 6 s recording at 16 kHz, voiced except for 1.5 to 2.0 s and 3.5 to 4.0 s (noisy breaths).
struct Breathy {
    AudioAsset asset;
    PitchAnalysis analysis;
};

Breathy breathy(std::uint16_t channels) {
    // Breaths fall in 1.5 to 2.0 s and 3.5 to 4.0 s.
    const auto voiced = [](double t) { return !((t >= 1.5 && t < 2.0) || (t >= 3.5 && t < 4.0)); };
    Breathy b{make_asset(16000, channels, 16000 * 6,
                         [voiced](std::size_t c, std::size_t i) {
                             const double t = static_cast<double>(i) / 16000.0;
                             if (!voiced(t)) {
                                 // A per-sample, per-channel integer hash gives repeatable noise.
                                 // h % 2001 / 1000 − 1 spans −1 to 1 in steps of 0.001, which is
                                 // then scaled to ±0.02.
                                 const auto h = static_cast<std::uint32_t>(i * 2654435761u + c * 97u);
                                 return 0.02 * (static_cast<double>(h % 2001) / 1000.0 - 1.0);
                             }
                             // 210 Hz before 3 s and 250 Hz after; the right channel is at 0.8.
                             return voice(t < 3.0 ? 210.0 : 250.0, i, 16000, 5) * (c == 0 ? 1.0 : 0.8);
                         }),
              make_analysis(6.0, [voiced](double t) -> std::optional<double> {
                  if (!voiced(t)) return std::nullopt;
                  return t < 3.0 ? 210.0 : 250.0;
              })};
    // The three notes leave out both breaths.
    b.analysis.notes = {note(0.0, 1.5, 56.0), note(2.0, 3.5, 59.0), note(4.0, 6.0, 59.0)};
    return b;
}

TEST(RegionCache, JoinedRegionsEqualOneRender) {
    for (const std::uint16_t channels : {1, 2}) {
        const Breathy b = breathy(channels);
        // The shift varies everywhere (0.5·sin 1.7t), so every voiced stretch is processed.
        const auto controls = automation(6.0, [](double t) { return 0.5 * std::sin(t * 1.7); });
        CancelFlag cancel{false};
        // With an empty region list, everything is rendered, so processed_seconds is the full 6.0
        // s.
        const auto cached = vs::render_cached(b.asset, b.analysis, controls, 0, 16000 * 6, {}, cancel);
        ASSERT_TRUE(cached.ok());
        EXPECT_EQ(cached->samples, render(b.asset, b.analysis, controls, 0, 16000 * 6)) << channels << " channels";
        // The recording has three voiced stretches separated by two breaths.
        EXPECT_GE(cached->regions.size(), 3u);
        EXPECT_NEAR(cached->processed_seconds, 6.0, 1e-9);
        std::size_t at = 0;
        for (const auto& region : cached->regions) {
            // Each region starts where the previous one ended; the first starts at 0 and the last
            // must end at frame 96000.
            EXPECT_EQ(region.start, at) << "regions tile the span";
            EXPECT_EQ(region.samples->size(), (region.end - region.start) * channels);
            at = region.end;
        }
        EXPECT_EQ(at, 16000u * 6);
    }
}

TEST(RegionCache, ReRendersOnlyTheRegionsAnEditTouches) {
    const Breathy b = breathy(2);
    auto first_controls = automation(6.0, [](double) { return 0.3; });
    auto edited = first_controls;
    // Raising controls 450 to 549 to 0.7 is a single local edit.
    for (std::size_t i = 450; i < 550; ++i) edited[i].shift = 0.7;
    CancelFlag cancel{false};
    const std::size_t end = 16000 * 6;
    const auto first = vs::render_cached(b.asset, b.analysis, first_controls, 0, end, {}, cancel);
    ASSERT_TRUE(first.ok());

    // Passing the first render's regions lets untouched regions be reused.
    const auto second = vs::render_cached(b.asset, b.analysis, edited, 0, end, first->regions, cancel);
    ASSERT_TRUE(second.ok());
    // Less than 2.1 s of the 6 s is reprocessed, but not none.
    EXPECT_LT(second->processed_seconds, 2.1);
    EXPECT_GT(second->processed_seconds, 0.0);
    EXPECT_EQ(second->samples, render(b.asset, b.analysis, edited, 0, end)) << "equals a fresh render";
    // Frames 25000 to 31000 are 1.5625 to 1.9375 s, inside the first breath.
    EXPECT_TRUE(same_bits(second->samples.data() + 25000 * 2, b.asset.samples.data() + 25000 * 2, 6000 * 2))
        << "the breath stays the recording";
    for (std::size_t r = 0; r < second->regions.size(); ++r) {
        const auto& region = second->regions[r];
        // A region counts as touched when it overlaps 2.21 to 2.79 s. Regions are matched by
        // index, so both renders must split the span the same way.
        const bool touched = region.start < 2.79 * 16000 && region.end > 2.21 * 16000;
        // Compares the sample pointers: an untouched region reuses the first render's buffer, and
        // a touched one gets a new one.
        EXPECT_EQ(region.samples == first->regions[r].samples, !touched) << "region " << r << " shared iff untouched";
    }

    // The original controls with their own regions reprocess nothing.
    const auto again = vs::render_cached(b.asset, b.analysis, first_controls, 0, end, first->regions, cancel);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->processed_seconds, 0.0);
    EXPECT_EQ(again->samples, first->samples);

    // An empty span yields no samples, no regions and no processing.
    const auto empty = vs::render_cached(b.asset, b.analysis, first_controls, 100, 100, first->regions, cancel);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->samples.empty());
    EXPECT_TRUE(empty->regions.empty());
    EXPECT_EQ(empty->processed_seconds, 0.0);
}

}  // namespace
