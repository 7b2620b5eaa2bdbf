// Writing and reading the largest analysis a session holds: a 600 s recording gives 30,000
// pitch frames. Reports the compact text's size and the time to write it, to read it back from
// bytes (the session manifest path) and to read it from a parsed value tree.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "models/json.h"

using namespace varelune::models;

namespace {

// Builds 30,000 frames spaced 882 samples apart at 44.1 kHz, which is 20 ms each, so the last
// frame sits near 599.98 s. Unvoiced frames get an empty optional pitch and 0.0 in the third
// field.
PitchAnalysis long_analysis() {
    PitchAnalysis a;
    a.analysis_id = "analysis-2";
    a.asset_id = "asset-1";
    const std::size_t frames = 30'000;
    a.frames.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) * 882.0 / 44100.0;
        // Frames fall into runs of 40, and every fourth run is unvoiced. For example, frames 0 to
        // 119 are voiced, 120 to 159 are unvoiced, and the pattern repeats from 160.
        const bool voiced = (i / 40) % 4 != 3;
        a.frames.push_back({t, voiced ? std::optional(220.0 * std::pow(2.0, std::sin(t) / 12.0)) : std::nullopt,
                            voiced ? 0.8 + 0.1 * std::cos(t * 3.0) : 0.0});
    }
    // 2,000 notes start 0.3 s apart and each lasts 0.25 s, so neighbouring notes never overlap.
    for (std::size_t n = 0; n < 2'000; ++n) {
        a.notes.push_back({"analysis-2-note-" + std::to_string(n), n * 0.3, n * 0.3 + 0.25, 57.25, 57, 0.85});
    }
    a.key_candidates = {{{PitchClass::A, Scale::Minor}, 0.8}};
    return a;
}

void BM_WriteCompact(benchmark::State& state) {
    const auto analysis = long_analysis();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = to_compact_json(analysis);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // Each iteration writes the same analysis, so the last text size stands for every iteration
    // and times the iteration count gives the bytes processed.
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReadBytes(benchmark::State& state) {
    const std::string text = to_compact_json(long_analysis());
    for (auto _ : state) {
        auto read = read_json_bytes<PitchAnalysis>(text);
        if (!read.ok()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseAndReadTree(benchmark::State& state) {
    const std::string text = to_compact_json(long_analysis());
    for (auto _ : state) {
        nlohmann::json tree;
        // Parsing to a tree and reading from that tree are both inside the timed loop, so this
        // measures the two-step route that BM_ReadBytes takes in one call.
        if (!parse_json_text(text, tree)) state.SkipWithError("parse failed");
        auto read = deserialize<PitchAnalysis>(tree);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndReadTree)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
