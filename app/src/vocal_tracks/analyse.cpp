/*
 * Measures a loaded recording's pitch and makes the result that recording's current analysis, and
 * compares a stored analysis with its octave-folded form. analyse takes the busy flag and hands on
 * to analyse_holding. That function finds the owning state, runs the analysis with the shared
 * cancel flag and checks cancel once more. It then writes the analysis and clears the render under
 * both slot locks.
 */
#include "vocal_tracks/analyse.h"

#include <algorithm>
#include <utility>

#include "processing/analysis/analysis.h"
#include "processing/analysis/octave.h"

namespace varelune::vocal_tracks {

AppResult<std::shared_ptr<const models::PitchAnalysis>> analyse(const state::AudioState& state,
                                                                const models::AnalyseRequest& request) {
    auto busy = state.start();  // held until this function returns, on every path
    if (!busy.ok()) return std::move(busy).error();
    return analyse_holding(state, request);
}

AppResult<std::shared_ptr<const models::PitchAnalysis>> analyse_holding(const state::AudioState& state,
                                                                        const models::AnalyseRequest& request) {
    // The owner may be the lead or an additional singer, and the new analysis must land in that
    // state's slots rather than the caller's.
    auto owner = state.owner(request.asset_id, state::IdKind::Asset);
    if (!owner.ok()) return std::move(owner).error();
    auto asset = owner->get(request.asset_id);
    if (!asset.ok()) return std::move(asset).error();

    auto result = processing::analysis::run(**asset, *state.cancel_requested);
    if (!result.ok()) return std::move(result).error();
    // A cancel set after the analysis returned still wins, so the state is left untouched.
    if (auto cancelled = state::check_cancel(state); !cancelled.ok()) return std::move(cancelled).error();
    auto analysis = std::make_shared<const models::PitchAnalysis>(std::move(*result));

    // Analysis slot first, then render slot: readers never see the new analysis beside the old
    // analysis's render.
    auto analysis_slot = owner->current_analysis->lock("analyse_audio");
    // A broken slot returns before anything is written, so the previous analysis and render stay.
    if (!analysis_slot.ok()) return std::move(analysis_slot).error();
    auto render_slot = owner->current_render->lock("analyse_audio");
    if (!render_slot.ok()) return std::move(render_slot).error();
    **analysis_slot = analysis;
    (**render_slot).reset();
    return analysis;
}

std::optional<models::PitchAnalysis> folded_if_changed(const models::PitchAnalysis& analysis,
                                                       const state::AudioAsset& asset) {
    models::PitchAnalysis folded = processing::analysis::folded(analysis, asset);
    // Only frames that both analyses have are compared; extra frames in the longer one never count
    // as a change.
    const std::size_t count = std::min(folded.frames.size(), analysis.frames.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The first frame whose frequency differs returns the whole folded analysis at once.
        if (folded.frames[i].frequency_hz != analysis.frames[i].frequency_hz) return folded;
    }
    return std::nullopt;
}

}  // namespace varelune::vocal_tracks
