/*
 * Builds test inputs for the pitch tests. midi_hz maps MIDI numbers to Hz around 69 = 440. sung
 * and tone synthesise phase-continuous harmonic signals. asset_of wraps a mono signal as an
 * AudioAsset. contour_frames and note build PitchFrame lists and SungNote records directly, so
 * segmentation, key and rejoin code can be tested without measuring audio.
 */
#pragma once
// Signals and frame lists made in the tests of the pitch modules.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/recording.h"
#include "state/audio_state.h"

namespace varelune::test {

inline constexpr double PI = 3.14159265358979323846;

// For example, 57 is twelve below 69 and gives 440 / 2 = 220 Hz.
inline double midi_hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// An asset whose mono channel is `mono` (all other fields as intake would fill them).
inline state::AudioAsset asset_of(std::vector<double> mono, std::uint32_t rate, std::uint16_t channels = 1,
                                  std::string id = "asset-test") {
    state::AudioAsset asset;
    asset.metadata.asset_id = std::move(id);
    asset.metadata.file_name = "test.wav";
    asset.metadata.sample_rate_hz = rate;
    asset.metadata.channels = channels;
    asset.metadata.bit_depth = 32;
    // Duration comes from the mono length, so 44100 samples at 44100 Hz give 1.0 s.
    asset.metadata.duration_seconds = static_cast<double>(mono.size()) / rate;
    // Samples are interleaved, and every channel gets the same value, so a stereo asset carries
    // two identical channels.
    asset.samples.reserve(mono.size() * channels);
    for (double x : mono) {
        for (std::uint16_t c = 0; c < channels; ++c) asset.samples.push_back(static_cast<float>(x));
    }
    // mono is moved only after the loop above has read it.
    asset.mono = processing::core::known_mono(std::move(mono));
    return asset;
}

// A harmonic tone whose pitch follows `midi_at(t)` (phase-continuous), harmonics band-limited.
template <typename F>
std::vector<double> sung(std::uint32_t rate, double seconds, F midi_at, const std::vector<double>& harmonics = {1.0, 0.5, 0.3, 0.2},
                         double level = 0.4) {
    // Rounded rather than truncated, so 1.0 s at 44100 Hz yields exactly 44100 samples.
    const std::size_t n = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<double> out(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double hz = midi_hz(midi_at(t));
        double v = 0.0;
        for (std::size_t k = 0; k < harmonics.size(); ++k) {
            // A harmonic at or above 0.45 × rate, and every one above it, is skipped. At 44100 Hz
            // the limit is 19845 Hz, so a 987.8 Hz tone keeps all four default harmonics.
            if (hz * static_cast<double>(k + 1) >= 0.45 * rate) break;
            v += harmonics[k] * std::sin(phase * static_cast<double>(k + 1));
        }
        out[i] = level * v;
        phase += 2.0 * PI * hz / rate;
        // Removing 1024 whole turns keeps the phase small without changing any sample, since
        // harmonic k then loses k × 1024 full turns.
        if (phase > 2.0 * PI * 1024.0) phase -= 2.0 * PI * 1024.0;
    }
    return out;
}

inline std::vector<double> tone(std::uint32_t rate, double hz, double seconds,
                                const std::vector<double>& harmonics = {1.0, 0.5, 0.3, 0.2}) {
    // Converts hz back to MIDI so that sung produces a constant pitch at its default level of 0.4.
    const double midi = 69.0 + 12.0 * std::log2(hz / 440.0);
    return sung(rate, seconds, [midi](double) { return midi; }, harmonics);
}

// Frames every 20 ms from a MIDI contour (none = unvoiced), confidence 1 where voiced.
template <typename F>
std::vector<models::PitchFrame> contour_frames(std::size_t count, F midi_at) {
    std::vector<models::PitchFrame> frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) * 0.02;
        frames[i].time_seconds = t;
        const std::optional<double> midi = midi_at(t);
        // Unvoiced frames keep the default empty frequency and zero confidence.
        if (midi) {
            frames[i].frequency_hz = midi_hz(*midi);
            frames[i].confidence = 1.0;
        }
    }
    return frames;
}

inline models::SungNote note(std::string id, double start, double end, double midi, double confidence = 1.0) {
    models::SungNote n;
    n.id = std::move(id);
    n.start_seconds = start;
    n.end_seconds = end;
    n.measured_midi = midi;
    // lround rounds halves away from zero, so 69.5 suggests 70 and 60.4 suggests 60.
    n.suggested_midi = static_cast<std::uint8_t>(std::lround(midi));
    n.confidence = confidence;
    return n;
}

}  // namespace varelune::test
