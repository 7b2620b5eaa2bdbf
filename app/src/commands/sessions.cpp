/*
 * Binds eight session commands to the router. The handlers that do file work (save_session,
 * prepare_session, import_harmony_file) hand the work to busy_job or busy_job_finding as a closure
 * over a clone of the audio state, and that closure returns a Reply. The quick handlers
 * (prepared_backing, activate_session, harmony_file_audio) act on the live audio directly and
 * return an AppError or a stored or null reply. stage_backing is bound twice under one name: once
 * as a raw-body command, and once as a head check that can refuse the call before its body is
 * read. Every binding except the head check gets the same sessions::io_error() value, held as
 * crashed.
 */
#include "commands/sessions.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "commands/busy_job.h"
#include "models/json.h"
#include "sessions/bundle.h"
#include "sessions/open.h"
#include "sessions/save.h"
#include "sessions/stores.h"
#include "state/audio_state.h"

namespace varelune::commands {

namespace {

Outcome save_session(models::SaveRequest request, state::AudioState& audio, Context& ctx) {
    // find_lead reads the live audio by reference, while save only ever sees the clone captured
    // below. busy_job_finding receives both closures and decides when each one runs.
    const auto find_lead = [&audio](const models::SaveRequest& asked) { return sessions::resolve_lead(audio, asked); };
    // The clone is taken when the command is called, so the job writes the state as it was at this
    // call.
    const auto save = [state = audio.clone()](const models::SaveRequest& asked, const sessions::SaveLead& lead) -> Reply {
        auto saved = sessions::save_session(state, asked, lead);
        // Inside a job a failure becomes a rejection reply carrying the AppError. Outside a job
        // the handlers return the AppError itself as the Outcome.
        if (!saved.ok()) return Reply::reject(saved.error());
        return Reply::null();
    };
    return busy_job_finding(audio, ctx, std::move(request), find_lead, save);
}

Outcome prepare_session(models::PathRequest request, state::AudioState& audio, Context& ctx) {
    // Only ctx.parallel is captured, by value, so the job keeps no reference to the context after
    // the handler returns.
    return busy_job(audio, ctx, [state = audio.clone(), request = std::move(request),
                                 parallel = ctx.parallel]() -> Reply {
        auto reply = sessions::prepare_session(state, request.path, parallel);
        if (!reply.ok()) return Reply::reject(reply.error());
        return Reply::raw(std::move(*reply));
    });
}

// Reads the live audio directly, without busy_job, and answers with the stored bytes for the
// ticket or with the lookup's error.
Outcome prepared_backing(models::TicketRequest request, state::AudioState& audio, Context&) {
    auto bytes = sessions::prepared_backing(audio, request.ticket);
    if (!bytes.ok()) return bytes.error();
    return Reply::stored(std::move(*bytes));
}

// Also works on the live audio without busy_job. A failed activation returns its AppError, and
// success answers null.
Outcome activate_session(models::TicketRequest request, state::AudioState& audio, Context&) {
    auto activated = sessions::activate_session(audio, request.ticket);
    if (!activated.ok()) return activated.error();
    return Reply::null();
}

// stage_backing takes its audio as a raw body and no header fields.
AppResult<std::monostate> read_backing_call(const Call& call) {
    // expect_bytes builds a reader that refuses any call not carrying a raw body, using
    // BACKING_NOT_RAW. The reader is applied to call at once.
    return expect_bytes(sessions::refusal(sessions::BACKING_NOT_RAW))(call);
}

// The std::monostate is the empty header value that read_backing_call yields. All of the input is
// in body.
Outcome stage_backing(std::monostate, std::vector<std::uint8_t> body, state::AudioState& audio, Context&) {
    auto staged = sessions::stage_backing(audio, std::move(body));
    if (!staged.ok()) return staged.error();
    return Reply::json(models::to_compact_json(*staged));
}

// An announced length out of range is refused before any of the body is read.
AppResult<void> stage_backing_head(const Call& head, std::optional<std::uint64_t> length, Context&) {
    // The head check runs the same raw-body test first, so a call that would be refused later is
    // refused at its head.
    if (auto raw = read_backing_call(head); !raw.ok()) return std::move(raw).error();
    // When no length is announced the head passes, and nothing about size is checked here.
    if (!length) return {};
    return sessions::check_backing_size(*length);
}

Outcome import_harmony_file(models::HarmonyFileRequest request, state::AudioState& audio, Context& ctx) {
    // Checked before the busy flag, so a malformed id is refused even while another operation runs.
    if (auto id = sessions::check_file_id(request.file_id); !id.ok()) return id.error();
    return busy_job(audio, ctx, [state = audio.clone(), request = std::move(request)]() -> Reply {
        auto imported = sessions::import_harmony_file(state, request);
        if (!imported.ok()) return Reply::reject(imported.error());
        return Reply::null();
    });
}

Outcome harmony_file_audio(models::FileIdRequest request, state::AudioState& audio, Context&) {
    auto bytes = sessions::harmony_file_audio(audio, request.file_id);
    if (!bytes.ok()) return bytes.error();
    return Reply::stored(std::move(*bytes));
}

}  // namespace

// The six JSON bindings and the raw binding share the one crashed value, so these commands answer
// a crash with the same error.
void bind_sessions(Router& router) {
    const AppError crashed = sessions::io_error();
    router.bind_json<models::SaveRequest>("save_session", save_session, crashed);
    router.bind_json<models::PathRequest>("prepare_session", prepare_session, crashed);
    router.bind_json<models::TicketRequest>("prepared_backing", prepared_backing, crashed);
    router.bind_json<models::TicketRequest>("activate_session", activate_session, crashed);
    router.bind_raw("stage_backing", read_backing_call, stage_backing, crashed);
    // This second binding under the stage_backing name adds the head check to the raw binding
    // above.
    router.bind_head_check("stage_backing", stage_backing_head);
    router.bind_json<models::HarmonyFileRequest>("import_harmony_file", import_harmony_file, crashed);
    router.bind_json<models::FileIdRequest>("harmony_file_audio", harmony_file_audio, crashed);
}

}  // namespace varelune::commands
