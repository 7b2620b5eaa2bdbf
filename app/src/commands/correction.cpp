/*
 * Binds the correction commands. tune_audio renders under the busy flag, on a cloned state, using
 * the shared compute runner. corrected_audio answers on the task from a kept render: either its
 * whole stored bytes or only the changes against the render the caller already holds. note_levels
 * finds its level source on the task and measures in a job without the busy flag.
 */
#include "commands/correction.h"

#include <memory>
#include <utility>

#include "commands/busy_job.h"
#include "models/json_read.h"
#include "models/json_write.h"
#include "models/requests.h"
#include "processing/render/render_changes.h"
#include "state/audio_state.h"
#include "vocal_tracks/tune.h"

namespace varelune::commands {

void bind_correction(Router& router) {
    router.bind_json<models::TuneRequest>(
        "tune_audio", [](models::TuneRequest request, state::AudioState& audio, Context& ctx) -> Outcome {
            return busy_job(audio, ctx, [state = audio.clone(), request = std::move(request),
                                         parallel = ctx.parallel]() -> Reply {
                auto result = vocal_tracks::tune_holding(state, request, parallel);
                if (!result.ok()) return Reply::reject(result.error());
                return Reply::json(models::to_compact_json(*result));
            });
        });

    router.bind_json<models::RenderRequest>(
        "corrected_audio", [](models::RenderRequest request, state::AudioState& audio, Context&) -> Outcome {
            auto render = audio.get_render(request.render_id);
            if (!render.ok()) return Reply::reject(render.error());
            // A caller holding the render this one replaced gets only the frames that differ.
            const auto& changes = (*render)->changes;
            // Example: the page holds render 7 and asks for render 8 with base_render_id 7. Render
            // 8's changes were recorded against 7, so only the differing frames go back. Any other
            // base, or a render with no recorded changes, gets the whole render.
            if (changes && request.base_render_id == changes->base_render_id) {
                return Reply::raw(processing::render::changes_reply(*changes, (*render)->bytes));
            }
            // The aliasing shared_ptr shares ownership of the whole render while pointing at its
            // bytes, so the bytes live as long as the reply holds them and are not copied.
            return Reply::stored(std::shared_ptr<const std::vector<std::uint8_t>>(*render, &(*render)->bytes));
        });

    router.bind_json<models::TuneRequest>(
        "note_levels", [](models::TuneRequest request, state::AudioState& audio, Context&) -> Outcome {
            auto source = vocal_tracks::level_source(audio, request.analysis_id);
            if (!source.ok()) return Reply::reject(source.error());
            return Job([source = std::move(source).value(), settings = std::move(request.settings)]() -> Reply {
                auto levels = vocal_tracks::note_levels(source, settings);
                if (!levels.ok()) return Reply::reject(levels.error());
                return Reply::json(models::to_compact_json(*levels));
            });
        });
}

}  // namespace varelune::commands
