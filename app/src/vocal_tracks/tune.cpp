#include "vocal_tracks/tune.h"

#include <utility>

#include "processing/codec/decode.h"
#include "processing/passes/note_gain.h"
#include "processing/analysis/octave.h"
#include "processing/automation/correction.h"
#include "processing/codec/render_audio.h"
#include "processing/render/render_changes.h"

namespace varelune::vocal_tracks {

AppResult<models::CorrectedAudio> tune(const state::AudioState& state, const models::TuneRequest& request,
                                       const processing::core::Parallel& parallel) {
    auto busy = state.start();  // held until this function returns, on every path
    if (!busy.ok()) return std::move(busy).error();
    return tune_holding(state, request, parallel);
}

AppResult<models::CorrectedAudio> tune_holding(const state::AudioState& state, const models::TuneRequest& request,
                                               const processing::core::Parallel& parallel) {
    auto source = state.source(request.analysis_id);
    if (!source.ok()) return std::move(source).error();
    const state::AudioState& owner = source->owner;
    const auto& analysis = source->analysis;
    const auto& asset = source->recording;

    // Every render follows the folded analysis; the stored one stays as measured.
    const models::PitchAnalysis folded = processing::analysis::folded(*analysis, *asset);

    auto previous = owner.current_render->with("tune_audio", [](auto& slot) { return slot; });
    if (!previous.ok()) return std::move(previous).error();
    auto prepared = owner.prepare(folded);
    if (!prepared.ok()) return std::move(prepared).error();

    auto render = processing::render::run_cached_using(*asset, folded, request, *state.cancel_requested,
                                                       previous->get(), *prepared, parallel);
    if (!render.ok()) return std::move(render).error();
    if (auto cancelled = state::check_cancel(state); !cancelled.ok()) return std::move(cancelled).error();

    // Made changeable and shared as const, so that its buffers can be handed on once it is
    // replaced in turn.
    auto made = std::make_shared<state::AudioRender>(std::move(render).value());
    if (const auto& before = *previous; before && before->metadata.asset_id == made->metadata.asset_id) {
        // The render's encoding compared it with that render stride by stride when it was made
        // over it: only the strides it found different need comparing again.
        const std::vector<std::size_t>* differing = nullptr;
        if (made->cache && made->cache->encoded_changes) differing = &*made->cache->encoded_changes;
        auto changes = processing::render::changes_from(*before, made->bytes, processing::codec::RENDER_HEADER_BYTES,
                                                        std::size_t{asset->metadata.channels} * 3, differing,
                                                        processing::codec::ENCODE_CANCEL_STRIDE);
        if (changes) made->changes = std::make_shared<const processing::render::RenderChanges>(std::move(*changes));
    }
    auto stored = owner.current_render->with("tune_audio", [&](auto& slot) { slot = made; });
    if (!stored.ok()) return std::move(stored).error();
    // The render just replaced: when nothing else holds it any more (no fetch or export is still
    // reading it), its buffers become the next render's working memory. Nothing can take a new
    // hold of it: the slot no longer names it.
    std::shared_ptr<const state::AudioRender> replaced = std::move(*previous);
    if (replaced && replaced.use_count() == 1 && replaced->cache && replaced->cache.use_count() == 1) {
        processing::render::hand_down(const_cast<state::AudioRender&>(*replaced), *made);
    }
    // Every recording's render keeps spare buffers; together they stay within one bound, the
    // lead's kept first, then the render just made. The lead is the state's own recording, a
    // singer one of its tracks.
    const auto owner_kind = owner.current_render == state.current_render ? processing::render::SpareOwner::Lead
                                                                         : processing::render::SpareOwner::Singer;
    processing::render::keep_spare(*state.render_spares, made->cache->spare, owner_kind);
    return made->metadata;
}

AppResult<LevelSource> level_source(const state::AudioState& state, std::string_view analysis_id) {
    auto source = state.source(analysis_id);
    if (!source.ok()) return std::move(source).error();
    return LevelSource{std::move(source->recording), std::move(source->analysis)};
}

AppResult<std::vector<models::NoteLevel>> note_levels(const LevelSource& source, const models::TuningSettings& settings) {
    auto notes = processing::automation::effective_notes(*source.analysis, settings);
    if (!notes.ok()) return std::move(notes).error();
    return processing::passes::measure(processing::codec::samples_of(*source.asset), source.asset->metadata.channels,
                                          source.asset->metadata.sample_rate_hz, *notes);
}

}  // namespace varelune::vocal_tracks
