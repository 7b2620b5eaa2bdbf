/*
 * Binds the two vocal-track commands. import_vocal_track checks the track id, then hands a closure
 * over a cloned audio state to busy_job; the closure answers with the imported metadata as compact
 * JSON. remove_vocal_track acts on the live audio directly. Neither binding passes a crash error.
 */
#include "commands/vocal_tracks.h"

#include <utility>

#include "commands/busy_job.h"
#include "models/json.h"
#include "state/audio_state.h"
#include "vocal_tracks/import.h"

namespace varelune::commands {

namespace {

Outcome import_vocal_track(models::ImportVocalRequest request, state::AudioState& audio, Context& ctx) {
    // The id is checked before busy_job is reached, so a malformed id is refused without any job
    // being started.
    if (auto id = vocal_tracks::check_track_id(request.id); !id.ok()) return id.error();
    return busy_job(audio, ctx, [state = audio.clone(), request = std::move(request)]() -> Reply {
        auto metadata = vocal_tracks::import_vocal_track(state, request);
        if (!metadata.ok()) return Reply::reject(metadata.error());
        return Reply::json(models::to_compact_json(*metadata));
    });
}

// A failed removal returns its AppError directly; success answers null.
Outcome remove_vocal_track(models::VocalIdRequest request, state::AudioState& audio, Context&) {
    auto removed = vocal_tracks::remove_vocal_track(audio, request);
    if (!removed.ok()) return removed.error();
    return Reply::null();
}

}  // namespace

void bind_vocal_tracks(Router& router) {
    router.bind_json<models::ImportVocalRequest>("import_vocal_track", import_vocal_track);
    router.bind_json<models::VocalIdRequest>("remove_vocal_track", remove_vocal_track);
}

}  // namespace varelune::commands
