/*
 * Pitch-shifts the voiced parts of a recording span by re-laying its own pitch cycles closer
 * together or further apart, leaving the duration unchanged. `render` copies the span, walks it in
 * 5 ms hops to find voiced runs, and turns the shifted hops of each run (padded by 40 ms) into
 * regions. Each region goes through `plan_region`, `track_marks`, `measure_grains`,
 * `synthesis_marks`, `lay_grains`, `sum_energies` and `blend_into`, in that order, because each
 * step reads the `Scratch` buffers the previous one filled. `render_regions` splits the span where
 * the voice turns unvoiced and reuses earlier chunks whose bounds and automation slice still
 * match. `render_cached` joins those chunks back into one buffer.
 */
#include "processing/shift/voice_shift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "processing/automation/slice.h"
#include "processing/codec/decode.h"

namespace varelune::processing::shift {

namespace {

using automation::Control;

constexpr double PI = std::numbers::pi;
// Points of the one-cycle template that pulse tracking correlates from cycle to cycle.
constexpr int TEMPLATE_POINTS = 32;
// A frame whose grains sum to less than this weight keeps the recording.
constexpr double MIN_WEIGHT = 0.1;
// Cancellation stride of mark collection and of overlap-add, in marks and pulses.
constexpr std::size_t CANCEL_STRIDE = 256;

// Rounds to the nearest frame. For example, 0.005 s at 48000 Hz gives 240 frames.
std::size_t frames_of(double seconds, std::uint32_t sr) {
    return static_cast<std::size_t>(std::llround(static_cast<double>(sr) * seconds));
}

// Raised-cosine ramp: 0 for x ≤ 0, 1 for x ≥ 1 and 0.5 at x = 0.5. It shapes the attack and
// release crossfades in `blend_into`.
double ramp(double x) { return 0.5 - 0.5 * std::cos(PI * std::clamp(x, 0.0, 1.0)); }

// `shift` is in semitones, as the `exp2(shift / 12)` conversions elsewhere treat it. Anything
// within 0.0001 of zero counts as unshifted.
bool is_shifted(std::span<const automation::Control> automation, double t) {
    return std::abs(automation::at(automation, t).shift) > 0.0001;
}

// Vertex of the parabola through three equally spaced values around `i`.
double refine(double i, double y0, double y1, double y2) {
    // `d` is the second difference. Its offset is clamped to half a frame either side so the
    // vertex stays next to `i`. Example: y = 1, 3, 2 gives d = −3 and an offset of 0.5·(1 − 2)/−3
    // ≈ 0.167, toward the larger neighbour. A flat triple (d ≈ 0) keeps `i`.
    const double d = y0 - 2.0 * y1 + y2;
    if (std::abs(d) > 1e-12) return i + std::clamp(0.5 * (y0 - y2) / d, -0.5, 0.5);
    return i;
}

// `mono` read between frames for pulse tracking; past the end it holds the last value it had.
double read_mono(std::span<const double> mono, double p) {
    // Linear interpolation between the two neighbouring mono frames. At the last frame `b` falls
    // back to `a`, so that frame reads flat.
    const double base = std::floor(std::max(p, 0.0));
    const double frac = p - base;
    const auto i = static_cast<std::size_t>(base);
    const double a = i < mono.size() ? mono[i] : 0.0;
    const double b = i + 1 < mono.size() ? mono[i + 1] : a;
    return a + (b - a) * frac;
}

// Buffers of one region, kept across the regions of a call so they are sized once.
struct Scratch {
    // Source pulse positions in absolute frames. `track_marks` only appends a mark more than half
    // a period past the previous one, so the list rises strictly, which the `upper_bound` searches
    // in `lay_grains` rely on.
    std::vector<double> marks;
    // Mean mono power of each mark's grain, one entry per mark, indexed like `marks`.
    std::vector<double> grain_power;
    // Holds len + 1 entries relative to the region's `lo`, so entry i is the energy of the
    // region's first i frames.
    std::vector<double> mono_energy;  // prefix sums
    // Summed window weight landing on each region frame. A frame left below `MIN_WEIGHT` keeps the
    // recording.
    std::vector<double> weight;
    std::vector<double> sums;          // interleaved channel sums
    std::vector<double> source_energy;  // prefix sums
    std::vector<double> wet_energy;     // prefix sums
};

// Half-open frame range [lo, hi) in absolute recording frames.
struct Span {
    std::size_t lo;
    std::size_t hi;
};

// What one region's re-synthesis works from, fixed before a grain is laid: the region, the
// recording's shape, the period it starts on and the fades that hand the voice over between the
// recording and the shifter.
struct RegionPlan {
    std::size_t lo = 0;
    std::size_t hi = 0;
    // Region length in frames, hi − lo. The scratch buffers are sized from it.
    std::size_t len = 0;
    std::size_t channels = 0;
    std::uint32_t rate_hz = 0;
    // The same sample rate as a double, so frame and second conversions don't truncate.
    double rate = 0.0;
    double period = 0.0;        // frames, at `lo`
    double attack_fade = 0.0;   // frames over which the shifted voice takes over from `lo` on
    double release_fade = 0.0;  // frames over which it hands back before `hi`
};

// The plan of a region, or none when its first frame has no confident pitch to track from.
std::optional<RegionPlan> plan_region(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                      Span region) {
    RegionPlan plan;
    plan.lo = region.lo;
    plan.hi = region.hi;
    plan.len = region.hi - region.lo;
    plan.channels = asset.metadata.channels;
    plan.rate_hz = asset.metadata.sample_rate_hz;
    plan.rate = plan.rate_hz;
    const double sr = plan.rate;
    // The first frame must have a confident pitch. Without one the region is left as the
    // recording.
    const auto first_pitch = frequency(analysis, plan.lo / sr);
    if (!first_pitch) return std::nullopt;
    // Period in frames. For example, 48000 Hz over 200 Hz gives 240 frames.
    plan.period = sr / *first_pitch;

    // The longest fade allowed: 20 ms, or a quarter of the region if that is shorter.
    const double fade = std::min(sr * 0.02, static_cast<double>(plan.len) / 4.0);
    // The attack is at least two periods and at least 5 ms, but no longer than `fade`. Example: a
    // 240-frame period at 48 kHz gives max(480, 240) = 480, under the 960-frame cap.
    plan.attack_fade = std::min(std::max(2.0 * plan.period, sr * 0.005), fade);
    // A region that ends in a short note hands back as quickly as it took over.
    const double hi_seconds = plan.hi / sr;
    // Keeps the last note, in `analysis.notes` order, that overlaps the final 60 ms of the region.
    const models::SungNote* tail = nullptr;
    for (const auto& note : analysis.notes) {
        if (note.start_seconds < hi_seconds && note.end_seconds > hi_seconds - 0.06) tail = &note;
    }
    // The release gets the full fade only when the region lasts at least 0.3 s and its closing
    // note, if there is one, does too.
    const bool sustained =
        plan.len >= frames_of(0.3, plan.rate_hz) && (!tail || tail->end_seconds - tail->start_seconds >= 0.3);
    plan.release_fade = sustained ? fade : plan.attack_fade;
    return plan;
}

// The source pulses of the region into `marks`, tracked by correlation from cycle to cycle, so
// the tracker cannot hop between harmonics.
AppResult<void> track_marks(std::span<const double> mono, const models::PitchAnalysis& analysis,
                            const RegionPlan& plan, std::vector<double>& marks, const core::CancelFlag& cancel) {
    const double sr = plan.rate;
    const double period = plan.period;
    marks.clear();
    // Seeds the tracker with the highest mono peak within half a period of `lo + period/2`,
    // clamped into the region.
    marks.push_back(peak(mono, plan.lo + period / 2.0, period / 2.0, static_cast<double>(plan.lo),
                         static_cast<double>(plan.hi - 1)));
    for (;;) {
        // `marks` already holds one entry here, so the first check runs once 256 marks exist and
        // then every 256 after that.
        if (marks.size() % CANCEL_STRIDE == 0) {
            if (auto r = core::check_cancel(cancel); !r.ok()) return r;
        }
        const double last = marks.back();
        // Pitch is re-read at each mark so the expected period follows the melody. Tracking ends
        // where the pitch is no longer confident.
        const auto pitch = frequency(analysis, last / sr);
        if (!pitch) break;
        const double p = sr / *pitch;
        // Stops when the next pulse plus a 30 % margin would reach `hi`, so no grain is centred
        // too close to the region's end.
        if (last + p + 0.3 * p >= static_cast<double>(plan.hi)) break;
        // The last real spacing serves as the template's cycle length. The first step has only one
        // mark, so it uses the expected period.
        const double previous = marks.size() > 1 ? last - marks[marks.size() - 2] : p;
        const double next = next_mark(mono, last, p, previous, static_cast<double>(plan.hi - 1));
        // A candidate that does not move at least half a period on is rejected. This keeps the
        // marks strictly increasing and stops the loop.
        if (next <= last + 0.5 * p) break;
        marks.push_back(next);
    }
    return {};
}

// Each grain's loudness, so that an attack or release cycle is never averaged with a quiet
// neighbour.
void measure_grains(std::span<const double> mono, const RegionPlan& plan, Scratch& s) {
    const std::size_t lo = plan.lo;
    const std::size_t hi = plan.hi;
    const std::size_t len = plan.len;
    const std::vector<double>& marks = s.marks;
    const std::size_t count = marks.size();
    s.mono_energy.assign(len + 1, 0.0);
    // Prefix sums of squared mono samples over the region, so each grain's mean power below costs
    // one subtraction.
    for (std::size_t i = 0; i < len; ++i) s.mono_energy[i + 1] = s.mono_energy[i] + mono[lo + i] * mono[lo + i];
    s.grain_power.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        // A grain reaches from the midpoint with the previous mark to the midpoint with the next.
        // The first and last grains stop at their own mark on the open side.
        const double from = k == 0 ? marks[k] : 0.5 * (marks[k - 1] + marks[k]);
        const double to = k + 1 == count ? marks[k] : 0.5 * (marks[k] + marks[k + 1]);
        const double left = std::floor(std::clamp(from, static_cast<double>(lo), static_cast<double>(hi)));
        // `right` is kept at least one frame past `left`, so the division below never has zero
        // frames. Example: marks 100, 340 and 580 with lo = 0 give the middle grain frames 220 to
        // 460, 240 frames.
        const double right = std::ceil(std::clamp(to, left + 1.0, static_cast<double>(hi)));
        const auto l = static_cast<std::size_t>(left) - lo;
        const auto r = static_cast<std::size_t>(right) - lo;
        s.grain_power[k] = (s.mono_energy[r] - s.mono_energy[l]) / static_cast<double>(r - l);
    }
}

// Overlap-adds the windowed source cycles onto the output pulses `targets`: the summed weight of
// every frame into `s.weight`, its weighted channel sums into `s.sums`.
AppResult<void> lay_grains(std::span<const float> source, const models::PitchAnalysis& analysis,
                           const RegionPlan& plan, std::span<const double> targets, Scratch& s,
                           const core::CancelFlag& cancel) {
    const double sr = plan.rate;
    const std::size_t ch = plan.channels;
    const std::size_t lo = plan.lo;
    const std::size_t hi = plan.hi;
    const std::vector<double>& marks = s.marks;
    const std::size_t count = marks.size();
    s.weight.assign(plan.len, 0.0);
    s.sums.assign(plan.len * ch, 0.0);
    // Frames in the whole recording, which bound the interpolated reads below.
    const std::size_t total_frames = ch == 0 ? 0 : source.size() / ch;
    std::size_t pulse = 0;
    for (const double target : targets) {
        ++pulse;
        if (pulse % CANCEL_STRIDE == 0) {
            if (auto r = core::check_cancel(cancel); !r.ok()) return r;
        }
        // Source phase of the target: which source cycle sounds here.
        const auto after = std::upper_bound(marks.begin(), marks.end(), target) - marks.begin();
        // Clamped so that j + 1 is a valid mark. `render_region` only reaches here with at least
        // four marks, so count − 2 ≥ 2. Targets outside the marks extrapolate their phase from the
        // nearest pair.
        const std::size_t j = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(after - 1, 0, static_cast<std::ptrdiff_t>(count - 2)));
        // Fractional mark index of the target. Example: marks 100 and 340 with target 220 give
        // phase 0.5.
        const double phase = static_cast<double>(j) + (target - marks[j]) / (marks[j + 1] - marks[j]);
        const double floor_phase = std::clamp(std::floor(phase), 0.0, static_cast<double>(count - 2));
        const auto k = static_cast<std::size_t>(floor_phase);
        double fraction = std::clamp(phase - floor_phase, 0.0, 1.0);
        const double louder = std::max(s.grain_power[k], s.grain_power[k + 1]);
        const double quieter = std::min(s.grain_power[k], s.grain_power[k + 1]);
        // When one neighbouring grain is more than twice as loud as the other, the nearer one is
        // used alone instead of mixing the two. Example: powers 1.0 and 0.3 with fraction 0.7 snap
        // to the second grain.
        if (louder > 2.0 * quieter + 1e-15) fraction = fraction < 0.5 ? 0.0 : 1.0;

        const std::size_t grain_marks[2] = {k, k + 1};
        const double grain_weights[2] = {1.0 - fraction, fraction};
        for (int g = 0; g < 2; ++g) {
            const double weight = grain_weights[g];
            if (!(weight > 0.0)) continue;
            const std::size_t m = grain_marks[g];
            const double mark = marks[m];
            // An inner grain's length is half the span between its neighbours. The first and last
            // marks use the tracked pitch instead, or 220 Hz when there is none.
            const double grain_period = m > 0 && m + 1 < count ? 0.5 * (marks[m + 1] - marks[m - 1])
                                                               : sr / frequency(analysis, mark / sr).value_or(220.0);
            // The window covers one grain period either side of the target, clipped to the region.
            const double first = std::max(std::ceil(target - grain_period), static_cast<double>(lo));
            const double last = std::min(std::floor(target + grain_period), static_cast<double>(hi - 1));
            for (double x = first; x <= last; x += 1.0) {
                const double delta = x - target;
                // The output frame's offset from the target is read at the same offset from the
                // source mark, so each cycle keeps its shape and only its placement changes.
                const double position = mark + delta;
                // Source reads are kept inside the region, so no grain pulls in audio from outside
                // it.
                if (position < static_cast<double>(lo) || position >= static_cast<double>(hi - 1)) continue;
                // Hann window of half-width `grain_period`: full weight at the target and zero at
                // ±grain_period.
                const double w = weight * (0.5 + 0.5 * std::cos(PI * delta / grain_period));
                const std::size_t i = static_cast<std::size_t>(x) - lo;
                s.weight[i] += w;
                // Linear reading of every channel at `position`, as `sample` does.
                const double base = std::floor(position);
                const double frac = position - base;
                const auto f0 = static_cast<std::size_t>(base);
                for (std::size_t c = 0; c < ch; ++c) {
                    // Reads past the end of the recording contribute silence.
                    const double a = f0 < total_frames ? source[f0 * ch + c] : 0.0;
                    const double b = f0 + 1 < total_frames ? source[(f0 + 1) * ch + c] : 0.0;
                    s.sums[i * ch + c] += w * (a + (b - a) * frac);
                }
            }
        }
    }
    return {};
}

// The recording's and the re-synthesis's energy per frame, as prefix sums so that every window
// mean of the level tracking is one subtraction.
void sum_energies(std::span<const float> source, const RegionPlan& plan, Scratch& s) {
    const std::size_t ch = plan.channels;
    const std::size_t len = plan.len;
    s.source_energy.assign(len + 1, 0.0);
    s.wet_energy.assign(len + 1, 0.0);
    for (std::size_t i = 0; i < len; ++i) {
        double dry = 0.0;
        double wet = 0.0;
        const double w = s.weight[i];
        for (std::size_t c = 0; c < ch; ++c) {
            const double x = source[(plan.lo + i) * ch + c];
            dry += x * x;
            // The re-synthesis is normalised by its window weight. Frames with too little weight
            // count as the recording, matching what `blend_into` leaves there.
            const double y = w > MIN_WEIGHT ? s.sums[i * ch + c] / w : x;
            wet += y * y;
        }
        s.source_energy[i + 1] = s.source_energy[i] + dry;
        s.wet_energy[i + 1] = s.wet_energy[i] + wet;
    }
}

// The mean of the prefix-summed values within `radius` of `i`, clipped to [0, len).
double window_mean(const std::vector<double>& prefix, std::size_t i, std::size_t radius, std::size_t len) {
    // Clipped to [0, len). `prefix` holds len + 1 entries, so `b` is always a valid index.
    // Example: i = 2, radius 5 and len 100 average frames 0 to 7.
    const std::size_t a = i >= radius ? i - radius : 0;
    const std::size_t b = std::min(i + radius + 1, len);
    return (prefix[b] - prefix[a]) / static_cast<double>(b - a);
}

// Writes the region into `out` (frames from `start` on): the re-synthesis brought to the
// recording's level over a cycle around each frame, crossfaded with the recording at both ends.
// Frames the grains barely reach keep the recording.
void blend_into(std::span<const float> source, const models::PitchAnalysis& analysis,
                std::span<const automation::Control> automation, const RegionPlan& plan, const Scratch& s,
                std::size_t start, std::span<float> out) {
    const double sr = plan.rate;
    const std::size_t ch = plan.channels;
    const std::size_t len = plan.len;
    // Pitch and shift are re-read every 5 ms. The averaging radii hold between those reads.
    const std::size_t hop = frames_of(0.005, plan.rate_hz);
    std::size_t source_radius = 0;
    std::size_t target_radius = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (i % hop == 0) {
            const double t = (plan.lo + i) / sr;
            const double hz = frequency(analysis, t).value_or(220.0);
            const double shift = automation::at(automation, t).shift;
            // Half a source period either side. Example: 200 Hz at 48 kHz gives 120 frames.
            source_radius = static_cast<std::size_t>(std::llround(sr / hz / 2.0));
            // Half a shifted period. Example: 200 Hz at +12 semitones means 400 Hz and a 60-frame
            // radius, so each side is averaged over about one of its own cycles.
            target_radius = static_cast<std::size_t>(std::llround(sr / (hz * std::exp2(shift / 12.0)) / 2.0));
        }
        const double w = s.weight[i];
        // `out` already holds the recording for these frames, so skipping them keeps it.
        if (w < MIN_WEIGHT) continue;
        // The product of the two ramps is 0 at the region's first and last frames, which makes
        // both ends hand over to the recording without a step.
        const double blend = ramp(static_cast<double>(i) / plan.attack_fade) *
                             ramp(static_cast<double>(len - 1 - i) / plan.release_fade);
        const double dry_power = window_mean(s.source_energy, i, source_radius, len);
        const double wet_power = window_mean(s.wet_energy, i, target_radius, len);
        // The level correction stays within 0.5 to 2, about ±6 dB. The 1e-15 terms keep silent
        // windows from dividing by zero.
        const double gain = std::clamp(std::sqrt((dry_power + 1e-15) / (wet_power + 1e-15)), 0.5, 2.0);
        const std::size_t frame = plan.lo + i;
        for (std::size_t c = 0; c < ch; ++c) {
            const double x = source[frame * ch + c];
            const double y = x * (1.0 - blend) + (s.sums[i * ch + c] / w) * gain * blend;
            // `out` starts at `start`, so the region must lie within the rendered span.
            out[(frame - start) * ch + c] = static_cast<float>(y);
        }
    }
}

// Re-synthesises the shifted region [lo, hi) of one voiced run into `out` (which holds frames
// from `start` on). Regions that cannot be tracked confidently stay as copied.
AppResult<void> render_region(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                              std::span<const automation::Control> automation, Span region, std::size_t start,
                              std::span<float> out, Scratch& s, const core::CancelFlag& cancel) {
    const std::optional<RegionPlan> plan = plan_region(asset, analysis, region);
    // Without a confident pitch at `lo` the region is left as copied into `out`.
    if (!plan) return {};
    const std::span<const double> mono = codec::mono_of(asset);
    if (auto r = track_marks(mono, analysis, *plan, s.marks, cancel); !r.ok()) return r;
    // Fewer than four marks leave the region as the recording, which keeps every mark index in
    // `lay_grains` within range.
    if (s.marks.size() < 4) return {};
    measure_grains(mono, *plan, s);
    const std::vector<double> targets =
        synthesis_marks(s.marks, automation, plan->rate, static_cast<double>(plan->hi), plan->release_fade);
    const std::vector<float>& samples = codec::samples_of(asset);
    if (auto r = lay_grains(samples, analysis, *plan, targets, s, cancel); !r.ok()) return r;
    sum_energies(samples, *plan, s);
    blend_into(samples, analysis, automation, *plan, s, start, out);
    return {};
}

}  // namespace

// The confident pitch at `t`, if any. It interpolates between the two analysis frames around `t`
// when both are usable, and otherwise falls back to the nearest frame within 12 ms.
std::optional<double> frequency(const models::PitchAnalysis& analysis, double t) {
    const auto& frames = analysis.frames;
    // A usable frame has a finite pitch between 60 and 1200 Hz and confidence of at least 0.8.
    const auto valid = [](const models::PitchFrame& f) {
        return f.frequency_hz && std::isfinite(*f.frequency_hz) && *f.frequency_hz >= 60.0 &&
               *f.frequency_hz <= 1200.0 && f.confidence >= 0.8;
    };
    const std::size_t n = frames.size();
    // Index of the first frame at or after `t`. `partition_point` needs `frames` ordered by time.
    const auto r = static_cast<std::size_t>(
        std::partition_point(frames.begin(), frames.end(), [t](const models::PitchFrame& f) { return f.time_seconds < t; }) -
        frames.begin());
    // Interpolation needs a frame on each side, both usable and no more than 40 ms apart.
    if (r > 0 && r < n) {
        const auto& a = frames[r - 1];
        const auto& b = frames[r];
        if (valid(a) && valid(b) && b.time_seconds - a.time_seconds <= 0.04) {
            const double fa = *a.frequency_hz;
            const double fb = *b.frequency_hz;
            // A register change or an octave jump of the tracker ends the voiced island.
            if (std::max(fa, fb) > 1.5 * std::min(fa, fb)) return std::nullopt;
            const double span = b.time_seconds - a.time_seconds;
            // Linear in time. Two frames at the same time give `u` = 0 and the earlier pitch.
            const double u = span > 0.0 ? (t - a.time_seconds) / span : 0.0;
            return fa + (fb - fa) * u;
        }
    }
    if (n == 0) return std::nullopt;
    // The nearest frame: the earlier one when it is strictly closer or `t` is past every frame,
    // otherwise the later one.
    const std::size_t k =
        r > 0 && (r == n || t - frames[r - 1].time_seconds < frames[r].time_seconds - t) ? r - 1 : r;
    const auto& f = frames[k];
    // Even when interpolation was refused because one neighbour was unusable, the other can still
    // answer here if it is within 12 ms.
    if (std::abs(f.time_seconds - t) > 0.012 || !valid(f)) return std::nullopt;
    return *f.frequency_hz;
}

// One channel of the recording at a fractional frame, interpolated linearly. Frames past the end
// read as zero.
double sample(const core::AudioAsset& asset, double position, std::size_t channel) {
    const std::size_t ch = asset.metadata.channels;
    const std::vector<float>& samples = codec::samples_of(asset);
    const std::size_t frames = ch == 0 ? 0 : samples.size() / ch;
    const double base = std::floor(position);
    const double frac = position - base;
    const auto f0 = static_cast<std::size_t>(base);
    const double a = f0 < frames ? samples[f0 * ch + channel] : 0.0;
    const double b = f0 + 1 < frames ? samples[(f0 + 1) * ch + channel] : 0.0;
    return a + (b - a) * frac;
}

double peak(std::span<const double> mono, double pred, double radius, double lo, double hi) {
    // The search window is pred ± radius, clipped to [lo, hi]. Its bounds are rounded inward to
    // whole frames.
    const double first_pos = std::min(std::ceil(std::max(pred - radius, lo)), hi);
    const double last_pos = std::min(std::floor(pred + radius), hi);
    const auto first = static_cast<std::size_t>(std::max(first_pos, 0.0));
    const auto last = static_cast<std::size_t>(std::max(last_pos, 0.0));
    // An empty window, or an empty signal, returns the prediction unchanged.
    if (first > last || mono.empty()) return pred;
    const std::size_t end = std::min(last, mono.size() - 1);
    if (first > end) return pred;
    std::size_t best = first;
    for (std::size_t i = first; i <= end; ++i) {
        // `>=` lets the latest of equal maxima win.
        if (mono[i] >= mono[best]) best = i;
    }
    // No parabola fits at the first or last sample, so those peaks stay on whole frames.
    if (best == 0 || best + 1 >= mono.size()) return static_cast<double>(best);
    return refine(static_cast<double>(best), mono[best - 1], mono[best], mono[best + 1]);
}

// Finds the next pulse by matching the last cycle against candidates 0.8 to 1.2 periods ahead. It
// correlates shape over a whole cycle, not just the highest sample.
double next_mark(std::span<const double> mono, double last, double period, double previous_period, double hi) {
    double offsets[TEMPLATE_POINTS];
    double x[TEMPLATE_POINTS];
    double power = 0.0;
    for (int k = 0; k < TEMPLATE_POINTS; ++k) {
        // 32 offsets evenly spaced from −0.5 to +0.5 cycle.
        offsets[k] = static_cast<double>(k) / (TEMPLATE_POINTS - 1) - 0.5;
        // The template samples the last cycle over the previous spacing. Each candidate is sampled
        // over the current period, so a template that speeds up or slows down still lines up.
        x[k] = read_mono(mono, last + offsets[k] * previous_period);
        power += x[k] * x[k];
    }
    const auto score = [&](double centre) {
        double cross = 0.0;
        double energy = 0.0;
        for (int k = 0; k < TEMPLATE_POINTS; ++k) {
            const double y = read_mono(mono, centre + offsets[k] * period);
            cross += x[k] * y;
            energy += y * y;
        }
        // Normalised correlation in [−1, 1], so a louder candidate is not favoured. The floor
        // keeps silence from dividing by zero.
        return cross / std::max(std::sqrt(power * energy), 1e-15);
    };
    const double first = std::ceil(last + 0.8 * period);
    // Candidates are capped at `hi`, the region's last frame.
    const double last_candidate = std::min(std::floor(last + 1.2 * period), hi);
    double best = first;
    double best_score = -std::numeric_limits<double>::infinity();
    for (double c = first; c <= last_candidate; c += 1.0) {
        const double v = score(c);
        // Ties go to the later candidate.
        if (v >= best_score) {
            best_score = v;
            best = c;
        }
    }
    // Refines the best candidate to a fraction of a frame using its neighbours' scores.
    return refine(best, score(best - 1.0), score(best), score(best + 1.0));
}

std::vector<double> synthesis_marks(std::span<const double> marks, std::span<const automation::Control> automation,
                                    double sample_rate, double hi, double fade) {
    const std::size_t count = marks.size();
    // Fewer than two marks leave no cycle to re-time, so there are no pulses.
    if (count < 2) return {};
    const double settle_from = hi - 2.0 * fade;
    const double hand_back = hi - fade;
    std::size_t goal = 1;
    for (std::size_t k = 2; k < count; ++k) {
        // `goal` is the mark nearest `hand_back`, one release fade before `hi`. The search starts
        // at index 1, so `goal` is never the first mark.
        if (std::abs(marks[k] - hand_back) < std::abs(marks[goal] - hand_back)) goal = k;
    }

    // The full shift holds until `settle_from` and tapers to none at the hand-back mark.
    std::vector<double> phase(count, 0.0);
    for (std::size_t k = 1; k <= goal; ++k) {
        const double mid = 0.5 * (marks[k - 1] + marks[k]);
        // `release` is 1 up to `settle_from` and falls to 0 at the goal mark, and the cosine
        // shapes it into `taper`.
        const double release = std::clamp((marks[goal] - mid) / std::max(marks[goal] - settle_from, 1.0), 0.0, 1.0);
        const double taper = 0.5 - 0.5 * std::cos(PI * release);
        // Each source cycle adds 2^(shift·taper/12) output cycles. Example: +12 semitones at full
        // taper adds 2 per cycle, so pulses come twice as often and the pitch doubles.
        phase[k] = phase[k - 1] + std::exp2(automation::at(automation, mid / sample_rate).shift * taper / 12.0);
    }

    // Spread the fraction of a cycle that makes hand-back land on a whole cycle over the entrance
    // and the release, so the sustained body keeps the requested ratio.
    const double error = std::round(phase[goal]) - phase[goal];
    const double duration = marks[goal] - marks[0];
    // Entrance and release corrections each span 60 ms at most, or half the duration when that is
    // shorter.
    const double width = std::min(sample_rate * 0.06, duration / 2.0);
    // Integral of the raised cosine sin²(πv). It runs from 0 at v = 0 to 0.5 at v = 1, so two of
    // them add up to 1.
    const auto integral = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return v / 2.0 - std::sin(2.0 * PI * v) / (4.0 * PI);
    };
    for (std::size_t k = 0; k <= goal; ++k) {
        const double t = marks[k] - marks[0];
        double correction = 0.0;
        // Regions of 120 ms or less spread the whole correction with a single smoothstep.
        if (duration <= sample_rate * 0.12) {
            const double u = t / duration;
            correction = u * u * (3.0 - 2.0 * u);
        } else {
            // The correction rises to 0.5 over the first `width`, stays there through the body and
            // reaches 1 at the goal. The body's phase only moves by a constant, so its cycle ratio
            // is unchanged.
            correction = integral(t / width) + integral((t - duration + width) / width);
        }
        phase[k] += error * correction;
    }
    // After the goal, each mark adds exactly one cycle, so the output pulses land back on the
    // source's own spacing.
    for (std::size_t k = goal + 1; k < count; ++k) phase[k] = phase[goal] + static_cast<double>(k - goal);

    std::vector<double> pulses;
    // Only whole cycles are emitted. The phase at the first mark is 0, so the first pulse sits on
    // it.
    const double final_phase = std::floor(phase[count - 1]);
    for (double n = 0.0; n < final_phase; n += 1.0) {
        const auto above = std::upper_bound(phase.begin(), phase.end(), n) - phase.begin();
        const auto k = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(above - 1, 0, static_cast<std::ptrdiff_t>(count - 2)));
        // Each integer phase becomes a pulse. Its position is interpolated between the two marks
        // whose phases bracket it.
        pulses.push_back(marks[k] + ((n - phase[k]) / (phase[k + 1] - phase[k])) * (marks[k + 1] - marks[k]));
    }
    return pulses;
}

AppResult<std::vector<float>> render(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                     std::span<const automation::Control> automation, std::size_t start,
                                     std::size_t end, const core::CancelFlag& cancel) {
    const std::size_t ch = asset.metadata.channels;
    const std::vector<float>& samples = codec::samples_of(asset);
    // `out` starts as a copy of the recording, so anything no region rewrites stays dry.
    std::vector<float> out(samples.begin() + static_cast<std::ptrdiff_t>(start * ch),
                           samples.begin() + static_cast<std::ptrdiff_t>(end * ch));
    const std::uint32_t sr_hz = asset.metadata.sample_rate_hz;
    const double sr = sr_hz;
    // At least one frame per hop, so the scan always moves forward.
    const std::size_t hop = std::max<std::size_t>(frames_of(0.005, sr_hz), 1);
    const std::size_t guard = frames_of(0.04, sr_hz);
    // Shifted regions shorter than 50 ms are left dry.
    const auto shortest = static_cast<std::size_t>(std::floor(sr * 0.05));

    Scratch scratch;
    std::vector<Span> regions;
    std::size_t pos = start;
    while (pos < end) {
        if (auto r = core::check_cancel(cancel); !r.ok()) return std::move(r).error();
        // Unvoiced hops are skipped one at a time.
        if (!frequency(analysis, pos / sr)) {
            pos += hop;
            continue;
        }
        const std::size_t run_start = pos;
        while (pos < end && frequency(analysis, pos / sr)) pos += hop;
        // `pos` can overshoot `end` by part of a hop, so the run is clipped.
        const std::size_t run_end = std::min(pos, end);

        // Nearby shifted islands merge, so vibrato crossing zero shift never drops back to dry.
        regions.clear();
        // Each shifted hop claims [i − 40 ms, i + hop + 40 ms] within the run, and overlapping or
        // touching claims merge. Example: at 48 kHz, shifted hops at frames 10000 and 13000 give
        // [8080, 12160] and [11080, 15280], which merge into one region.
        for (std::size_t i = run_start; i < run_end; i += hop) {
            if (!is_shifted(automation, i / sr)) continue;
            const std::size_t lo = std::max(i >= guard ? i - guard : 0, run_start);
            const std::size_t hi = std::min(i + hop + guard, run_end);
            if (!regions.empty() && lo <= regions.back().hi) {
                regions.back().hi = std::max(regions.back().hi, hi);
            } else {
                regions.push_back({lo, hi});
            }
        }
        for (const Span& region : regions) {
            if (region.hi - region.lo < shortest) continue;
            bool any = false;
            // Checks the merged region again at hops counted from its own `lo`.
            for (std::size_t i = region.lo; i < region.hi && !any; i += hop) any = is_shifted(automation, i / sr);
            if (!any) continue;
            // Merged regions never overlap, so each one writes frames no other region touches.
            if (auto r = render_region(asset, analysis, automation, region, start, out, scratch, cancel); !r.ok()) {
                return std::move(r).error();
            }
        }
    }
    return out;
}

AppResult<CachedRender> render_cached(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                      std::span<const automation::Control> automation, std::size_t start,
                                      std::size_t end, std::span<const CachedRegion> previous,
                                      const core::CancelFlag& cancel) {
    // Each chunk is either reused or freshly rendered. Together the chunks cover [start, end) in
    // order.
    auto cut = render_regions(asset, analysis, automation, start, end, previous, cancel);
    if (!cut.ok()) return std::move(cut).error();
    CachedRender result;
    result.samples.reserve((end - start) * asset.metadata.channels);
    for (const CachedRegion& region : cut->regions) {
        // The chunks are contiguous, so appending them in order rebuilds the whole span.
        result.samples.insert(result.samples.end(), region.samples->begin(), region.samples->end());
    }
    result.regions = std::move(cut->regions);
    result.processed_seconds = cut->processed_seconds;
    return result;
}

AppResult<CachedRegions> render_regions(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                        std::span<const automation::Control> automation, std::size_t start,
                                        std::size_t end, std::span<const CachedRegion> previous,
                                        const core::CancelFlag& cancel) {
    const std::uint32_t sr_hz = asset.metadata.sample_rate_hz;
    const double sr = sr_hz;
    const std::size_t hop = std::max<std::size_t>(frames_of(0.005, sr_hz), 1);

    // Cut where the voice turns unvoiced: the shifter resets there anyway, so the join is exact.
    std::vector<std::size_t> cuts{start};
    bool was_voiced = false;
    for (std::size_t pos = start; pos < end; pos += hop) {
        const bool voiced = frequency(analysis, pos / sr).has_value();
        if (!voiced && was_voiced) cuts.push_back(pos);
        was_voiced = voiced;
    }
    // Closes the last chunk at `end`. The check avoids adding `end` twice.
    if (cuts.back() != end) cuts.push_back(end);

    CachedRegions result;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        if (auto r = core::check_cancel(cancel); !r.ok()) return std::move(r).error();
        const std::size_t lo = cuts[c];
        const std::size_t hi = cuts[c + 1];
        // Every automation point the shifter can read for these frames: its 40 ms guards and the
        // interpolation between neighbouring points.
        const auto slice = automation::slice_around(automation, lo / sr, hi / sr, 0.04);
        std::vector<automation::Control> key(slice.begin(), slice.end());
        std::shared_ptr<const std::vector<float>> samples;
        for (const auto& region : previous) {
            // A chunk is reused only when its bounds and its automation slice are both the same
            // and it holds samples.
            if (region.start == lo && region.end == hi && region.controls == key && region.samples) {
                samples = region.samples;
                break;
            }
        }
        if (!samples) {
            // `processed_seconds` counts only the frames that are rendered again, not the reused
            // ones.
            result.processed_seconds += static_cast<double>(hi - lo) / sr;
            // Each chunk is rendered on its own, so region detection starts fresh at every cut.
            auto rendered = render(asset, analysis, automation, lo, hi, cancel);
            if (!rendered.ok()) return std::move(rendered).error();
            // Chunks are held by shared pointer, so a reused chunk is shared with `previous`
            // rather than rendered again.
            samples = std::make_shared<const std::vector<float>>(std::move(rendered).value());
        }
        result.regions.push_back({lo, hi, std::move(key), std::move(samples)});
    }
    return result;
}

}  // namespace varelune::processing::shift
