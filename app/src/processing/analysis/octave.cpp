/*
 * Corrects octave errors in an analysis's pitch frames and then measures the affected notes again.
 * pitch_of turns each usable frame into a MIDI value, and fold groups those values into voiced
 * runs, then cuts each run into stretches wherever consecutive frames jump by about an octave. A
 * stretch whose neighbours all sit exactly one octave away in the same direction is tested on the
 * waveform by should_fold through mismatch; if it passes, its frequencies are doubled or halved in
 * a copy of the frames. remeasured compares the frames before and after folding and measures again
 * only the notes whose frames changed. folded applies both steps to a whole analysis and asks for
 * the mono signal only when some stretch actually needs the waveform test.
 */
#include "processing/analysis/octave.h"

#include <algorithm>
#include <cmath>

#include "processing/analysis/analysis.h"
#include "processing/analysis/note_edits.h"
#include "processing/codec/decode.h"
#include "processing/core/units.h"

namespace varelune::processing::analysis {

namespace {

using models::PitchFrame;

// A span of frames inside one voiced run with no octave jump between consecutive frames. For
// example, a jump of +12 semitones starts a new stretch at the previous level plus 1.
struct Stretch {
    std::size_t first;
    std::size_t last;  // inclusive
    int level;         // octaves relative to the run's first stretch
    std::size_t frames() const { return last - first + 1; }
};

// Sorts the caller's vector in place. For an even count it averages the two middle values, so {1,
// 3, 5, 7} gives mid = 2 and (3 + 5) / 2 = 4.
std::optional<double> median(std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    if (values.size() % 2 == 1) return values[mid];
    return 0.5 * (values[mid - 1] + values[mid]);
}

// A frame that fails this test gives no pitch, and that breaks a voiced run in fold.
std::optional<double> pitch_of(const PitchFrame& f) {
    if (f.confidence < MIN_CONFIDENCE || !f.frequency_hz || !std::isfinite(*f.frequency_hz) || *f.frequency_hz <= 0.0) {
        return std::nullopt;
    }
    return core::midi_of(*f.frequency_hz);
}

// Whether a stretch should move by `direction` octaves, judged on the waveform itself.
bool should_fold(std::span<const PitchFrame> frames, std::span<const double> mono, std::uint32_t sample_rate,
                 const Stretch& stretch, int direction) {
    std::vector<double> own_values;
    std::vector<double> other_values;
    const double factor = direction > 0 ? 0.5 : 2.0;  // the other octave's period
    for (std::size_t i = stretch.first; i <= stretch.last; ++i) {
        // The dereference holds because a stretch only contains frames that passed pitch_of, so
        // every frequency is finite and positive.
        const double lag = static_cast<double>(sample_rate) / *frames[i].frequency_hz;
        const std::optional<double> own = mismatch(mono, sample_rate, frames[i].time_seconds, lag);
        const std::optional<double> other = mismatch(mono, sample_rate, frames[i].time_seconds, lag * factor);
        // A frame is dropped from both lists together, so the two medians come from the same
        // frames.
        if (!own || !other) continue;
        own_values.push_back(*own);
        other_values.push_back(*other);
    }
    const std::optional<double> own = median(own_values);
    const std::optional<double> other = median(other_values);
    // No measurable frame means no fold.
    if (!own || !other) return false;
    // Lifting needs only the half period to fit. For example, a median of 0.05 is below FITS
    // (0.1), so the stretch folds up.
    if (direction > 0) return *other < FITS;
    // Any waveform also repeats at twice its period, so folding down needs the reported period to
    // fit poorly and the longer one clearly better.
    return *own > FITS * 0.4 && *other < *own * 0.6 && *other < FITS * 2.5;
}

}  // namespace

// Compares the 30 ms window with itself shifted by seven lag scalings from 0.97 to 1.03, each
// rounded to whole samples, and keeps the lowest value of one minus their normalised correlation.
// A shift of 0 would compare the window with itself, so it is skipped. A shift that runs past the
// signal's end is also skipped, and if every shift is skipped the result is none.
std::optional<double> mismatch(std::span<const double> mono, std::uint32_t sample_rate, double time, double lag,
                               Window placement) {
    const bool rounded = placement == Window::Rounded;
    const double size = 0.03 * sample_rate;
    const double centre = time * sample_rate;
    // The two placements differ only when the sizes are fractional. At 22050 Hz the size is 661.5
    // samples, which Truncated floors to 661 and Rounded rounds to 662.
    const auto window = static_cast<std::int64_t>(rounded ? std::llround(size) : std::floor(size));
    const std::int64_t start = (rounded ? std::llround(centre) : static_cast<std::int64_t>(centre)) - window / 2;
    if (start < 0) return std::nullopt;
    const auto length = static_cast<std::int64_t>(mono.size());
    std::optional<double> best;
    for (const double f : {0.97, 0.98, 0.99, 1.00, 1.01, 1.02, 1.03}) {
        const auto shift = static_cast<std::int64_t>(std::llround(lag * f));
        if (shift == 0 || start + window + shift > length) continue;
        double ab = 0.0;
        double aa = 0.0;
        double bb = 0.0;
        for (std::int64_t i = start; i < start + window; ++i) {
            const double a = mono[static_cast<std::size_t>(i)];
            const double b = mono[static_cast<std::size_t>(i + shift)];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        // Guards the square root and the division when either segment is silent; a silent pair
        // adds no candidate.
        if (aa * bb > 1e-24) {
            // The value ranges from 0, when both segments have the same shape, up to 2, when they
            // are inverted.
            const double value = 1.0 - ab / std::sqrt(aa * bb);
            if (!best || value < *best) best = value;
        }
    }
    return best;
}

namespace {

// `mono()` gives the signal and is asked only when a stretch is judged on the waveform: most
// analyses have none, and a recording's channel is made on first use.
template <typename Mono>
std::vector<PitchFrame> fold(std::span<const PitchFrame> frames, const Mono& mono, std::uint32_t sample_rate) {
    // The output starts as an exact copy, and only the frequency_hz of folded frames is ever
    // overwritten.
    std::vector<PitchFrame> out(frames.begin(), frames.end());
    std::vector<std::optional<double>> pitch(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) pitch[i] = pitch_of(frames[i]);

    std::vector<Stretch> stretches;
    std::size_t i = 0;
    while (i < frames.size()) {
        if (!pitch[i]) {
            ++i;
            continue;
        }
        // The stretch list is reset for each run, so stretch levels never carry over from one run
        // to the next.
        stretches.assign(1, Stretch{i, i, 0});
        std::size_t j = i + 1;
        // A run continues while both neighbouring frames have a pitch and lie at most
        // MAX_GAP_SECONDS apart.
        for (; j < frames.size() && pitch[j] && pitch[j - 1] &&
               frames[j].time_seconds - frames[j - 1].time_seconds <= MAX_GAP_SECONDS;
             ++j) {
            const double jump = *pitch[j] - *pitch[j - 1];
            const double octaves = std::round(jump / 12.0);
            // A jump of 11.3 semitones rounds to 1 octave and is 0.7 away from 12, so it starts a
            // new stretch. A jump of 13.5 is 1.5 away and only extends the current stretch, and a
            // jump of 24 rounds to 2 octaves and is not counted.
            if (std::abs(octaves) == 1.0 && std::abs(jump - 12.0 * octaves) <= OCTAVE_TOLERANCE) {
                stretches.push_back(Stretch{j, j, stretches.back().level + static_cast<int>(octaves)});
            } else {
                stretches.back().last = j;
            }
        }

        // Each stretch is judged against the unfolded levels of its neighbours.
        for (std::size_t s = 0; s < stretches.size(); ++s) {
            const Stretch& stretch = stretches[s];
            std::optional<int> direction;
            bool agree = true;
            std::size_t longest_neighbour = 0;
            // The first stretch has only a right neighbour and the last only a left one. A run
            // with a single stretch has no neighbours, so it leaves direction empty. With levels
            // 0, -1, 0, the middle stretch gets d = +1 from both sides and becomes a candidate for
            // doubling.
            for (const std::size_t n : {s - 1, s + 1}) {
                if (n >= stretches.size()) continue;  // s - 1 wraps for the first stretch
                const int d = stretches[n].level - stretch.level;
                if (std::abs(d) != 1 || (direction && *direction != d)) agree = false;
                direction = d;
                longest_neighbour = std::max(longest_neighbour, stretches[n].frames());
            }
            if (!direction || !agree) continue;
            // A dominant second harmonic nearly repeats at half the period: never lift a stretch
            // longer than its neighbours toward a brief error above it.
            if (*direction > 0 && stretch.frames() > longest_neighbour) continue;
            // This is the only call of mono(), so a run without a candidate never decodes the
            // signal.
            if (!should_fold(frames, mono(), sample_rate, stretch, *direction)) continue;
            // The new frequency is computed from the input frames, so a fold in one stretch cannot
            // affect how the next stretch is read.
            const double factor = *direction > 0 ? 2.0 : 0.5;
            for (std::size_t k = stretch.first; k <= stretch.last; ++k) {
                out[k].frequency_hz = *frames[k].frequency_hz * factor;
            }
        }
        // The search resumes at j, the first frame after the run.
        i = j;
    }
    return out;
}

}  // namespace

std::vector<PitchFrame> fold_octave_errors(std::span<const PitchFrame> frames, std::span<const double> mono,
                                           std::uint32_t sample_rate) {
    // The signal is already in hand, so the lambda just returns the span.
    return fold(frames, [mono] { return mono; }, sample_rate);
}

// Finds each note's frames with binary searches on time, so `before` must be in time order. Index
// `first` is the first frame at or after the note's start, and `last` is the first frame at or
// after its end. A note is measured again only when some frame in [first, last) has a different
// frequency in `after`.
std::vector<models::SungNote> remeasured(std::span<const models::SungNote> notes, std::span<const PitchFrame> before,
                                         std::span<const PitchFrame> after) {
    std::vector<models::SungNote> out;
    out.reserve(notes.size());
    const auto by_time = [](const PitchFrame& f, double t) { return f.time_seconds < t; };
    for (const models::SungNote& note : notes) {
        const auto first = static_cast<std::size_t>(
            std::lower_bound(before.begin(), before.end(), note.start_seconds, by_time) - before.begin());
        const auto last = static_cast<std::size_t>(
            std::lower_bound(before.begin(), before.end(), note.end_seconds, by_time) - before.begin());
        bool changed = false;
        // The bound on after.size() keeps the comparison inside `after` even when it is shorter
        // than `before`.
        for (std::size_t k = first; k < last && k < after.size(); ++k) {
            if (before[k].frequency_hz != after[k].frequency_hz) {
                changed = true;
                break;
            }
        }
        if (!changed) {
            out.push_back(note);
            continue;
        }
        // The note itself is passed as parent, so a span with no voiced frame keeps the note's own
        // pitch values.
        models::SungNote again = analysis::measured(after, note.id, note.start_seconds, note.end_seconds, note);
        // The original confidence is put back, so only the pitch values of a note can change.
        again.confidence = note.confidence;
        out.push_back(std::move(again));
    }
    return out;
}

// The original frames are kept as `before` for remeasured, which is why the fold writes into a
// separate vector. The key candidates and warnings are copied unchanged.
models::PitchAnalysis folded(const models::PitchAnalysis& analysis, const core::AudioAsset& asset) {
    models::PitchAnalysis out;
    out.analysis_id = analysis.analysis_id;
    out.asset_id = analysis.asset_id;
    // The recording's mono channel is produced by codec::mono_of only if fold calls the lambda.
    out.frames = fold(analysis.frames, [&asset] { return codec::mono_of(asset); }, asset.metadata.sample_rate_hz);
    out.notes = remeasured(analysis.notes, analysis.frames, out.frames);
    out.key_candidates = analysis.key_candidates;
    out.warnings = analysis.warnings;
    return out;
}

}  // namespace varelune::processing::analysis
