// Correction automation of a 600 s take (the longest the intake accepts): computed from scratch,
// and through the automation cache after a one-note target change, which recomputes only that
// note's neighbourhood. Also the one-off preparation of the analysis that both reuse.

#include <benchmark/benchmark.h>

#include <cmath>

#include "processing/automation/control_cache.h"
#include "synthetic_analysis.h"

using namespace varelune;
using namespace varelune::processing;

namespace {

constexpr double SECONDS = 600.0;

const synthetic::Take& take() {
    static const synthetic::Take made = synthetic::long_take(SECONDS);
    return made;
}

const automation::PreparedAnalysis& prepared() {
    static const auto made = automation::prepare_analysis(take().analysis, nullptr);
    return *made;
}

// Full amount with vibrato reduction and a few manual decisions: every step of the automation
// has work to do.
models::TuningSettings settings() {
    models::TuningSettings s;
    s.correction_amount = 0.9;
    s.correction_speed_ms = 60.0;
    s.preserve_vibrato = true;
    s.vibrato = models::VibratoControl{0.4, 80.0};
    const auto& notes = take().analysis.notes;
    for (std::size_t k = 10; k < notes.size(); k += 97)
        s.note_overrides.push_back(models::NoteOverride::unchanged(notes[k].id));
    return s;
}

void from_scratch(benchmark::State& state) {
    const auto s = settings();
    for (auto _ : state) {
        auto cache = automation::controls_cached(take().analysis, s, take().duration, prepared(), nullptr);
        if (!cache.ok()) state.SkipWithError(cache.error().message.c_str());
        benchmark::DoNotOptimize(cache);
    }
    state.counters["x_real_time"] =
        benchmark::Counter(SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void one_note_change(benchmark::State& state) {
    const auto s = settings();
    const auto previous = automation::controls_cached(take().analysis, s, take().duration, prepared(), nullptr);
    if (!previous.ok()) {
        state.SkipWithError(previous.error().message.c_str());
        return;
    }
    const auto& notes = take().analysis.notes;
    const auto& middle = notes[notes.size() / 2 + 1];
    auto edited = s;
    edited.note_overrides.push_back(models::NoteOverride::target(
        middle.id, static_cast<std::uint8_t>(std::lround(middle.measured_midi))));
    for (auto _ : state) {
        auto cache = automation::controls_cached(take().analysis, edited, take().duration, prepared(), &*previous);
        if (!cache.ok()) state.SkipWithError(cache.error().message.c_str());
        benchmark::DoNotOptimize(cache);
    }
}

void prepare(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(automation::prepare_analysis(take().analysis, nullptr));
}

}  // namespace

BENCHMARK(from_scratch)->Unit(benchmark::kMillisecond);
BENCHMARK(one_note_change)->Unit(benchmark::kMillisecond);
BENCHMARK(prepare)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
