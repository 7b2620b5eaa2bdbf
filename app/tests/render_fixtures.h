#pragma once
// Recordings and settings shared by the correction render tests: an off-key sung vocal as an
// asset, the correction everybody asks for, render audio read back through libsndfile, and the
// pitch of a corrected note measured in a render.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/recording.h"
#include "models/settings.h"
#include "off_key_vocal.h"
#include "state/audio_state.h"
#include "wav_fixtures.h"

namespace varelune::test {

// An asset as intake would make it from the generated vocal (channel 0 is the louder one).
inline state::AudioAsset asset_of_vocal(const bench::vocal::Vocal& vocal, std::string id) {
    state::AudioAsset asset;
    asset.metadata.asset_id = std::move(id);
    asset.metadata.file_name = "vocal.wav";
    asset.metadata.sample_rate_hz = vocal.sample_rate;
    asset.metadata.channels = vocal.channels;
    asset.metadata.bit_depth = 32;
    asset.metadata.duration_seconds = vocal.seconds();
    asset.samples = vocal.samples;
    std::vector<double> mono(vocal.frames());
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = vocal.samples[i * vocal.channels];
    asset.mono = processing::core::known_mono(std::move(mono));
    return asset;
}

// Full correction toward C major.
inline models::TuningSettings c_major(double amount = 1.0, bool formants = false) {
    models::TuningSettings s;
    s.correction_amount = amount;
    s.correction_speed_ms = 20.0;
    s.key_override = models::MusicalKey{models::PitchClass::C, models::Scale::Major};
    s.preserve_formants = formants;
    return s;
}

struct IntWav {
    SF_INFO info{};
    std::vector<std::int32_t> values;  // 24-bit values, interleaved
};

// Render audio read by libsndfile as integers (its int reads put 24-bit values in the top bits).
inline IntWav read_int_wav(const std::vector<std::uint8_t>& bytes) {
    wav_fixtures::Memory m{bytes, 0};
    SF_VIRTUAL_IO io = wav_fixtures::memory_io();
    IntWav r;
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &r.info, &m);
    if (f == nullptr) throw std::runtime_error(sf_strerror(nullptr));
    r.values.resize(static_cast<std::size_t>(r.info.frames * r.info.channels));
    sf_readf_int(f, r.values.data(), r.info.frames);
    sf_close(f);
    for (auto& v : r.values) v >>= 8;
    return r;
}

// The median MIDI value of the voiced frames in the middle of [start, end) (the settled body,
// clear of the joins), or NaN when none is voiced.
inline double body_midi(const std::vector<models::PitchFrame>& frames, double start, double end) {
    std::vector<double> values;
    const double margin = std::min(0.15, (end - start) / 4.0);
    for (const auto& f : frames) {
        if (f.time_seconds < start + margin || f.time_seconds > end - margin || !f.frequency_hz) continue;
        values.push_back(69.0 + 12.0 * std::log2(*f.frequency_hz / 440.0));
    }
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace varelune::test
