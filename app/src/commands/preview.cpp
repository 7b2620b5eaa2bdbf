#include "commands/preview.h"

#include <optional>
#include <string>
#include <utility>

#include "models/json.h"
#include "processing/note_edits.h"
#include "processing/note_preview.h"
#include "processing/note_timing.h"

namespace varelune::commands {

namespace preview {

namespace {

// Both commands report a broken plan slot under the preview's name.
constexpr std::string_view PLAN_AREA = "preview_note";

}  // namespace

AppResult<Source> find_source(const state::AudioState& audio, std::string_view analysis_id) {
    auto owner = audio.owner(analysis_id, state::IdKind::Analysis);
    if (!owner.ok()) return std::move(owner).error();
    auto analysis = owner->get_analysis(analysis_id);
    if (!analysis.ok()) return std::move(analysis).error();
    auto recording = owner->get((*analysis)->asset_id);
    if (!recording.ok()) return std::move(recording).error();
    return Source{std::move(*owner), std::move(*analysis), std::move(*recording)};
}

AppResult<std::vector<models::TimingMove>> cached_timing_plan(const state::AudioState& owner,
                                                              const state::AudioAsset& recording,
                                                              const models::TuningSettings& settings) {
    const std::string key = processing::note_preview::timing_plan_key(recording, settings);
    auto cached = owner.timing_plan_cache->with(PLAN_AREA, [&](const std::optional<state::TimingPlan>& entry) {
        return entry && entry->first == key ? std::optional(entry->second) : std::nullopt;
    });
    if (!cached.ok()) return std::move(cached).error();
    if (*cached) return std::move(**cached);

    // Computed without the lock: a whole quantization pass must not hold up the other commands.
    auto plan = processing::note_preview::timing_plan(recording, settings);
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
    auto notes = processing::note_edits::effective_notes(analysis.notes, analysis.frames, settings.note_splits,
                                                         settings.note_merges);
    if (!notes.ok()) return std::move(notes).error();
    return processing::note_timing::resolve_with_lengths(*notes, settings.note_timing, *plan,
                                                         recording.metadata.duration_seconds, settings.note_lengths);
}

}  // namespace preview

namespace {

Outcome resolve_note_timing(Call& call, Context& ctx) {
    if (call.raw) return Reply::shell_error(models::bytes_payload_rejection(ctx.command));
    auto request = models::read_argument<models::TuneRequest>(call.args, ctx.command);
    if (!request.ok()) return Reply::shell_error(request.error());
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr) return ctx.missing_state("AudioState");
    auto source = preview::find_source(*audio, request->analysis_id);
    if (!source.ok()) return source.error();
    return Job([source = std::move(*source), settings = std::move(request->settings)]() -> Reply {
        auto timing = preview::resolve_note_timing(source.owner, *source.analysis, *source.recording, settings);
        if (!timing.ok()) return Reply::reject(timing.error());
        return Reply::json(models::to_compact_json(*timing));
    });
}

}  // namespace

void bind_preview(Router& router) { router.bind("resolve_note_timing", resolve_note_timing); }

}  // namespace varelune::commands
