/*
 * Turns a recording into pitch frames, sung notes and ranked keys. measure_windows steps a window
 * one hop at a time over the mono signal, hashes each window and reuses an earlier frame when its
 * window is untouched or hashes the same; otherwise the detector measures it afresh. run then cuts
 * voiced runs into notes with segment_notes and, when the profile asks, merges vibrato that was
 * split into several notes in two passes: first from the pattern of note targets, then from the
 * frame pitch contour. rank_keys scores keys on the final notes. Every merge pass renumbers ids,
 * so ids always follow list position.
 */
#include "processing/analysis/analysis.h"

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cmath>
#include <map>
#include <utility>

#include "processing/analysis/pitch.h"
#include "processing/codec/decode.h"
#include "processing/core/siphash.h"
#include "processing/core/units.h"
#include "models/ids.h"

namespace varelune::processing::analysis {

namespace {

using models::KeyCandidate;
using models::PitchFrame;
using models::SungNote;

// Tolerance for comparing frame and note times, which are sums and products of doubles.
constexpr double EPS = 1e-9;
constexpr double SEGMENT_TOLERANCE = 0.8;  // semitones from a run's first frame
// A voiced run shorter than this is no note: 4 frames is 0.08 s at the 0.02 s hop.
constexpr std::size_t MIN_NOTE_FRAMES = 4;

// Frame-contour vibrato.
constexpr std::size_t MIN_VIBRATO_RUN = 15;  // 0.3 s of voiced frames
// Hysteresis of the turn finder: the pitch must fall back this far from its extreme before that
// extreme counts as a turning point.
constexpr double TURN_SEMITONES = 0.25;
// A half cycle, from one turn to the next, must last between this and SWING_MAX_SECONDS.
constexpr double SWING_MIN_SECONDS = 0.04;
constexpr double SWING_MAX_SECONDS = 0.22;
// Allowed pitch change between two neighbouring turns, in semitones, up to SWING_MAX_DEPTH.
constexpr double SWING_MIN_DEPTH = 0.35;
constexpr double SWING_MAX_DEPTH = 3.0;
// A chain of half cycles stops once a new half cycle's centre lies further than this from the mean
// of the centres so far.
constexpr double CHAIN_CENTRE_DRIFT = 0.35;
// Added to the widest swing from the chain's centre, to form the radius within which frames
// outside the chain may join the span.
constexpr double RADIUS_MARGIN = 0.15;
// Also capped by the length of the outermost half cycle on that side.
constexpr std::size_t MAX_EXTEND_FRAMES = 10;

bool voiced(const PitchFrame& f) { return f.frequency_hz.has_value(); }

// Sorts `values` in place and needs at least one value; with an even count it takes the upper
// middle one: {60, 61, 62, 63} gives index 2, so 62.
double upper_median(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Over [first, last); the caller must pass last > first, which segment_notes ensures by keeping
// only runs of at least MIN_NOTE_FRAMES.
double mean_confidence(std::span<const PitchFrame> frames, std::size_t first, std::size_t last) {
    double sum = 0.0;
    for (std::size_t i = first; i < last; ++i) sum += frames[i].confidence;
    return sum / static_cast<double>(last - first);
}

// Merging changes the note count, so ids are written again from each note's position.
void renumber(std::vector<SungNote>& notes, std::string_view analysis_id) {
    for (std::size_t i = 0; i < notes.size(); ++i) notes[i].id = note_id(analysis_id, i);
}

// A note measured over [start, end] that keeps exactly those bounds.
SungNote joined(std::span<const PitchFrame> frames, double start, double end) {
    // The id stays empty here; both merge passes assign it through renumber.
    SungNote note = measure_note(frames, start, end);
    note.start_seconds = start;
    note.end_seconds = end;
    return note;
}

// -1 stands for a note with no suggestion; it can never equal a suggestion, which lies in 0..127.
int target_of(const SungNote& note) { return note.suggested_midi ? static_cast<int>(*note.suggested_midi) : -1; }

double duration_of(const SungNote& note) { return note.end_seconds - note.start_seconds; }

// A half-open range of note indices.
struct Span {
    std::size_t first;
    std::size_t last;  // exclusive
};

// Whether a run of notes goes there and back: after removing consecutive repeats of its targets,
// some three consecutive entries start and end on the same target.
bool there_and_back(std::span<const SungNote> notes, std::size_t a, std::size_t b) {
    // For example targets 60, 60, 61, 60 become 60, 61, 60, whose first and third entries match,
    // so the run goes there and back.
    std::vector<int> distinct;
    for (std::size_t i = a; i < b; ++i) {
        const int t = target_of(notes[i]);
        if (distinct.empty() || distinct.back() != t) distinct.push_back(t);
    }
    for (std::size_t i = 0; i + 2 < distinct.size(); ++i) {
        if (distinct[i] == distinct[i + 2]) return true;
    }
    return false;
}

// The held (summed) time of every target in [a, b) is no longer than the centre's.
bool centre_held_longest(std::span<const SungNote> notes, std::size_t a, std::size_t b, int centre) {
    // A run that lacks the centre target gives it 0 s, so any other target outholds it and the run
    // is refused.
    std::map<int, double> held;
    for (std::size_t i = a; i < b; ++i) held[target_of(notes[i])] += duration_of(notes[i]);
    const auto found = held.find(centre);
    const double centre_time = found == held.end() ? 0.0 : found->second;
    for (const auto& [target, time] : held) {
        if (time > centre_time) return false;
    }
    return true;
}

// Finds the longest vibrato run in notes [lo, hi), records it, then searches what lies left and
// right of it, so the spans never overlap. A candidate run, for each possible centre note k, is a
// maximal stretch of notes within one semitone of the centre where every off-centre note is short;
// it needs at least three notes, a there-and-back pattern and the centre held longest.
void plan_vibrato(std::span<const SungNote> notes, std::size_t lo, std::size_t hi, std::vector<Span>& spans) {
    if (lo >= hi) return;
    std::optional<Span> best;
    double best_length = 0.0;
    for (std::size_t k = lo; k < hi; ++k) {
        const int centre = target_of(notes[k]);
        const auto fits = [&](std::size_t i) {
            const int t = target_of(notes[i]);
            // A note on the centre may be of any length; a neighbour a semitone off may last at
            // most VIBRATO_SWING_SECONDS.
            return std::abs(t - centre) <= 1 && (t == centre || duration_of(notes[i]) <= VIBRATO_SWING_SECONDS);
        };
        std::size_t s = lo;
        while (s < hi) {
            if (!fits(s)) {
                ++s;
                continue;
            }
            std::size_t b = s;
            while (b < hi && fits(b)) ++b;
            if (b - s >= 3 && there_and_back(notes, s, b) && centre_held_longest(notes, s, b, centre)) {
                const double length = notes[b - 1].end_seconds - notes[s].start_seconds;
                // The strict comparison keeps the first run found when two are equally long.
                if (!best || length > best_length) {
                    best = Span{s, b};
                    best_length = length;
                }
            }
            s = b;
        }
    }
    // No run qualifies in this range, so the recursion ends here.
    if (!best) return;
    spans.push_back(*best);
    plan_vibrato(notes, lo, best->first, spans);
    plan_vibrato(notes, best->last, hi, spans);
}

// Frame-contour vibrato: the spans of one voiced run [lo, hi) whose pitch swings periodically,
// as inclusive frame ranges.
void find_vibrato(std::span<const double> pitch, std::size_t lo, std::size_t hi,
                  std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    // Turning points by hysteresis.
    std::vector<std::size_t> turns;
    // `ref` is the extreme pitch since the last turn; `direction` is 0 until the pitch first moves
    // TURN_SEMITONES from the run's first frame. For example 60.0, 60.3, 60.5, 60.2: 60.3 sets the
    // direction up, 60.5 becomes the extreme, and 60.2 lies 0.3 below it, so frame 60.5 is a turn
    // and the direction turns down.
    std::size_t ref = lo;
    int direction = 0;
    for (std::size_t i = lo + 1; i < hi; ++i) {
        const double p = pitch[i];
        const double r = pitch[ref];
        if (direction == 0) {
            if (std::abs(p - r) >= TURN_SEMITONES) {
                direction = p > r ? 1 : -1;
                ref = i;
            }
        } else if (direction > 0) {
            // Still rising: the new frame becomes the extreme and no turn is recorded.
            if (p >= r) {
                ref = i;
            } else if (r - p >= TURN_SEMITONES) {
                turns.push_back(ref);
                direction = -1;
                ref = i;
            }
        } else {
            if (p <= r) {
                ref = i;
            } else if (p - r >= TURN_SEMITONES) {
                turns.push_back(ref);
                direction = 1;
                ref = i;
            }
        }
    }

    // Whether the half cycle between turn frames a and b is wide and deep enough to be vibrato.
    const auto qualifies = [&](std::size_t a, std::size_t b) {
        const double width = static_cast<double>(b - a) * HOP_SECONDS;
        if (width < SWING_MIN_SECONDS || width > SWING_MAX_SECONDS) return false;
        const double depth = std::abs(pitch[b] - pitch[a]);
        if (depth < SWING_MIN_DEPTH || depth > SWING_MAX_DEPTH) return false;
        // Vibrato keeps moving through most of each half cycle; a sung step has a plateau.
        std::size_t moving = 0;
        for (std::size_t i = a + 1; i <= b; ++i) {
            if (std::abs(pitch[i] - pitch[i - 1]) > 0.05 * depth) ++moving;
        }
        // At least 60% of steps must move more than 5% of the depth: over 5 steps, 3 must move.
        return moving * 10 >= (b - a) * 6;
    };

    // A chain needs at least three half cycles, so four turns from `a` onward.
    std::size_t a = 0;
    while (a + 3 < turns.size()) {
        std::vector<double> centres;
        double centre_sum = 0.0;
        // Grows the chain one half cycle at a time while each qualifies and its centre stays near
        // the mean of the centres so far.
        std::size_t b = a + 1;
        while (b < turns.size() && qualifies(turns[b - 1], turns[b])) {
            const double centre = 0.5 * (pitch[turns[b - 1]] + pitch[turns[b]]);
            if (!centres.empty() &&
                std::abs(centre - centre_sum / static_cast<double>(centres.size())) > CHAIN_CENTRE_DRIFT) {
                break;
            }
            centres.push_back(centre);
            centre_sum += centre;
            ++b;
        }
        // Too short a chain: try again from the next turn.
        if (centres.size() < 3) {
            ++a;
            continue;
        }
        // Index of the chain's closing turn: three half cycles from turn a end at turn a + 3.
        const std::size_t last_turn = a + centres.size();
        const double centre = centre_sum / static_cast<double>(centres.size());
        double radius = 0.0;
        for (std::size_t t = a; t <= last_turn; ++t) radius = std::max(radius, std::abs(pitch[turns[t]] - centre));
        radius += RADIUS_MARGIN;

        std::size_t first = turns[a];
        std::size_t last = turns[last_turn];
        // The span may reach past the outer turns into frames still within the radius, by at most
        // the length of the outermost half cycle on that side, and at most 10 frames.
        const std::size_t before = std::min(MAX_EXTEND_FRAMES, turns[a + 1] - turns[a]);
        const std::size_t after = std::min(MAX_EXTEND_FRAMES, turns[last_turn] - turns[last_turn - 1]);
        // Stops at the run's first frame, so the span never reaches an unvoiced frame.
        for (std::size_t n = 0; n < before && first > lo && std::abs(pitch[first - 1] - centre) <= radius; ++n) {
            --first;
        }
        for (std::size_t n = 0; n < after && last + 1 < hi && std::abs(pitch[last + 1] - centre) <= radius; ++n) {
            ++last;
        }
        // Inclusive frame indices, as rejoin_frame_vibrato reads them.
        spans.emplace_back(first, last);
        // The next chain may start at this chain's closing turn.
        a = last_turn;
    }
}

// The frame's window, position j holding mono[centre + j - W/2] or 0 outside the signal.
void fill_window(std::span<const double> mono, std::size_t centre, std::span<double> window) {
    const std::size_t w = window.size();
    // Negative near the start of the signal; those positions are filled with zeros.
    const std::ptrdiff_t begin = static_cast<std::ptrdiff_t>(centre) - static_cast<std::ptrdiff_t>(w / 2);
    const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(mono.size());
    for (std::size_t j = 0; j < w; ++j) {
        const std::ptrdiff_t at = begin + static_cast<std::ptrdiff_t>(j);
        window[j] = at >= 0 && at < length ? mono[static_cast<std::size_t>(at)] : 0.0;
    }
}

// The sample rate goes into the hash, so equal samples at a different rate never count as the same
// window.
std::uint64_t window_hash(std::uint32_t sample_rate, std::span<const double> window) {
    core::Hasher hasher;
    hasher.write_u64(sample_rate);
    if constexpr (std::endian::native == std::endian::little) {
        // The in-memory bytes already are the little-endian bit patterns.
        hasher.write(std::span(reinterpret_cast<const std::uint8_t*>(window.data()), window.size_bytes()));
    } else {
        for (double x : window) hasher.write_f64(x);
    }
    return hasher.finish();
}

}  // namespace

// The note's index in the list is appended: index 3 gives the analysis id followed by "-note-3".
std::string note_id(std::string_view analysis_id, std::size_t index) {
    std::string id(analysis_id);
    id += "-note-";
    id += std::to_string(index);
    return id;
}

namespace {

// Frame by frame over a signal of `length` samples whose windows `fill` reads. A frame whose
// window lies wholly outside `changed` (when given) takes over its previous hash and frame
// unread; every other frame is hashed and, where the hash is the previous one, taken over too.
AppResult<MeasuredFrames> measure_windows(std::size_t length, std::uint32_t sr, const WindowFill& fill,
                                          const std::optional<std::span<const FrameRange>>& changed,
                                          const core::CancelFlag& cancel, std::span<const std::uint64_t> previous_hashes,
                                          std::span<const models::PitchFrame> previous_frames) {
    // Fills `frames` and `hashes` in step, one entry per frame, so a later call can pass them back
    // as the previous ones.
    MeasuredFrames out;
    // No sample rate gives no frames, but cancellation is still reported.
    if (sr == 0) {
        if (auto c = core::check_cancel(cancel); !c) return std::move(c).error();
        return out;
    }
    // sr / 25 is 40 ms of samples, 1764 at 44100 Hz, which next_power_of_two turns into the window
    // size.
    const std::size_t w = analysis::next_power_of_two(sr / 25);
    // Rounded half away from zero: 882 samples at 44100 Hz, 960 at 48000 Hz.
    const std::size_t hop = static_cast<std::size_t>(std::llround(static_cast<double>(sr) * HOP_SECONDS));
    // One frame per started hop: 10000 samples at a hop of 882 give 12 frames.
    const std::size_t count = (length + hop - 1) / hop;
    analysis::Detector detector(w);
    std::vector<double> window(w);
    out.frames.reserve(count);
    out.hashes.reserve(count);
    // Reuse needs both previous lists; an empty one turns reuse off for every frame.
    const bool reuse = !previous_hashes.empty() && !previous_frames.empty();
    std::size_t next_change = 0;  // the first range of `changed` that may still meet a window

    for (std::size_t index = 0; index < count; ++index) {
        if (auto c = core::check_cancel(cancel); !c) return std::move(c).error();
        const std::size_t centre = index * hop;
        const double time = static_cast<double>(centre) / static_cast<double>(sr);
        // A previous frame is only used at the same index and at the same time, so a change of
        // sample rate or hop reuses nothing.
        const bool previous_agrees = reuse && index < previous_hashes.size() && index < previous_frames.size() &&
                                     std::abs(previous_frames[index].time_seconds - time) < EPS;
        if (changed && previous_agrees) {
            // The window covers [centre - w/2, centre + w/2); the ranges are in order.
            const std::size_t first = centre >= w / 2 ? centre - w / 2 : 0;
            const std::size_t last = centre + (w - w / 2);
            while (next_change < changed->size() && (*changed)[next_change].second <= first) ++next_change;
            const bool touched = next_change < changed->size() && (*changed)[next_change].first < last;
            // Nothing changed under this window: the old hash and frame are taken over without
            // reading any samples.
            if (!touched) {
                out.hashes.push_back(previous_hashes[index]);
                out.frames.push_back(previous_frames[index]);
                continue;
            }
        }
        // The same start fill_window works from: centre minus half the window, negative near the
        // signal start.
        fill(static_cast<std::ptrdiff_t>(centre) - static_cast<std::ptrdiff_t>(w / 2), window);
        const std::uint64_t hash = window_hash(sr, window);
        // The hash is kept even when the frame is reused, so the next call can compare with it.
        out.hashes.push_back(hash);

        if (previous_agrees && previous_hashes[index] == hash) {
            out.frames.push_back(previous_frames[index]);
            continue;
        }

        // Removes the window's mean before detection; the hash above was taken of the samples as
        // read.
        double sum = 0.0;
        for (double x : window) sum += x;
        const double mean = sum / static_cast<double>(w);
        for (double& x : window) x -= mean;
        const std::optional<analysis::Pitch> found = detector.detect(window, sr);
        // A frame with no pitch found stays unvoiced, with confidence 0.
        PitchFrame frame;
        frame.time_seconds = time;
        if (found) {
            frame.frequency_hz = found->frequency_hz;
            frame.confidence = found->confidence;
        }
        out.frames.push_back(frame);
    }
    // A cancel raised during the last frame still fails the whole call.
    if (auto c = core::check_cancel(cancel); !c) return std::move(c).error();
    return out;
}

}  // namespace

AppResult<MeasuredFrames> measure_frames_cached(const core::AudioAsset& asset, const core::CancelFlag& cancel,
                                                std::span<const std::uint64_t> previous_hashes,
                                                std::span<const models::PitchFrame> previous_frames) {
    const std::span<const double> mono = codec::mono_of(asset);
    // `fill` receives the window's start; adding half the window gives back the centre that
    // fill_window expects.
    const WindowFill fill = [mono](std::ptrdiff_t begin, std::span<double> window) {
        fill_window(mono, static_cast<std::size_t>(begin + static_cast<std::ptrdiff_t>(window.size() / 2)), window);
    };
    // Without changed ranges every frame is read and hashed, and reuse depends on the hash alone.
    return measure_windows(mono.size(), asset.metadata.sample_rate_hz, fill, std::nullopt, cancel, previous_hashes,
                           previous_frames);
}

AppResult<MeasuredFrames> measure_frames_changed(std::size_t length, std::uint32_t sample_rate, const WindowFill& fill,
                                                 std::span<const FrameRange> changed, const core::CancelFlag& cancel,
                                                 std::span<const std::uint64_t> previous_hashes,
                                                 std::span<const models::PitchFrame> previous_frames) {
    return measure_windows(length, sample_rate, fill, changed, cancel, previous_hashes, previous_frames);
}

AppResult<std::vector<models::PitchFrame>> measure_frames(const core::AudioAsset& asset, const core::CancelFlag& cancel) {
    // No previous frames, so every frame is measured afresh.
    auto measured = measure_frames_cached(asset, cancel);
    if (!measured) return std::move(measured).error();
    return std::move(measured->frames);
}

AppResult<models::PitchAnalysis> run(const core::AudioAsset& asset, const core::CancelFlag& cancel,
                                     const core::Profile& profile) {
    auto frames = measure_frames(asset, cancel);
    if (!frames) return std::move(frames).error();

    models::PitchAnalysis analysis;
    // A fresh id for every run, which every note id below is built from.
    analysis.analysis_id = models::next_id("analysis");
    analysis.asset_id = asset.metadata.asset_id;
    const double duration = asset.metadata.duration_seconds;
    std::vector<SungNote> notes = segment_notes(*frames, duration, analysis.analysis_id);
    // The note-pattern merge runs first; the frame-contour merge then works on its result, and the
    // keys are ranked on the final notes.
    if (profile.rejoin_vibrato) {
        notes = rejoin_vibrato(notes, *frames, analysis.analysis_id);
        notes = rejoin_frame_vibrato(notes, *frames, duration, analysis.analysis_id);
    }
    analysis.key_candidates = rank_keys(notes);

    analysis.warnings.emplace_back(WARNING_EXPERIMENTAL);
    analysis.warnings.emplace_back(WARNING_ESTIMATES);
    // The stereo warning is given only for exactly two channels.
    if (asset.metadata.channels == 2) analysis.warnings.emplace_back(WARNING_STEREO);
    if (notes.empty()) analysis.warnings.emplace_back(WARNING_NO_NOTES);
    analysis.notes = std::move(notes);
    analysis.frames = std::move(*frames);

    // A cancel raised after the last frame still discards the whole analysis.
    if (auto c = core::check_cancel(cancel); !c) return std::move(c).error();
    return analysis;
}

std::vector<SungNote> segment_notes(std::span<const PitchFrame> frames, double duration_seconds,
                                    std::string_view analysis_id) {
    std::vector<SungNote> notes;
    std::vector<double> values;
    std::size_t start = 0;
    while (start < frames.size()) {
        if (!voiced(frames[start])) {
            ++start;
            continue;
        }
        // The anchor is the first frame's pitch, not a running mean, so a slow glide splits.
        const double anchor = core::midi_of(*frames[start].frequency_hz);
        std::size_t end = start + 1;
        while (end < frames.size() && voiced(frames[end]) &&
               std::abs(core::midi_of(*frames[end].frequency_hz) - anchor) <= SEGMENT_TOLERANCE) {
            ++end;
        }
        // A short run yields no note, but `start = end` below still skips past all its frames.
        if (end - start >= MIN_NOTE_FRAMES) {
            values.clear();
            for (std::size_t i = start; i < end; ++i) values.push_back(core::midi_of(*frames[i].frequency_hz));
            SungNote note;
            // Indexed by the notes already kept, so skipped runs leave no gaps in the ids.
            note.id = note_id(analysis_id, notes.size());
            note.start_seconds = frames[start].time_seconds;
            // The last frame's time plus one hop, clipped to the recording: a last frame at 1.00 s
            // ends the note at 1.02 s unless the recording is shorter.
            note.end_seconds = std::min(frames[end - 1].time_seconds + HOP_SECONDS, duration_seconds);
            note.measured_midi = upper_median(values);
            note.suggested_midi = suggested_midi(note.measured_midi);
            note.confidence = mean_confidence(frames, start, end);
            notes.push_back(std::move(note));
        }
        start = end;
    }
    return notes;
}

// Rounds half away from zero and clamps to the MIDI range: 60.5 gives 61, 130.2 gives 127, -3
// gives 0; NaN or infinity gives none.
std::optional<std::uint8_t> suggested_midi(double measured_midi) {
    if (!std::isfinite(measured_midi)) return std::nullopt;
    return static_cast<std::uint8_t>(std::clamp(std::round(measured_midi), 0.0, 127.0));
}

// Needs frames in time order for lower_bound; it reads the voiced frames with times in [start -
// EPS, end - EPS). Without any voiced frame the note keeps measured_midi 0, confidence 0 and no
// suggestion.
SungNote measure_note(std::span<const PitchFrame> frames, double start, double end) {
    std::vector<double> values;
    double confidence = 0.0;
    const auto first = std::lower_bound(frames.begin(), frames.end(), start - EPS,
                                        [](const PitchFrame& f, double t) { return f.time_seconds < t; });
    for (auto it = first; it != frames.end() && it->time_seconds < end - EPS; ++it) {
        if (!voiced(*it)) continue;
        values.push_back(core::midi_of(*it->frequency_hz));
        confidence += it->confidence;
    }
    SungNote note;
    note.start_seconds = start;
    note.end_seconds = end;
    if (values.empty()) return note;
    note.confidence = confidence / static_cast<double>(values.size());
    note.measured_midi = upper_median(values);
    note.suggested_midi = suggested_midi(note.measured_midi);
    return note;
}

std::vector<SungNote> rejoin_vibrato(std::span<const SungNote> notes, std::span<const PitchFrame> frames,
                                     std::string_view analysis_id) {
    std::vector<Span> spans;
    std::size_t lo = 0;
    // Splits the notes into groups of touching neighbours, a gap over TOUCHING_SECONDS starting a
    // new group; i == notes.size() plans the last group, and an empty list plans nothing.
    for (std::size_t i = 1; i <= notes.size(); ++i) {
        if (i == notes.size() || notes[i].start_seconds - notes[i - 1].end_seconds > TOUCHING_SECONDS) {
            plan_vibrato(notes, lo, i, spans);
            lo = i;
        }
    }
    // The recursion records spans out of order; they are disjoint, so sorting by first index
    // orders them completely.
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.first < y.first; });

    std::vector<SungNote> out;
    std::size_t next = 0;
    // Copies the notes before each span, then puts one note measured over the whole span in its
    // place.
    for (const Span& span : spans) {
        for (; next < span.first; ++next) out.push_back(notes[next]);
        out.push_back(joined(frames, notes[span.first].start_seconds, notes[span.last - 1].end_seconds));
        next = span.last;
    }
    for (; next < notes.size(); ++next) out.push_back(notes[next]);
    renumber(out, analysis_id);
    return out;
}

std::vector<SungNote> rejoin_frame_vibrato(std::span<const SungNote> notes, std::span<const PitchFrame> frames,
                                           double duration_seconds, std::string_view analysis_id) {
    // Unvoiced frames hold 0 here but are never read, since find_vibrato only sees voiced runs.
    std::vector<double> pitch(frames.size(), 0.0);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (voiced(frames[i])) pitch[i] = core::midi_of(*frames[i].frequency_hz);
    }
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t i = 0;
    while (i < frames.size()) {
        if (!voiced(frames[i])) {
            ++i;
            continue;
        }
        std::size_t hi = i;
        while (hi < frames.size() && voiced(frames[hi])) ++hi;
        // A voiced run shorter than MIN_VIBRATO_RUN is not searched for vibrato.
        if (hi - i >= MIN_VIBRATO_RUN) find_vibrato(pitch, i, hi, spans);
        i = hi;
    }

    struct Region {
        double start;
        double end;
    };
    std::vector<Region> regions;
    for (const auto& [first, last] : spans) {
        // From the first frame's time to the last frame's time plus one hop, clipped to the
        // recording.
        Region r{frames[first].time_seconds, std::min(frames[last].time_seconds + HOP_SECONDS, duration_seconds)};
        // Widened to cover every note it overlaps by more than EPS, so the merge never cuts a
        // note.
        for (const SungNote& note : notes) {
            const double overlap = std::min(note.end_seconds, r.end) - std::max(note.start_seconds, r.start);
            if (overlap > EPS) {
                r.start = std::min(r.start, note.start_seconds);
                r.end = std::max(r.end, note.end_seconds);
            }
        }
        // A region that starts before the previous one ends is folded into it.
        if (!regions.empty() && r.start < regions.back().end - EPS) {
            regions.back().end = std::max(regions.back().end, r.end);
        } else {
            regions.push_back(r);
        }
    }

    std::vector<SungNote> out;
    std::size_t next = 0;
    for (const Region& r : regions) {
        while (next < notes.size() && notes[next].end_seconds <= r.start + EPS) out.push_back(notes[next++]);
        while (next < notes.size() && notes[next].start_seconds < r.end - EPS) ++next;
        out.push_back(joined(frames, r.start, r.end));
    }
    for (; next < notes.size(); ++next) out.push_back(notes[next]);
    renumber(out, analysis_id);
    return out;
}

// Weights each note's pitch class by duration times confidence; the double modulo keeps negative
// numbers in range, so -1 maps to class 11.
std::vector<KeyCandidate> rank_keys(std::span<const SungNote> notes) {
    std::array<double, 12> histogram{};
    for (const SungNote& note : notes) {
        const long rounded = std::lround(note.measured_midi);
        const int pc = static_cast<int>(((rounded % 12) + 12) % 12);
        histogram[static_cast<std::size_t>(pc)] += (note.end_seconds - note.start_seconds) * note.confidence;
    }
    double total = 0.0;
    int present = 0;
    for (double bin : histogram) {
        total += bin;
        // Counts the classes holding more than 0.05 of weight.
        if (bin > 0.05) ++present;
    }
    // One or two sustained pitches do not establish a scale.
    if (total < 0.5 || present < 3) return {};

    // Scale steps from the tonic; each of the 24 keys scores the share of all weight that falls on
    // its seven classes.
    static constexpr std::array<int, 7> MAJOR = {0, 2, 4, 5, 7, 9, 11};
    static constexpr std::array<int, 7> MINOR = {0, 2, 3, 5, 7, 8, 10};
    std::vector<KeyCandidate> candidates;
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (const auto& [scale, offsets] : {std::pair{models::Scale::Major, MAJOR}, std::pair{models::Scale::Minor, MINOR}}) {
            double sum = 0.0;
            for (int offset : offsets) sum += histogram[static_cast<std::size_t>((tonic + offset) % 12)];
            candidates.push_back({models::MusicalKey{static_cast<models::PitchClass>(tonic), scale}, sum / total});
        }
    }
    // Relative major and minor cover the same classes: their order comes from the summation
    // order's rounding, then from generation order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const KeyCandidate& x, const KeyCandidate& y) {
        // Highest confidence first; the stable sort keeps generation order, tonic C up and major
        // before minor, for exact ties.
        return std::strong_order(x.confidence, y.confidence) > 0;
    });
    // Keeps at most the best four keys.
    candidates.resize(std::min<std::size_t>(candidates.size(), 4));
    return candidates;
}

}  // namespace varelune::processing::analysis
