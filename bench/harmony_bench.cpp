// Harmony voices over a 180 s stereo vocal at 44.1 kHz whose notes are 20 to 40 cents off C major:
// a third above in C major with full correction. Measured: the first render (nothing to reuse)
// and a one-note re-render (one note's interval changed, the previous render state offered), on
// one thread and with the cells spread over every core, as times real time; and a disk-cache
// hit (identity, read, checksum), which is what a repeated request costs.
//
// Then a song's eight voices (a mono 48 kHz lead of HARMONY_BENCH_SONG_SECONDS, 120 by default;
// the page's intervals, the last three following the chords) kept in a state's render-state map
// as render_harmony keeps them, over ten cycles of a one-note lead edit and all eight voices
// rendered again in track order, as the page asks for them: each cycle's time, the regions it
// reused, the map's cached samples and the process's resident memory (also one line a cycle on
// standard error).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harmony_disk_cache/disk_cache.h"
#include "harmony_render/voices.h"
#include "off_key_vocal.h"
#include "processing/analysis/analysis.h"
#include "processing/harmony/voice.h"
#include "shell/runtime.h"

using namespace varelune;

namespace {

constexpr double SECONDS = 180.0;

// Holds one stereo take and everything derived from it that the first-render, re-render and
// disk-hit benchmarks share, so that generating and analysing the take is paid once and never
// inside a timed call.
struct Fixture {
    processing::core::AudioAsset asset;
    models::PitchAnalysis analysis;
    std::shared_ptr<const processing::automation::PreparedAnalysis> prepared;
    models::HarmonyRequest request;
    models::HarmonyRequest moved;  // one note of a middle phrase a fifth up instead
};

// Built on the first call only, as a function-local static whose lambda runs once. A failed
// analysis aborts, since no benchmark can run without it.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        const auto song = bench::vocal::off_key_song(SECONDS, 2, 44100, 3);
        x.asset.metadata = {"asset-bench", "bench.wav", models::AudioFormat::Wav, song.vocal.seconds(),
                            song.vocal.sample_rate, song.vocal.channels, 32};
        x.asset.samples = song.vocal.samples;
        x.asset.bytes.assign(reinterpret_cast<const std::uint8_t*>(song.vocal.samples.data()),
                             reinterpret_cast<const std::uint8_t*>(song.vocal.samples.data() + song.vocal.samples.size()));
        // Keeps only the left channel of the interleaved stereo samples. Frame 3, for example,
        // reads sample index 6.
        std::vector<double> mono(song.vocal.frames());
        for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = song.vocal.samples[i * 2];
        x.asset.mono = processing::core::known_mono(std::move(mono));
        processing::core::CancelFlag cancel{false};
        // The cancel flag is never set; it is only there because run takes one.
        auto analysed = processing::analysis::run(x.asset, cancel);
        if (!analysed.ok()) std::abort();
        x.analysis = std::move(analysed).value();
        // Prepared once and handed to every render, so its cost stays out of the render timings.
        x.prepared = processing::automation::prepare_analysis(x.analysis, nullptr);
        x.request.analysis_id = x.analysis.analysis_id;
        x.request.settings.correction_amount = 1.0;
        x.request.settings.correction_speed_ms = 20.0;
        x.request.settings.key_override = models::MusicalKey{models::PitchClass::C, models::Scale::Major};
        x.request.key = x.request.settings.key_override;
        // Two steps is the third above in C major that the header describes. The key is set both
        // as the correction key and as the harmony's own key.
        x.request.steps = 2;
        x.moved = x.request;
        // Needs at least one analysed note; the middle note (index size / 2) gets 7 steps while
        // every other note keeps the request's 2.
        x.moved.note_semitones = {{x.analysis.notes[x.analysis.notes.size() / 2].id, 7}};
        return x;
    }();
    return f;
}

// A nonzero argument asks for every core. hardware_concurrency may report 0, so the result is held
// at 1 or more.
unsigned threads_of(std::int64_t all_cores) {
    return all_cores != 0 ? std::max(1u, std::thread::hardware_concurrency()) : 1u;
}

// Cancellation flag passed to every render and never raised.
const std::atomic<bool> NEVER(false);

// A 32-bit FNV-1a of the voice's bytes (exact in a counter): equal figures before and after a
// change of the renderer show that it kept every byte.
double checksum(const std::vector<std::uint8_t>& bytes) {
    // FNV-1a with its 32-bit offset basis and prime; the product wraps modulo 2^32, and any 32-bit
    // value converts to a double exactly.
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return static_cast<double>(hash);
}

// The totals cover all runs, while the section counts come from the last run only. For example, 4
// runs taking 60 s in all give x_real_time = 180 × 4 / 60 = 12 and seconds = 15.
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
    // One pool per benchmark run, sized by the argument. Its parallel() handle spreads the
    // render's cells over the pool's threads.
    shell::ComputePool pool(threads);
    models::ProcessingStats last;
    double total = 0.0;
    std::size_t runs = 0;
    for (auto _ : st) {
        const auto begin = std::chrono::steady_clock::now();
        // No previous cache is offered, so nothing can be reused. The clock brackets this call
        // alone, which leaves the checksum untimed.
        auto voice = processing::harmony::render_cached(f.asset, f.analysis, f.request, f.prepared, false, NEVER,
                                                        nullptr, pool.parallel());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // Returning SkipWithError's void result stops the benchmark without calling report.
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
    // An untimed first render whose cache seeds the first timed run's reuse.
    auto first = processing::harmony::render_cached(f.asset, f.analysis, f.request, f.prepared, false, NEVER, nullptr,
                                                    pool.parallel());
    if (!first.ok()) return st.SkipWithError("first render failed");
    processing::harmony::NativeCache previous = first->cache;
    models::ProcessingStats last;
    double total = 0.0;
    std::size_t runs = 0;
    for (auto _ : st) {
        // Even runs move the middle note and odd runs move it back. Every run therefore differs by
        // that one note from the cache it is offered. With Iterations(4), two runs go each way.
        const auto& request = runs % 2 == 0 ? f.moved : f.request;
        const auto begin = std::chrono::steady_clock::now();
        auto voice = processing::harmony::render_cached(f.asset, f.analysis, request, f.prepared, false, NEVER,
                                                        &previous, pool.parallel());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!voice.ok()) return st.SkipWithError(voice.error().message.c_str());
        // This run's cache becomes the next run's reference; without it, each run would compare
        // against the first render.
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
    // The voice is stored under a subfolder of a fresh temporary folder, and the whole temporary
    // folder is removed at the end.
    const std::filesystem::path folder = std::filesystem::path(::mkdtemp(pattern)) / "native-harmonies-v1";
    shell::ComputePool pool(threads_of(1));  // the voice to store; not measured
    auto voice = processing::harmony::render_cached(f.asset, f.analysis, f.request, f.prepared, false, NEVER, nullptr,
                                                    pool.parallel());
    if (!voice.ok()) return st.SkipWithError("render failed");
    // The stored voice's identity. The loop computes it again because computing the identity is
    // part of what a repeated request costs.
    const auto id = harmony_disk_cache::identity(f.asset, f.analysis, f.request, false);
    if (!harmony_disk_cache::write(folder, id, voice->bytes, voice->stats.sections).ok()) {
        return st.SkipWithError("write failed");
    }
    double total = 0.0;
    std::size_t runs = 0;
    for (auto _ : st) {
        const auto begin = std::chrono::steady_clock::now();
        const auto again = harmony_disk_cache::identity(f.asset, f.analysis, f.request, false);
        // A false result is a miss, which ends the benchmark with an error.
        const auto hit = harmony_disk_cache::read(folder, again);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!hit) return st.SkipWithError("miss");
        ++runs;
    }
    // Mean seconds per identity and read.
    st.counters["seconds"] = total / static_cast<double>(runs);
    std::filesystem::remove_all(folder.parent_path());
}

// Resident memory of this process, in MiB.
double resident_mib() {
    // VmRSS is reported in kB, and stod skips the spaces after the 6-character label and stops at
    // " kB". If no such line is found, the result is 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

struct Song {
    processing::core::AudioAsset asset;
    models::PitchAnalysis analysis;
    std::shared_ptr<const processing::automation::PreparedAnalysis> prepared;
    std::vector<models::HarmonyRequest> voices;
};

// Built once, like the fixture. The length comes from the environment variable, parsed with atof,
// which yields 0 for text that is not a number; 120 s is used when the variable is unset.
Song& song() {
    static Song s = [] {
        const char* length = std::getenv("HARMONY_BENCH_SONG_SECONDS");
        const double seconds = length != nullptr ? std::atof(length) : 120.0;
        Song x;
        // A mono take, so its samples serve directly as the mono signal.
        const auto take = bench::vocal::off_key_song(seconds, 1, 48000, 5);
        x.asset.metadata = {"asset-song", "lead.wav", models::AudioFormat::Wav, take.vocal.seconds(),
                            take.vocal.sample_rate, take.vocal.channels, 32};
        x.asset.samples = take.vocal.samples;
        x.asset.mono =
            processing::core::known_mono(std::vector<double>(take.vocal.samples.begin(), take.vocal.samples.end()));
        x.asset.bytes.assign(reinterpret_cast<const std::uint8_t*>(take.vocal.samples.data()),
                             reinterpret_cast<const std::uint8_t*>(take.vocal.samples.data() + take.vocal.samples.size()));
        processing::core::CancelFlag cancel{false};
        auto analysed = processing::analysis::run(x.asset, cancel);
        if (!analysed.ok()) std::abort();
        x.analysis = std::move(analysed).value();
        x.prepared = processing::automation::prepare_analysis(x.analysis, nullptr);
        models::HarmonyRequest base;
        base.analysis_id = x.analysis.analysis_id;
        base.settings.correction_amount = 1.0;
        base.settings.correction_speed_ms = 20.0;
        base.settings.key_override = models::MusicalKey{models::PitchClass::C, models::Scale::Major};
        base.key = base.settings.key_override;
        // C, F, G, A minor, two seconds each.
        const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> chords = {
            {0, {0, 4, 7}}, {5, {5, 9, 0}}, {7, {7, 11, 2}}, {9, {9, 0, 4}}};
        // Two-second chord regions cycle C, F, G, A minor, and the last one is cut at the take's
        // end. For a 5 s take: [0,2] C, [2,4] F, [4,5] G.
        for (double t = 0.0; t < seconds; t += 2.0) {
            const auto& [root, tones] = chords[static_cast<std::size_t>(t / 2.0) % chords.size()];
            base.chords.push_back({t, std::min(seconds, t + 2.0), root, tones});
        }
        // One interval per voice, in track order. Only the last three voices (k = 5, 6, 7) follow
        // the chords.
        const int steps[] = {2, -2, 4, -3, 5, 2, -2, 4};
        for (int k = 0; k < 8; ++k) {
            models::HarmonyRequest voice = base;
            voice.steps = steps[k];
            voice.follow_chords = k >= 5;
            x.voices.push_back(std::move(voice));
        }
        return x;
    }();
    return s;
}

// A cycle: the lead's edit (one more note dragged a semitone up), then every voice in track order.
void BM_LeadEditEightVoices(benchmark::State& st) {
    Song& s = song();
    shell::ComputePool pool(threads_of(1));
    // Render caches per voice key, kept across cycles through keep_voice as render_harmony keeps
    // them.
    std::map<std::string, processing::harmony::NativeCache> map;
    std::vector<models::HarmonyRequest> voices = s.voices;
    // Renders the voices in track order, each offered its own cached state from the map when there
    // is one. The stats are summed into total, and the new cache replaces the old in the map. The
    // first failing voice ends the pass with false.
    const auto render_all = [&](models::ProcessingStats& total) -> bool {
        for (const auto& request : voices) {
            const std::string key =
                harmony_render::voice_key(s.analysis.analysis_id, request.steps, request.follow_chords, false);
            const auto found = map.find(key);
            auto voice = processing::harmony::render_cached(s.asset, s.analysis, request, s.prepared, false, NEVER,
                                                            found == map.end() ? nullptr : &found->second,
                                                            pool.parallel());
            if (!voice.ok()) return false;
            total.sections += voice->stats.sections;
            total.reused_sections += voice->stats.reused_sections;
            total.processed_seconds += voice->stats.processed_seconds;
            harmony_render::keep_voice(map, s.analysis.analysis_id, key, std::move(voice->cache));
        }
        return true;
    };
    // Counts each record's bytes together with those of its spare.
    const auto cached_mib = [&] {
        std::uint64_t bytes = 0;
        for (const auto& [key, record] : map) bytes += record.bytes() + record.spare->bytes();
        return static_cast<double>(bytes) / 1048576.0;
    };
    // The first pass is timed outside the benchmark loop and reported separately as first_s.
    const auto first_at = std::chrono::steady_clock::now();
    models::ProcessingStats first;
    if (!render_all(first)) return st.SkipWithError("first render failed");
    const double first_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_at).count();
    std::fprintf(stderr, "eight voices first: %.2f s, %zu regions, map %zu voices %.0f MiB, resident %.0f MiB\n",
                 first_seconds, first.sections, map.size(), cached_mib(), resident_mib());
    const double rss_from = resident_mib();
    std::vector<double> cycles;
    std::size_t reused = 0, regions = 0;
    // Each cycle edits the next note, starting a third of the way in and wrapping modulo the note
    // count. With 300 notes, the cycles edit notes 100, 101, and so on.
    std::size_t edited = s.analysis.notes.size() / 3;
    for (auto _ : st) {
        const auto& note = s.analysis.notes[edited++ % s.analysis.notes.size()];
        // The same lead edit goes to all eight voices. Overrides accumulate, so each cycle keeps
        // every earlier edit.
        for (auto& voice : voices) {
            voice.settings.note_overrides.push_back(models::NoteOverride::target(
                note.id, static_cast<std::uint8_t>(std::lround(note.measured_midi) + 1)));
        }
        models::ProcessingStats total;
        const auto begin = std::chrono::steady_clock::now();
        if (!render_all(total)) return st.SkipWithError("a voice failed");
        cycles.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        reused += total.reused_sections;
        regions += total.sections;
        std::fprintf(stderr,
                     "cycle %zu: %.2f s, %zu of %zu regions reused, %.1f s processed, map %zu voices %.0f MiB, "
                     "resident %.0f MiB\n",
                     cycles.size(), cycles.back(), total.reused_sections, total.sections, total.processed_seconds,
                     map.size(), cached_mib(), resident_mib());
    }
    std::vector<double> sorted = cycles;
    std::sort(sorted.begin(), sorted.end());
    st.counters["first_s"] = first_seconds;
    // Upper median: with 10 cycles this is sorted index 5.
    st.counters["cycle_median_s"] = sorted[sorted.size() / 2];
    // Share of regions reused over all cycles, or 0 when no regions were rendered.
    st.counters["reused_share"] = regions == 0 ? 0.0 : static_cast<double>(reused) / static_cast<double>(regions);
    st.counters["map_mib"] = cached_mib();
    // Resident memory at the end divided by resident memory after the first pass; above 1 means
    // the cycles grew the process.
    st.counters["rss_end_vs_start"] = resident_mib() / rss_from;
}

}  // namespace

// Argument 0 renders on one thread and 1 on every core. Real time is measured because work runs on
// the pool's threads.
BENCHMARK(BM_FirstRender)->ArgNames({"all_cores"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// An even iteration count ends with the voice back at the unmoved request.
BENCHMARK(BM_OneNoteRerender)->ArgNames({"all_cores"})->Arg(0)->Arg(1)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskHit)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeadEditEightVoices)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
