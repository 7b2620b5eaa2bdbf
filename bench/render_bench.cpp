// The whole correction road (octave folding, prepared analysis, sectioned render, timing and gain,
// 24-bit encoding, decoding and re-measuring) over a 180 s stereo vocal at 44.1 kHz whose notes
// are 20 to 40 cents off C major, corrected toward C major at full strength. Measured: the first
// render (nothing to reuse) and a one-note re-render (one note's target changed, the previous
// render offered), each with formants preserved (voice shifter) and not (stretcher cells), on one
// thread and with the sections spread over every core. Reported as times real time; the
// re-render also reports the seconds it took, which is what the user waits for after an edit.
// Last, the lead's one-note re-render right after four singers of the same length rendered: the
// spare buffers of all five share one bound that holds four of them (run it alone with
// --benchmark_filter=LeadEditAfterSingers; above 120 s of audio, so inside the full-size lock).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "off_key_vocal.h"
#include "processing/analysis/analysis.h"
#include "shell/runtime.h"
#include "vocal_tracks/tune.h"

using namespace varelune;

namespace {

constexpr double SECONDS = 180.0;

struct Fixture {
    state::AudioState state;
    std::shared_ptr<const models::PitchAnalysis> analysis;
    models::NoteOverride moved;  // one note of a middle phrase, a semitone up
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        const auto song = bench::vocal::off_key_song(SECONDS, 2, 44100, 3);
        auto asset = std::make_shared<state::AudioAsset>();
        asset->metadata.asset_id = "asset-bench";
        asset->metadata.file_name = "bench.wav";
        asset->metadata.sample_rate_hz = song.vocal.sample_rate;
        asset->metadata.channels = song.vocal.channels;
        asset->metadata.bit_depth = 32;
        asset->metadata.duration_seconds = song.vocal.seconds();
        asset->samples = song.vocal.samples;
        std::vector<double> mono(song.vocal.frames());
        for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = song.vocal.samples[i * 2];
        asset->mono = processing::core::known_mono(std::move(mono));
        processing::core::CancelFlag cancel{false};
        auto analysed = processing::analysis::run(*asset, cancel);
        if (!analysed.ok()) std::abort();
        x.analysis = std::make_shared<const models::PitchAnalysis>(std::move(analysed).value());
        const auto& note = x.analysis->notes[x.analysis->notes.size() / 2];
        x.moved = models::NoteOverride::target(note.id, static_cast<std::uint8_t>(std::lround(note.measured_midi) + 1));
        std::shared_ptr<const state::AudioAsset> shared = asset;
        (void)x.state.current_asset->with("bench", [&](auto& slot) { slot = shared; });
        (void)x.state.current_analysis->with("bench", [&](auto& slot) { slot = x.analysis; });
        return x;
    }();
    return f;
}

models::TuneRequest request(bool formants) {
    models::TuneRequest r;
    r.analysis_id = fixture().analysis->analysis_id;
    r.settings.correction_amount = 1.0;
    r.settings.correction_speed_ms = 20.0;
    r.settings.key_override = models::MusicalKey{models::PitchClass::C, models::Scale::Major};
    r.settings.preserve_formants = formants;
    return r;
}

void drop_render(Fixture& f) {
    (void)f.state.current_render->with("bench", [](auto& slot) { slot.reset(); });
}

unsigned threads_of(std::int64_t all_cores) {
    return all_cores != 0 ? std::max(1u, std::thread::hardware_concurrency()) : 1u;
}

void report(benchmark::State& st, const models::CorrectedAudio& last, double seconds, std::size_t runs) {
    st.counters["x_real_time"] = SECONDS * static_cast<double>(runs) / seconds;
    st.counters["seconds"] = seconds / static_cast<double>(runs);
    st.counters["sections"] = static_cast<double>(last.processing->sections);
    st.counters["reused"] = static_cast<double>(last.processing->reused_sections);
    st.counters["processed_s"] = last.processing->processed_seconds;
}

// Times tune() once per benchmark iteration; `before(run)` prepares the state untimed and returns
// the request of that run.
template <typename Before>
void timed_tunes(benchmark::State& st, Fixture& f, unsigned threads, Before before) {
    shell::ComputePool pool(threads);
    const auto parallel = pool.parallel();
    models::CorrectedAudio last;
    double total = 0.0;
    std::size_t runs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const models::TuneRequest& req = before(runs);
        st.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        auto result = vocal_tracks::tune(f.state, req, parallel);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!result.ok()) {
            st.SkipWithError(result.error().message.c_str());
            return;
        }
        last = std::move(result).value();
        ++runs;
    }
    st.counters["threads"] = threads;
    report(st, last, total, runs);
}

// Arguments: formants preserved (0/1), every core (0/1).
void BM_FirstRender(benchmark::State& st) {
    Fixture& f = fixture();
    const unsigned threads = threads_of(st.range(1));
    const models::TuneRequest plain = request(st.range(0) != 0);
    timed_tunes(st, f, threads, [&](std::size_t) -> const models::TuneRequest& {
        drop_render(f);
        return plain;
    });
}

void BM_OneNoteRerender(benchmark::State& st) {
    Fixture& f = fixture();
    const bool formants = st.range(0) != 0;
    const unsigned threads = threads_of(st.range(1));
    drop_render(f);
    shell::ComputePool pool(threads);
    if (!vocal_tracks::tune(f.state, request(formants), pool.parallel()).ok()) {
        st.SkipWithError("first render failed");
        return;
    }
    // Each run changes one note against the render before it: moved up, then back.
    auto moved = request(formants);
    moved.settings.note_overrides = {f.moved};
    const models::TuneRequest plain = request(formants);
    timed_tunes(st, f, threads, [&](std::size_t run) -> const models::TuneRequest& {
        return run % 2 == 0 ? moved : plain;
    });
}

constexpr std::size_t SINGERS = 4;

// The lead's recording loaded again as a singer of the lead's state, under ids of its own.
models::TuneRequest add_singer(Fixture& f, std::size_t index) {
    auto asset = std::make_shared<state::AudioAsset>(**f.state.current_asset->with("bench", [](auto& slot) { return slot; }));
    asset->metadata.asset_id = "asset-singer-" + std::to_string(index);
    auto analysis = std::make_shared<models::PitchAnalysis>(*f.analysis);
    analysis->analysis_id += "-singer-" + std::to_string(index);
    analysis->asset_id = asset->metadata.asset_id;
    const state::AudioState singer = f.state.recording(std::move(asset), analysis, nullptr);
    (void)f.state.track_states->with("bench", [&](auto& tracks) { tracks.emplace(analysis->analysis_id, singer); });
    models::TuneRequest r = request(false);
    r.analysis_id = analysis->analysis_id;
    return r;
}

// Arguments: formants preserved (0/1). Each run renders the four singers (untimed; their first
// renders, then a one-note change each), then times the lead's one-note change.
void BM_LeadEditAfterSingers(benchmark::State& st) {
    Fixture& f = fixture();
    const bool formants = st.range(0) != 0;
    drop_render(f);
    shell::ComputePool pool(threads_of(1));
    const auto parallel = pool.parallel();
    std::vector<models::TuneRequest> singers;
    for (std::size_t k = 0; k < SINGERS; ++k) singers.push_back(add_singer(f, k));
    if (!vocal_tracks::tune(f.state, request(formants), parallel).ok()) {
        st.SkipWithError("first render failed");
        return;
    }
    auto moved = request(formants);
    moved.settings.note_overrides = {f.moved};
    const models::TuneRequest plain = request(formants);
    double lead_spare = 0.0;
    timed_tunes(st, f, threads_of(1), [&](std::size_t run) -> const models::TuneRequest& {
        for (auto& singer : singers) {
            singer.settings.note_overrides = run % 2 == 0 ? moved.settings.note_overrides : plain.settings.note_overrides;
            if (!vocal_tracks::tune(f.state, singer, parallel).ok()) std::abort();
        }
        const auto render = *f.state.current_render->with("bench", [](auto& slot) { return slot; });
        lead_spare += static_cast<double>(render->cache->spare->bytes()) / 1048576.0;
        return run % 2 == 0 ? moved : plain;
    });
    st.counters["lead_spare_mib"] = lead_spare / static_cast<double>(st.iterations());
    (void)f.state.track_states->with("bench", [](auto& tracks) { tracks.clear(); });
}

}  // namespace

BENCHMARK(BM_FirstRender)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"formants", "all_cores"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneNoteRerender)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"formants", "all_cores"})
    ->Iterations(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LeadEditAfterSingers)
    ->ArgsProduct({{0, 1}})
    ->ArgNames({"formants"})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
