#pragma once
// Small generated signals for the timing suites: harmonic tones that start and stop at exact
// frames, so phrase and note boundaries are known to the sample.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace varelune::test_signals {

struct Tone {
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds
    double hz = 220.0;
    double level = 0.5;
    double vibrato_cents = 0.0;  // peak depth of a 5.5 Hz vibrato
};

// A buzzy voice-like tone per entry (six harmonics with falling weights), 5 ms raised-cosine
// edges inside [start, end), every channel the same apart from a fixed gain.
inline std::vector<float> tones(std::uint32_t rate, std::size_t channels, double seconds,
                                const std::vector<Tone>& parts) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<double> mono(frames, 0.0);
    const double edge = 0.005 * rate;
    for (const Tone& tone : parts) {
        const auto first = static_cast<std::size_t>(std::llround(tone.start * rate));
        const auto last = std::min(frames, static_cast<std::size_t>(std::llround(tone.end * rate)));
        double phase = 0.0;
        for (std::size_t f = first; f < last; ++f) {
            const double local = static_cast<double>(f - first) / rate;
            const double cents = tone.vibrato_cents * std::sin(2.0 * std::numbers::pi * 5.5 * local);
            phase += 2.0 * std::numbers::pi * tone.hz * std::pow(2.0, cents / 1200.0) / rate;
            double x = 0.0;
            for (int k = 1; k <= 6; ++k) x += std::sin(k * phase) / k;
            const double in = std::min(1.0, static_cast<double>(f - first) / edge);
            const double out = std::min(1.0, static_cast<double>(last - 1 - f) / edge);
            const double ramp = 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(in, out));
            mono[f] += tone.level * 0.6 * x * ramp;
        }
    }
    std::vector<float> out(frames * channels);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c)
            out[f * channels + c] = static_cast<float>(mono[f] * (c == 0 ? 1.0 : 0.8));
    return out;
}

// Deterministic low-level noise in [-level, level], added in place over [start, end) seconds.
inline void add_noise(std::vector<float>& samples, std::uint32_t rate, std::size_t channels, double start,
                      double end, double level, std::uint64_t seed = 7) {
    std::uint64_t state = seed;
    const auto first = static_cast<std::size_t>(std::llround(start * rate));
    const auto last = std::min(samples.size() / channels, static_cast<std::size_t>(std::llround(end * rate)));
    for (std::size_t f = first; f < last; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
            samples[f * channels + c] += static_cast<float>((2.0 * u - 1.0) * level);
        }
    }
}

}  // namespace varelune::test_signals
