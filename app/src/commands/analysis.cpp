/*
 * Binds the two analysis commands. analyse_audio runs through busy_job, so it holds the state's
 * busy flag and works on a clone of the audio state. folded_pitch looks up the stored analysis and
 * its recording on the task. It then computes the folded form in a job that takes neither the busy
 * nor the cancel flag.
 */
#include "commands/analysis.h"

#include <optional>
#include <utility>

#include "commands/busy_job.h"
#include "commands/router.h"
#include "models/json.h"
#include "state/audio_state.h"
#include "vocal_tracks/analyse.h"

namespace varelune::commands {

void bind_analysis(Router& router) {
    router.bind_json<models::AnalyseRequest>(
        "analyse_audio", [](models::AnalyseRequest request, state::AudioState& audio, Context& ctx) -> Outcome {
            // The clone is taken on the task, even before the busy flag is tried, so the job works
            // on the state as it was when the call was handled rather than when the blocking pool
            // starts it.
            return busy_job(audio, ctx, [state = audio.clone(), request = std::move(request)]() -> Reply {
                auto analysis = vocal_tracks::analyse_holding(state, request);
                if (!analysis.ok()) return Reply::reject(analysis.error());
                return Reply::json(models::to_compact_json(**analysis));
            });
        });

    // Never takes the busy or cancel flag: it reads only the shared, immutable analysis and asset.
    router.bind_json<models::PitchRequest>(
        "folded_pitch", [](models::PitchRequest request, state::AudioState& audio, Context&) -> Outcome {
            auto source = audio.source(request.analysis_id);
            if (!source.ok()) return source.error();
            return Job([analysis = std::move(source->analysis), asset = std::move(source->recording)]() -> Reply {
                const std::optional<models::PitchAnalysis> folded = vocal_tracks::folded_if_changed(*analysis, *asset);
                // An empty optional means folding changed no frame, and that case answers null
                // instead of a pitch analysis.
                if (!folded) return Reply::null();
                return Reply::json(models::to_compact_json(*folded));
            });
        });
}

}  // namespace varelune::commands
