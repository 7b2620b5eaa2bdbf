/*
 * Turns sung notes into holds and carries them out. holds uses note lengths, gaps and keep flags
 * to find each note after which the voice should stay put. plan_holds places each hold on the
 * automation grid, takes its pitch from the voice's shifted pitch and finds the held note's latest
 * steady stretch. sustained picks the renderer: shift_holds rewrites the shift so the recorded
 * pitch sounds at the plan's pitch, while sustain replaces the hold's samples with grains looped
 * from the steady stretch, level-matched to the dry sound.
 */
#include "processing/harmony/holds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>

#include "processing/passes/note_timing.h"

namespace varelune::processing::harmony {

namespace {

double length(const NoteOffset& n) { return n.end - n.start; }
double sung(const NoteOffset& n) { return static_cast<double>(n.lead) + n.semitones; }

// True for a passing-length note that begins within FLICK_GAP of `after`, which is a previous
// note's end.
bool quick_after(const NoteOffset& n, double after) {
    return length(n) < PASSING_SECONDS && n.start - after <= FLICK_GAP;
}

// The grid of one render: points, and the recorded pitch under each.
struct Grid {
    std::span<const automation::Control> automation;
    std::span<const models::PitchFrame> frames;

    std::size_t point(double seconds) const {
        // Rounds to the nearest point and clamps to 0..size. For example, on a 5 ms grid 0.1234 s
        // gives 24.68, so point 25.
        const double p = std::round(std::max(seconds, 0.0) / automation::CONTROL_SECONDS);
        return std::min(static_cast<std::size_t>(p), automation.size());
    }
    std::optional<double> recorded(std::size_t p) const { return recorded_midi(frames, p); }
    // The pitch the voice sounds at point p: the recorded pitch plus the shift there. Returns none
    // past the grid or where no frame is usable.
    std::optional<double> voice(std::size_t p) const {
        if (p >= automation.size()) return std::nullopt;
        const auto m = recorded(p);
        if (!m) return std::nullopt;
        return *m + automation[p].shift;
    }

    static std::optional<double> recorded_midi(std::span<const models::PitchFrame> frames, std::size_t p) {
        // Takes the pitch frame nearest the point's time. A frame under 0.5 confidence, or one
        // without a frequency, gives none.
        const double at = static_cast<double>(p) * automation::CONTROL_SECONDS / models::HOP_SECONDS;
        const auto k = static_cast<std::size_t>(std::llround(at));
        if (k >= frames.size()) return std::nullopt;
        const auto& f = frames[k];
        if (f.confidence < 0.5 || !f.frequency_hz) return std::nullopt;
        return 69.0 + 12.0 * std::log2(*f.frequency_hz / 440.0);
    }
};

}  // namespace

std::vector<Hold> holds(std::span<const NoteOffset> notes) {
    const std::size_t n = notes.size();
    std::vector<bool> held_over(n, false);
    // A note flagged keep is held over from the note before it; the first note has none before it.
    for (std::size_t i = 1; i < n; ++i) held_over[i] = notes[i].keep;

    for (std::size_t i = 0; i < n;) {
        std::size_t last = i;
        if (length(notes[i]) >= PASSING_SECONDS) {
            // A long note swallows the quick, unchosen notes that follow it. Each must start
            // within the flick gap of the note before and end within FLICK_SECONDS of the long
            // note's end.
            while (last + 1 < n && !notes[last + 1].chosen && quick_after(notes[last + 1], notes[last].end) &&
                   notes[last + 1].end <= notes[i].end + FLICK_SECONDS) {
                ++last;
            }
            if (last > i && last + 1 < n) {
                const NoteOffset& next = notes[last + 1];
                const bool runs_on = quick_after(next, notes[last].end);
                const bool clashes =
                    next.start - notes[last].end <= FLICK_GAP && std::abs(sung(next) - sung(notes[i])) >= 0.5;
                // The swallowed run is dropped if the note after it keeps on flicking. It is also
                // dropped if that note starts at once at a pitch half a semitone or more from the
                // held note's.
                if (runs_on || clashes) last = i;
            }
            for (std::size_t k = i + 1; k <= last; ++k) held_over[k] = true;
        }
        i = last + 1;
    }

    std::vector<Hold> out;
    for (std::size_t k = 0; k < n;) {
        std::size_t last = k;
        while (last + 1 < n && held_over[last + 1]) ++last;
        const bool has_next = last + 1 < n;
        const bool room = !has_next || notes[last + 1].start - notes[last].end > FLICK_GAP;
        // A lone note gets a hold only when it is long and the next note starts more than the
        // flick gap after it.
        if (last > k || (length(notes[k]) >= PASSING_SECONDS && room)) {
            const double last_end = notes[last].end;
            // The hold ends halfway into the gap to the next note, but no later than FALL_SECONDS
            // after the run. For example, a run ending at 2.0 s and a next note at 2.2 s give
            // min(2.1, 2.35) = 2.1. An overlapping next note counts as a gap of zero.
            const double end = has_next
                                   ? std::min(last_end + std::max(notes[last + 1].start - last_end, 0.0) / 2.0,
                                              last_end + FALL_SECONDS)
                                   : last_end + FALL_SECONDS;
            bool kept = false;
            for (std::size_t j = k + 1; j <= last; ++j) kept = kept || notes[j].keep;
            // A hold that would not reach past the held note's own end is dropped.
            if (end > notes[k].end) out.push_back(Hold{k, notes[k].end, end, kept});
        }
        k = last + 1;
    }
    return out;
}

std::vector<HoldPlan> plan_holds(std::span<const automation::Control> automation,
                                 std::span<const models::PitchFrame> frames, std::span<const NoteOffset> notes,
                                 std::span<const Hold> holds) {
    const Grid grid{automation, frames};
    std::vector<HoldPlan> plans;
    std::vector<double> values;
    for (const Hold& hold : holds) {
        if (hold.note >= notes.size()) continue;
        const NoteOffset& held = notes[hold.note];
        const double leaving = std::max(held.end - LEAVING_SECONDS, held.start);
        HoldPlan plan;
        plan.kept = hold.kept;
        // With at least 50 ms of note before the last LEAVING_SECONDS, the pitch is read from up
        // to 0.25 s before that point. A shorter note is read whole.
        plan.body = leaving - held.start >= 0.05
                        ? PointRange{grid.point(std::max(leaving - 0.25, held.start)), grid.point(leaving)}
                        : PointRange{grid.point(held.start), grid.point(held.end)};
        values.clear();
        for (std::size_t p = plan.body.start; p < plan.body.end; ++p) {
            if (const auto v = grid.voice(p)) values.push_back(*v);
        }
        if (values.empty()) continue;
        std::sort(values.begin(), values.end());
        // The pitch is the upper median of the voice pitches; a hold with no usable point was
        // skipped above.
        plan.pitch = values[values.size() / 2];

        const std::size_t hold_start = grid.point(hold.start);
        plan.start = hold_start;
        // If the voice strays more than half a semitone before the hold, the plan starts 4 points
        // before the first such point. That lets shift_holds' four-point ramp finish by then.
        for (std::size_t p = grid.point(leaving); p < hold_start; ++p) {
            const auto v = grid.voice(p);
            if (v && std::abs(*v - plan.pitch) > 0.5) {
                plan.start = p >= 4 ? p - 4 : 0;
                break;
            }
        }
        plan.end = grid.point(hold.end);

        auto steady = [&](std::size_t p) {
            const auto v = grid.voice(p);
            return v && std::abs(*v - plan.pitch) <= 0.75;
        };
        const std::size_t lowest = grid.point(held.start + 0.03);
        std::size_t to = plan.start;
        while (to > lowest && !steady(to - 1)) --to;
        std::size_t from = to;
        while (from > lowest && steady(from - 1) && to - from < grid.point(0.3)) --from;
        // A stretch that ends more than 0.15 s worth of points before the plan's start is emptied,
        // so that plan cannot be sustained.
        if (plan.start > to && plan.start - to > grid.point(0.15)) from = to;
        plan.steady = PointRange{from, to};

        if (plan.start < plan.end) plans.push_back(plan);
    }
    return plans;
}

void shift_holds(std::vector<automation::Control>& automation, std::span<const models::PitchFrame> frames,
                 std::span<const HoldPlan> plans) {
    if (automation.empty()) return;
    for (const HoldPlan& plan : plans) {
        // Starts from the shift just before the plan. A point with no recorded pitch carries on
        // the last value computed.
        double flat = automation[plan.start > 0 ? std::min(plan.start - 1, automation.size() - 1) : 0].shift;
        const std::size_t stop = std::min(plan.end, automation.size());
        for (std::size_t i = plan.start; i < stop; ++i) {
            if (const auto m = Grid::recorded_midi(frames, i)) flat = plan.pitch - *m;
            // Ramps in and out over four points at each end. For example, a 6-point plan gets
            // weights 0.25, 0.5, 0.75, 0.75, 0.5, 0.25 and never reaches 1.
            const double weight = std::min({static_cast<double>(i - plan.start + 1) / 4.0,
                                            static_cast<double>(plan.end - i) / 4.0, 1.0});
            automation[i].shift += (flat - automation[i].shift) * weight;
        }
    }
}

namespace {

// The 40 ms Hann-weighted energy of `window` (which starts at frame `base`) around `centre`.
double energy(std::span<const float> window, std::size_t channels, std::size_t base, std::size_t limit,
              std::size_t centre, std::size_t half) {
    // Clipped to the window's frames [base, limit). The raised cosine weighs 1 at the centre and
    // falls to 0 at `half` frames either side.
    const std::size_t lo = std::max(centre >= half ? centre - half : 0, base);
    const std::size_t hi = std::min(centre + half, limit);
    double sum = 0.0;
    for (std::size_t f = lo; f < hi; ++f) {
        const double d = static_cast<double>(f) - static_cast<double>(centre);
        const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * d / static_cast<double>(half));
        double frame = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            const double s = window[(f - base) * channels + c];
            frame += s * s;
        }
        sum += w * frame;
    }
    return sum;
}

}  // namespace

void sustain(std::vector<float>& samples, std::size_t channels, std::uint32_t sample_rate, const HoldPlan& plan) {
    if (channels == 0 || sample_rate == 0) return;
    const std::size_t frames = samples.size() / channels;
    const double rate = static_cast<double>(sample_rate);
    auto pos = [&](std::size_t p) {
        const double at = std::round(static_cast<double>(p) * automation::CONTROL_SECONDS * rate);
        return std::min(static_cast<std::size_t>(at), frames);
    };
    const std::size_t from = pos(plan.steady.start);
    const std::size_t to = pos(plan.steady.end);
    const std::size_t start = pos(plan.start);
    const std::size_t end = pos(plan.end);
    const auto lead_in = static_cast<std::size_t>(std::floor(0.02 * rate));
    // Needs a non-empty hold and a steady stretch longer than the 20 ms lead-in that ends at or
    // before the hold starts.
    if (from + lead_in >= to || to > start || start >= end) return;

    const auto margin = static_cast<std::size_t>(std::floor(0.1 * rate));
    const std::size_t ws = from > margin ? from - margin : 0;
    const std::size_t we = std::min(end + margin, frames);
    // Copies the stretch and the hold, with 100 ms margins clipped to the buffer, as both the
    // grain source and the dry reference.
    const std::vector<float> dry(samples.begin() + static_cast<std::ptrdiff_t>(ws * channels),
                                 samples.begin() + static_cast<std::ptrdiff_t>(we * channels));
    std::vector<float> held = dry;

    auto at = [ws](std::size_t frame) { return static_cast<double>(frame - ws); };
    // Maps frames of that copy: identity over the lead-in, then the source swings back and forth
    // across the steady stretch. For example, a 100-frame stretch and a 250-frame hold map to+100
    // from `from`, to+200 from `to`, and to+250 from from+50.
    std::vector<passes::MapPoint> map = {{at(to - lead_in), at(to - lead_in)}, {at(to), at(to)}};
    const std::size_t span = to - from;
    std::size_t out = to;
    bool backwards = true;
    while (out < end) {
        const std::size_t step = std::min(span, end - out);
        out += step;
        map.push_back({at(out), backwards ? at(to - step) : at(from + step)});
        backwards = !backwards;
    }
    const std::atomic<bool> never(false);
    if (!passes::follow_grains(dry, held, channels, sample_rate, map, never).ok()) return;

    const std::size_t hop = std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.005 * rate)), 1);
    const std::size_t half = std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.02 * rate)), 1);
    std::vector<double> raw;
    for (std::size_t centre = start; centre < end; centre += hop) {
        const double e_held = energy(held, channels, ws, we, centre, half);
        const double e_dry = energy(dry, channels, ws, we, centre, half);
        // Takes the amplitude ratio of dry to held energy every 5 ms through the hold, capped at
        // 2. Where the held render is silent the ratio is 0.
        raw.push_back(e_held <= 1e-12 ? 0.0 : std::min(std::sqrt(e_dry / e_held), 2.0));
    }
    std::vector<double> gains(raw.size());
    // A three-point moving average; each end averages only two values.
    for (std::size_t k = 0; k < raw.size(); ++k) {
        const std::size_t lo = k > 0 ? k - 1 : 0;
        const std::size_t hi = std::min(k + 1, raw.size() - 1);
        double sum = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) sum += raw[j];
        gains[k] = sum / static_cast<double>(hi - lo + 1);
    }
    const std::size_t last = gains.size() - 1;
    auto gain_at = [&](std::size_t i) {
        // Before the hold starts the held sound plays at gain 1. Inside the hold, gains are
        // interpolated linearly between the 5 ms steps, and the last gain is held to the end.
        if (i < start) return 1.0;
        const double x = static_cast<double>(i - start) / static_cast<double>(hop);
        const std::size_t k = std::min(static_cast<std::size_t>(std::floor(x)), last);
        const double frac = std::min(x - static_cast<double>(k), 1.0);
        return gains[k] + (gains[std::min(k + 1, last)] - gains[k]) * frac;
    };

    const std::size_t fade = std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.01 * rate)), 1);
    const std::size_t blend_from = to - lead_in;
    // Crossfades from dry to held over 10 ms from the lead-in's start, and back to dry over the
    // hold's last 10 ms.
    for (std::size_t i = blend_from; i < end; ++i) {
        const auto weight = static_cast<float>(std::min({static_cast<double>(i - blend_from) / static_cast<double>(fade),
                                                         static_cast<double>(end - i) / static_cast<double>(fade), 1.0}));
        const auto g = static_cast<float>(gain_at(i));
        for (std::size_t c = 0; c < channels; ++c) {
            const float o = dry[(i - ws) * channels + c];
            const float h = held[(i - ws) * channels + c];
            samples[i * channels + c] = o + (h * g - o) * weight;
        }
    }
}

}  // namespace varelune::processing::harmony
