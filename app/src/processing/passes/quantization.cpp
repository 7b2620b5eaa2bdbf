/*
 * Moves each sung phrase of a render as one block so that it lands nearer a beat-grid line. apply
 * measures 10 ms window levels and lets find_phrases group the loud source windows into phrases.
 * For every pause it picks the quiet window nearest the pause's middle as a splice point. It turns
 * each phrase's distance to the nearest grid line into a shift, limited by strength and by the
 * room between the phrase's two splice points. The shifts are written in phrase order from
 * snapshots of the entry buffer, and one TimingMove is returned per written splice.
 */
#include "processing/passes/quantization.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

namespace varelune::processing::passes {
namespace {

constexpr const char* QUANTIZE_OPERATION = "tune_audio";
// Shares of the loudest singing window: a window at or above 4.5 % of it counts as singing, and
// every window around a splice point must stay at or below 1 % of it.
constexpr double SINGING_SHARE = 0.045;
constexpr double QUIET_SHARE = 0.01;
// Absolute floor: a recording whose loudest window is below it is left untouched, and the phrase
// threshold never drops beneath it.
constexpr double SILENCE_LEVEL = 1e-6;
// Frames between cancellation checks while a splice is written; the check runs when the frame
// index is a multiple of it.
constexpr std::int64_t CANCEL_STRIDE = 16384;

// Frame counts of the constants, truncated toward zero as every length here is.
std::int64_t frames_of(double seconds, double rate) {
    return static_cast<std::int64_t>(seconds * rate);
}

// Frames [start, end) of a phrase, both multiples of the hop, except an end clipped to the
// recording's length.
struct Phrase {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// One phrase move: the stretch between the splice points [left, right) plays `shift` frames
// later (earlier when negative).
struct Splice {
    std::int64_t left = 0;
    std::int64_t right = 0;
    std::int64_t shift = 0;
    double t = 0.0;  // the phrase start, seconds

    // The frames the splice reads: its own stretch and the stretch it translates.
    std::int64_t first() const { return std::min(left, left - shift); }
    // With shift −720 on [48000, 96000), the reads span [48000, 96720).
    std::int64_t last() const { return std::max(right, right - shift); }
};

// Rejects non-finite values and anything outside 40–240 BPM, a phase within ±30 s, a grid of 1, 2
// or 4 steps per beat, or a strength from 0 to 1.
AppResult<void> validate(const models::QuantizationSettings& settings) {
    const bool valid = std::isfinite(settings.bpm) && settings.bpm >= 40.0 && settings.bpm <= 240.0 &&
                       std::isfinite(settings.phase_seconds) && std::abs(settings.phase_seconds) <= 30.0 &&
                       (settings.subdivision == 1 || settings.subdivision == 2 || settings.subdivision == 4) &&
                       std::isfinite(settings.strength) && settings.strength >= 0.0 && settings.strength <= 1.0;
    if (!valid) return AppError::invalid_input(QUANTIZE_OPERATION, std::string(INVALID_SETTINGS_MESSAGE));
    return {};
}

// Singing level (RMS over all channels of the source) and splice level (the loudest per-channel
// RMS of either buffer) of every hop-long window.
AppResult<void> window_levels(std::span<const float> source, std::span<const float> output, std::size_t channels,
                              std::int64_t frames, std::int64_t hop, std::vector<double>& singing,
                              std::vector<double>& splice, const core::CancelFlag& cancel) {
    // Ceiling division, so the last window may be shorter than the hop; n is its real frame count,
    // so its RMS is not diluted. With 1000 frames and a 480 hop there are 3 windows and the last
    // has 40 frames.
    const std::int64_t windows = (frames + hop - 1) / hop;
    singing.assign(static_cast<std::size_t>(windows), 0.0);
    splice.assign(static_cast<std::size_t>(windows), 0.0);
    for (std::int64_t w = 0; w < windows; ++w) {
        if (auto checked = core::check_cancel(cancel); !checked) return checked;
        const std::int64_t begin = w * hop;
        const std::int64_t end = std::min(begin + hop, frames);
        const auto n = static_cast<double>(end - begin);
        double total = 0.0;
        double loudest = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
            double src_sum = 0.0;
            double out_sum = 0.0;
            for (std::int64_t f = begin; f < end; ++f) {
                const auto i = static_cast<std::size_t>(f) * channels + c;
                const double s = source[i];
                const double o = output[i];
                src_sum += s * s;
                out_sum += o * o;
            }
            total += src_sum;
            // loudest takes the maximum over channels and over both buffers, so a splice point
            // must be quiet in every channel of both the source and the entry output.
            loudest = std::max({loudest, std::sqrt(src_sum / n), std::sqrt(out_sum / n)});
        }
        singing[static_cast<std::size_t>(w)] = std::sqrt(total / (n * static_cast<double>(channels)));
        splice[static_cast<std::size_t>(w)] = loudest;
    }
    return {};
}

// A phrase opens at the first window at or above the threshold and closes once a quiet window
// comes at least release frames after the last loud one; phrases shorter than shortest are
// dropped. With 10 ms hops, the 18th window after the last loud one closes a phrase, and a kept
// phrase spans at least 15 windows.
std::vector<Phrase> find_phrases(const std::vector<double>& singing, double peak, std::int64_t hop,
                                 std::int64_t frames, double rate) {
    const double threshold = std::max(SINGING_SHARE * peak, SILENCE_LEVEL);
    const std::int64_t release = frames_of(0.18, rate);
    const std::int64_t shortest = frames_of(0.15, rate);
    std::vector<Phrase> phrases;
    // The window the open phrase began at, or NONE: a plain value rather than an optional, which
    // GCC 12 at -O3 takes for uninitialized inside `close`.
    constexpr std::int64_t NONE = -1;
    std::int64_t first = NONE;
    std::int64_t last_loud = 0;
    auto close = [&] {
        // The length counts through the last loud window only, so the trailing quiet windows never
        // lengthen a phrase; the end is clipped to frames for a short final window.
        if ((last_loud + 1 - first) * hop >= shortest)
            phrases.push_back({first * hop, std::min((last_loud + 1) * hop, frames)});
        first = NONE;
    };
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(singing.size()); ++i) {
        if (singing[static_cast<std::size_t>(i)] >= threshold) {
            if (first == NONE) first = i;
            last_loud = i;
        } else if (first != NONE && (i - last_loud) * hop >= release) {
            close();
        }
    }
    // A phrase still open at the end is closed under the same length rule.
    if (first != NONE) close();
    return phrases;
}

}  // namespace

AppResult<std::vector<models::TimingMove>> apply(std::span<const float> source, std::span<float> output,
                                                  std::size_t channels, std::uint32_t sample_rate,
                                                  const models::QuantizationSettings& settings,
                                                  const core::CancelFlag& cancel) {
    if (auto valid = validate(settings); !valid) return std::move(valid).error();
    std::vector<models::TimingMove> moves;
    // Disabled or zero-strength settings return no moves and leave output as it is.
    if (!settings.enabled || settings.strength == 0.0) return moves;
    if (channels == 0 || sample_rate == 0 || source.size() != output.size() || source.size() % channels != 0)
        return AppError::internal(QUANTIZE_OPERATION);

    const double rate = sample_rate;
    const auto channels_i = static_cast<std::int64_t>(channels);
    const auto frames = static_cast<std::int64_t>(source.size() / channels);
    const std::int64_t hop = std::max<std::int64_t>(sample_rate / 100, 1);
    const std::int64_t guard = frames_of(0.03, rate);
    const std::int64_t fade = frames_of(0.02, rate);
    const std::int64_t smallest = frames_of(0.001, rate);

    std::vector<double> singing;
    std::vector<double> splice;
    if (auto levels = window_levels(source, output, channels, frames, hop, singing, splice, cancel); !levels)
        return std::move(levels).error();
    const double peak = singing.empty() ? 0.0 : *std::max_element(singing.begin(), singing.end());
    // A silent or empty recording yields no moves, which also keeps both share thresholds above
    // zero.
    if (peak < SILENCE_LEVEL) return moves;

    const std::vector<Phrase> phrases = find_phrases(singing, peak, hop, frames, rate);

    // Room for the largest move and a fade, plus one spare window for activity between window
    // samples; a splice point needs this much quiet on both sides.
    const auto largest = static_cast<std::int64_t>(std::ceil(MAX_MOVE_SECONDS * settings.strength * rate));
    // At 48 kHz and full strength, largest is 3840 and fade is 960, so (4800 + 479) / 480 + 1 = 11
    // windows, giving r = 11 and radius = 5280 frames.
    const std::int64_t radius = ((largest + fade + hop - 1) / hop + 1) * hop;
    const std::int64_t r = radius / hop;
    const auto windows = static_cast<std::int64_t>(splice.size());
    // loud_before[i]: windows before i whose splice level is above the quiet threshold, so that
    // each candidate's quiet test costs two lookups instead of 2r comparisons.
    std::vector<std::int64_t> loud_before(splice.size() + 1, 0);
    for (std::size_t i = 0; i < splice.size(); ++i)
        loud_before[i + 1] = loud_before[i] + (splice[i] > QUIET_SHARE * peak ? 1 : 0);

    std::vector<std::optional<std::int64_t>> splice_points(phrases.size() + 1);
    for (std::size_t p = 0; p <= phrases.size(); ++p) {
        if (auto checked = core::check_cancel(cancel); !checked) return std::move(checked).error();
        const std::int64_t pause_start = p == 0 ? 0 : phrases[p - 1].end;
        const std::int64_t pause_end = p == phrases.size() ? frames : phrases[p].start;
        const std::int64_t midpoint = (pause_start + pause_end) / 2;
        // Candidates keep radius frames inside the pause on each side and r windows inside the
        // recording, so the quiet test's indices i − r and i + r stay within loud_before.
        const std::int64_t lowest = std::max((pause_start + radius + hop - 1) / hop, r);
        const std::int64_t highest = std::min(std::max<std::int64_t>(pause_end - radius, 0) / hop, windows - r);
        std::optional<std::int64_t> best;
        for (std::int64_t i = lowest; i <= highest; ++i) {
            const auto window = static_cast<std::size_t>(i);
            // Skips a candidate if any window among the r before it or the r from it onward is
            // loud.
            if (loud_before[window + static_cast<std::size_t>(r)] - loud_before[window - static_cast<std::size_t>(r)] != 0)
                continue;
            // Strict < keeps the earlier of two equally close windows. A pause with no quiet
            // candidate leaves its splice point empty, and the phrases on both sides of it are
            // then left unmoved.
            if (!best || std::abs(i * hop - midpoint) < std::abs(*best * hop - midpoint)) best = i;
        }
        if (best) splice_points[p] = *best * hop;
    }

    // 120 BPM with subdivision 2 puts grid lines every 0.25 s, offset by phase_seconds.
    const double step = 60.0 / settings.bpm / settings.subdivision;
    std::vector<Splice> splices;
    for (std::size_t p = 0; p < phrases.size(); ++p) {
        if (auto checked = core::check_cancel(cancel); !checked) return std::move(checked).error();
        if (!splice_points[p] || !splice_points[p + 1]) continue;
        const std::int64_t left = *splice_points[p];
        const std::int64_t right = *splice_points[p + 1];
        const Phrase& phrase = phrases[p];

        const double t = static_cast<double>(phrase.start) / rate;
        // With phase 0 and a 0.25 s step, a phrase starting at 1.03 s targets 1.0 s; at strength
        // 0.5 and 48 kHz, desired is round(−0.03 × 0.5 × 48000) = −720 frames, 15 ms earlier.
        const double target = settings.phase_seconds + std::round((t - settings.phase_seconds) / step) * step;
        const auto desired = static_cast<std::int64_t>(
            std::round(std::clamp(target - t, -MAX_MOVE_SECONDS, MAX_MOVE_SECONDS) * settings.strength * rate));
        // The moved phrase must stay guard + fade frames away from each splice point so that the
        // crossfades touch only the pause; a pause too short for the desired move clamps the shift
        // toward zero.
        const std::int64_t earlier_room = std::max<std::int64_t>(phrase.start - (left + guard + fade), 0);
        const std::int64_t later_room = std::max<std::int64_t>(right - (phrase.end + guard + fade), 0);
        const std::int64_t shift = std::clamp(desired, -earlier_room, later_room);
        // Shifts under 1 ms are not written and produce no move.
        if (std::abs(shift) < smallest) continue;
        splices.push_back({left, right, shift, t});
    }

    // Every splice reads the output as it was on entry. Only the stretch a splice reads is kept:
    // the next splice's stretch is taken before this one writes, because neighbours share a
    // splice point and a later phrase moved later reads back across it.
    std::vector<float> current;
    std::vector<float> next;
    // Copies the frames cut reads, [first(), last()), from output as it stands at the time of the
    // call.
    auto take = [&](std::vector<float>& into, const Splice& cut) {
        into.assign(output.begin() + static_cast<std::ptrdiff_t>(cut.first() * channels_i),
                    output.begin() + static_cast<std::ptrdiff_t>(cut.last() * channels_i));
    };
    if (!splices.empty()) take(current, splices.front());
    const double fade_length = static_cast<double>(std::max<std::int64_t>(fade, 1));
    for (std::size_t k = 0; k < splices.size(); ++k) {
        const Splice& cut = splices[k];
        if (k + 1 < splices.size()) take(next, splices[k + 1]);
        const std::int64_t origin = cut.first();
        for (std::int64_t f = cut.left; f < cut.right; ++f) {
            if (f % CANCEL_STRIDE == 0) {
                if (auto checked = core::check_cancel(cancel); !checked) return std::move(checked).error();
            }
            // Raised-cosine fade in and out: d is the distance to the nearer splice point. A
            // weight of 0 at the edges keeps the entry audio there and reaches 1 after fade
            // frames, so the audio stays continuous at each splice point.
            const std::int64_t d = std::min(f - cut.left, cut.right - 1 - f);
            const double weight = d < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(d) / fade_length)
                                           : 1.0;
            const auto w = static_cast<float>(weight);
            const auto here = static_cast<std::size_t>(f) * channels;
            const auto kept = static_cast<std::size_t>(f - origin) * channels;
            // Output frame f takes the snapshot's frame f − shift; kept and from are offsets into
            // current, which starts at first().
            const auto from = static_cast<std::size_t>(f - cut.shift - origin) * channels;
            for (std::size_t c = 0; c < channels; ++c)
                output[here + c] = current[kept + c] * (1.0f - w) + current[from + c] * w;
        }
        // The first two values are the entry-buffer times read at the ends of the full-weight
        // stretch, since output frame f reads f − shift; the last two are the phrase start before
        // and after the move.
        moves.push_back(models::TimingMove{
            static_cast<double>(cut.left + fade - cut.shift) / rate,
            static_cast<double>(cut.right - fade - cut.shift) / rate,
            cut.t,
            cut.t + static_cast<double>(cut.shift) / rate,
        });
        // next already holds the following splice's read range, taken before this splice wrote.
        std::swap(current, next);
    }
    return moves;
}

}  // namespace varelune::processing::passes
