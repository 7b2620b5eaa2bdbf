#pragma once
// A sung vocal whose held notes are 20 to 40 cents off the C major scale, in phrases of four to
// six legato notes separated by silences long enough to cut render sections at. Each note's
// intended scale note is known, so a correction can be scored against it. For correction tests
// and benchmarks; deterministic for equal arguments.

#include <cstdint>
#include <vector>

#include "vocal_generator.h"

namespace varelune::bench::vocal {

struct OffKeyNote {
    double start = 0.0;
    double end = 0.0;
    double target = 0.0;  // the scale note meant (MIDI)
    double sung = 0.0;    // what is sung: target +- 0.2..0.4
};

struct OffKeySong {
    Vocal vocal;
    std::vector<OffKeyNote> notes;
};

// With `section_seconds` > 0 the phrases are joined by breaths too short to cut at (0.15 to
// 0.3 s of silence), and only the first pause after every `section_seconds` is long enough: a
// take with few silences, cut into about seconds / section_seconds render sections.
inline OffKeySong off_key_song(double seconds, std::uint16_t channels = 1, std::uint32_t rate = 44100,
                               std::uint64_t seed = 7, double section_seconds = 0.0) {
    static const int major[7] = {0, 2, 4, 5, 7, 9, 11};
    Random random(seed);
    OffKeySong song;
    std::vector<Segment> segments;
    double t = 0.4;
    double next_cut = section_seconds;
    int phrase = 0;
    while (t < seconds - 2.5) {
        const int count = random.integer(4, 6);
        int degree = random.integer(0, 6);
        for (int n = 0; n < count && t < seconds - 1.2; ++n) {
            degree = std::clamp(degree + random.integer(-2, 2), 0, 9);
            const double target = 48.0 + 12.0 * (degree / 7) + major[degree % 7];
            const double off = random.uniform(0.2, 0.4) * (random.uniform() < 0.5 ? -1.0 : 1.0);
            const double length = random.uniform(0.55, 1.0);
            Segment note;
            note.kind = Kind::Note;
            note.start = t;
            note.end = t + length;
            note.midi = target + off;
            note.vowel = (phrase + n) % 5;
            note.level = random.uniform(0.7, 1.0);
            segments.push_back(note);
            song.notes.push_back({note.start, note.end, target, note.midi});
            t += length;
        }
        const double pause = random.uniform(0.8, 1.3);  // a silence that separates sections
        if (section_seconds <= 0.0 || t >= next_cut) {
            t += pause;
            next_cut += section_seconds;
        } else {
            t += 0.15 + 0.3 * (pause - 0.8);
        }
        ++phrase;
    }
    Options options;
    options.sample_rate = rate;
    options.channels = channels;
    options.seconds = seconds;
    options.seed = seed;
    song.vocal = render(std::move(segments), options);
    // Further channels: the same voice quieter, without the generator's room hiss, so that the
    // silences between phrases stay silent on every channel.
    for (std::size_t i = 0; i < song.vocal.frames(); ++i) {
        for (std::uint16_t c = 1; c < song.vocal.channels; ++c) {
            song.vocal.samples[i * song.vocal.channels + c] = 0.7f * song.vocal.samples[i * song.vocal.channels];
        }
    }
    return song;
}

}  // namespace varelune::bench::vocal
