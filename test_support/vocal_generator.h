#pragma once
// Sung-like test vocals with a known fundamental contour, for benchmarks and tests.
//
// A band-limited harmonic source (glottal tilt, slight jitter and shimmer, a little breath
// noise) is shaped by vowel formants and an amplitude envelope. The contour is a list of
// segments: held notes (with optional vibrato and a glide in from the previous pitch), plain
// glides, breaths (noise, unvoiced) and silence. `Vocal::f0_at` gives the true frequency at any
// time, so a pitch tracker's frames can be scored against it.
//
// Header-only and free of dependencies beyond the standard library, so any test or benchmark
// can include it. Deterministic: equal options give equal samples on every run.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varelune::bench::vocal {

enum class Kind { Silence, Breath, Note, Glide };

struct Segment {
    Kind kind = Kind::Silence;
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds
    double midi = 0.0;       // Note: the held pitch; Glide: the pitch at `start`
    double midi_to = 0.0;    // Glide: the pitch at `end` (linear in semitones)
    double vibrato_hz = 0.0;     // Note: vibrato rate (0 for none)
    double vibrato_cents = 0.0;  // Note: vibrato amplitude (peak, in cents)
    double vibrato_onset = 0.25; // Note: seconds before the vibrato reaches full depth
    double glide_in = 0.0;   // Note: seconds of glide from `glide_from` into `midi`
    double glide_from = 0.0; // Note: the pitch the glide in starts at
    double level = 1.0;      // relative loudness of the segment
    int vowel = 0;           // index into the vowel table
};

inline bool is_sung(const Segment& s) { return s.kind == Kind::Note || s.kind == Kind::Glide; }

struct Options {
    std::uint32_t sample_rate = 44100;
    std::uint16_t channels = 1;
    double seconds = 30.0;
    std::uint64_t seed = 1;
    double peak = 0.5;  // target peak of the louder channel
};

inline double midi_to_hz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }
inline double hz_to_midi(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

struct Vocal {
    std::uint32_t sample_rate = 44100;
    std::uint16_t channels = 1;
    std::vector<float> samples;  // interleaved, frames x channels
    std::vector<Segment> segments;

    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    double seconds() const { return static_cast<double>(frames()) / sample_rate; }

    const Segment* segment_at(double t) const {
        for (const Segment& s : segments) {
            if (t >= s.start && t < s.end) return &s;
        }
        return nullptr;
    }

    // The true fundamental at time t in Hz, or 0 where nothing is sung.
    double f0_at(double t) const {
        const Segment* s = segment_at(t);
        if (s == nullptr) return 0.0;
        return midi_to_hz(midi_at(*s, t));
    }

    // True when the voice is sung (or not sung) over the whole of [t0, t1].
    bool voiced_over(double t0, double t1) const { return constant_over(t0, t1, true); }
    bool unvoiced_over(double t0, double t1) const { return constant_over(t0, t1, false); }

    static double midi_at(const Segment& s, double t) {
        if (s.kind == Kind::Glide) {
            const double u = (t - s.start) / std::max(1e-9, s.end - s.start);
            return s.midi + (s.midi_to - s.midi) * std::clamp(u, 0.0, 1.0);
        }
        if (s.kind != Kind::Note) return 0.0;
        const double local = t - s.start;
        double midi = s.midi;
        if (s.glide_in > 0.0 && local < s.glide_in) {
            // Smooth (raised-cosine) approach, as a singer slides into a note.
            const double u = local / s.glide_in;
            midi = s.glide_from + (s.midi - s.glide_from) * 0.5 * (1.0 - std::cos(3.14159265358979323846 * u));
        }
        if (s.vibrato_hz > 0.0 && s.vibrato_cents > 0.0) {
            const double ramp = s.vibrato_onset > 0.0 ? std::clamp(local / s.vibrato_onset, 0.0, 1.0) : 1.0;
            midi += ramp * s.vibrato_cents / 100.0 *
                    std::sin(2.0 * 3.14159265358979323846 * s.vibrato_hz * local);
        }
        return midi;
    }

private:
    bool constant_over(double t0, double t1, bool voiced) const {
        for (const Segment& s : segments) {
            const bool sung = is_sung(s);
            if (s.end <= t0 || s.start >= t1) continue;
            if (sung != voiced) return false;
        }
        if (!voiced) return true;
        // Voiced needs the span covered without holes.
        double covered = t0;
        for (const Segment& s : segments) {
            const bool sung = is_sung(s);
            if (sung && s.start <= covered + 1e-12 && s.end > covered) covered = s.end;
        }
        return covered >= t1;
    }
};

// Small, fast, deterministic generator (SplitMix64).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int integer(int lo, int hi) { return lo + static_cast<int>(uniform() * (hi - lo + 1)); }
    // Roughly normal, mean 0, deviation 1 (sum of uniforms; bounded, which suits audio).
    double gaussian() {
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) sum += uniform();
        return (sum - 3.0) * 1.41421356237;
    }

private:
    std::uint64_t state_;
};

namespace detail {

struct Formant {
    double hz;
    double bandwidth;
    double gain;
};

// Five vowels (a, e, i, o, u), three formants each: frequencies of an adult voice.
inline const Formant* vowel_formants(int vowel) {
    static const Formant table[5][3] = {
        {{800, 80, 1.0}, {1150, 90, 0.5}, {2900, 120, 0.25}},
        {{400, 70, 1.0}, {1700, 80, 0.4}, {2600, 100, 0.3}},
        {{300, 60, 1.0}, {2200, 90, 0.3}, {3000, 100, 0.3}},
        {{450, 70, 1.0}, {800, 80, 0.6}, {2800, 100, 0.15}},
        {{325, 50, 1.0}, {700, 60, 0.3}, {2700, 100, 0.1}},
    };
    return table[((vowel % 5) + 5) % 5];
}

// Spectral envelope at frequency f: a sum of resonance curves over a gentle glottal tilt.
inline double envelope(const Formant* formants, double f) {
    double sum = 0.08;  // a floor, so no harmonic vanishes entirely
    for (int i = 0; i < 3; ++i) {
        const double x = (f - formants[i].hz) / (0.5 * formants[i].bandwidth);
        sum += formants[i].gain / (1.0 + x * x);
    }
    return sum;
}

// One-pole band shaping for breath noise: white noise, high-passed and low-passed.
struct NoiseShaper {
    double low = 0.0, high_prev_in = 0.0, high_prev_out = 0.0;
    double process(double x, double a_low, double a_high) {
        const double hp = a_high * (high_prev_out + x - high_prev_in);
        high_prev_in = x;
        high_prev_out = hp;
        low += a_low * (hp - low);
        return low;
    }
};

}  // namespace detail

// Renders a list of segments (sorted by start, not overlapping) to audio. Time beyond the last
// segment up to `options.seconds` is silence.
inline Vocal render(std::vector<Segment> segments, const Options& options) {
    constexpr double PI = 3.14159265358979323846;
    Vocal vocal;
    vocal.sample_rate = options.sample_rate;
    vocal.channels = options.channels == 0 ? 1 : options.channels;
    vocal.segments = std::move(segments);
    const double sr = options.sample_rate;
    const std::size_t frames = static_cast<std::size_t>(std::llround(options.seconds * sr));
    std::vector<double> mono(frames, 0.0);
    Random random(options.seed ^ 0x5EEDULL);

    constexpr int MAX_HARMONICS = 64;
    const double top = std::min(5000.0, 0.45 * sr);  // keep the source band-limited
    std::complex<double> phasor[MAX_HARMONICS];
    for (auto& p : phasor) p = {1.0, 0.0};
    double amplitude[MAX_HARMONICS] = {};
    std::complex<double> step[MAX_HARMONICS];
    detail::NoiseShaper breath_shaper;
    detail::NoiseShaper aspiration_shaper;
    const double a_low = 1.0 - std::exp(-2.0 * PI * std::min(6000.0, 0.45 * sr) / sr);
    const double a_high = std::exp(-2.0 * PI * 300.0 / sr);
    constexpr std::size_t BLOCK = 32;  // pitch and spectrum are updated every 32 samples

    std::size_t seg_index = 0;
    double level = 0.0;
    double jitter = 0.0;
    double shimmer = 0.0;
    for (std::size_t block = 0; block < frames; block += BLOCK) {
        const std::size_t block_end = std::min(frames, block + BLOCK);
        const double t = (static_cast<double>(block) + 0.5 * (block_end - block)) / sr;
        while (seg_index < vocal.segments.size() && vocal.segments[seg_index].end <= t) ++seg_index;
        const Segment* seg = nullptr;
        if (seg_index < vocal.segments.size() && vocal.segments[seg_index].start <= t) {
            seg = &vocal.segments[seg_index];
        }
        const bool sung = seg != nullptr && is_sung(*seg);
        const bool breath = seg != nullptr && seg->kind == Kind::Breath;

        // Envelope: 30 ms attack and release where the sound starts or stops; sung segments
        // that touch each other run on legato. Level changes are smoothed over ~10 ms.
        double target = 0.0;
        if (seg != nullptr) {
            const double fade = 0.03;
            const bool legato_in = sung && seg_index > 0 && is_sung(vocal.segments[seg_index - 1]) &&
                                   vocal.segments[seg_index - 1].end >= seg->start - 1e-9;
            const bool legato_out = sung && seg_index + 1 < vocal.segments.size() &&
                                    is_sung(vocal.segments[seg_index + 1]) &&
                                    vocal.segments[seg_index + 1].start <= seg->end + 1e-9;
            const double in = legato_in ? 1.0 : std::clamp((t - seg->start) / fade, 0.0, 1.0);
            const double out = legato_out ? 1.0 : std::clamp((seg->end - t) / fade, 0.0, 1.0);
            target = seg->level * std::min(in, out);
        }
        const double smooth = 1.0 - std::exp(-static_cast<double>(BLOCK) / (0.01 * sr));
        level += (target == 0.0 || level == 0.0 ? 1.0 : smooth) * (target - level);
        const double gain = level;

        int harmonics = 0;
        if (sung) {
            // Jitter and shimmer wander slowly (a random walk pulled back to zero).
            jitter = 0.97 * jitter + 0.03 * random.gaussian() * 0.0015;
            shimmer = 0.95 * shimmer + 0.05 * random.gaussian() * 0.04;
            const double f0 = midi_to_hz(Vocal::midi_at(*seg, t)) * (1.0 + jitter);
            harmonics = std::min(MAX_HARMONICS, static_cast<int>(top / f0));
            const detail::Formant* formants = detail::vowel_formants(seg->vowel);
            for (int k = 0; k < harmonics; ++k) {
                const double fk = f0 * (k + 1);
                const double tilt = 1.0 / std::pow(k + 1.0, 1.1);
                amplitude[k] = tilt * detail::envelope(formants, fk) * gain * (1.0 + shimmer);
                const double w = 2.0 * PI * fk / sr;
                step[k] = {std::cos(w), std::sin(w)};
            }
        }

        for (std::size_t i = block; i < block_end; ++i) {
            double x = 0.0;
            for (int k = 0; k < harmonics; ++k) {
                phasor[k] *= step[k];
                x += amplitude[k] * phasor[k].imag();
            }
            if (sung) {
                x += 0.01 * gain * aspiration_shaper.process(random.gaussian(), a_low, a_high);
            } else if (breath) {
                x += 0.12 * gain * breath_shaper.process(random.gaussian(), a_low, a_high);
            }
            mono[i] = x;
        }
        // Keep the phasors on the unit circle despite rounding.
        for (int k = 0; k < harmonics; ++k) phasor[k] /= std::abs(phasor[k]);
    }

    double peak = 0.0;
    for (double x : mono) peak = std::max(peak, std::abs(x));
    const double scale = peak > 0.0 ? options.peak / peak : 1.0;
    vocal.samples.assign(frames * vocal.channels, 0.0f);
    Random room(options.seed ^ 0xA11CEULL);
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = mono[i] * scale;
        vocal.samples[i * vocal.channels] = static_cast<float>(x);
        // A second channel: the same voice quieter, with a faint independent hiss.
        for (std::uint16_t c = 1; c < vocal.channels; ++c) {
            vocal.samples[i * vocal.channels + c] =
                static_cast<float>(0.7 * x + 0.0005 * room.gaussian());
        }
    }
    return vocal;
}

// A random song: phrases of 3 to 8 notes on a major scale, with glides into notes, vibrato on
// longer notes, occasional plain glides, breaths between phrases and stretches of silence.
inline std::vector<Segment> random_phrases(const Options& options) {
    static const int major[7] = {0, 2, 4, 5, 7, 9, 11};
    Random random(options.seed);
    std::vector<Segment> out;
    double t = 0.3;
    const double total = options.seconds;
    const int tonic = random.integer(0, 11);
    double previous = 0.0;
    while (t < total - 0.5) {
        // Register per phrase: from low male (A2) to high female (E5) voices.
        const int base = random.integer(45, 70);
        int degree = random.integer(0, 6);
        const int notes = random.integer(3, 8);
        const int vowel = random.integer(0, 4);
        for (int n = 0; n < notes && t < total - 0.5; ++n) {
            degree = std::clamp(degree + random.integer(-2, 2), -3, 10);
            const int octave = degree >= 0 ? degree / 7 : -1;
            const int step = major[((degree % 7) + 7) % 7];
            const double midi = std::clamp(12.0 * (base / 12) + tonic + step + 12.0 * octave, 40.0, 84.0);
            const double length = std::min(random.uniform(0.25, 1.4), total - 0.2 - t);
            if (length < 0.15) break;
            if (random.uniform() < 0.12 && previous > 0.0) {
                Segment glide;
                glide.kind = Kind::Glide;
                glide.start = t;
                glide.end = t + length;
                glide.midi = previous;
                glide.midi_to = midi;
                glide.vowel = vowel;
                glide.level = random.uniform(0.6, 1.0);
                out.push_back(glide);
            } else {
                Segment note;
                note.kind = Kind::Note;
                note.start = t;
                note.end = t + length;
                note.midi = midi;
                note.vowel = (vowel + n) % 5;
                note.level = random.uniform(0.5, 1.0);
                if (previous > 0.0 && n > 0) {
                    note.glide_from = previous;
                    note.glide_in = random.uniform(0.03, 0.12);
                }
                if (length > 0.6) {
                    note.vibrato_hz = random.uniform(4.8, 6.5);
                    note.vibrato_cents = random.uniform(20.0, 70.0);
                }
                out.push_back(note);
            }
            previous = midi;
            t += length;
        }
        // Between phrases: a breath, silence, or both.
        const double pause = random.uniform(0.2, 1.0);
        if (random.uniform() < 0.6 && t + 0.35 < total) {
            Segment breath;
            breath.kind = Kind::Breath;
            breath.start = t + 0.05;
            breath.end = t + 0.05 + std::min(0.3, pause);
            breath.level = random.uniform(0.3, 1.0);
            out.push_back(breath);
        }
        t += pause + 0.1;
        previous = 0.0;
    }
    return out;
}

inline Vocal generate(const Options& options) { return render(random_phrases(options), options); }

// A plain 44-byte WAV header for `data_bytes` of samples: format 1 (integer PCM) or 3 (float).
inline std::string wav_header(std::uint16_t format, const Vocal& vocal, std::uint16_t bits, std::uint32_t data_bytes) {
    std::string out;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
    const std::uint16_t block = static_cast<std::uint16_t>(vocal.channels * bits / 8);
    out += "RIFF";
    u32(36 + data_bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(format);
    u16(vocal.channels);
    u32(vocal.sample_rate);
    u32(vocal.sample_rate * block);
    u16(block);
    u16(bits);
    out += "data";
    u32(data_bytes);
    return out;
}

// A 32-bit float WAV file of the vocal, for tests that import through the file path.
inline std::string float_wav(const Vocal& vocal) {
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(vocal.samples.size() * 4);
    std::string out = wav_header(3, vocal, 32, data_bytes);
    const std::size_t at = out.size();
    out.resize(at + data_bytes);
    std::memcpy(out.data() + at, vocal.samples.data(), data_bytes);  // little-endian hosts
    return out;
}

// A 24-bit integer WAV file of the vocal, as recordings are usually delivered.
inline std::string pcm24_wav(const Vocal& vocal) {
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(vocal.samples.size() * 3);
    std::string out = wav_header(1, vocal, 24, data_bytes);
    out.reserve(out.size() + data_bytes);
    for (const float x : vocal.samples) {
        const long v = std::clamp(std::lround(static_cast<double>(x) * 8'388'608.0), -8'388'608L, 8'388'607L);
        for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((static_cast<unsigned long>(v) >> (8 * i)) & 0xFF));
    }
    return out;
}

}  // namespace varelune::bench::vocal
