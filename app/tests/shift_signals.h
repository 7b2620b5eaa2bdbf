#pragma once
// Generated fixtures for the shifter tests: tones with a matching pitch analysis, automation on
// the 5 ms grid, and the measurements the tests compare (pitch by zero crossings, envelope lag).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "processing/automation/correction.h"
#include "state/audio_state.h"

namespace shift_test {

using varelune::state::AudioAsset;
using varelune::models::PitchAnalysis;
using varelune::models::PitchFrame;
using varelune::models::SungNote;
using varelune::processing::automation::Control;

inline constexpr double PI = std::numbers::pi;

// An asset whose channel `c` at frame i is wave(c, i); `mono` is the loudest channel.
inline AudioAsset make_asset(std::uint32_t rate, std::uint16_t channels, std::size_t frames,
                             const std::function<double(std::size_t, std::size_t)>& wave) {
    AudioAsset asset;
    asset.metadata.sample_rate_hz = rate;
    asset.metadata.channels = channels;
    asset.metadata.duration_seconds = static_cast<double>(frames) / rate;
    asset.samples.resize(frames * channels);
    std::vector<double> energy(channels, 0.0);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            const auto v = static_cast<float>(wave(c, i));
            asset.samples[i * channels + c] = v;
            energy[c] += static_cast<double>(v) * v;
        }
    }
    const std::size_t loud = static_cast<std::size_t>(std::max_element(energy.begin(), energy.end()) - energy.begin());
    std::vector<double> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = asset.samples[i * channels + loud];
    asset.mono = varelune::processing::core::known_mono(std::move(mono));
    return asset;
}

// A sung-like tone: fundamental `hz` with `harmonics` decaying partials, amplitude 0.5.
inline double voice(double hz, std::size_t i, std::uint32_t rate, int harmonics = 1) {
    double v = 0.0;
    for (int h = 1; h <= harmonics; ++h) v += std::sin(2.0 * PI * hz * h * static_cast<double>(i) / rate) / h;
    return 0.5 * v / (harmonics > 1 ? 1.6 : 1.0);
}

// Frames every 20 ms over `seconds`; `hz(t)` gives the frequency or none (unvoiced).
inline PitchAnalysis make_analysis(double seconds, const std::function<std::optional<double>(double)>& hz,
                                   double confidence = 0.95) {
    PitchAnalysis analysis;
    analysis.analysis_id = "analysis-1";
    analysis.asset_id = "asset-1";
    for (std::size_t k = 0; k * 0.02 <= seconds; ++k) {
        const double t = static_cast<double>(k) * 0.02;
        const auto f = hz(t);
        analysis.frames.push_back({t, f, f ? confidence : 0.0});
    }
    return analysis;
}

inline SungNote note(double start, double end, double midi) { return {"note-1", start, end, midi, std::nullopt, 0.95}; }

// One control every 5 ms over `seconds`; `shift(t)` in semitones.
inline std::vector<Control> automation(double seconds, const std::function<double(double)>& shift) {
    const auto n = static_cast<std::size_t>(std::ceil(seconds / 0.005)) + 1;
    std::vector<Control> controls(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = shift(static_cast<double>(i) * 0.005);
        if (s != 0.0) controls[i] = {s, 1.0, 220.0};
    }
    return controls;
}

inline std::vector<double> channel(const std::vector<float>& interleaved, std::size_t channels, std::size_t c) {
    std::vector<double> out(interleaved.size() / channels);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = interleaved[i * channels + c];
    return out;
}

// Mean frequency from rising zero crossings (interpolated) of x[from, to).
inline double zero_crossing_hz(const std::vector<double>& x, std::size_t from, std::size_t to, double rate) {
    double first = -1.0;
    double last = -1.0;
    std::size_t crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0 && x[i] >= 0.0) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : static_cast<double>(crossings - 1) * rate / (last - first);
}

inline double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// Lag (frames) of b behind a that best lines up their 2 ms energy envelopes, searched within
// +-max_lag, over frames [from, to) of a.
inline long envelope_lag(const std::vector<double>& a, const std::vector<double>& b, std::size_t from, std::size_t to,
                         double rate, long max_lag) {
    const auto envelope = [rate](const std::vector<double>& x) {
        const double k = 1.0 / (0.002 * rate);
        std::vector<double> e(x.size());
        double acc = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            acc += (x[i] * x[i] - acc) * k;
            e[i] = acc;
        }
        return e;
    };
    const auto ea = envelope(a);
    const auto eb = envelope(b);
    long best_lag = 0;
    double best = -1.0;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double cross = 0.0;
        double power_a = 0.0;
        double power_b = 0.0;
        for (std::size_t i = from; i < to; ++i) {
            const long j = static_cast<long>(i) + lag;
            const double y = j < 0 || j >= static_cast<long>(eb.size()) ? 0.0 : eb[static_cast<std::size_t>(j)];
            cross += ea[i] * y;
            power_a += ea[i] * ea[i];
            power_b += y * y;
        }
        // Normalised, so a louder syllable pulled in at the window's edge cannot win.
        const double score = cross / std::max(std::sqrt(power_a * power_b), 1e-30);
        if (score > best) {
            best = score;
            best_lag = lag;
        }
    }
    return best_lag;
}

}  // namespace shift_test
