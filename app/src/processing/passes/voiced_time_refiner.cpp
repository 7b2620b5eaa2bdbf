/*
 * Rebuilds the voiced stretches of a time-changed render by overlap-adding source pulses at their
 * measured spacing, so pitch periods come from the source. refine_voice finds where the
 * output-to-source map changes duration and cuts a source window around the mapped span. It tracks
 * pitch every 5 ms, bridges short credible gaps, splits the track into voiced runs and places
 * pulse marks along each run. synthesise then lays one source pulse per period across each change
 * interval, matches the level to the source over one period and crossfades the result into output;
 * frames outside these islands keep the render.
 */
#include "processing/passes/voiced_time_refiner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "processing/shift/voice_shift.h"

namespace varelune::processing::passes {
namespace {

// Pulses are found as the voice shifter finds them.
using shift::next_mark;
using shift::peak;

// A detection enters the track at confidence 0.9 or more; inside a bridged gap, 0.8 is enough.
constexpr double STRICT_CONFIDENCE = 0.9;
constexpr double BRIDGE_CONFIDENCE = 0.8;
// Gaps of up to about 20 ms are bridged, which with a 5 ms hop is four missing entries; five
// exceed it.
constexpr double BRIDGE_SECONDS = 0.020001;
// The two ends of a bridged gap may differ by a quarter octave, and each bridged detection may
// stray 0.08 octave from the geometric glide between them.
constexpr double BRIDGE_SPAN_OCTAVES = 0.25;
constexpr double BRIDGE_TOLERANCE_OCTAVES = 0.08;
constexpr double OCTAVE_JUMP = 0.2;         // octaves between neighbouring track entries
// Voiced runs shorter than 40 ms are ignored; FALLBACK_HZ sets the period length wherever the
// track has no pitch.
constexpr double SHORTEST_RUN_SECONDS = 0.04;
constexpr double FALLBACK_HZ = 220.0;
constexpr double CROSSFADE_SECONDS = 0.003;
constexpr double MARGIN_SECONDS = 0.05;
// With five marks, last_mark is 3, so every chosen pulse k in [1, 3] has a mark on each side.
constexpr std::size_t MIN_MARKS = 5;

struct Interval {
    double begin = 0.0;
    double end = 0.0;
};

// Intervals of output in which the map changes duration; neighbours closer than 10 ms merge.
std::vector<Interval> changes_of(std::span<const MapPoint> map, double rate) {
    std::vector<Interval> changes;
    for (std::size_t i = 0; i + 1 < map.size(); ++i) {
        const MapPoint& a = map[i];
        const MapPoint& b = map[i + 1];
        const double length = b.output - a.output;
        // Segments of one output frame or less, and those whose source/output ratio is within 0.1
        // % of 1, only translate and are skipped; output 0→1000 over source 0→1200 has ratio 1.2
        // and counts as a change.
        if (length <= 1.0 || std::abs((b.source - a.source) / length - 1.0) <= 0.001) continue;
        if (!changes.empty() && a.output - changes.back().end < rate * 0.01) {
            changes.back().end = b.output;
        } else {
            changes.push_back({a.output, b.output});
        }
    }
    return changes;
}

// The pitch track of one refiner call, read at fractional positions of mono.
class Track {
public:
    // hz holds one optional frequency per hop of mono, and hop is in frames, so at() takes a frame
    // position within mono.
    Track(std::vector<std::optional<double>> hz, double hop) : hz_(std::move(hz)), hop_(hop) {}

    std::size_t size() const { return hz_.size(); }

    // Linear between the two entries around p; none through a gap or a jump of a fifth of an
    // octave (an octave error or a consonant boundary).
    std::optional<double> at(double p) const {
        // With hop 240, p = 600 reads entries 2 and 3 at fraction 0.5; a negative or NaN p, or one
        // at or past the last entry, has no pitch.
        const double x = p / hop_;
        const double i = std::floor(x);
        if (!(i >= 0.0) || i + 1.0 >= static_cast<double>(hz_.size())) return std::nullopt;
        const auto index = static_cast<std::size_t>(i);
        const auto& a = hz_[index];
        const auto& b = hz_[index + 1];
        if (!a || !b || std::abs(std::log2(*a / *b)) > OCTAVE_JUMP) return std::nullopt;
        return *a + (*b - *a) * (x - i);
    }

private:
    std::vector<std::optional<double>> hz_;
    double hop_;
};

// Source frames [lo, hi) with the detection channel and energy sums; mono is empty when the span
// is.
struct Window {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::size_t channel = 0;
    std::vector<double> mono;    // the detection channel over [lo, hi)
    std::vector<double> energy;  // prefix sums of every channel's squares over [lo, hi)
};

Window source_window(std::span<const float> source, std::size_t channels, std::int64_t frames,
                     std::span<const MapPoint> map, double rate) {
    Window w;
    // The span covers the source positions of the first and last map points, widened by 50 ms and
    // clipped to the recording.
    w.lo = static_cast<std::int64_t>(std::floor(std::max(map.front().source - rate * MARGIN_SECONDS, 0.0)));
    w.hi = std::min(static_cast<std::int64_t>(std::floor(map.back().source + rate * MARGIN_SECONDS)), frames);
    if (w.hi <= w.lo) return w;
    // One pulse train serves every channel, taken from the loudest so anti-phase stereo cannot
    // cancel the detection.
    double loudest = -1.0;
    for (std::size_t c = 0; c < channels; ++c) {
        double sum = 0.0;
        // Every 8th frame is enough to rank channels; >= gives ties to the later channel.
        for (std::int64_t f = w.lo; f < w.hi; f += 8) {
            const double s = source[static_cast<std::size_t>(f) * channels + c];
            sum += s * s;
        }
        if (sum >= loudest) {
            loudest = sum;
            w.channel = c;
        }
    }
    const auto n = static_cast<std::size_t>(w.hi - w.lo);
    w.mono.resize(n);
    w.energy.assign(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t base = (static_cast<std::size_t>(w.lo) + i) * channels;
        w.mono[i] = source[base + w.channel];
        double e = 0.0;
        for (std::size_t c = 0; c < channels; ++c) e += static_cast<double>(source[base + c]) * source[base + c];
        w.energy[i + 1] = w.energy[i] + e;
    }
    return w;
}

// Entry i is centred on mono position i × hop; frames beyond either end read as zero, and the mean
// is removed before each detection.
AppResult<std::vector<std::optional<analysis::Pitch>>> detect_all(std::span<const double> mono, std::uint32_t sample_rate,
                                                               std::size_t hop, const core::CancelFlag& cancel) {
    const std::size_t size = analysis::next_power_of_two(sample_rate / 40);
    analysis::Detector detector(size);
    std::vector<double> window(size);
    std::vector<std::optional<analysis::Pitch>> detections;
    detections.reserve(mono.size() / hop + 1);
    const auto half = static_cast<std::int64_t>(size / 2);
    for (std::size_t centre = 0; centre < mono.size(); centre += hop) {
        if (auto checked = core::check_cancel(cancel); !checked) return std::move(checked).error();
        double mean = 0.0;
        for (std::size_t j = 0; j < size; ++j) {
            const std::int64_t at = static_cast<std::int64_t>(centre) - half + static_cast<std::int64_t>(j);
            window[j] = at >= 0 && at < static_cast<std::int64_t>(mono.size()) ? mono[static_cast<std::size_t>(at)] : 0.0;
            mean += window[j];
        }
        mean /= static_cast<double>(size);
        for (double& x : window) x -= mean;
        detections.push_back(detector.detect(window, sample_rate));
    }
    return detections;
}

// Mono positions a to b of one voiced run.
struct Run {
    double a = 0.0;
    double b = 0.0;
};

// A run opens at an entry that forms a usable pair with the next one in Track::at and extends
// while that holds. Its end b is the entry where continuity stops, capped at the last mono frame.
std::vector<Run> voiced_runs(const Track& track, double hop, std::size_t mono_length, double rate) {
    std::vector<Run> runs;
    std::size_t i = 0;
    while (i + 1 < track.size()) {
        if (!track.at(static_cast<double>(i) * hop)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i + 1 < track.size() && track.at(static_cast<double>(i) * hop)) ++i;
        const double a = static_cast<double>(first) * hop;
        const double b = std::min(static_cast<double>(i) * hop, static_cast<double>(mono_length) - 1.0);
        if (b - a >= rate * SHORTEST_RUN_SECONDS) runs.push_back({a, b});
    }
    return runs;
}

AppResult<std::vector<double>> marks_of(const Window& w, const Track& track, const Run& run, double rate,
                                        const core::CancelFlag& cancel) {
    std::vector<double> marks;
    // track.at(run.a) is present, because voiced_runs opens a run only where it is.
    const double period = rate / *track.at(run.a);
    marks.push_back(peak(w.mono, run.a + period, 0.5 * period, run.a, run.b));
    // Each next mark uses the pitch at the last mark and the previous spacing; marks stop when the
    // last one has no pitch or lies within 1.3 periods of run.b.
    while (true) {
        if (marks.size() % 128 == 0) {
            if (auto checked = core::check_cancel(cancel); !checked) return std::move(checked).error();
        }
        const double last = marks.back();
        const auto hz = track.at(last);
        if (!hz) break;
        const double p = rate / *hz;
        if (last + 1.3 * p >= run.b) break;
        const double previous = marks.size() > 1 ? last - marks[marks.size() - 2] : p;
        marks.push_back(next_mark(w.mono, last, p, previous, run.b));
    }
    return marks;
}

// Channel c of the source at a fractional frame, linear between neighbours, 0 outside.
double sample_at(std::span<const float> source, std::size_t channels, std::int64_t frames, double position,
                 std::size_t c) {
    const double i = std::floor(position);
    const double fraction = position - i;
    const auto index = static_cast<std::int64_t>(i);
    auto at = [&](std::int64_t f) {
        return f >= 0 && f < frames ? static_cast<double>(source[static_cast<std::size_t>(f) * channels + c]) : 0.0;
    };
    // Position 10.25 gives 0.75 × frame 10 + 0.25 × frame 11.
    return at(index) * (1.0 - fraction) + at(index + 1) * fraction;
}

// Scratch of one island, sized once per island.
struct Island {
    // Sum of the grain windows covering each island frame.
    std::vector<double> weight;
    std::vector<double> sums;       // island length x channels
    // Over all channels of the normalised rebuilt signal.
    std::vector<double> wet_energy; // prefix sums
    std::vector<double> current;    // the grain render's detection channel over the island
};

// Views and references into refine_voice's locals, so a Context cannot outlive that call.
struct Context {
    std::span<const float> source;
    std::span<float> output;
    std::size_t channels;
    std::int64_t frames;
    double rate;
    double hop;
    std::span<const MapPoint> map;
    const Window& window;
    const Track& track;
};

// Rebuilds one change interval from one run's marks. It writes only frames whose grain weight
// reaches 0.5, and leaves alone any part of the interval that maps outside the run's inner marks.
void synthesise(const Context& x, const Interval& change, std::span<const double> marks, Island& island) {
    const auto lo = static_cast<double>(x.window.lo);
    const auto last_mark = static_cast<std::ptrdiff_t>(marks.size()) - 2;
    double start = std::max(std::ceil(change.begin), x.map.front().output);
    double end = std::min(std::floor(change.end), static_cast<double>(x.frames));

    // Restrict to output positions whose source lies inside this run's marks.
    std::optional<double> first_kept;
    double last_kept = 0.0;
    // Positions are sampled every hop; the island runs from the first kept one to one hop past the
    // last, and islands under four hops are skipped.
    for (double t = start; t < end; t += x.hop) {
        const double p = map_at(x.map, t) - lo;
        if (p > marks[1] && p < marks[static_cast<std::size_t>(last_mark)]) {
            if (!first_kept) first_kept = t;
            last_kept = t;
        }
    }
    if (!first_kept) return;
    start = *first_kept;
    end = std::min(last_kept + x.hop, end);
    if (end - start < 4.0 * x.hop) return;
    const auto length = static_cast<std::size_t>(end - start);
    const auto first = static_cast<std::int64_t>(start);
    const std::size_t channels = x.channels;

    island.weight.assign(length, 0.0);
    island.sums.assign(length * channels, 0.0);
    island.current.resize(length);
    // current copies the render's detection channel before any frame of the island is rewritten.
    for (std::size_t j = 0; j < length; ++j)
        island.current[j] = x.output[(static_cast<std::size_t>(first) + j) * channels + x.window.channel];

    const auto base_hz = x.track.at(map_at(x.map, start) - lo);
    // base is one period at the pitch mapped from the island start, or at 220 Hz when there is
    // none.
    const double base = x.rate / base_hz.value_or(FALLBACK_HZ);
    // The first pulse sits on the largest sample of the grain render's first cycle, so the
    // rebuilt pulses line up with what they replace.
    double target = start + peak(island.current, 0.5 * base, 0.5 * base, 0.0, static_cast<double>(length) - 1.0);
    while (target < end) {
        const double p = map_at(x.map, target) - lo;
        const auto below = static_cast<std::ptrdiff_t>(std::lower_bound(marks.begin(), marks.end(), p) - marks.begin());
        const std::ptrdiff_t r = std::clamp<std::ptrdiff_t>(below, 1, last_mark);
        const auto mark = [&](std::ptrdiff_t i) { return marks[static_cast<std::size_t>(i)]; };
        // r is the first mark at or after p, clamped so that r − 1 exists; k is whichever of r − 1
        // and r lies nearer p, with ties going to r, clamped again to [1, last_mark].
        const std::ptrdiff_t k = std::clamp<std::ptrdiff_t>(p - mark(r - 1) < mark(r) - p ? r - 1 : r, 1, last_mark);
        // period is the mean spacing around mark k. The Hann grain falls to zero period frames on
        // either side of target, so grains spaced by period overlap-add to a near-constant weight.
        const double period = (mark(k + 1) - mark(k - 1)) / 2.0;
        const double from = std::max(std::ceil(target - period), start);
        const double to = std::min(std::floor(target + period), end - 1.0);
        for (double t = from; t <= to; t += 1.0) {
            const double delta = t - target;
            const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * delta / period);
            const auto j = static_cast<std::size_t>(t - start);
            island.weight[j] += w;
            // The grain reads the source around mark k, which moves that pulse to target in the
            // output; lo turns the mono position back into a source frame.
            const double position = mark(k) + lo + delta;
            for (std::size_t c = 0; c < channels; ++c)
                island.sums[j * channels + c] += w * sample_at(x.source, channels, x.frames, position, c);
        }
        // The measured pulse spacing, so a duration change does not quantise the pitch.
        target += period;
    }

    island.wet_energy.assign(length + 1, 0.0);
    for (std::size_t j = 0; j < length; ++j) {
        // The 0.001 floor only bounds this level estimate; frames with weight under 0.5 are
        // skipped below.
        const double weight = std::max(island.weight[j], 0.001);
        double e = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            const double v = island.sums[j * channels + c] / weight;
            e += v * v;
        }
        island.wet_energy[j + 1] = island.wet_energy[j] + e;
    }

    // The fade is 3 ms, or a quarter of the island if that is shorter; wet rises from 0 at each
    // island edge to 1 after fade frames.
    const double fade = std::min(x.rate * CROSSFADE_SECONDS, static_cast<double>(length) / 4.0);
    const auto& energy = x.window.energy;
    const auto wlo = static_cast<double>(x.window.lo);
    const auto whi = static_cast<double>(x.window.hi);
    for (std::size_t j = 0; j < length; ++j) {
        if (island.weight[j] < 0.5) continue;
        const double t = start + static_cast<double>(j);
        const double u = std::clamp(std::min((t - start) / fade, (end - 1.0 - t) / fade), 0.0, 1.0);
        const double wet = 0.5 - 0.5 * std::cos(std::numbers::pi * u);
        // Level: one source period around the mapped position against the same span of the wet
        // signal, one gain for every channel so the syllable envelope and stereo image stay.
        const double src = map_at(x.map, t);
        // At 48 kHz and 200 Hz, radius is 240, so both powers are means over 481 frames, the
        // source span clipped to the window. The gain is held within 0.8–1.25, and the 1e-15 terms
        // give a gain of 1 when both spans are silent.
        const double radius = std::round(x.rate / x.track.at(src - lo).value_or(FALLBACK_HZ));
        const double s0 = std::clamp(std::floor(src) - radius, wlo, whi);
        const double s1 = std::clamp(std::floor(src) + radius + 1.0, s0, whi);
        const double power = (energy[static_cast<std::size_t>(s1 - wlo)] - energy[static_cast<std::size_t>(s0 - wlo)]) /
                             std::max(s1 - s0, 1.0);
        const double w0 = std::clamp(static_cast<double>(j) - radius, 0.0, static_cast<double>(length));
        const double w1 = std::clamp(static_cast<double>(j) + radius + 1.0, w0, static_cast<double>(length));
        const double wet_power =
            (island.wet_energy[static_cast<std::size_t>(w1)] - island.wet_energy[static_cast<std::size_t>(w0)]) /
            std::max(w1 - w0, 1.0);
        const double gain = std::clamp(std::sqrt((power + 1e-15) / (wet_power + 1e-15)), 0.8, 1.25);
        const std::size_t at = (static_cast<std::size_t>(first) + j) * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            const double old = x.output[at + c];
            const double rebuilt = island.sums[j * channels + c] / island.weight[j];
            x.output[at + c] = static_cast<float>(old * (1.0 - wet) + rebuilt * gain * wet);
        }
    }
}

}  // namespace

// Interpolates linearly between the two map points around t; before the first point, or at or
// after the last, it continues from the nearest point with slope 1. With points (0, 0) and (100,
// 150), t = 50 gives 75 and t = 120 gives 170. map must be non-empty and ascending in output.
double map_at(std::span<const MapPoint> map, double t) {
    const auto after = std::upper_bound(map.begin(), map.end(), t,
                                        [](double value, const MapPoint& p) { return value < p.output; });
    const auto i = static_cast<std::size_t>(after - map.begin());
    const MapPoint& a = map[i == 0 ? 0 : i - 1];
    if (i > 0 && i < map.size()) {
        const MapPoint& b = map[i];
        // Here a.output ≤ t < b.output, so the divisor is positive.
        return a.source + (b.source - a.source) * (t - a.output) / (b.output - a.output);
    }
    return a.source + (t - a.output);
}

// Confident detections are kept first. A gap stays empty if it touches either end, lasts longer
// than about 20 ms, or has ends more than a quarter octave apart. It also stays empty, all of it,
// if any detection inside it is below 0.8 or off the glide.
std::vector<std::optional<double>> continuous_voiced_pitch(std::span<const std::optional<analysis::Pitch>> detections,
                                                           double hop_seconds) {
    const std::size_t n = detections.size();
    std::vector<std::optional<double>> hz(n);
    for (std::size_t i = 0; i < n; ++i)
        if (detections[i] && detections[i]->confidence >= STRICT_CONFIDENCE) hz[i] = detections[i]->frequency_hz;

    std::size_t s = 0;
    while (s < n) {
        if (hz[s]) {
            ++s;
            continue;
        }
        std::size_t e = s;
        while (e < n && !hz[e]) ++e;
        const std::size_t gap_start = s;
        s = e;
        if (gap_start == 0 || e == n || static_cast<double>(e - gap_start) * hop_seconds > BRIDGE_SECONDS) continue;
        const double left = *hz[gap_start - 1];
        const double right = *hz[e];
        if (std::abs(std::log2(right / left)) > BRIDGE_SPAN_OCTAVES) continue;
        bool credible = true;
        const auto steps = static_cast<double>(e - gap_start + 1);
        for (std::size_t j = gap_start; j < e && credible; ++j) {
            const auto& d = detections[j];
            // Entry j sits at fraction (j − gap_start + 1) / steps along a geometric glide; one
            // missing entry between 200 Hz and 220 Hz is expected near 209.8 Hz.
            const double expected = left * std::pow(right / left, static_cast<double>(j - gap_start + 1) / steps);
            credible = d && d->confidence >= BRIDGE_CONFIDENCE &&
                       std::abs(std::log2(d->frequency_hz / expected)) <= BRIDGE_TOLERANCE_OCTAVES;
        }
        // The detections themselves, not the glide: the measured movement of the slide stays.
        if (credible)
            for (std::size_t j = gap_start; j < e; ++j) hz[j] = detections[j]->frequency_hz;
    }
    return hz;
}

AppResult<void> refine_voice(std::span<const float> source, std::span<float> output, std::size_t channels,
                             std::uint32_t sample_rate, std::span<const MapPoint> map, const core::CancelFlag& cancel) {
    // Mismatched buffers, zero channels or rate, or an empty map leave output as it is and report
    // success.
    if (channels == 0 || sample_rate == 0 || map.empty() || output.size() != source.size()) return {};
    const double rate = sample_rate;
    const std::vector<Interval> changes = changes_of(map, rate);
    // A map that only translates keeps every sample.
    if (changes.empty()) return {};

    const auto frames = static_cast<std::int64_t>(source.size() / channels);
    const Window window = source_window(source, channels, frames, map, rate);
    // An empty source window leaves output unchanged.
    if (window.mono.empty()) return {};

    // A 5 ms hop, 240 frames at 48 kHz, spaces both the detections and the track entries.
    const std::size_t hop = std::max<std::size_t>(sample_rate / 200, 1);
    auto detections = detect_all(window.mono, sample_rate, hop, cancel);
    if (!detections) return std::move(detections).error();
    const Track track(continuous_voiced_pitch(*detections, static_cast<double>(hop) / rate), static_cast<double>(hop));

    const Context context{source, output, channels, frames, rate, static_cast<double>(hop), map, window, track};
    // The scratch is reused across every synthesise call, and each call resizes it.
    Island island;
    for (const Run& run : voiced_runs(track, static_cast<double>(hop), window.mono.size(), rate)) {
        auto marks = marks_of(window, track, run, rate, cancel);
        if (!marks) return std::move(marks).error();
        // Runs with fewer than five marks are skipped; each change interval is tried against every
        // run, and synthesise keeps only the part that maps inside the run's marks.
        if (marks->size() < MIN_MARKS) continue;
        for (const Interval& change : changes) synthesise(context, change, *marks, island);
    }
    return {};
}

}  // namespace varelune::processing::passes
