/*
 * Finds short runs where a pitch track jumps about 19 semitones above a usable frame, stays up for
 * at most 180 ms and falls back. It then asks the waveform whether the reported period or one
 * three times longer really repeats. Only when the longer period fits clearly better are the run's
 * frequencies divided by 3, in a copy; all other frames pass through unchanged.
 */
#include "processing/harmony/guide.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "processing/analysis/octave.h"

namespace varelune::processing::harmony {

namespace {

std::optional<double> usable(const models::PitchFrame& f) {
    // Needs a positive frequency (a NaN fails the comparison too) and confidence of at least 0.8;
    // returns MIDI pitch.
    if (!f.frequency_hz || !(*f.frequency_hz > 0.0) || f.confidence < 0.8) return std::nullopt;
    return 69.0 + 12.0 * std::log2(*f.frequency_hz / 440.0);
}

// How badly 30 ms of the signal at `seconds` fails to repeat one period of `hz` later (lower is
// better), the best of seven lags within +-3 %; 1 where it cannot be measured.
double fit(std::span<const double> mono, double rate, double seconds, double hz) {
    return analysis::mismatch(mono, static_cast<std::uint32_t>(std::lround(rate)), seconds, rate / hz,
                              analysis::Window::Rounded)
        .value_or(1.0);
}

double upper_median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper of the two middle values. The caller never passes an
    // empty list, because a run's first frame always passes the test that ends the run.
    return values[values.size() / 2];
}

}  // namespace

std::vector<models::PitchFrame> harmony_frames(std::span<const models::PitchFrame> frames,
                                               std::span<const double> mono, double sample_rate) {
    std::vector<models::PitchFrame> out(frames.begin(), frames.end());
    std::size_t i = 1;
    while (i + 1 < frames.size()) {
        const auto before = usable(frames[i - 1]);
        const auto now = usable(frames[i]);
        // For example, 220 Hz (MIDI 57) followed by 660 Hz (76.02) is a jump of 19.02, within 1.5
        // of the third harmonic. The two frames must also be no more than 45 ms apart.
        if (!before || !now || std::abs(*now - *before - THIRD_HARMONIC) > 1.5 ||
            frames[i].time_seconds - frames[i - 1].time_seconds > 0.045) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < frames.size()) {
            const auto p = usable(frames[end]);
            if (frames[end].time_seconds - frames[i].time_seconds > 0.18 || !p ||
                std::abs(*p - (*before + THIRD_HARMONIC)) > 2.0) {
                break;
            }
            ++end;
        }
        const auto back = end < frames.size() ? usable(frames[end]) : std::nullopt;
        if (!back || std::abs(*back - *before) > 1.5) {
            ++i;
            continue;
        }
        std::vector<double> own;
        std::vector<double> lower;
        for (std::size_t k = i; k < end; ++k) {
            const double hz = *frames[k].frequency_hz;
            own.push_back(fit(mono, sample_rate, frames[k].time_seconds, hz));
            lower.push_back(fit(mono, sample_rate, frames[k].time_seconds, hz / 3.0));
        }
        const double a = upper_median(own);
        const double b = upper_median(lower);
        // Folds only when the reported period repeats poorly and the longer period repeats well,
        // at under 60 % of the reported period's mismatch.
        if (a > 0.04 && b < 0.6 * a && b < 0.1) {
            for (std::size_t k = i; k < end; ++k) out[k].frequency_hz = *frames[k].frequency_hz / 3.0;
        }
        // A run that was tested is skipped as a whole, whether or not it was folded.
        i = end;
    }
    return out;
}

}  // namespace varelune::processing::harmony
