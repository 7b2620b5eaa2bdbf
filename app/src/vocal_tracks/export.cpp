#include "vocal_tracks/export.h"

#include <array>
#include <string_view>
#include <utility>

#include "files/export.h"

namespace varelune::vocal_tracks {

AppResult<models::ExportResult> write_export(const state::AudioState& state, PageExport request,
                                             std::span<const std::uint8_t> bytes) {
    auto busy = state.start();  // held until this function returns, on every path
    if (!busy.ok()) return std::move(busy).error();
    // An export of the uncorrected recording names no render.
    if (!request.render_id.empty()) {
        if (auto render = state.get_render(request.render_id); !render.ok()) return std::move(render).error();
    }
    static constexpr std::array<std::string_view, 2> ALLOWED = {"wav", "mp3"};
    auto written = files::write_new_file(request.destination, bytes, ALLOWED, *state.cancel_requested);
    if (!written.ok()) return std::move(written).error();
    return models::ExportResult{std::move(request.destination), std::move(request.render_id)};
}

}  // namespace varelune::vocal_tracks
