#pragma once
// Pitch analyses made from a contour instead of a recording: frames every 20 ms, notes measured
// from those frames the way analysis measures them. Shared by the correction tests and benchmarks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "models/recording.h"

namespace varelune::synthetic {

// Sung pitch as a MIDI value at a time, or none where the voice is silent.
using Contour = std::function<std::optional<double>(double)>;

inline double hz_of(double midi) { return 440.0 * std::exp2((midi - 69.0) / 12.0); }

inline models::PitchAnalysis frames_from(double duration, const Contour& contour,
                                         double confidence = 0.98) {
    models::PitchAnalysis analysis;
    analysis.analysis_id = "analysis-1";
    analysis.asset_id = "asset-1";
    const auto count = static_cast<std::size_t>(std::floor(duration / 0.02)) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) * 0.02;
        if (t > duration) break;
        const auto m = contour(t);
        analysis.frames.push_back(m ? models::PitchFrame{t, hz_of(*m), confidence}
                                    : models::PitchFrame{t, std::nullopt, 0.0});
    }
    return analysis;
}

// A note over [start, end): the upper median of its voiced frames and their mean confidence.
inline models::SungNote note_over(const models::PitchAnalysis& analysis, std::string id,
                                  double start, double end) {
    std::vector<double> pitches;
    double confidence = 0.0;
    std::size_t count = 0;
    for (const auto& f : analysis.frames) {
        if (f.time_seconds < start || f.time_seconds >= end) continue;
        ++count;
        confidence += f.confidence;
        if (f.frequency_hz) pitches.push_back(69.0 + 12.0 * std::log2(*f.frequency_hz / 440.0));
    }
    std::sort(pitches.begin(), pitches.end());
    const double measured = pitches.empty() ? 60.0 : pitches[pitches.size() / 2];
    return models::SungNote{std::move(id), start, end, measured,
                            static_cast<std::uint8_t>(std::clamp(std::lround(measured), 0L, 127L)),
                            count ? confidence / static_cast<double>(count) : 0.0};
}

inline void add_note(models::PitchAnalysis& analysis, std::string id, double start, double end) {
    analysis.notes.push_back(note_over(analysis, std::move(id), start, end));
}

// A long take for caches and benchmarks: every 1.2 s a pair of touching notes joined by a sung
// glide (the second with vibrato), then 0.2 s of silence; pitches a few tenths off the scale.
struct Take {
    models::PitchAnalysis analysis;
    double duration = 0.0;
};

inline Take long_take(double duration) {
    struct Pair { double t, a, b; };
    std::vector<Pair> pairs;
    std::uint32_t state = 12345;
    const auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    for (double t = 0.1; t + 1.2 <= duration; t += 1.2) {
        const double a = 57.0 + std::floor(next() * 10.0) + (next() - 0.5) * 0.8;
        const double b = a + (next() < 0.5 ? -1.0 : 2.0) + (next() - 0.5) * 0.4;
        pairs.push_back({t, a, b});
    }
    const Contour contour = [&pairs](double t) -> std::optional<double> {
        const auto k = static_cast<std::size_t>(std::max(0.0, (t - 0.1) / 1.2));
        if (k >= pairs.size() || t < pairs[k].t) return std::nullopt;
        const Pair& p = pairs[k];
        const double u = t - p.t;
        if (u < 0.44) return p.a;
        if (u < 0.56) return p.a + (p.b - p.a) * (u - 0.44) / 0.12;
        if (u < 1.0) return p.b + 0.4 * std::sin(2.0 * std::numbers::pi * 5.5 * (u - 0.56));
        return std::nullopt;
    };
    Take take{frames_from(duration, contour), duration};
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const double t = pairs[k].t;
        add_note(take.analysis, "analysis-1-note-" + std::to_string(2 * k), t, t + 0.5);
        add_note(take.analysis, "analysis-1-note-" + std::to_string(2 * k + 1), t + 0.5, t + 1.0);
    }
    return take;
}

}  // namespace varelune::synthetic
