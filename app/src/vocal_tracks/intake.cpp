#include "vocal_tracks/intake.h"

#include <memory>
#include <string_view>
#include <utility>

#include "files/import.h"

namespace varelune::vocal_tracks {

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

}  // namespace varelune::vocal_tracks
