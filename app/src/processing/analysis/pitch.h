#pragma once
// The pitch detector: the fundamental of one short window of mono audio by the normalised
// square difference function (McLeod's method), computed through an FFT autocorrelation.
// It knows nothing about recordings or timing: the caller cuts, centres and de-means the
// window. Range 60 to 1200 Hz.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "processing/core/fft.h"

namespace varelune::processing::analysis {

inline constexpr double MIN_FREQUENCY_HZ = 60.0;
inline constexpr double MAX_FREQUENCY_HZ = 1200.0;

struct Pitch {
    double frequency_hz = 0.0;
    // The raw NSDF value at the chosen lag, 0.85 to 1: periodicity, not correctness.
    double confidence = 0.0;
};

// Built for one window length and reused for every window of that length; one thread at a
// time, since detect() overwrites the detector's buffers.
class Detector {
public:
    // size: the window length W, a power of two of at least 256 for every caller.
    explicit Detector(std::size_t size);

    std::size_t size() const { return size_; }

    // window: exactly size() samples with the mean already removed. Never fails: silence,
    // non-finite samples, no clear period and a frequency outside 60-1200 Hz give nothing.
    std::optional<Pitch> detect(std::span<const double> window, std::uint32_t sample_rate);

private:
    struct Candidate {
        std::size_t lag;
        double refined_lag;
        double refined_value;
    };

    std::size_t size_;
    core::RealFft fft_;
    std::vector<double> nsdf_;
    std::vector<Candidate> candidates_;
};

// The window length of the smallest power of two not below `at_least` (and 1 for 0).
std::size_t next_power_of_two(std::size_t at_least);

}  // namespace varelune::processing::analysis
