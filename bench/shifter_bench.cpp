// Both pitch shifters over a 600 s generated mono vocal at 44.1 kHz with correction-like
// automation (every held note pulled by its own offset of up to half a semitone, eased in and out
// over 40 ms, vibrato kept). The recording is cut into sections at the pauses between phrases, as
// the sectioned render does; each section goes through the voice shifter's region cache or the
// stretcher cells with no previous render. Reported as times real time, on one thread and with
// the sections spread over every core; the parallel output is checked bit for bit against the
// serial one. The stretcher driver alone over the same sections shows what the cells' warm-ups cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "processing/shift/stretcher_cells.h"
#include "processing/shift/stretcher.h"
#include "processing/shift/stretcher_driver.h"
#include "processing/shift/voice_shift.h"
#include "vocal_generator.h"

using namespace varelune;
namespace vocal = varelune::bench::vocal;

namespace {

constexpr double SECONDS = 600.0;

struct Fixture {
    processing::core::AudioAsset asset;
    models::PitchAnalysis analysis;
    std::vector<processing::automation::Control> automation;
    std::vector<std::pair<std::size_t, std::size_t>> sections;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture x;
        const vocal::Vocal v = vocal::generate({44100, 1, SECONDS, 7, 0.5});
        const std::uint32_t rate = v.sample_rate;
        x.asset.metadata.sample_rate_hz = rate;
        x.asset.metadata.channels = 1;
        x.asset.metadata.duration_seconds = v.seconds();
        x.asset.samples = v.samples;
        x.asset.mono = processing::core::known_mono(std::vector<double>(v.samples.begin(), v.samples.end()));

        for (double t = 0.0; t <= v.seconds(); t += 0.02) {
            const double f0 = v.f0_at(t);
            if (f0 > 0.0) {
                x.analysis.frames.push_back({t, f0, 0.95});
            } else {
                x.analysis.frames.push_back({t, std::nullopt, 0.1});
            }
        }
        std::uint64_t state = 1;
        const auto next_offset = [&state] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5);
        };
        std::vector<double> offsets;
        for (const auto& s : v.segments) {
            offsets.push_back(s.kind == vocal::Kind::Note ? next_offset() : 0.0);
            if (s.kind == vocal::Kind::Note) {
                x.analysis.notes.push_back({"note-" + std::to_string(x.analysis.notes.size()), s.start, s.end, s.midi,
                                            static_cast<std::uint8_t>(std::lround(s.midi)), 0.95});
            }
        }
        const auto n = static_cast<std::size_t>(std::ceil(v.seconds() / processing::automation::CONTROL_SECONDS)) + 1;
        x.automation.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) * processing::automation::CONTROL_SECONDS;
            for (std::size_t k = 0; k < v.segments.size(); ++k) {
                const auto& s = v.segments[k];
                if (s.kind != vocal::Kind::Note || t < s.start || t >= s.end) continue;
                const double edge = std::min({(t - s.start) / 0.04, (s.end - t) / 0.04, 1.0});
                const double ease = 0.5 - 0.5 * std::cos(3.14159265358979323846 * edge);
                x.automation[i] = {offsets[k] * ease, 1.0, v.f0_at(t)};
            }
        }

        // Sections end in the middle of every pause of at least 0.2 s between sung segments.
        std::size_t from = 0;
        double sung_until = 0.0;
        for (const auto& s : v.segments) {
            if (!vocal::is_sung(s)) continue;
            if (sung_until > 0.0 && s.start - sung_until >= 0.2) {
                const auto cut = static_cast<std::size_t>((sung_until + s.start) / 2.0 * rate);
                x.sections.emplace_back(from, cut);
                from = cut;
            }
            sung_until = std::max(sung_until, s.end);
        }
        x.sections.emplace_back(from, v.frames());
        return x;
    }();
    return f;
}

template <typename Render>
std::vector<float> render_sections(const Fixture& f, unsigned threads, Render render) {
    std::vector<std::vector<float>> parts(f.sections.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next++; k < f.sections.size(); k = next++) parts[k] = render(f.sections[k]);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    std::vector<float> out;
    out.reserve(f.asset.samples.size());
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

void run(benchmark::State& state, bool stretcher) {
    const Fixture& f = fixture();
    const auto threads = static_cast<unsigned>(state.range(0));
    processing::core::CancelFlag cancel{false};
    const auto render = [&](std::pair<std::size_t, std::size_t> section) {
        if (stretcher) {
            auto out = processing::shift::render(f.asset, f.analysis, f.automation, section.first, section.second,
                                                         false, {}, cancel);
            if (!out.ok()) std::abort();
            return std::move(out->samples);
        }
        auto out = processing::shift::render_cached(f.asset, f.analysis, f.automation, section.first,
                                                          section.second, {}, cancel);
        if (!out.ok()) std::abort();
        return std::move(out->samples);
    };
    static std::vector<float> serial[2];
    std::vector<float> out;
    for (auto _ : state) {
        out = render_sections(f, threads, render);
        benchmark::DoNotOptimize(out.data());
    }
    auto& reference = serial[stretcher ? 1 : 0];
    if (threads == 1) reference = out;
    if (!reference.empty() && out != reference) state.SkipWithError("parallel output differs from serial output");
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["sections"] = static_cast<double>(f.sections.size());
}

// The driver alone over each whole section, without cells: what the warm-ups of the cells cost.
void stretch_driver(benchmark::State& state) {
    const Fixture& f = fixture();
    processing::core::CancelFlag cancel{false};
    for (auto _ : state) {
        for (const auto& section : f.sections) {
            auto out = processing::shift::render_stretch(f.asset, f.analysis, f.automation, section.first,
                                                          section.second, false, cancel);
            if (!out.ok()) std::abort();
            benchmark::DoNotOptimize(out->data());
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

void configure(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(std::max(1u, std::thread::hardware_concurrency()))->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
}

BENCHMARK_CAPTURE(run, voice_shift, false)->Apply(configure);
BENCHMARK_CAPTURE(run, stretch_cells, true)->Apply(configure);
BENCHMARK(stretch_driver)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("stretcher", std::string(processing::shift::library_version()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
