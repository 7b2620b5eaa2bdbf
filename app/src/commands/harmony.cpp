#include "commands/harmony.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "harmony_disk_cache/disk_cache.h"
#include "models/json_bytes.h"
#include "models/json_read.h"
#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "processing/harmony/imported.h"
#include "processing/harmony/voice.h"
#include "state/audio_state.h"

namespace varelune::commands {

namespace {

constexpr std::string_view RENDER = "render_harmony";
constexpr std::string_view IMPORTED = "render_imported_harmony";

AppError imported_error(std::string_view message) {
    return AppError::invalid_input(std::string(IMPORTED), std::string(message));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// One diagnostic line a request, written whole.
void diagnostic(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

struct HarmonyJob {
    state::AnalysisSource source;
    models::HarmonyRenderRequest request;
    std::optional<std::filesystem::path> folder;
    Channel stats;
    processing::core::Parallel parallel;

    Reply operator()() const {
        auto gate = source.owner.harmony_gate->lock(RENDER);
        if (!gate.ok()) return Reply::reject(gate.error());
        const auto& asset = *source.recording;
        const auto& analysis = *source.analysis;
        const auto id = harmony_disk_cache::identity(asset, analysis, request.request, request.rvc_input);

        if (folder) {
            std::optional<harmony_disk_cache::Hit> hit;
            {
                const std::lock_guard store(harmony_disk_cache::store_mutex());
                hit = harmony_disk_cache::read(*folder, id);
            }
            if (hit) {
                stats.send(harmony_disk_cache::stats_json(hit->stats));
                diagnostic("native harmony: restored completed audio from disk; no regions processed\n");
                return Reply::raw(std::move(hit->bytes));
            }
        }

        auto prepared = source.owner.prepare(analysis);
        if (!prepared.ok()) return Reply::reject(prepared.error());
        const std::string key = voice_key(analysis.analysis_id, request.request.steps, request.request.follow_chords,
                                          request.rvc_input);
        auto caches = source.owner.harmony_caches->lock(RENDER);
        if (!caches.ok()) return Reply::reject(caches.error());
        auto& map = **caches;
        const auto found = map.find(key);
        const processing::harmony::NativeCache* previous = found == map.end() ? nullptr : &found->second;
        const std::atomic<bool> never(false);
        auto voice = processing::harmony::render_cached(asset, analysis, request.request, *prepared, request.rvc_input,
                                                        never, previous, parallel);
        if (!voice.ok()) return Reply::reject(voice.error());
        keep_voice(map, analysis.analysis_id, key, std::move(voice->cache));

        if (folder) {
            const std::lock_guard store(harmony_disk_cache::store_mutex());
            auto written = harmony_disk_cache::write(*folder, id, voice->bytes, voice->stats.sections);
            if (!written.ok()) diagnostic("native harmony cache could not be written: " + written.error() + "\n");
        }
        const auto& counts = voice->stats;
        stats.send(harmony_disk_cache::stats_json(
            {counts.sections, counts.reused_sections, counts.processed_seconds, id.source, false}));
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.3f", counts.processed_seconds);
        diagnostic("native harmony: " + std::to_string(counts.reused_sections) + " of " +
                   std::to_string(counts.sections) + " regions reused; " + seconds + "s processed\n");
        return Reply::raw(std::move(voice->bytes));
    }
};

struct ImportedJob {
    state::AudioState owner;
    std::shared_ptr<const models::PitchAnalysis> lead;
    models::ImportedHarmonyRequest request;
    std::vector<std::uint8_t> audio;

    Reply operator()() {
        auto gate = owner.harmony_gate->lock(IMPORTED);
        if (!gate.ok()) return Reply::reject(gate.error());
        auto prepared = owner.prepare(*lead);
        if (!prepared.ok()) return Reply::reject(prepared.error());
        const std::atomic<bool> never(false);
        auto voice = processing::codec::decode(std::move(audio), "harmony.wav", never);
        if (!voice.ok()) return Reply::reject(voice.error());

        auto known = owner.voice_analyses->with(
            IMPORTED, [&](auto& map) -> std::shared_ptr<const models::PitchAnalysis> {
                const auto it = map.find(request.voice_key);
                return it == map.end() ? nullptr : it->second;
            });
        if (!known.ok()) return Reply::reject(known.error());
        std::shared_ptr<const models::PitchAnalysis> voice_analysis = *known;
        if (!voice_analysis) {
            auto measured = processing::analysis::run(*voice, never);
            if (!measured.ok()) return Reply::reject(measured.error());
            voice_analysis = std::make_shared<const models::PitchAnalysis>(std::move(measured).value());
            auto stored = owner.voice_analyses->with(
                IMPORTED, [&](auto& map) { remember_voice_analysis(map, request.voice_key, voice_analysis); });
            if (!stored.ok()) return Reply::reject(stored.error());
        }
        auto bytes = processing::harmony::render_imported(*lead, **prepared, request, *voice, *voice_analysis, never);
        if (!bytes.ok()) return Reply::reject(bytes.error());
        return Reply::raw(std::move(bytes).value());
    }
};

}  // namespace

std::string voice_key(std::string_view analysis_id, std::int32_t steps, bool follow_chords, bool rvc_input) {
    return std::string(analysis_id) + "|" + std::to_string(steps) + "|" + (follow_chords ? "true" : "false") + "|" +
           (rvc_input ? "true" : "false");
}

void keep_voice(std::map<std::string, processing::harmony::NativeCache>& caches, std::string_view analysis_id,
                const std::string& key, processing::harmony::NativeCache record) {
    // One voice keeps a spare render buffer: the one rendered last, most likely edited next.
    for (auto& [name, kept] : caches) {
        if (kept.spare) kept.spare->release();
    }
    const std::string prefix = std::string(analysis_id) + "|";
    std::erase_if(caches, [&](const auto& entry) { return !entry.first.starts_with(prefix); });
    caches.erase(key);
    std::uint64_t bytes = record.bytes();
    for (const auto& [name, kept] : caches) bytes += kept.bytes();
    if (caches.size() > MAX_KEPT_VOICES || bytes > MAX_CACHED_SAMPLE_BYTES) {
        caches.clear();
        bytes = record.bytes();
    }
    // The spare counts in the same bound, and goes before any cached samples do: it only saves
    // the next render's first touch of fresh memory.
    if (record.spare && bytes + record.spare->bytes() > MAX_CACHED_SAMPLE_BYTES) record.spare->release();
    caches.insert_or_assign(key, std::move(record));
}

void remember_voice_analysis(std::map<std::string, std::shared_ptr<const models::PitchAnalysis>>& analyses,
                             const std::string& voice_key, std::shared_ptr<const models::PitchAnalysis> analysis) {
    if (analyses.size() > MAX_VOICE_ANALYSES) analyses.clear();
    analyses.insert_or_assign(voice_key, std::move(analysis));
}

AppResult<ImportedFrame> read_imported_frame(std::span<const std::uint8_t> body) {
    const AppError incomplete = imported_error(INCOMPLETE_REQUEST);
    if (body.size() < 4) return incomplete;
    const std::uint64_t n = read_u32(body, 0);
    if (body.size() < 4 + n || body.size() < 8 + n) return incomplete;
    const std::uint64_t m = read_u32(body, static_cast<std::size_t>(4 + n));
    if (body.size() < 8 + n + m) return incomplete;
    return ImportedFrame{body.subspan(4, static_cast<std::size_t>(n)),
                         body.subspan(static_cast<std::size_t>(8 + n), static_cast<std::size_t>(m))};
}

void bind_harmony(Router& router) {
    router.bind(RENDER, [](Call& call, Context& ctx) -> Outcome {
        auto request = read_request<models::HarmonyRenderRequest>(call);
        if (!request.ok()) return Reply::shell_error(request.error());
        auto stats = call.channel("stats");
        if (!stats) {
            return Reply::shell_error(models::argument_rejection(
                "stats", RENDER, "command render_harmony missing required key stats"));
        }
        auto* audio = ctx.state<state::AudioState>();
        if (audio == nullptr) return ctx.missing_state("AudioState");
        auto source = audio->source(request->request.analysis_id);
        if (!source.ok()) return source.error();
        return Job(HarmonyJob{std::move(source).value(), std::move(request).value(), harmony_disk_cache::folder(),
                              *stats, ctx.parallel});
    });

    router.bind(IMPORTED, [](Call& call, Context& ctx) -> Outcome {
        if (!call.raw) return imported_error(EXPECTED_AUDIO);
        auto frame = read_imported_frame(call.body);
        if (!frame.ok()) return frame.error();
        std::vector<std::uint8_t> audio_bytes(frame->audio.begin(), frame->audio.end());
        auto request = models::read_json_bytes<models::ImportedHarmonyRequest>(frame->json);
        if (!request.ok() || request->voice_key.empty() || request->voice_key.size() > MAX_VOICE_KEY_BYTES) {
            return imported_error(INVALID_REQUEST);
        }
        auto* audio = ctx.state<state::AudioState>();
        if (audio == nullptr) return ctx.missing_state("AudioState");
        auto owner = audio->owner(request->analysis_id, state::IdKind::Analysis);
        if (!owner.ok()) return owner.error();
        auto lead = owner->get_analysis(request->analysis_id);
        if (!lead.ok()) return lead.error();
        return Job(ImportedJob{std::move(owner).value(), std::move(lead).value(), std::move(request).value(),
                               std::move(audio_bytes)});
    });
}

}  // namespace varelune::commands
