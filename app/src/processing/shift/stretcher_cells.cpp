/*
 * Splits each requested section into fixed-length cells, widens each by an overlap on both sides
 * and a warm-up beyond that, and renders only the cells that no earlier region matches exactly.
 * render_sections plans every cell of every section and renders the unmatched ones in one parallel
 * call, longest first. It then gathers the results in plan order, so the outcome does not depend
 * on which thread finished when. render and render_cells are single-section wrappers; join_cells
 * crossfades the returned regions back into one buffer and needs them in plan order.
 */
#include "processing/shift/stretcher_cells.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>

#include "processing/automation/slice.h"

#include "processing/shift/cell_source.h"

namespace varelune::processing::shift {

namespace {

// Rounds to the nearest frame: 0.04 s at 44.1 kHz gives 1764.
std::size_t frames_of(double seconds, double sr) { return static_cast<std::size_t>(std::llround(seconds * sr)); }

// Never zero, so the cell loops always advance; 2 s at 44.1 kHz gives 88200 frames.
std::size_t cell_frames(double sr) { return std::max<std::size_t>(frames_of(CELL, sr), 1); }

}  // namespace

AppResult<Rendered> render(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                           std::span<const automation::Control> automation, std::size_t start, std::size_t end,
                           bool formants, std::span<const Region> previous, const core::CancelFlag& cancel,
                           const core::Parallel& parallel) {
    auto cells = render_cells(asset, analysis, automation, start, end, formants, previous, cancel, parallel);
    if (!cells.ok()) return std::move(cells).error();
    const std::size_t ch = asset.metadata.channels;
    Rendered result;
    // The join writes every sample of this buffer, so its size must be exactly (end - start) x
    // channels.
    result.samples.resize((end - start) * ch);
    join_cells(cells->regions, start, end, ch, asset.metadata.sample_rate_hz, result.samples);
    result.regions = std::move(cells->regions);
    result.stats = cells->stats;
    return result;
}

void join_cells(std::span<const Region> cells, std::size_t start, std::size_t end, std::size_t channels,
                std::uint32_t sample_rate, std::span<float> out) {
    const double sr = sample_rate;
    const std::size_t ch = channels;
    // The cell and overlap lengths come from the same rounding the plan used, so lo and hi here
    // land on the same grid as each region's core.
    const std::size_t cell = cell_frames(sr);
    const std::size_t overlap = frames_of(OVERLAP, sr);
    std::fill(out.begin(), out.end(), 0.0f);
    // Complementary raised cosines over [lo - overlap, lo + overlap): the two edges sum to one.
    const auto rise = [overlap](std::size_t x) {
        if (overlap == 0) return 1.0;
        return 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(static_cast<double>(x) / (2.0 * overlap), 1.0));
    };
    // lo and hi rebuild each cell's unwidened core; they stay in step with the regions only
    // because the regions arrive one per cell, in order, starting at start.
    std::size_t lo = start;
    for (const Region& c : cells) {
        const std::size_t hi = std::min(lo + cell, end);
        const std::size_t from = c.start, to = c.end;
        const float* kept = c.samples->data();
        float* section = out.data();
        for (std::size_t f = from; f < to; ++f) {
            double weight = 1.0;
            // Past the first cell, the widened region begins overlap before lo, so f - from runs
            // from 0 to 2 x overlap and the weight climbs from 0 to 1. The previous cell's falling
            // edge at the same frame gets the same argument, so the two weights sum to 1. At 44.1
            // kHz this is a 3528-frame crossfade centred on lo.
            if (lo > start && f < lo + overlap) {
                weight = rise(f - from);
            } else if (hi < end && f + overlap >= hi) {
                weight = 1.0 - rise(f - (hi - overlap));
            }
            for (std::size_t k = 0; k < ch; ++k) {
                // Regions are added, not copied, so the two edges of a crossfade accumulate in
                // out.
                section[(f - start) * ch + k] += static_cast<float>(weight * kept[(f - from) * ch + k]);
            }
        }
        lo += cell;
    }
}

AppResult<RenderedCells> render_cells(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                      std::span<const automation::Control> automation, std::size_t start,
                                      std::size_t end, bool formants, std::span<const Region> previous,
                                      const core::CancelFlag& cancel, const core::Parallel& parallel) {
    // A single section takes the multi-section path, so both entry points plan and render
    // identical cells.
    const std::pair<std::size_t, std::size_t> section{start, end};
    auto cells = render_sections(asset, analysis, automation, std::span(&section, 1), formants, previous, cancel,
                                 parallel);
    if (!cells.ok()) return std::move(cells).error();
    return std::move(cells->front());
}

AppResult<std::vector<RenderedCells>> render_sections(const core::AudioAsset& asset,
                                                      const models::PitchAnalysis& analysis,
                                                      std::span<const automation::Control> automation,
                                                      std::span<const std::pair<std::size_t, std::size_t>> sections,
                                                      bool formants, std::span<const Region> previous,
                                                      const core::CancelFlag& cancel, const core::Parallel& parallel,
                                                      const std::function<void()>& beside) {
    const std::uint32_t sr_hz = asset.metadata.sample_rate_hz;
    const double sr = sr_hz;
    const std::size_t ch = asset.metadata.channels;
    const std::size_t cell = cell_frames(sr);
    const std::size_t overlap = frames_of(OVERLAP, sr);
    const std::size_t context = frames_of(CONTEXT, sr);

    // Every cell of every section is planned first and the cells to render are rendered as
    // independent pieces of one parallel call; the join (join_cells) then adds them in order, so
    // that the sum (and every byte) is the same on any runner.
    struct Cell {
        std::size_t section = 0;
        std::size_t lo = 0, hi = 0, from = 0, to = 0, warm_start = 0, warm_end = 0, read = 0;
        std::vector<automation::Control> key;
        std::shared_ptr<const std::vector<float>> samples;
        bool reused = false;
        std::optional<AppError> error;
    };
    std::vector<Cell> cells;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const auto [start, end] = sections[k];
        for (std::size_t lo = start; lo < end; lo += cell) {
            Cell c;
            c.section = k;
            c.lo = lo;
            c.hi = std::min(lo + cell, end);
            // This is the widened kept span, clipped to the section. At 44.1 kHz with section [0,
            // 300000), the second cell has lo 88200, hi 176400, from 86436, to 178164, warm_start
            // 59976 and warm_end 204624.
            c.from = std::max(lo >= overlap ? lo - overlap : 0, start);
            c.to = std::min(c.hi + overlap, end);
            c.warm_start = std::max(c.from >= context ? c.from - context : 0, start);
            c.warm_end = std::min(c.to + context, end);
            // The key is what the render reads, with one more grid point on either side.
            const StretchReads reads = cell_reads(sr_hz, ch, c.warm_start, c.warm_end, c.to);
            // This length orders the renders and becomes the cell's processed seconds.
            c.read = reads.frames;
            const auto slice =
                automation::slice_around(automation, reads.first, reads.last, automation::CONTROL_SECONDS);
            c.key.assign(slice.begin(), slice.end());
            // The first match wins, and a region without samples is never taken.
            for (const Region& old : previous) {
                if (old.start == c.from && old.end == c.to && old.context_start == c.warm_start &&
                    old.context_end == c.warm_end && old.formants == formants && old.controls == c.key &&
                    old.samples) {
                    c.samples = old.samples;
                    c.reused = true;
                    break;
                }
            }
            cells.push_back(std::move(c));
        }
    }
    // The longest renders first: a long cell started last would leave the other threads idle
    // while it finishes.
    std::vector<std::size_t> fresh;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        if (!cells[k].reused) fresh.push_back(k);
    }
    // The stable sort keeps plan order among equal lengths, so the pieces are numbered the same on
    // every run.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [&](std::size_t a, std::size_t b) { return cells[a].read > cells[b].read; });
    std::atomic<bool> failed{false};
    // When beside is given it takes piece 0, so fresh cell n - 1 is piece n.
    const std::size_t first_cell = beside ? 1 : 0;
    const auto piece = [&](std::size_t n) {
        if (n < first_cell) return beside();
        Cell& c = cells[fresh[n - first_cell]];
        // Once any piece fails, later pieces skip rendering, and their cells are left with neither
        // samples nor an error.
        if (failed.load()) return;  // the render is lost anyway
        if (auto r = core::check_cancel(cancel); !r.ok()) {
            c.error = std::move(r).error();
            failed.store(true);
            return;
        }
        // Each piece writes only its own Cell, so concurrent pieces share nothing mutable but the
        // failed flag.
        auto warm = render_cell(asset, analysis, automation, c.warm_start, c.warm_end, c.to, formants, cancel);
        if (!warm.ok()) {
            c.error = std::move(warm).error();
            failed.store(true);
            return;
        }
        // The render starts at warm_start, so the kept span begins (from - warm_start) frames in;
        // the warm-up before it is dropped.
        const auto first = warm->begin() + static_cast<std::ptrdiff_t>((c.from - c.warm_start) * ch);
        c.samples = std::make_shared<const std::vector<float>>(first, first + static_cast<std::ptrdiff_t>((c.to - c.from) * ch));
    };
    const std::size_t pieces = first_cell + fresh.size();
    core::run_pieces(parallel, pieces, piece);

    // The first failure in cell order wins; cells after a failure may have been skipped.
    for (Cell& c : cells) {
        // Scanning in plan order rather than completion order makes the returned error the same on
        // any runner.
        if (c.error) return std::move(*c.error);
    }
    std::vector<RenderedCells> result(sections.size());
    for (Cell& c : cells) {
        if (auto r = core::check_cancel(cancel); !r.ok()) return std::move(r).error();
        // Reached only when a cell has neither samples nor an error, which is reported as an
        // internal error.
        if (!c.samples) return AppError::internal("tune_audio");
        RenderedCells& out = result[c.section];
        if (c.reused) {
            ++out.stats.reused_sections;
        } else {
            // Reused cells count only toward reused_sections, while fresh ones add their read
            // length in seconds.
            out.stats.processed_seconds += static_cast<double>(c.read) / sr;
        }
        // Regions are appended in plan order within their section, which is the order join_cells
        // needs.
        out.regions.push_back({c.from, c.to, c.warm_start, c.warm_end, std::move(c.key), formants, std::move(c.samples)});
        ++out.stats.sections;
    }
    return result;
}

}  // namespace varelune::processing::shift
