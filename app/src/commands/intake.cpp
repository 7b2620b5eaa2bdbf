#include "commands/intake.h"

#include <memory>
#include <utility>

#include "commands/busy_job.h"
#include "files/preview.h"
#include "models/json.h"
#include "state/audio_state.h"
#include "vocal_tracks/intake.h"

namespace varelune::commands {

namespace {

Outcome import_audio(models::ImportRequest request, state::AudioState& audio, Context& ctx) {
    return busy_job(audio, ctx, [state = audio.clone(), request = std::move(request)]() -> Reply {
        auto metadata = vocal_tracks::import_audio(state, request);
        if (!metadata.ok()) return Reply::reject(metadata.error());
        return Reply::json(models::to_compact_json(*metadata));
    });
}

Outcome preview_audio(models::ImportRequest request, state::AudioState& audio, Context& ctx) {
    return busy_job(audio, ctx, [cancel = audio.cancel_requested, request = std::move(request)]() -> Reply {
        auto bytes = files::read_preview(request.source_path, *cancel);
        if (!bytes.ok()) return Reply::reject(bytes.error());
        return Reply::raw(std::move(*bytes));
    });
}

// Runs on the task without the busy flag: the asset is immutable and swapped whole, so this sees
// the old recording or the new one, never a mix.
Outcome original_audio(models::AnalyseRequest request, state::AudioState& audio, Context&) {
    auto asset = audio.get(request.asset_id);
    if (!asset.ok()) return asset.error();
    // The stored bytes themselves, kept alive by the reply for as long as it is being sent.
    return Reply::stored(std::shared_ptr<const std::vector<std::uint8_t>>(*asset, &(*asset)->bytes));
}

}  // namespace

void bind_intake(Router& router) {
    router.bind_json<models::ImportRequest>("import_audio", import_audio);
    router.bind_json<models::ImportRequest>("preview_audio", preview_audio);
    router.bind_json<models::AnalyseRequest>("original_audio", original_audio);
}

}  // namespace varelune::commands
