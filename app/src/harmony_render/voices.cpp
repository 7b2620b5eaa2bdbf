#include "harmony_render/voices.h"

#include <algorithm>
#include <utility>

namespace varelune::harmony_render {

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
    // Renders of this analysis are numbered in turn. The state kept last holds the latest number,
    // so it is read before this voice's previous state goes: that may be the one.
    std::uint64_t latest = 0;
    for (const auto& [name, kept] : caches) latest = std::max(latest, kept.kept);
    caches.erase(key);
    record.kept = latest + 1;
    const auto stale = [&](const processing::harmony::NativeCache& kept) {
        return kept.kept + RECENT_RENDERS <= record.kept;
    };
    std::uint64_t bytes = record.bytes();
    for (const auto& [name, kept] : caches) bytes += kept.bytes();
    while (!caches.empty() && (caches.size() > MAX_KEPT_VOICES || bytes > MAX_CACHED_SAMPLE_BYTES)) {
        // A state no recent render asked for first (the oldest of them), else the newest.
        auto victim = caches.end();
        for (auto it = caches.begin(); it != caches.end(); ++it) {
            if (!stale(it->second)) continue;
            if (victim == caches.end() || it->second.kept < victim->second.kept) victim = it;
        }
        if (victim == caches.end()) {
            victim = std::max_element(caches.begin(), caches.end(), [](const auto& a, const auto& b) {
                return a.second.kept < b.second.kept;
            });
        }
        bytes -= victim->second.bytes();
        caches.erase(victim);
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

}  // namespace varelune::harmony_render
