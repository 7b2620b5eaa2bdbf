/*
 * Smooths pitch-shift automation with a cosine-weighted average that fades to zero near protected
 * points, and bridges adjacent notes joined by voiced singing so the shift blends across the join
 * while the control follows the tracked frequency. smooth_points serves both smoothing entry
 * points, which differ only in what counts as protected. The vector wrappers move the caller's
 * vector into a Points and back, leaving it empty during the call.
 */
#include "processing/automation/smoothing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <unordered_map>

#include "processing/automation/frames.h"
#include "processing/core/units.h"

namespace varelune::processing::automation {

using models::NoteOverrideMode;
using models::PitchFrame;
using models::SungNote;
using models::TuningSettings;
using core::midi_of;

namespace {

template <typename Protected>
void smooth_points(Points& automation, Protected&& is_protected, double speed_ms, std::size_t start,
                   std::size_t end) {
    const std::size_t n = automation.size();
    end = std::min(end, n);
    if (start >= end) return;
    // Speeds under 40 ms or not finite use 40 ms; r is the window radius in grid points, rounded
    // up.
    const double speed = std::isfinite(speed_ms) ? std::max(speed_ms, 40.0) : 40.0;
    const std::size_t r = static_cast<std::size_t>(std::ceil((speed / 1000.0) / CONTROL_SECONDS));

    // Weights for |d| = 0..r; points beyond the ends count in the weight as zero shift.
    std::vector<double> w(r + 1);
    double weight = 0.0;
    for (std::size_t d = 0; d <= r; ++d) {
        // With r = 4 the weights are 1, 0.905, 0.655, 0.345, 0.095 and weight is 5.0; dividing by
        // this full two-sided sum even at the array ends makes missing neighbours count as zero.
        w[d] = cosine_ramp(1.0 - static_cast<double>(d) / static_cast<double>(r + 1));
        weight += d == 0 ? w[d] : 2.0 * w[d];
    }

    // Every result is computed from the shifts as they were before this pass.
    const std::size_t lo = start > r ? start - r : 0;
    const std::size_t hi = std::min(end + r, n);
    std::vector<double> copy(hi - lo);
    for (std::size_t i = lo; i < hi; ++i) copy[i - lo] = automation.get(i).shift;

    // Distance to the nearest protected point on each side, capped at r.
    std::vector<std::size_t> distance(end - start, r);
    {
        // Scanning from lo lets a protected point up to r before start still limit distance; the
        // backward scan from hi does the same after end.
        std::optional<std::size_t> last;
        for (std::size_t i = lo; i < end; ++i) {
            if (is_protected(i)) last = i;
            if (i >= start && last && i - *last < distance[i - start]) distance[i - start] = i - *last;
        }
        std::optional<std::size_t> next;
        for (std::size_t i = hi; i-- > start;) {
            if (is_protected(i)) next = i;
            if (i < end && next && *next - i < distance[i - start]) distance[i - start] = *next - i;
        }
    }

    for (std::size_t i = start; i < end; ++i) {
        if (!automation.held(i)) continue;
        double sum = 0.0;
        const std::size_t from = i > r ? i - r : 0;
        const std::size_t to = std::min(i + r, n - 1);
        for (std::size_t j = from; j <= to; ++j) {
            const std::size_t d = j > i ? j - i : i - j;
            sum += w[d] * copy[j - lo];
        }
        // The fade is 0 on a protected point, so a held protected point gets zero shift; with r =
        // 4, a point two away keeps half its smoothed shift.
        const double fade = cosine_ramp(static_cast<double>(distance[i - start]) / static_cast<double>(r));
        automation[i].shift = (sum / weight) * fade;
    }
}

}  // namespace

void smooth_range(Points& automation, const Flags& written, double speed_ms, std::size_t start,
                  std::size_t end) {
    smooth_points(automation, [&written](std::size_t i) { return !written.get(i); }, speed_ms, start, end);
}

void connect_points(Points& automation, std::span<const SungNote> notes, std::span<const PitchFrame> frames,
                    const TuningSettings& settings, std::optional<Region> region) {
    // Notes set to Unchanged, or whose first correction amount is exactly 0, are never bridged.
    std::unordered_map<std::string_view, int> bypassed;
    for (const auto& entry : settings.note_overrides)
        if (entry.mode == NoteOverrideMode::Unchanged) bypassed.emplace(entry.note_id, 0);
    // Only the first entry of a note decides whether its amount is exactly 0.
    std::unordered_map<std::string_view, double> amounts;
    for (const auto& entry : settings.note_correction) amounts.emplace(entry.note_id, entry.amount);
    for (const auto& [id, amount] : amounts)
        if (amount == 0.0) bypassed.emplace(id, 0);

    for (std::size_t k = 0; k + 1 < notes.size(); ++k) {
        const SungNote& left = notes[k];
        const SungNote& right = notes[k + 1];
        const double gap = right.start_seconds - left.end_seconds;
        if (!(gap >= -0.000001 && gap <= 0.08) || bypassed.contains(left.id) ||
            bypassed.contains(right.id))
            continue;
        // With a region, the join from left's end to right's start must lie inside it.
        if (region && (right.start_seconds < region->start || left.end_seconds > region->end)) continue;
        const auto bridge = voiced_bridge(left, right, frames, automation.size());
        if (!bridge) continue;
        if (!automation.held(bridge->lo) || !automation.held(bridge->hi)) continue;
        const Control a = automation[bridge->lo];
        const Control b = automation[bridge->hi];
        if (std::abs(a.shift) < 0.001 && std::abs(b.shift) < 0.001) continue;
        const auto& bf = bridge->frames;
        const double span = static_cast<double>(bridge->hi - bridge->lo);
        for (std::size_t i = bridge->lo + 1; i < bridge->hi; ++i) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            const double f = static_cast<double>(i - bridge->lo) / span;
            // Smoothstep with zero slope at both ends: f = 0.25 gives 0.156 of the way from a to
            // b.
            const double blend = f * f * (3.0 - 2.0 * f);
            std::size_t q = static_cast<std::size_t>(
                std::partition_point(bf.begin(), bf.end(),
                                     [t](const PitchFrame& fr) { return fr.time_seconds < t; }) -
                bf.begin());
            // The bridge holds at least two frames, so q - 1 and q stay valid; u interpolates the
            // frequency between the frames around t.
            q = std::clamp<std::size_t>(q, 1, bf.size() - 1);
            const PitchFrame& p = bf[q - 1];
            const PitchFrame& qf = bf[q];
            const double u =
                std::clamp((t - p.time_seconds) / (qf.time_seconds - p.time_seconds), 0.0, 1.0);
            automation[i] = Control{a.shift + (b.shift - a.shift) * blend, 1.0,
                                    *p.frequency_hz + (*qf.frequency_hz - *p.frequency_hz) * u};
        }
    }
}

void smooth_controls_range(std::vector<Control>& automation, std::span<const std::uint8_t> written,
                           double speed_ms, std::size_t start, std::size_t end) {
    Points points(std::move(automation));
    // Indices past the byte flags count as protected.
    smooth_points(points, [written](std::size_t i) { return i >= written.size() || !written[i]; }, speed_ms,
                  start, end);
    automation = std::move(points.data);
}

// Ten percent of the duration, at most 12 ms: 50 ms gives 5 ms.
double quick_fade(double duration) { return std::min(0.1 * duration, 0.012); }

double glide_fade(double shift, double duration) {
    // A half-cosine ramp of height |shift| over T peaks in slope at π|shift|/(2T), so this T holds
    // that peak at MAX_SHIFT_RATE; capped at 35% of the duration, never below quick_fade.
    return std::max(std::min((std::numbers::pi / 2.0) * std::abs(shift) / MAX_SHIFT_RATE, 0.35 * duration),
                    quick_fade(duration));
}

std::optional<Bridge> voiced_bridge(const models::SungNote& left, const models::SungNote& right,
                                    std::span<const models::PitchFrame> frames, std::size_t n) {
    const double gap = right.start_seconds - left.end_seconds;
    if (!(gap >= -0.000001 && gap <= 0.08)) return std::nullopt;
    const double left_length = left.end_seconds - left.start_seconds;
    const double right_length = right.end_seconds - right.start_seconds;
    // The bridge reaches min(20% of the note, 30 ms) into each note, snapped outward to the grid:
    // a 1 s note gives 30 ms, a 100 ms note 20 ms.
    const double lo_index =
        std::floor((left.end_seconds - std::min(0.2 * left_length, 0.03)) / CONTROL_SECONDS);
    const double hi_index =
        std::ceil((right.start_seconds + std::min(0.2 * right_length, 0.03)) / CONTROL_SECONDS);
    // Negated so a NaN index is rejected too.
    if (!(lo_index >= 0.0) || hi_index >= static_cast<double>(n) || hi_index <= lo_index)
        return std::nullopt;
    const std::size_t lo = static_cast<std::size_t>(lo_index);
    const std::size_t hi = static_cast<std::size_t>(hi_index);
    const std::size_t at_or_before = frames_at_or_below(frames, static_cast<double>(lo) * CONTROL_SECONDS);
    // first is the last frame at or before lo's time (frame 0 when none is); last is the first
    // frame at or after hi's time and must exist.
    const std::size_t first = at_or_before > 0 ? at_or_before - 1 : 0;
    const std::size_t last = frames_below(frames, static_cast<double>(hi) * CONTROL_SECONDS);
    if (last >= frames.size() || last <= first) return std::nullopt;
    for (std::size_t k = first; k <= last; ++k) {
        const PitchFrame& f = frames[k];
        // Every frame must be confident and voiced, within 30 ms and 1.5 semitones of the previous
        // one; any break leaves the transition alone.
        if (f.confidence < 0.85 || !usable_hz(f.frequency_hz)) return std::nullopt;
        if (k > first) {
            const PitchFrame& p = frames[k - 1];
            if (f.time_seconds - p.time_seconds > 0.03 ||
                std::abs(midi_of(*f.frequency_hz) - midi_of(*p.frequency_hz)) > 1.5)
                return std::nullopt;
        }
    }
    return Bridge{lo, hi, frames.subspan(first, last - first + 1)};
}

void connect_voiced_transitions(std::vector<Control>& automation,
                                std::span<const models::SungNote> notes,
                                std::span<const models::PitchFrame> frames,
                                const models::TuningSettings& settings, std::optional<Region> region) {
    Points points(std::move(automation));
    connect_points(points, notes, frames, settings, region);
    automation = std::move(points.data);
}

}  // namespace varelune::processing::automation
