#pragma once
// Renders one section through the stretcher driver in independently warmed 2 s cells and reuses
// every cell whose exact inputs did not change, so an edit costs about one cell and an edit far
// away costs nothing. The cell layout depends only on the section's bounds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/render.h"
#include "processing/core/cancel.h"
#include "processing/core/parallel.h"
#include "processing/automation/control.h"
#include "processing/core/audio.h"

namespace varelune::processing::shift {

// The length of a cell's core, its widening on each side (neighbours join over twice this), the
// warm-up around it, and the automation a cell source without a known reach is keyed by beyond
// its warm span. The stretcher renders the leading warm-up only: it never looks ahead of its
// input, so a cell's samples are out a latency after its kept end, and its key is exactly the
// automation its render read.
inline constexpr double CELL = 2.0;
inline constexpr double OVERLAP = 0.04;
inline constexpr double CONTEXT = 0.6;
inline constexpr double CONTROL_GUARD = 0.4;

// One rendered cell of the stretcher: a span of frames with the automation it was rendered
// under, reusable while that slice is unchanged. Copies share the samples.
struct Region {
    std::size_t start = 0;  // kept span [start, end): the widened cell
    std::size_t end = 0;
    std::size_t context_start = 0;  // warm span: rendered from its start to what the kept end needs
    std::size_t context_end = 0;
    std::vector<automation::Control> controls;  // the automation slice that keys the cell
    bool formants = false;
    std::shared_ptr<const std::vector<float>> samples;  // (end - start) x channels, interleaved
};

struct Rendered {
    std::vector<float> samples;
    std::vector<Region> regions;
    models::ProcessingStats stats;  // cells, cells reused, seconds of recording rendered anew
};

// The cells of a render without their joined samples: for a caller that joins them straight
// into a buffer of its own (join_cells) instead of keeping a section-sized copy.
struct RenderedCells {
    std::vector<Region> regions;
    models::ProcessingStats stats;
};

// Frames [start, end) through the stretcher, reusing cells of `previous` (any pool; a cell is
// taken only when its spans, formant flag and automation slice are all equal). The cells to
// render are independent pieces for `parallel`; the result is the same on any runner.
AppResult<Rendered> render(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                           std::span<const automation::Control> automation, std::size_t start, std::size_t end,
                           bool formants, std::span<const Region> previous, const core::CancelFlag& cancel,
                           const core::Parallel& parallel = {});

// `render` without the joined samples.
AppResult<RenderedCells> render_cells(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                      std::span<const automation::Control> automation, std::size_t start,
                                      std::size_t end, bool formants, std::span<const Region> previous,
                                      const core::CancelFlag& cancel, const core::Parallel& parallel = {});

// `render_cells` of several sections [first, second) at once, one result a section: the cells to
// render of all of them are the pieces of one call of `parallel`, so that sections of a few cells
// never leave threads idle. `beside`, when given, is the caller's own work that may run at the
// same time as the cells: one more piece of that call, taken first.
AppResult<std::vector<RenderedCells>> render_sections(const core::AudioAsset& asset,
                                                      const models::PitchAnalysis& analysis,
                                                      std::span<const automation::Control> automation,
                                                      std::span<const std::pair<std::size_t, std::size_t>> sections,
                                                      bool formants, std::span<const Region> previous,
                                                      const core::CancelFlag& cancel,
                                                      const core::Parallel& parallel = {},
                                                      const std::function<void()>& beside = {});

// Joins the cells of frames [start, end), as `render` returned them (in order, tiling the
// section), into `out` ((end - start) x channels samples): zeros, then every cell added with its
// raised-cosine edges, in cell order. Exactly the samples `render` returns.
void join_cells(std::span<const Region> cells, std::size_t start, std::size_t end, std::size_t channels,
                std::uint32_t sample_rate, std::span<float> out);

}  // namespace varelune::processing::shift
