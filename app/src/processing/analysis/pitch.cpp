/*
 * Detector::detect estimates pitch in five steps. It rejects silence, then computes the
 * autocorrelation through the reused FFT on the zero-padded window. It turns that into the NSDF
 * with a running energy term, collects the refined local peaks inside the 60–1200 Hz lag range,
 * and picks the first peak close to the best. The octave check can still move the choice to a peak
 * at twice that lag. Every buffer is a member, so a call allocates nothing once the detector
 * exists.
 */
#include "processing/analysis/pitch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varelune::processing::analysis {

namespace {

constexpr double SILENCE_MEAN_SQUARE = 1e-5;
constexpr double TINY = 1e-12;
constexpr double PEAK_MIN = 0.85;
constexpr double THRESHOLD_RATIO = 0.9;
constexpr double PITCH_OCTAVE_TOLERANCE = 0.06;
constexpr double OCTAVE_MIN_VALUE = 0.9;
constexpr double OCTAVE_MARGIN = 0.025;

}  // namespace

// Doubles from 1 until the value reaches at_least. For example, 1000 gives 1024, and both 0 and 1
// give 1.
std::size_t next_power_of_two(std::size_t at_least) {
    std::size_t n = 1;
    while (n < at_least) n <<= 1;
    return n;
}

// N >= 2W, so the FFT autocorrelation has no circular wrap inside lags 0..W-1.
Detector::Detector(std::size_t size)
    : size_(size), fft_(next_power_of_two(2 * size)), nsdf_(size, 0.0) {
    candidates_.reserve(size);
}

std::optional<Pitch> Detector::detect(std::span<const double> window, std::uint32_t sample_rate) {
    const std::size_t w = size_;
    if (window.size() != w || w < 4 || sample_rate == 0) return std::nullopt;

    double energy = 0.0;
    for (double x : window) energy += x * x;
    // A NaN or infinite sample makes the energy non-finite, so such windows are rejected here.
    if (!std::isfinite(energy) || energy / static_cast<double>(w) <= SILENCE_MEAN_SQUARE) {
        return std::nullopt;
    }

    // Autocorrelation as the inverse transform of the power spectrum.
    std::span<double> work = fft_.input();
    const std::size_t n = work.size();
    std::copy(window.begin(), window.end(), work.begin());
    std::fill(work.begin() + static_cast<std::ptrdiff_t>(w), work.end(), 0.0);
    fft_.forward();
    for (std::complex<double>& bin : fft_.spectrum()) {
        // Replacing each bin with its squared magnitude makes the inverse transform the
        // autocorrelation, scaled by n.
        bin = {bin.real() * bin.real() + bin.imag() * bin.imag(), 0.0};
    }
    fft_.inverse();
    const double scale = 1.0 / static_cast<double>(n);

    // m(tau): the summed energy of the two overlapping parts, kept as a running difference.
    double m = 2.0 * energy;
    // The NSDF is 2r(tau)/m(tau) and lies in [-1, 1]. Each step below removes the sample that
    // leaves the head overlap and the one that leaves the tail overlap.
    nsdf_[0] = m > TINY ? 2.0 * (work[0] * scale) / m : 0.0;
    for (std::size_t tau = 1; tau < w; ++tau) {
        const double head = window[tau - 1];
        const double tail = window[w - tau];
        m = m - head * head - tail * tail;
        nsdf_[tau] = m > TINY ? 2.0 * (work[tau] * scale) / m : 0.0;
    }

    // At 48000 Hz this gives tau_min = 40 (1200 Hz) and tau_max = 800 (60 Hz). The w - 2 cap keeps
    // nsdf_[tau + 1] inside the buffer.
    const std::size_t tau_min = std::max<std::size_t>(2, sample_rate / 1200);
    const std::size_t tau_max = std::min<std::size_t>(w - 2, (sample_rate + 59) / 60);

    // Every qualifying local maximum after the first negative dip, in lag order.
    candidates_.clear();
    bool crossed = false;
    for (std::size_t tau = 1; tau <= tau_max; ++tau) {
        const double v = nsdf_[tau];
        // A negative value below tau_min still counts as the crossing, so the broad peak around
        // lag 0 is never taken as a candidate.
        if (v < 0.0) crossed = true;
        if (tau < tau_min || !crossed) continue;
        if (v > nsdf_[tau - 1] && v >= nsdf_[tau + 1] && v >= PEAK_MIN) {
            const double a = nsdf_[tau - 1];
            const double c = nsdf_[tau + 1];
            const double d = a - 2.0 * v + c;
            // Parabolic interpolation through three points. For a = 0.9, v = 1.0 and c = 0.95, d =
            // -0.15 and delta ≈ 0.167, so the refined lag is tau + 0.167 and the refined value,
            // about 1.002, is clamped to 1.
            const double delta = std::abs(d) > TINY ? std::clamp(0.5 * (a - c) / d, -1.0, 1.0) : 0.0;
            const double refined = std::clamp(v - 0.25 * (a - c) * delta, 0.0, 1.0);
            candidates_.push_back({tau, static_cast<double>(tau) + delta, refined});
        }
    }
    if (candidates_.empty()) return std::nullopt;

    double best = -std::numeric_limits<double>::infinity();
    for (const Candidate& c : candidates_) {
        if (c.refined_value > best) best = c.refined_value;
    }
    // Taking the first candidate in lag order that is within 90% of the best prefers the shortest
    // period, which is the highest pitch.
    const double threshold = THRESHOLD_RATIO * best;
    const Candidate* chosen = nullptr;
    for (const Candidate& c : candidates_) {
        if (c.refined_value >= threshold) {
            chosen = &c;
            break;
        }
    }
    if (chosen == nullptr) return std::nullopt;

    // A clearly better peak at twice the lag means the short lag was the second harmonic.
    for (const Candidate& c : candidates_) {
        // The alternative must lie at 2 ± 0.06 times the chosen lag, reach at least 0.9, and beat
        // the chosen peak by more than 0.025.
        if (std::abs(c.refined_lag / chosen->refined_lag - 2.0) < PITCH_OCTAVE_TOLERANCE &&
            c.refined_value >= OCTAVE_MIN_VALUE && c.refined_value > chosen->refined_value + OCTAVE_MARGIN) {
            chosen = &c;
            break;
        }
    }

    const double frequency = static_cast<double>(sample_rate) / chosen->refined_lag;
    if (!std::isfinite(frequency) || frequency < MIN_FREQUENCY_HZ || frequency > MAX_FREQUENCY_HZ) {
        return std::nullopt;
    }
    // Confidence is the unrefined NSDF value at the integer lag, not the interpolated peak.
    return Pitch{frequency, std::clamp(nsdf_[chosen->lag], 0.0, 1.0)};
}

}  // namespace varelune::processing::analysis
