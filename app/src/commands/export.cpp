#include "commands/export.h"

#include <string>
#include <utility>
#include <vector>

#include "commands/busy_job.h"
#include "commands/header_text.h"
#include "files/export.h"
#include "models/json.h"
#include "state/audio_state.h"
#include "vocal_tracks/export.h"

namespace varelune::commands {

namespace {

constexpr std::string_view INCOMPLETE_MESSAGE = "The export request is incomplete.";
constexpr std::string_view NO_AUDIO_MESSAGE = "The export request carried no audio.";

// write_export's fields: both header fields present and readable, and a byte body.
AppResult<vocal_tracks::PageExport> read_page_export(const Call& call) {
    const auto incomplete = [] {
        return AppError::invalid_input(std::string(files::OPERATION), std::string(INCOMPLETE_MESSAGE));
    };
    std::optional<std::string> destination = header_text(call, "x-destination");
    if (!destination) return incomplete();
    std::optional<std::string> render_id = header_text(call, "x-render-id");
    if (!render_id) return incomplete();
    if (!call.raw) return AppError::invalid_input(std::string(files::OPERATION), std::string(NO_AUDIO_MESSAGE));
    return vocal_tracks::PageExport{std::move(*destination), std::move(*render_id)};
}

Outcome export_audio(models::ExportRequest request, state::AudioState& audio, Context& ctx) {
    const auto find_render = [&audio](const models::ExportRequest& asked) { return audio.get_render(asked.render_id); };
    const auto write = [cancel = audio.cancel_requested](const models::ExportRequest& asked, const auto& render) -> Reply {
        auto result = files::export_render(*render, asked, *cancel);
        if (!result.ok()) return Reply::reject(result.error());
        return Reply::json(models::to_compact_json(*result));
    };
    return busy_job_finding(audio, ctx, std::move(request), find_render, write);
}

// Runs inside its task: the page's bytes are already in memory, and this writes them out.
Outcome write_export(vocal_tracks::PageExport request, std::vector<std::uint8_t> body, state::AudioState& audio,
                     Context& ctx) {
    // The call's number: a cancel sent while the body was still arriving stops this write.
    auto written = vocal_tracks::write_export(audio, std::move(request), body, ctx.admitted);
    if (!written.ok()) return written.error();
    return Reply::json(models::to_compact_json(*written));
}

// The page's file may be up to a gigabyte: what would refuse it is found from the header fields
// and the announced length before any of it is read.
AppResult<void> write_export_head(const Call& head, std::optional<std::uint64_t> length, Context& ctx) {
    auto request = read_page_export(head);
    if (!request.ok()) return std::move(request).error();
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr || !length) return {};
    return vocal_tracks::check_page_export(*audio, *request, *length);
}

}  // namespace

void bind_export(Router& router) {
    router.bind_json<models::ExportRequest>("export_audio", export_audio);
    router.bind_raw("write_export", read_page_export, write_export);
    router.bind_head_check("write_export", write_export_head);
}

}  // namespace varelune::commands
