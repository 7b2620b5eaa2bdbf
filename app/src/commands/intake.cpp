#include "commands/intake.h"

#include <memory>
#include <utility>

#include "models/json.h"
#include "files/import.h"
#include "files/preview.h"

namespace varelune::commands {

namespace intake {

AppResult<models::AudioMetadata> import_audio(const state::AudioState& state, const models::ImportRequest& request) {
    const processing::core::CancelFlag& cancel = *state.cancel_requested;
    auto decoded = files::read_import(request, cancel);
    if (!decoded.ok()) return std::move(decoded).error();
    // A cancel that arrives after the last poll inside the decoder still wins: the page has
    // already been told the previous recording stays.
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return std::move(c).error();

    auto asset = std::make_shared<const state::AudioAsset>(std::move(*decoded));
    models::AudioMetadata metadata = asset->metadata;

    // One slot at a time, so that a reader such as original_audio never waits on more than one
    // lock; the new lead has no analysis, render or further singers until the page asks again.
    constexpr std::string_view AREA = "import_audio";
    if (auto r = state.current_asset->with(AREA, [&](auto& slot) { slot = std::move(asset); }); !r.ok()) return r.error();
    if (auto r = state.current_analysis->with(AREA, [](auto& slot) { slot.reset(); }); !r.ok()) return r.error();
    if (auto r = state.current_render->with(AREA, [](auto& slot) { slot.reset(); }); !r.ok()) return r.error();
    if (auto r = state.track_states->with(AREA, [](auto& tracks) { tracks.clear(); }); !r.ok()) return r.error();
    return metadata;
}

}  // namespace intake

namespace {

Outcome import_audio(Call& call, Context& ctx) {
    auto request = read_request<models::ImportRequest>(call);
    if (!request.ok()) return Reply::shell_error(request.error());
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr) return ctx.missing_state("AudioState");
    // Taken here, on the task, so that a second heavy command fails at once instead of queueing.
    auto busy = audio->start();
    if (!busy.ok()) return busy.error();
    return Job([state = audio->clone(), request = std::move(*request), busy = std::move(*busy)]() mutable -> Reply {
        // The flag is freed as this job returns, before the reply leaves; an exception frees it too.
        const state::BusyGuard held = std::move(busy);
        auto metadata = intake::import_audio(state, request);
        if (!metadata.ok()) return Reply::reject(metadata.error());
        return Reply::json(models::to_compact_json(*metadata));
    });
}

Outcome preview_audio(Call& call, Context& ctx) {
    auto request = read_request<models::ImportRequest>(call);
    if (!request.ok()) return Reply::shell_error(request.error());
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr) return ctx.missing_state("AudioState");
    auto busy = audio->start();
    if (!busy.ok()) return busy.error();
    return Job([cancel = audio->cancel_requested, request = std::move(*request), busy = std::move(*busy)]() mutable -> Reply {
        const state::BusyGuard held = std::move(busy);
        auto bytes = files::read_preview(request.source_path, *cancel);
        if (!bytes.ok()) return Reply::reject(bytes.error());
        return Reply::raw(std::move(*bytes));
    });
}

// Runs on the task without the busy flag: the asset is immutable and swapped whole, so this sees
// the old recording or the new one, never a mix.
Outcome original_audio(Call& call, Context& ctx) {
    auto request = read_request<models::AnalyseRequest>(call);
    if (!request.ok()) return Reply::shell_error(request.error());
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr) return ctx.missing_state("AudioState");
    auto asset = audio->get(request->asset_id);
    if (!asset.ok()) return asset.error();
    return Reply::raw((*asset)->bytes);
}

}  // namespace

void bind_intake(Router& router) {
    router.bind("import_audio", import_audio);
    router.bind("preview_audio", preview_audio);
    router.bind("original_audio", original_audio);
}

}  // namespace varelune::commands
