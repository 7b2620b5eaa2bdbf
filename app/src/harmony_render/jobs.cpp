/*
 * Runs the two harmony commands and unpacks the imported command's body. HarmonyJob first looks
 * the voice up in the disk cache; on a miss it renders from the previous state kept under its
 * voice key, keeps the new state, stores the audio on disk and reports stats and a diagnostic
 * line. ImportedJob decodes the voice's audio, reuses or measures its pitch analysis, and renders
 * it against the lead. read_imported_frame splits a length-prefixed body, and
 * read_imported_request parses its JSON half.
 */
#include "harmony_render/jobs.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "harmony_disk_cache/disk_cache.h"
#include "harmony_render/voices.h"
#include "models/json_bytes.h"
#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "processing/harmony/imported.h"
#include "processing/harmony/voice.h"

namespace varelune::harmony_render {

namespace {

// Little-endian: the bytes 01 02 00 00 give 0x0201, which is 513.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

AppError imported_error(std::string_view message) {
    return AppError::invalid_input(std::string(IMPORTED), std::string(message));
}

AppResult<std::vector<std::uint8_t>> HarmonyJob::operator()() const {
    // `gate` stays in scope until the return, so everything below runs under it.
    auto gate = source.owner.harmony_gate->lock(RENDER);
    if (!gate.ok()) return gate.error();
    const auto& asset = *source.recording;
    const auto& analysis = *source.analysis;
    // Computed before any render, so the same key serves both the disk lookup and the later write.
    const auto id = harmony_disk_cache::identity(asset, analysis, request.request, request.rvc_input);

    if (folder) {
        std::optional<harmony_disk_cache::Hit> hit;
        {
            // The store lock covers only the disk read, in its own block, and is released before
            // the long render.
            const std::lock_guard store(harmony_disk_cache::store_mutex());
            hit = harmony_disk_cache::read(*folder, id);
        }
        if (hit) {
            stats(harmony_disk_cache::stats_json(hit->stats));
            diagnostics("native harmony: restored completed audio from disk; no regions processed\n");
            // A hit returns before prepare and before the in-memory states are touched, so those
            // stay as they were.
            return std::move(hit->bytes);
        }
    }

    auto prepared = source.owner.prepare(analysis);
    if (!prepared.ok()) return prepared.error();
    // Keyed by analysis id, interval steps and the two flags, so a voice whose steps change finds
    // no previous state.
    const std::string key =
        voice_key(analysis.analysis_id, request.request.steps, request.request.follow_chords, request.rvc_input);
    auto caches = source.owner.harmony_caches->lock(RENDER);
    if (!caches.ok()) return caches.error();
    auto& map = **caches;
    const auto found = map.find(key);
    // This pointer points into the map, which stays locked and unchanged until keep_voice runs
    // after the render.
    const processing::harmony::NativeCache* previous = found == map.end() ? nullptr : &found->second;
    const std::atomic<bool> never(false);
    auto voice = processing::harmony::render_cached(asset, analysis, request.request, *prepared, request.rvc_input,
                                                    never, previous, parallel);
    if (!voice.ok()) return voice.error();
    // Moves the render state out of `voice`; its bytes and stats are still used below.
    keep_voice(map, analysis.analysis_id, key, std::move(voice->cache));

    if (folder) {
        const std::lock_guard store(harmony_disk_cache::store_mutex());
        // A failed disk write only becomes a diagnostic line; the rendered audio is still
        // returned.
        auto written = harmony_disk_cache::write(*folder, id, voice->bytes, voice->stats.sections);
        if (!written.ok()) diagnostics("native harmony cache could not be written: " + written.error() + "\n");
    }
    const auto& counts = voice->stats;
    stats(harmony_disk_cache::stats_json(
        {counts.sections, counts.reused_sections, counts.processed_seconds, id.source, false}));
    char seconds[64];
    // Three decimals, so 1.23456 seconds prints as "1.235".
    std::snprintf(seconds, sizeof seconds, "%.3f", counts.processed_seconds);
    diagnostics("native harmony: " + std::to_string(counts.reused_sections) + " of " +
                std::to_string(counts.sections) + " regions reused; " + seconds + "s processed\n");
    // A lead edit renders every voice again, each freeing the cells and buffers its previous state
    // held; the allocator keeps freed memory for later, and over repeated edits the process grew
    // by about 7 MiB a round, all of it such kept memory (170 MiB after eight). It goes back now.
    ::malloc_trim(0);
    return std::move(voice->bytes);
}

AppResult<std::vector<std::uint8_t>> ImportedJob::operator()() {
    auto gate = owner.harmony_gate->lock(IMPORTED);
    if (!gate.ok()) return gate.error();
    auto prepared = owner.prepare(*lead);
    if (!prepared.ok()) return prepared.error();
    const std::atomic<bool> never(false);
    auto voice = processing::codec::decode(std::move(audio), "harmony.wav", never);
    if (!voice.ok()) return voice.error();

    // Only the lookup runs under the map's lock. The shared pointer is copied out, so the analysis
    // stays usable after the lock is released.
    auto known =
        owner.voice_analyses->with(IMPORTED, [&](auto& map) -> std::shared_ptr<const models::PitchAnalysis> {
            const auto it = map.find(request.voice_key);
            return it == map.end() ? nullptr : it->second;
        });
    if (!known.ok()) return known.error();
    std::shared_ptr<const models::PitchAnalysis> voice_analysis = *known;
    if (!voice_analysis) {
        // Measured outside the map's lock, then stored under the voice key so later calls with
        // that key skip the measuring.
        auto measured = processing::analysis::run(*voice, never);
        if (!measured.ok()) return measured.error();
        voice_analysis = std::make_shared<const models::PitchAnalysis>(std::move(measured).value());
        auto stored = owner.voice_analyses->with(
            IMPORTED, [&](auto& map) { remember_voice_analysis(map, request.voice_key, voice_analysis); });
        if (!stored.ok()) return stored.error();
    }
    return processing::harmony::render_imported(*lead, **prepared, request, *voice, *voice_analysis, never);
}

AppResult<ImportedFrame> read_imported_frame(std::span<const std::uint8_t> body) {
    const AppError incomplete = imported_error(INCOMPLETE_REQUEST);
    if (body.size() < 4) return incomplete;
    // n and m are widened to 64 bits, so 8 + n + m cannot wrap even for lengths near 4 GiB.
    const std::uint64_t n = read_u32(body, 0);
    if (body.size() < 4 + n || body.size() < 8 + n) return incomplete;
    const std::uint64_t m = read_u32(body, static_cast<std::size_t>(4 + n));
    // Take a 16-byte body of length 5, five JSON bytes, length 3 and three audio bytes: it passes
    // every check and gives the JSON at bytes 4 to 8 and the audio at bytes 13 to 15. Any bytes
    // after the audio are ignored.
    if (body.size() < 8 + n + m) return incomplete;
    return ImportedFrame{body.subspan(4, static_cast<std::size_t>(n)),
                         body.subspan(static_cast<std::size_t>(8 + n), static_cast<std::size_t>(m))};
}

AppResult<models::ImportedHarmonyRequest> read_imported_request(std::span<const std::uint8_t> json) {
    auto request = models::read_json_bytes<models::ImportedHarmonyRequest>(json);
    // A parse failure, an empty voice key and a key over 400 bytes all give the same
    // invalid-request error.
    if (!request.ok() || request->voice_key.empty() || request->voice_key.size() > MAX_VOICE_KEY_BYTES) {
        return imported_error(INVALID_REQUEST);
    }
    return std::move(request).value();
}

}  // namespace varelune::harmony_render
