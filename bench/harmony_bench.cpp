// Harmony voices over a 180 s stereo vocal at 44.1 kHz whose notes are 20 to 40 cents off C major:
// a third above in C major with full correction. Measured: the first render (nothing to reuse)
// and a one-note re-render (one note's interval changed, the previous render state offered), on
// one thread and with the cells spread over every core, as times real time; and a disk-cache
// hit (identity, read, checksum), which is what a repeated request costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "harmony_disk_cache/disk_cache.h"
#include "off_key_vocal.h"
#include "processing/analysis/analysis.h"
#include "processing/harmony/voice.h"
#include "shell/runtime.h"

using namespace varelune;

namespace {

constexpr double SECONDS = 180.0;

struct Fixture {
    processing::core::AudioAsset asset;
    models::PitchAnalysis analysis;
    std::shared_ptr<const processing::automation::PreparedAnalysis> prepared;
    models::HarmonyRequest request;
    models::HarmonyRequest moved;  // one note of a middle phrase a fifth up instead
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        const auto song = bench::vocal::off_key_song(SECONDS, 2, 44100, 3);
        x.asset.metadata = {"asset-bench", "bench.wav", models::AudioFormat::Wav, song.vocal.seconds(),
                            song.vocal.sample_rate, song.vocal.channels, 32};
        x.asset.samples = song.vocal.samples;
        x.asset.bytes.assign(reinterpret_cast<const std::uint8_t*>(song.vocal.samples.data()),
                             reinterpret_cast<const std::uint8_t*>(song.vocal.samples.data() + song.vocal.samples.size()));
        x.asset.mono.resize(song.vocal.frames());
        for (std::size_t i = 0; i < x.asset.mono.size(); ++i) x.asset.mono[i] = song.vocal.samples[i * 2];
        processing::core::CancelFlag cancel{false};
        auto analysed = processing::analysis::run(x.asset, cancel);
        if (!analysed.ok()) std::abort();
        x.analysis = std::move(analysed).value();
        x.prepared = processing::automation::prepare_analysis(x.analysis, nullptr);
        x.request.analysis_id = x.analysis.analysis_id;
        x.request.settings.correction_amount = 1.0;
        x.request.settings.correction_speed_ms = 20.0;
        x.request.settings.key_override = models::MusicalKey{models::PitchClass::C, models::Scale::Major};
        x.request.key = x.request.settings.key_override;
        x.request.steps = 2;
        x.moved = x.request;
        x.moved.note_semitones = {{x.analysis.notes[x.analysis.notes.size() / 2].id, 7}};
        return x;
    }();
    return f;
}

unsigned threads_of(std::int64_t all_cores) {
    return all_cores != 0 ? std::max(1u, std::thread::hardware_concurrency()) : 1u;
}

const std::atomic<bool> NEVER(false);

// A 32-bit FNV-1a of the voice's bytes (exact in a counter): equal figures before and after a
// change of the renderer show that it kept every byte.
double checksum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return static_cast<double>(hash);
}

void report(benchmark::State& st, const models::ProcessingStats& last, double seconds, std::size_t runs,
            unsigned threads) {
    st.counters["threads"] = threads;
    st.counters["x_real_time"] = SECONDS * static_cast<double>(runs) / seconds;
    st.counters["seconds"] = seconds / static_cast<double>(runs);
    st.counters["sections"] = static_cast<double>(last.sections);
    st.counters["reused"] = static_cast<double>(last.reused_sections);
    st.counters["processed_s"] = last.processed_seconds;
}

// Argument: every core (0/1).
void BM_FirstRender(benchmark::State& st) {
    Fixture& f = fixture();
    const unsigned threads = threads_of(st.range(0));
    shell::ComputePool pool(threads);
    models::ProcessingStats last;
    double total = 0.0;
    std::size_t runs = 0;
    for (auto _ : st) {
        const auto begin = std::chrono::steady_clock::now();
        auto voice = processing::harmony::render_cached(f.asset, f.analysis, f.request, f.prepared, false, NEVER,
                                                        nullptr, pool.parallel());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!voice.ok()) return st.SkipWithError(voice.error().message.c_str());
        last = voice->stats;
        st.counters["checksum"] = checksum(voice->bytes);
        ++runs;
    }
    report(st, last, total, runs, threads);
}

void BM_OneNoteRerender(benchmark::State& st) {
    Fixture& f = fixture();
    const unsigned threads = threads_of(st.range(0));
    shell::ComputePool pool(threads);
    auto first = processing::harmony::render_cached(f.asset, f.analysis, f.request, f.prepared, false, NEVER, nullptr,
                                                    pool.parallel());
    if (!first.ok()) return st.SkipWithError("first render failed");
    processing::harmony::NativeCache previous = first->cache;
    models::ProcessingStats last;
    double total = 0.0;
    std::size_t runs = 0;
    for (auto _ : st) {
        const auto& request = runs % 2 == 0 ? f.moved : f.request;
        const auto begin = std::chrono::steady_clock::now();
        auto voice = processing::harmony::render_cached(f.asset, f.analysis, request, f.prepared, false, NEVER,
                                                        &previous, pool.parallel());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!voice.ok()) return st.SkipWithError(voice.error().message.c_str());
        previous = std::move(voice->cache);
        last = voice->stats;
        // The moved voice's bytes (even runs); odd runs return to the first render's.
        if (runs % 2 == 0) st.counters["checksum"] = checksum(voice->bytes);
        ++runs;
    }
    report(st, last, total, runs, threads);
}

void BM_DiskHit(benchmark::State& st) {
    Fixture& f = fixture();
    char pattern[] = "/tmp/varelune-harmony-bench-XXXXXX";
    const std::filesystem::path folder = std::filesystem::path(::mkdtemp(pattern)) / "native-harmonies-v1";
    shell::ComputePool pool(threads_of(1));  // the voice to store; not measured
    auto voice = processing::harmony::render_cached(f.asset, f.analysis, f.request, f.prepared, false, NEVER, nullptr,
                                                    pool.parallel());
    if (!voice.ok()) return st.SkipWithError("render failed");
    const auto id = harmony_disk_cache::identity(f.asset, f.analysis, f.request, false);
    if (!harmony_disk_cache::write(folder, id, voice->bytes, voice->stats.sections).ok()) {
        return st.SkipWithError("write failed");
    }
    double total = 0.0;
    std::size_t runs = 0;
    for (auto _ : st) {
        const auto begin = std::chrono::steady_clock::now();
        const auto again = harmony_disk_cache::identity(f.asset, f.analysis, f.request, false);
        const auto hit = harmony_disk_cache::read(folder, again);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!hit) return st.SkipWithError("miss");
        ++runs;
    }
    st.counters["seconds"] = total / static_cast<double>(runs);
    std::filesystem::remove_all(folder.parent_path());
}

}  // namespace

BENCHMARK(BM_FirstRender)->ArgNames({"all_cores"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneNoteRerender)->ArgNames({"all_cores"})->Arg(0)->Arg(1)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskHit)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
