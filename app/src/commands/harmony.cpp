/*
 * Binds the two harmony render commands, and both reply with their job's bytes or its rejection.
 * The RENDER command needs a stats progress channel and a stored analysis. It then runs a
 * HarmonyJob that sends statistics on that channel, writes diagnostics through the application and
 * is given the harmony disk cache folder. The IMPORTED command reads a raw frame holding a JSON
 * request and audio. It finds the analysis's owning state and the analysis itself, then runs an
 * ImportedJob.
 */
#include "commands/harmony.h"

#include <utility>
#include <vector>

#include "harmony_disk_cache/disk_cache.h"
#include "harmony_render/jobs.h"
#include "models/json_read.h"
#include "state/audio_state.h"

namespace varelune::commands {

namespace {

namespace render = harmony_render;

Reply bytes_reply(AppResult<std::vector<std::uint8_t>> result) {
    if (!result.ok()) return Reply::reject(result.error());
    return Reply::raw(std::move(result).value());
}

// The application's diagnostic sink, which outlives every job.
render::Diagnostics diagnostics(Context& ctx) {
    // The lambda captures the application reference rather than the context, so a job that runs
    // later still reaches a sink that outlives it.
    return [&app = ctx.app](std::string_view line) { app.diagnostic(line); };
}

}  // namespace

void bind_harmony(Router& router) {
    router.bind_json<models::HarmonyRenderRequest>(
        render::RENDER, [](models::HarmonyRenderRequest request, state::AudioState& audio, Context& ctx) -> Outcome {
            auto stats = ctx.call.channel("stats");
            // A missing stats channel is refused before any analysis is looked up, as an argument
            // rejection naming the key stats.
            if (!stats) {
                return Reply::shell_error(models::argument_rejection(
                    "stats", render::RENDER, "command render_harmony missing required key stats"));
            }
            auto source = audio.source(request.request.analysis_id);
            if (!source.ok()) return source.error();
            render::HarmonyJob job{std::move(source).value(),
                                   std::move(request),
                                   harmony_disk_cache::folder(ctx.app.user_folders()),
                                   [stats = *stats](std::string json) { stats.send(std::move(json)); },
                                   diagnostics(ctx),
                                   ctx.parallel};
            return Job([job = std::move(job)]() -> Reply { return bytes_reply(job()); });
        });

    router.bind_raw(
        render::IMPORTED, expect_bytes(render::imported_error(render::EXPECTED_AUDIO)),
        [](std::monostate, std::vector<std::uint8_t> body, state::AudioState& audio, Context&) -> Outcome {
            auto frame = render::read_imported_frame(body);
            if (!frame.ok()) return frame.error();
            auto request = render::read_imported_request(frame->json);
            if (!request.ok()) return request.error();
            // The owner is found by analysis id first and the lead analysis is then fetched from
            // that owner, so both come from the same owning state.
            auto owner = audio.owner(request->analysis_id, state::IdKind::Analysis);
            if (!owner.ok()) return owner.error();
            auto lead = owner->get_analysis(request->analysis_id);
            if (!lead.ok()) return lead.error();
            // Taken only once the request passed its checks: a song-sized body that was refused
            // anyway doubled the peak with its copy.
            std::vector<std::uint8_t> audio_bytes(frame->audio.begin(), frame->audio.end());
            // The job owns its copy of the audio bytes and is called mutably. The raw body itself
            // is not captured, so it is released when the handler returns.
            return Job([job = render::ImportedJob{std::move(owner).value(), std::move(lead).value(),
                                                  std::move(request).value(), std::move(audio_bytes)}]() mutable
                           -> Reply { return bytes_reply(job()); });
        });
}

}  // namespace varelune::commands
