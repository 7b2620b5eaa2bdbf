// Decoding the largest recordings the intake accepts: 312.5 s of 24-bit stereo at 48 kHz
// (exactly 30,000,000 channel samples) and 600 s of 24-bit mono at 44.1 kHz. Reports the time,
// times real time, and the peak resident memory during the decode against its bound: the file
// bytes plus 4 bytes per channel sample plus 8 bytes per frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

#include "processing/codec/decode.h"
#include "processing/codec/wav.h"

using namespace varelune;
using namespace varelune::processing;

namespace {

// A 24-bit WAV of a tone with a slow tremolo; the content does not change the decoder's work.
std::vector<std::uint8_t> make_wav(std::uint16_t channels, std::uint32_t rate, std::uint64_t frames) {
    auto out = codec::start({channels, rate, 24, codec::SampleKind::Integer, false}, frames);
    if (!out.ok()) std::abort();
    for (std::uint64_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const double x = 0.5 * std::sin(2 * M_PI * 220.0 * t) * (0.75 + 0.25 * std::sin(2 * M_PI * 0.5 * t));
        for (std::uint16_t c = 0; c < channels; ++c) {
            codec::append_int(*out, static_cast<std::int32_t>(std::lround(x * (c + 1) * 0.5 * 8388607.0)), 24);
        }
    }
    return std::move(*out);
}

// Kilobytes from a "VmHWM:" style line of /proc/self/status.
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}

// Lets the next VmHWM reading start from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void decode_largest(benchmark::State& state, std::uint16_t channels, std::uint32_t rate, std::uint64_t frames) {
    const std::vector<std::uint8_t> file = make_wav(channels, rate, frames);
    const core::CancelFlag never{false};
    double peak_mb = 0.0, rise_mb = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint8_t> bytes = file;  // decode takes ownership of its input
        reset_peak();
        const long before_kb = status_kb("VmRSS:");
        state.ResumeTiming();
        auto asset = codec::decode(std::move(bytes), "largest.wav", never);
        state.PauseTiming();
        if (!asset.ok()) {
            state.SkipWithError(asset.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(asset->samples.data());
        const long peak_kb = status_kb("VmHWM:");
        peak_mb = std::max(peak_mb, peak_kb / 1024.0);
        // The input copy is already resident before the decode starts; the rise is the decoder's own.
        rise_mb = std::max(rise_mb, (peak_kb - before_kb) / 1024.0);
        state.ResumeTiming();
    }
    const double seconds = static_cast<double>(frames) / rate;
    const double samples = static_cast<double>(frames) * channels;
    state.counters["audio_s"] = seconds;
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = peak_mb;
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
    state.counters["decode_rise_MiB"] = rise_mb;
    state.counters["bound_MiB"] = (static_cast<double>(file.size()) + 4 * samples + 8 * static_cast<double>(frames)) / (1 << 20);
}

}  // namespace

BENCHMARK_CAPTURE(decode_largest, stereo_24bit_48k_312_5s, 2, 48000, 15'000'000)
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(decode_largest, mono_24bit_44k1_600s, 1, 44100, 26'460'000)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
