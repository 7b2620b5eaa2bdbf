/*
 * Turns tuning settings into cache keys and uses them to reuse, patch or recompute the pitch
 * automation. settings_keys splits the automation-relevant settings into one global text and a
 * sorted list of texts per note id. prepare_analysis keeps frame-derived data for as long as the
 * frame fingerprint matches. controls_cached compares the new keys with the previous cache, and
 * reuses it unchanged if nothing differs. If only per-note entries changed, it recomputes a region
 * around the changed notes and splices it in; otherwise it computes the whole automation.
 */
#include "processing/automation/control_cache.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "models/record_key.h"
#include "processing/automation/correction.h"
#include "processing/automation/note_body.h"
#include "processing/core/siphash.h"

namespace varelune::processing::automation {

namespace {

using models::TuningSettings;

// The per-note lists: each entry keys its own note.
template <typename Field>
constexpr bool per_note(const Field& f) {
    namespace key = models::record_key;
    // Entries of these lists go into per-note keys instead of the global text.
    return key::is<&TuningSettings::note_overrides>(f) || key::is<&TuningSettings::note_correction>(f) ||
           key::is<&TuningSettings::note_attacks>(f) || key::is<&TuningSettings::note_vibrato>(f);
}

// The settings that never reach the pitch automation.
template <typename Field>
constexpr bool outside_automation(const Field& f) {
    namespace key = models::record_key;
    // These fields enter neither key, so changing them never invalidates the cached automation.
    return key::is<&TuningSettings::note_timing>(f) || key::is<&TuningSettings::note_lengths>(f) ||
           key::is<&TuningSettings::quantization>(f) || key::is<&TuningSettings::note_gain>(f);
}

}  // namespace

SettingsKeys settings_keys(const models::PitchAnalysis& analysis, const TuningSettings& settings,
                           double duration) {
    namespace key = models::record_key;
    SettingsKeys keys;
    keys.global.push_back('{');
    // Fields are visited in declaration order with their index, so the global text also depends on
    // that order.
    key::for_each_field<TuningSettings>([&](const auto& field, std::size_t index) {
        if (outside_automation(field)) return;
        if (!per_note(field)) {
            key::append_field(keys.global, settings, field, index);
            return;
        }
        using List = typename std::remove_cvref_t<decltype(field)>::member_type;
        // A per-note field whose entries have no note_id adds nothing to either key.
        if constexpr (requires(const List& list) { list.front().note_id; }) {
            for (const auto& entry : settings.*(field.member)) {
                std::string text;
                // The field index prefix tells apart entries from different lists that belong to
                // the same note.
                key::detail::append_u64(text, index);
                key::append(text, entry);
                keys.local[entry.note_id].push_back(std::move(text));
            }
        }
    });
    keys.global.push_back('}');
    // The notes and the duration sit in the global text, so any change to either forces a full
    // computation.
    key::append(keys.global, analysis.notes);
    key::append(keys.global, duration);
    // Sorting makes each note's texts independent of the order of entries in the settings.
    for (auto& [id, texts] : keys.local) std::sort(texts.begin(), texts.end());
    return keys;
}

// Hashes both ids, then each frame's time, a 1 or 0 voicing flag, its frequency when voiced, and
// its confidence. The flag keeps an unvoiced frame distinct from a voiced one.
std::uint64_t analysis_fingerprint(const models::PitchAnalysis& analysis) {
    core::Hasher h;
    h.write_str(analysis.analysis_id);
    h.write_str(analysis.asset_id);
    for (const auto& frame : analysis.frames) {
        h.write_f64(frame.time_seconds);
        if (frame.frequency_hz) {
            h.write_u64(1);
            h.write_f64(*frame.frequency_hz);
        } else {
            h.write_u64(0);
        }
        h.write_f64(frame.confidence);
    }
    return h.finish();
}

std::shared_ptr<const PreparedAnalysis> prepare_analysis(
    const models::PitchAnalysis& analysis, const std::shared_ptr<const PreparedAnalysis>& previous) {
    const std::uint64_t fingerprint = analysis_fingerprint(analysis);
    // Returns the previous object itself, so the expressive frames and vibrato estimates are not
    // rebuilt.
    if (previous && previous->fingerprint == fingerprint) return previous;
    auto prepared = std::make_shared<PreparedAnalysis>();
    prepared->fingerprint = fingerprint;
    prepared->expressive = expressive_frames(analysis.frames);
    prepared->estimates = analysis::detect(analysis.frames);
    return prepared;
}

// Two prepared analyses count as the same when their fingerprints match; their contents are not
// compared.
bool same_prepared(const PreparedAnalysis& a, const PreparedAnalysis& b) {
    return a.fingerprint == b.fingerprint;
}

AppResult<ControlCache> controls_cached(const models::PitchAnalysis& analysis,
                                        const models::TuningSettings& settings, double duration,
                                        const PreparedAnalysis& prepared,
                                        const ControlCache* previous, const core::Profile& profile) {
    SettingsKeys keys = settings_keys(analysis, settings, duration);
    // The earlier rules are computed whole every time: their results are never kept for reuse.
    if (profile.earlier_automation) previous = nullptr;
    const auto made = [&](Automation automation) {
        return ControlCache{prepared.fingerprint, std::move(keys.global), std::move(keys.local),
                            std::move(automation.controls), std::move(automation.corrected)};
    };

    // Patching is tried only when the frames and every global setting are unchanged.
    if (previous && previous->fingerprint == prepared.fingerprint && previous->global == keys.global) {
        std::set<std::string> changed;
        for (const auto& [id, texts] : keys.local) {
            const auto old = previous->local.find(id);
            // changed collects ids that were added or whose texts differ, and the next loop adds
            // ids that were removed.
            if (old == previous->local.end() || old->second != texts) changed.insert(id);
        }
        for (const auto& [id, texts] : previous->local)
            if (!keys.local.contains(id)) changed.insert(id);
        // With no changed id, the previous cache is returned as a copy.
        if (changed.empty()) return *previous;

        auto notes = effective_notes(analysis, settings);
        if (!notes.ok()) return std::move(notes).error();
        std::optional<double> first_start;
        double last_end = 0.0;
        for (const auto& note : *notes) {
            if (!changed.contains(note.id)) continue;
            // Spans only the changed ids that are effective notes. A removed or unknown id is not
            // counted in named below, so the code falls through to the full computation.
            first_start = first_start ? std::min(*first_start, note.start_seconds) : note.start_seconds;
            last_end = std::max(last_end, note.end_seconds);
        }
        // Every changed id must name an effective note (an unknown one is reported by the full
        // computation), and the kept automation must be of the same recording length.
        std::set<std::string_view> named;
        for (const auto& note : *notes)
            if (changed.contains(note.id)) named.insert(note.id);
        if (named.size() == changed.size() && first_start &&
            previous->automation.size() == control_count(duration)) {
            // Changed notes from 10 s to 12 s in a 60 s recording give a written range of 9 to 13
            // s. The region computed below is 8 to 14 s, which gives the patch one more second of
            // context on each side.
            const double start = std::max(*first_start - 1.0, 0.0);
            const double end = std::min(last_end + 1.0, duration);
            auto patch = compute_region(analysis, settings, duration, prepared,
                                 Region{std::max(start - 1.0, 0.0), std::min(end + 1.0, duration)});
            if (!patch.ok()) return std::move(patch).error();
            Automation kept{previous->automation, previous->corrected};
            // In that example the copied indices are from 1800 up to about 2601, exclusive, and
            // every control outside them keeps its previous value.
            const std::size_t from = std::min(floor_index(start), kept.controls.size());
            const std::size_t to = std::min(ceil_index(end) + 1, kept.controls.size());
            for (std::size_t i = from; i < to; ++i) kept.controls[i] = patch->automation.get(i);
            std::set<std::string_view> touched;
            for (const auto& note : *notes)
                if (note.end_seconds >= start && note.start_seconds <= end) touched.insert(note.id);
            for (const auto id : touched) kept.corrected.erase(std::string(id));
            for (const auto& id : patch->corrected)
                if (id == VIBRATO_BETWEEN_NOTES || touched.contains(id)) kept.corrected.insert(id);
            return made(std::move(kept));
        }
    }

    // The full path computes with no region, and its result becomes the new cache.
    auto full = controls_region(analysis, settings, duration, prepared, std::nullopt, profile);
    if (!full.ok()) return std::move(full).error();
    return made(std::move(full).value());
}

}  // namespace varelune::processing::automation
