#include "commands/preview.h"

#include <optional>
#include <string>
#include <utility>

#include "models/json.h"
#include "processing/analysis/note_edits.h"
#include "processing/analysis/octave.h"
#include "processing/render/sectioned_render.h"
#include "processing/render/note_preview.h"
#include "processing/passes/note_timing.h"

namespace varelune::commands {

namespace preview {

namespace {

// Both commands report a broken plan slot under the preview's name.
constexpr std::string_view PLAN_AREA = "preview_note";

}  // namespace

AppResult<std::vector<models::TimingMove>> cached_timing_plan(const state::AudioState& owner,
                                                              const state::AudioAsset& recording,
                                                              const models::TuningSettings& settings) {
    const std::string key = processing::render::timing_plan_key(recording, settings);
    auto cached = owner.timing_plan_cache->with(PLAN_AREA, [&](const std::optional<state::TimingPlan>& entry) {
        return entry && entry->first == key ? std::optional(entry->second) : std::nullopt;
    });
    if (!cached.ok()) return std::move(cached).error();
    if (*cached) return std::move(**cached);

    // Computed without the lock: a whole quantization pass must not hold up the other commands.
    auto plan = processing::render::timing_plan(recording, settings);
    if (!plan.ok()) return plan;
    auto stored = owner.timing_plan_cache->with(PLAN_AREA, [&](std::optional<state::TimingPlan>& entry) {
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
    auto notes = processing::analysis::effective_notes(analysis.notes, analysis.frames, settings.note_splits,
                                                         settings.note_merges);
    if (!notes.ok()) return std::move(notes).error();
    return processing::passes::resolve_with_lengths(*notes, settings.note_timing, *plan,
                                                         recording.metadata.duration_seconds, settings.note_lengths);
}

AppResult<std::vector<std::uint8_t>> preview_note(const Source& source, const models::NotePreviewRequest& request) {
    const models::TuningSettings& settings = request.settings;
    auto plan = cached_timing_plan(source.owner, *source.recording, settings);
    if (!plan.ok()) return std::move(plan).error();
    const std::vector<std::string> selection =
        request.note_ids.empty() ? std::vector<std::string>{request.note_id} : request.note_ids;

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
            if (cached) {
                previous = &*cached;
            } else if (*render != nullptr && (*render)->cache != nullptr) {
                previous = &(*render)->cache->controls;
            }
            auto computed = processing::automation::controls_cached(folded, settings, source.recording->metadata.duration_seconds,
                                                                **prepared, previous);
            if (!computed.ok()) return std::move(computed).error();
            cached = std::move(*computed);
            return cached->automation;
        });
    if (!automation.ok()) return std::move(automation).error();
    return processing::render::render_selection_with_controls(*source.recording, folded, settings, selection,
                                                                    *plan, *automation);
}

}  // namespace preview

namespace {

Outcome resolve_note_timing(Call& call, Context& ctx) {
    auto request = read_request<models::TuneRequest>(call);
    if (!request.ok()) return Reply::shell_error(request.error());
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr) return ctx.missing_state("AudioState");
    auto source = audio->source(request->analysis_id);
    if (!source.ok()) return source.error();
    return Job([source = std::move(*source), settings = std::move(request->settings)]() -> Reply {
        auto timing = preview::resolve_note_timing(source.owner, *source.analysis, *source.recording, settings);
        if (!timing.ok()) return Reply::reject(timing.error());
        return Reply::json(models::to_compact_json(*timing));
    });
}

Outcome preview_note(Call& call, Context& ctx) {
    auto request = read_request<models::NotePreviewRequest>(call);
    if (!request.ok()) return Reply::shell_error(request.error());
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr) return ctx.missing_state("AudioState");
    auto source = audio->source(request->analysis_id);
    if (!source.ok()) return source.error();
    return Job([source = std::move(*source), request = std::move(*request)]() -> Reply {
        auto bytes = preview::preview_note(source, request);
        if (!bytes.ok()) return Reply::reject(bytes.error());
        return Reply::raw(std::move(*bytes));
    });
}

}  // namespace

void bind_preview(Router& router) {
    router.bind("resolve_note_timing", resolve_note_timing);
    router.bind("preview_note", preview_note);
}

}  // namespace varelune::commands
