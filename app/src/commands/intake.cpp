#include "commands/intake.h"

#include <memory>
#include <utility>

#include "files/preview.h"
#include "models/json.h"
#include "state/audio_state.h"
#include "vocal_tracks/intake.h"

namespace varelune::commands {

namespace {

Outcome import_audio(models::ImportRequest request, state::AudioState& audio, Context& ctx) {
    // Taken here, on the task, so that a second heavy command fails at once instead of queueing.
    auto busy = audio.start(ctx.admitted);
    if (!busy.ok()) return busy.error();
    return Job([state = audio.clone(), request = std::move(request), busy = std::move(*busy)]() mutable -> Reply {
        // The flag is freed as this job returns, before the reply leaves; an exception frees it too.
        const state::BusyGuard held = std::move(busy);
        auto metadata = vocal_tracks::import_audio(state, request);
        if (!metadata.ok()) return Reply::reject(metadata.error());
        return Reply::json(models::to_compact_json(*metadata));
    });
}

Outcome preview_audio(models::ImportRequest request, state::AudioState& audio, Context& ctx) {
    auto busy = audio.start(ctx.admitted);
    if (!busy.ok()) return busy.error();
    return Job([cancel = audio.cancel_requested, request = std::move(request), busy = std::move(*busy)]() mutable -> Reply {
        const state::BusyGuard held = std::move(busy);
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
