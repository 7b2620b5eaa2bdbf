/*
 * Checks and writes a file the page encoded itself. check_page_export runs the refusals early
 * without taking the busy flag. write_export takes the flag, checks the named render again and
 * writes the bytes through files::write_new_file with the shared cancel flag, then returns the
 * destination and render id.
 */
#include "vocal_tracks/export.h"

#include <array>
#include <string_view>
#include <utility>

#include "files/export.h"

namespace varelune::vocal_tracks {

namespace {
// The check and the write both accept only these two extensions.
constexpr std::array<std::string_view, 2> ALLOWED = {"wav", "mp3"};

// An export of the uncorrected recording names no render.
AppResult<void> check_render(const state::AudioState& state, const PageExport& request) {
    if (request.render_id.empty()) return {};
    if (auto render = state.get_render(request.render_id); !render.ok()) return std::move(render).error();
    return {};
}
}  // namespace

AppResult<void> check_page_export(const state::AudioState& state, const PageExport& request, std::uint64_t size) {
    // This only reads the flag, so another operation may still start before write_export takes it.
    if (state.busy_flag->load()) return state::busy_error();
    if (auto render = check_render(state, request); !render.ok()) return render;
    return files::check_new_file(request.destination, size, ALLOWED);
}

AppResult<models::ExportResult> write_export(const state::AudioState& state, PageExport request,
                                             std::span<const std::uint8_t> bytes, std::uint64_t admitted) {
    auto busy = state.start(admitted);  // held until this function returns, on every path
    if (!busy.ok()) return std::move(busy).error();
    if (auto render = check_render(state, request); !render.ok()) return std::move(render).error();
    auto written = files::write_new_file(request.destination, bytes, ALLOWED, *state.cancel_requested);
    if (!written.ok()) return std::move(written).error();
    return models::ExportResult{std::move(request.destination), std::move(request.render_id)};
}

}  // namespace varelune::vocal_tracks
