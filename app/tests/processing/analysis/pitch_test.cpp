// The pitch detector on generated windows: steady tones across the range and rates, silence,
// bad samples, noise, out-of-range tones and a dominant second harmonic.

#include "processing/analysis/pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include "vocal_generator.h"

namespace {

using varelune::processing::analysis::Detector;
using varelune::processing::analysis::next_power_of_two;
using varelune::processing::analysis::Pitch;

constexpr double PI = 3.14159265358979323846;

// The analysis window for a rate: the smallest power of two of at least rate / 25.
std::size_t analysis_window(std::uint32_t rate) { return next_power_of_two(rate / 25); }

// A window of a steady tone (harmonic amplitudes given), taken 0.3 s into the sound and
// de-meaned the way the analysis does it.
std::vector<double> tone_window(std::uint32_t rate, std::size_t w, double hz, const std::vector<double>& harmonics,
                                double level = 0.5, double phase = 0.3) {
    std::vector<double> x(w);
    const double offset = 0.3 * rate;
    for (std::size_t i = 0; i < w; ++i) {
        const double t = (offset + static_cast<double>(i)) / rate;
        double v = 0.0;
        for (std::size_t k = 0; k < harmonics.size(); ++k) {
            if (hz * static_cast<double>(k + 1) >= 0.45 * rate) break;  // band-limited, no aliasing
            v += harmonics[k] * std::sin(2.0 * PI * hz * static_cast<double>(k + 1) * t + phase * (k + 1));
        }
        x[i] = level * v;
    }
    const double mean = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(w);
    for (double& v : x) v -= mean;
    return x;
}

double cents_from(double measured, double truth) { return 1200.0 * std::log2(measured / truth); }

const std::vector<double> kSine = {1.0};
const std::vector<double> kVoice = {1.0, 0.6, 0.45, 0.3, 0.2, 0.15, 0.1};

// Largest error in cents over a set of frequencies, or infinity when any tone is missed.
double worst_error(std::uint32_t rate, const std::vector<double>& freqs, const std::vector<double>& harmonics) {
    const std::size_t w = analysis_window(rate);
    Detector detector(w);
    double worst = 0.0;
    for (double hz : freqs) {
        const std::optional<Pitch> p = detector.detect(tone_window(rate, w, hz, harmonics), rate);
        if (!p) return std::numeric_limits<double>::infinity();
        EXPECT_GE(p->confidence, 0.85) << hz;
        EXPECT_LE(p->confidence, 1.0) << hz;
        worst = std::max(worst, std::abs(cents_from(p->frequency_hz, hz)));
    }
    return worst;
}

std::vector<double> log_spaced(double lo, double hi, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) out.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / (count - 1)));
    return out;
}

TEST(Detector, SteadyTonesAcrossTheRangeAreWithinThreeCents) {
    // Sines and voice-like harmonic tones from 65 Hz (C2) to 1150 Hz at the common rates.
    const std::vector<double> freqs = log_spaced(65.0, 1150.0, 41);
    for (std::uint32_t rate : {44100u, 48000u}) {
        EXPECT_LE(worst_error(rate, freqs, kSine), 3.0) << "sine at " << rate;
        EXPECT_LE(worst_error(rate, freqs, kVoice), 3.0) << "harmonic at " << rate;
    }
}

TEST(Detector, RecordsErrorAtTheExtremeRatesAndBandEdges) {
    // A record more than a contract: the worst error over the band at the lowest and highest
    // rates and right at the band edges, printed and written into the test report. At 8 kHz a
    // period near 700 Hz spans only 11 samples, so the parabola through the NSDF peak is coarse
    // and a harmonic tone can lose to the peak at twice the period: there the figures are only
    // recorded (the sine must still hold within a few cents).
    constexpr double RECORD_ONLY = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::vector<double> freqs;
        double sine_bound;
        double harmonic_bound;
    };
    const std::vector<double> edges = {60.5, 61.0, 62.0, 1100.0, 1180.0, 1195.0};
    const Case cases[] = {
        {"8k_band", 8000, log_spaced(65.0, 1150.0, 41), 3.0, RECORD_ONLY},
        {"8k_low_band", 8000, log_spaced(65.0, 440.0, 21), 3.0, 3.0},
        {"96k_band", 96000, log_spaced(65.0, 1150.0, 41), 3.0, 3.0},
        {"8k_edges", 8000, edges, 5.0, RECORD_ONLY},
        {"44k_edges", 44100, edges, 3.0, 3.0},
        {"48k_edges", 48000, edges, 3.0, 3.0},
        {"96k_edges", 96000, edges, 3.0, 3.0},
    };
    for (const Case& c : cases) {
        const double sine = worst_error(c.rate, c.freqs, kSine);
        const double voice = worst_error(c.rate, c.freqs, kVoice);
        testing::Test::RecordProperty(std::string(c.name) + "_sine_cents", std::to_string(sine));
        testing::Test::RecordProperty(std::string(c.name) + "_harmonic_cents", std::to_string(voice));
        std::printf("%-12s worst error: sine %.3f cents, harmonic %.3f cents\n", c.name, sine, voice);
        EXPECT_LE(sine, c.sine_bound) << c.name;
        EXPECT_LE(voice, c.harmonic_bound) << c.name;
    }
}

TEST(Detector, ReportsNothingForSilenceBadSamplesAndNoise) {
    const std::uint32_t rate = 44100;
    const std::size_t w = analysis_window(rate);
    Detector detector(w);

    std::vector<double> zeros(w, 0.0);
    EXPECT_FALSE(detector.detect(zeros, rate));

    // Mean square exactly at the floor (a square wave of amplitude sqrt(1e-5)) is still silence.
    std::vector<double> quiet(w);
    for (std::size_t i = 0; i < w; ++i) quiet[i] = ((i / 50) % 2 ? 1.0 : -1.0) * std::sqrt(1e-5);
    EXPECT_FALSE(detector.detect(quiet, rate));

    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        std::vector<double> x = tone_window(rate, w, 220.0, kSine);
        x[w / 3] = bad;
        EXPECT_FALSE(detector.detect(x, rate)) << bad;
    }

    varelune::bench::vocal::Random random(7);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> noise(w);
        for (double& v : noise) v = 0.3 * random.gaussian();
        EXPECT_FALSE(detector.detect(noise, rate)) << trial;
    }
}

TEST(Detector, NeverReportsOutsideTheBand) {
    // Below 60 Hz no lag qualifies. Above 1200 Hz the period itself is shorter than the shortest
    // lag examined, so a tone there can only come out at a subharmonic inside the band.
    for (std::uint32_t rate : {8000u, 44100u, 48000u, 96000u}) {
        const std::size_t w = analysis_window(rate);
        Detector detector(w);
        for (double hz : {40.0, 50.0, 59.0}) {
            EXPECT_FALSE(detector.detect(tone_window(rate, w, hz, kSine), rate)) << hz << " Hz at " << rate;
        }
        for (double hz : {1250.0, 1300.0, 1600.0, 2500.0}) {
            const std::optional<Pitch> p = detector.detect(tone_window(rate, w, hz, kSine), rate);
            if (p) {
                EXPECT_LE(p->frequency_hz, 1200.0) << hz << " Hz at " << rate;
                EXPECT_GE(p->frequency_hz, 60.0) << hz << " Hz at " << rate;
            }
        }
    }
}

TEST(Detector, DominantSecondHarmonicIsReportedAtTheFundamental) {
    // Much more energy an octave up: the NSDF peak at the full period is the clearer one.
    const std::uint32_t rate = 44100;
    const std::size_t w = analysis_window(rate);
    Detector detector(w);
    for (double hz : {110.0, 196.0, 329.6}) {
        const std::optional<Pitch> p = detector.detect(tone_window(rate, w, hz, {0.25, 1.0, 0.2}), rate);
        ASSERT_TRUE(p) << hz;
        EXPECT_LT(std::abs(cents_from(p->frequency_hz, hz)), 5.0) << hz;
    }
}

TEST(Detector, AnalysisWindowsAtEachRate) {
    struct Case { std::uint32_t rate; std::size_t window; };
    for (const Case c : {Case{8000, 512}, Case{44100, 2048}, Case{48000, 2048}, Case{96000, 4096}}) {
        EXPECT_EQ(analysis_window(c.rate), c.window) << c.rate;
    }
}

}  // namespace
