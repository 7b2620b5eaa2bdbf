// Exporting the largest render: 312.5 s of 24-bit stereo render audio at 48 kHz (90 MB) written
// as a new file, chunked, flushed to the device and published. Reports the time and times real
// time; the folder is the system's temporary folder unless VARELUNE_BENCH_DIR names another.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "files/export.h"
#include "processing/codec/wav.h"
#include "state/audio_state.h"

using namespace varelune;
using namespace varelune::processing;

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::uint64_t FRAMES = 15'000'000;  // 312.5 s

// Render audio of low-level noise; the writer never looks at the samples.
state::AudioRender largest_render() {
    state::AudioRender render;
    render.metadata.render_id = "render-1";
    auto bytes = codec::start({2, RATE, 24, codec::SampleKind::Integer, true}, FRAMES);
    if (!bytes.ok()) std::abort();
    std::uint32_t x = 1;
    for (std::uint64_t i = 0; i < 2 * FRAMES; ++i) {
        x = x * 1664525u + 1013904223u;
        codec::append_int(*bytes, static_cast<std::int32_t>(x >> 12) - (1 << 19), 24);
    }
    render.bytes = std::move(*bytes);
    return render;
}

void export_largest(benchmark::State& state) {
    const state::AudioRender render = largest_render();
    const char* folder = std::getenv("VARELUNE_BENCH_DIR");
    const std::string path = std::string(folder ? folder : "/tmp") + "/varelune-export-bench-" +
                             std::to_string(::getpid()) + ".wav";
    const core::CancelFlag never{false};
    for (auto _ : state) {
        auto result = files::export_render(render, {"render-1", path, models::AudioFormat::Wav}, never);
        state.PauseTiming();
        ::unlink(path.c_str());
        if (!result.ok()) {
            state.SkipWithError(result.error().message.c_str());
            break;
        }
        state.ResumeTiming();
    }
    const double seconds = static_cast<double>(FRAMES) / RATE;
    state.counters["audio_s"] = seconds;
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = static_cast<double>(render.bytes.size()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(render.bytes.size()));
}

}  // namespace

BENCHMARK(export_largest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
