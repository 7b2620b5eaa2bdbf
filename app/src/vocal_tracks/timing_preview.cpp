/*
 * Works out note timing plans and renders previews of selected notes. cached_timing_plan keeps one
 * plan per owning state, keyed by recording and settings. resolve_note_timing combines that plan
 * with the edited notes. preview_note folds and prepares the analysis, reuses or refreshes the
 * owner's preview automation, and renders the selection with the plan and those controls.
 */
#include "vocal_tracks/timing_preview.h"

#include <optional>
#include <string>
#include <utility>

#include "processing/analysis/note_edits.h"
#include "processing/analysis/octave.h"
#include "processing/render/sectioned_render.h"
#include "processing/render/note_preview.h"
#include "processing/passes/note_timing.h"

namespace varelune::vocal_tracks {

namespace {

// Both commands report a broken plan slot under the preview's name.
constexpr std::string_view PLAN_AREA = "preview_note";

}  // namespace

AppResult<std::vector<models::TimingMove>> cached_timing_plan(const state::AudioState& owner,
                                                              const state::AudioAsset& recording,
                                                              const models::TuningSettings& settings) {
    // The cache holds one entry only, so a different key replaces the cached plan rather than
    // adding to it.
    const std::string key = processing::render::timing_plan_key(recording, settings);
    auto cached = owner.timing_plan_cache->with(PLAN_AREA, [&](const std::optional<state::TimingPlan>& entry) {
        // On a hit the plan is copied out, so the lock is released before the caller uses it.
        return entry && entry->first == key ? std::optional(entry->second) : std::nullopt;
    });
    if (!cached.ok()) return std::move(cached).error();
    if (*cached) return std::move(**cached);

    // Computed without the lock: a whole quantization pass must not hold up the other commands.
    auto plan = processing::render::timing_plan(recording, settings);
    // A failed plan is not cached, so the next call computes it again.
    if (!plan.ok()) return plan;
    auto stored = owner.timing_plan_cache->with(PLAN_AREA, [&](std::optional<state::TimingPlan>& entry) {
        // Two callers that miss at the same time both compute, and the later store overwrites the
        // earlier one.
        entry = state::TimingPlan{key, *plan};
    });
    if (!stored.ok()) return std::move(stored).error();
    return plan;
}

AppResult<std::vector<models::NoteTiming>> resolve_note_timing(const state::AudioState& owner,
                                                               const models::PitchAnalysis& analysis,
                                                               const state::AudioAsset& recording,
                                                               const models::TuningSettings& settings) {
    auto plan = cached_timing_plan(owner, recording, settings);
    if (!plan.ok()) return std::move(plan).error();
    // The splits and merges in the settings are applied to the analysis's notes before timing is
    // resolved.
    auto notes = processing::analysis::effective_notes(analysis.notes, analysis.frames, settings.note_splits,
                                                         settings.note_merges);
    if (!notes.ok()) return std::move(notes).error();
    return processing::passes::resolve_with_lengths(*notes, settings.note_timing, *plan,
                                                         recording.metadata.duration_seconds, settings.note_lengths);
}

AppResult<std::vector<std::uint8_t>> preview_note(const state::AnalysisSource& source, const models::NotePreviewRequest& request) {
    const models::TuningSettings& settings = request.settings;
    auto plan = cached_timing_plan(source.owner, *source.recording, settings);
    if (!plan.ok()) return std::move(plan).error();
    // An empty note_ids list means a single-note preview of note_id.
    const std::vector<std::string> selection =
        request.note_ids.empty() ? std::vector<std::string>{request.note_id} : request.note_ids;

    // The preview works on the octave-folded analysis, and prepare's cache is matched against this
    // folded form.
    const models::PitchAnalysis folded = processing::analysis::folded(*source.analysis, *source.recording);
    auto prepared = source.owner.prepare(folded);
    if (!prepared.ok()) return std::move(prepared).error();
    auto render = source.owner.current_render->with(
        PLAN_AREA, [](const std::shared_ptr<const state::AudioRender>& current) { return current; });
    if (!render.ok()) return std::move(render).error();

    // Held for the whole step, so two previews of one recording take turns and each starts from
    // the other's automation.
    auto automation = source.owner.preview_controls->with(
        PLAN_AREA,
        [&](std::optional<processing::automation::ControlCache>& cached) -> AppResult<std::vector<processing::automation::Control>> {
            const processing::automation::ControlCache* previous = nullptr;
            // Earlier preview automation comes first; failing that, the current render's cached
            // controls; otherwise controls_cached starts with none.
            if (cached) {
                previous = &*cached;
            } else if (*render != nullptr && (*render)->cache != nullptr) {
                previous = &(*render)->cache->controls;
            }
            auto computed = processing::automation::controls_cached(folded, settings, source.recording->metadata.duration_seconds,
                                                                **prepared, previous);
            if (!computed.ok()) return std::move(computed).error();
            // Only a successful computation replaces the cache; an error leaves the previous
            // controls in place.
            cached = std::move(*computed);
            return cached->automation;
        });
    if (!automation.ok()) return std::move(automation).error();
    return processing::render::render_selection_with_controls(*source.recording, folded, settings, selection,
                                                                    *plan, *automation);
}

}  // namespace varelune::vocal_tracks
