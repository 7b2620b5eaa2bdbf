#include "commands/analysis.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "commands/router.h"
#include "models/json.h"
#include "processing/analysis/octave.h"
#include "state/audio_state.h"
#include "vocal_tracks/analyse.h"

namespace varelune::commands {

namespace {

// The folded analysis when folding changed some frame's frequency, else none.
std::optional<models::PitchAnalysis> folded_if_changed(const models::PitchAnalysis& analysis,
                                                       const state::AudioAsset& asset) {
    models::PitchAnalysis folded = processing::analysis::folded(analysis, asset);
    const std::size_t count = std::min(folded.frames.size(), analysis.frames.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (folded.frames[i].frequency_hz != analysis.frames[i].frequency_hz) return folded;
    }
    return std::nullopt;
}

}  // namespace

void bind_analysis(Router& router) {
    router.bind("analyse_audio", [](Call& call, Context& ctx) -> Outcome {
        auto request = read_request<models::AnalyseRequest>(call);
        if (!request) return Reply::shell_error(request.error());
        auto* audio = ctx.state<state::AudioState>();
        if (audio == nullptr) return ctx.missing_state("AudioState");
        return Job([state = audio->clone(), request = std::move(*request)]() -> Reply {
            auto analysis = vocal_tracks::analyse(state, request);
            if (!analysis.ok()) return Reply::reject(analysis.error());
            return Reply::json(models::to_compact_json(**analysis));
        });
    });

    // Never takes the busy or cancel flag: it reads only the shared, immutable analysis and asset.
    router.bind("folded_pitch", [](Call& call, Context& ctx) -> Outcome {
        auto request = read_request<models::PitchRequest>(call);
        if (!request) return Reply::shell_error(request.error());
        auto* audio = ctx.state<state::AudioState>();
        if (audio == nullptr) return ctx.missing_state("AudioState");
        auto source = audio->source(request->analysis_id);
        if (!source.ok()) return source.error();
        return Job([analysis = std::move(source->analysis), asset = std::move(source->recording)]() -> Reply {
            const std::optional<models::PitchAnalysis> folded = folded_if_changed(*analysis, *asset);
            if (!folded) return Reply::null();
            return Reply::json(models::to_compact_json(*folded));
        });
    });
}

}  // namespace varelune::commands
