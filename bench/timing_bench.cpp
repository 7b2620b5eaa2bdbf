// Phrase quantization over a 600 s mono vocal, and single note edits inside it.
// Figures: "x_realtime" is seconds of recording handled per second of work.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "models/recording.h"
#include "models/render.h"
#include "models/settings.h"
#include "processing/passes/note_timing.h"
#include "processing/passes/quantization.h"
#include "vocal_generator.h"

namespace {

using namespace varelune;
namespace vocal = varelune::bench::vocal;

// Sets the length of the generated recording, the point past which middle_note looks for its
// target, and the figure the quantization rate counter multiplies by the iteration count.
constexpr double SECONDS = 600.0;

const vocal::Vocal& song() {
    // Generated once, on the first call from any benchmark, so every benchmark here edits the same
    // recording, and generation time falls outside the timed loops.
    static const vocal::Vocal v = [] {
        vocal::Options options;
        options.sample_rate = 44100;
        options.channels = 1;
        options.seconds = SECONDS;
        // A fixed seed makes the recording, and so the note picked and every counter, the same on
        // each run.
        options.seed = 11;
        return vocal::generate(options);
    }();
    return v;
}

// The sung segments as effective notes.
std::vector<models::SungNote> notes_of(const vocal::Vocal& v) {
    // Only sung segments become notes, and their ids count up by position in the returned list, so
    // "note-0" is the first sung segment.
    std::vector<models::SungNote> notes;
    for (const vocal::Segment& s : v.segments) {
        if (!vocal::is_sung(s)) continue;
        models::SungNote n;
        n.id = "note-" + std::to_string(notes.size());
        n.start_seconds = s.start;
        n.end_seconds = s.end;
        n.measured_midi = s.midi;
        n.confidence = 0.9;
        notes.push_back(n);
    }
    return notes;
}

// The first note after the middle of the song that has a pause after it.
std::size_t middle_note(const std::vector<models::SungNote>& notes) {
    // Stops one short of the end because it compares each note with the next. A note qualifies
    // when it starts after the 300 s mark and more than 0.3 s of silence follows it; if none does,
    // the middle index is used.
    for (std::size_t i = 0; i + 1 < notes.size(); ++i)
        if (notes[i].start_seconds > SECONDS / 2 && notes[i + 1].start_seconds - notes[i].end_seconds > 0.3) return i;
    return notes.size() / 2;
}

void BM_Quantize600s(benchmark::State& state) {
    const vocal::Vocal& v = song();
    const models::QuantizationSettings settings{true, 120.0, 0.0, 2, 1.0};
    std::vector<float> output(v.samples.size());
    processing::core::CancelFlag cancel{false};
    std::size_t moves = 0;
    for (auto _ : state) {
        // The copy is paused so that each timed pass starts from the untouched recording rather
        // than from the previous pass's output.
        state.PauseTiming();
        std::copy(v.samples.begin(), v.samples.end(), output.begin());
        state.ResumeTiming();
        auto result = processing::passes::apply(v.samples, output, 1, v.sample_rate, settings, cancel);
        if (!result) state.SkipWithError("quantization failed");
        // Keeps only the last iteration's count, which is enough because every pass gets the same
        // input.
        moves = result ? result->size() : 0;
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["phrase_moves"] = static_cast<double>(moves);
    // kIsRate divides by elapsed time, so 600 s per iteration gives seconds of recording per
    // second of work.
    state.counters["x_realtime"] =
        benchmark::Counter(SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One note edit rendered into the whole 600 s buffer (resolution first, as the page does).
void note_edit(benchmark::State& state, double offset, double length_factor) {
    const vocal::Vocal& v = song();
    const std::vector<models::SungNote> notes = notes_of(v);
    const models::SungNote& target = notes[middle_note(notes)];
    const std::vector<models::NoteTiming> request = {{target.id, offset}};
    std::vector<models::NoteLength> lengths;
    // A length entry is sent only when the factor changes it: a 0.5 s note at factor 2 asks for
    // 1.0 s, and the move benchmark sends none.
    if (length_factor != 1.0)
        lengths.push_back({target.id, (target.end_seconds - target.start_seconds) * length_factor});
    // Resolution runs once, before the loop, so only apply_with_lengths is timed.
    auto resolved = processing::passes::resolve_with_lengths(notes, request, {}, SECONDS, lengths);
    if (!resolved) {
        state.SkipWithError(resolved.error().message.c_str());
        return;
    }
    std::vector<float> buffer(v.samples.size());
    processing::core::CancelFlag cancel{false};
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(v.samples.begin(), v.samples.end(), buffer.begin());
        // A fresh moves list each pass, built while the timer is paused.
        std::vector<models::TimingMove> moves;
        state.ResumeTiming();
        auto done = processing::passes::apply_with_lengths(buffer, 1, v.sample_rate, notes, *resolved, moves,
                                                                cancel, lengths);
        if (!done) state.SkipWithError(done.error().message.c_str());
        benchmark::DoNotOptimize(buffer.data());
    }
    // Reports the offset as resolved, which can differ from the one requested.
    state.counters["offset_ms"] = resolved->front().offset_seconds * 1000.0;
    state.counters["note_s"] = target.end_seconds - target.start_seconds;
    state.counters["notes"] = static_cast<double>(notes.size());
}

void BM_NoteMovePlus100ms(benchmark::State& state) { note_edit(state, 0.1, 1.0); }
void BM_NoteTwiceAsLong(benchmark::State& state) { note_edit(state, 0.0, 2.0); }

}  // namespace

BENCHMARK(BM_Quantize600s)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NoteMovePlus100ms)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NoteTwiceAsLong)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
