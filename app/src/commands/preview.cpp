/*
 * The two commands resolve the analysis's source on the calling task, so an unknown id rejects
 * before anything is queued. Each then returns a Job for the blocking pool that owns the moved
 * source and request. That job works only on what it captured and answers with JSON timing or raw
 * preview bytes.
 */
#include "commands/preview.h"

#include <utility>

#include "models/json.h"
#include "state/audio_state.h"
#include "vocal_tracks/timing_preview.h"

namespace varelune::commands {

namespace {

Outcome resolve_note_timing(models::TuneRequest request, state::AudioState& audio, Context&) {
    auto source = audio.source(request.analysis_id);
    if (!source.ok()) return source.error();
    // The source is moved into the job by value, so the job keeps what it needs after the handler
    // returns, whatever the state does meanwhile.
    return Job([source = std::move(*source), settings = std::move(request.settings)]() -> Reply {
        auto timing = vocal_tracks::resolve_note_timing(source.owner, *source.analysis, *source.recording, settings);
        if (!timing.ok()) return Reply::reject(timing.error());
        return Reply::json(models::to_compact_json(*timing));
    });
}

Outcome preview_note(models::NotePreviewRequest request, state::AudioState& audio, Context&) {
    auto source = audio.source(request.analysis_id);
    if (!source.ok()) return source.error();
    // The whole request goes in, because preview_note reads more of it than the settings that
    // timing uses.
    return Job([source = std::move(*source), request = std::move(request)]() -> Reply {
        auto bytes = vocal_tracks::preview_note(source, request);
        if (!bytes.ok()) return Reply::reject(bytes.error());
        return Reply::raw(std::move(*bytes));
    });
}

}  // namespace

void bind_preview(Router& router) {
    router.bind_json<models::TuneRequest>("resolve_note_timing", resolve_note_timing);
    router.bind_json<models::NotePreviewRequest>("preview_note", preview_note);
}

}  // namespace varelune::commands
