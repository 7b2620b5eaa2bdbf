/*
 * Finds the settled passage of each sung note that correction may move by one constant offset, and
 * the scale note it is pulled to. expressive_frames marks frames near directional pitch movement
 * for a whole frame list; note_body_with then takes the longest unmarked run inside a note, trims
 * it and takes the median MIDI pitch of its confident frames. nearest_in_key maps such a centre
 * into the key through scale_of.
 */
#include "processing/automation/note_body.h"

#include <algorithm>
#include <cmath>

#include "processing/automation/frames.h"
#include "processing/core/units.h"

namespace varelune::processing::automation {

using models::PitchFrame;
using models::SungNote;
using core::midi_of;

std::optional<NoteBody> note_body_with(const SungNote& note, std::span<const PitchFrame> frames,
                                       const std::vector<bool>& expressive,
                                       std::vector<double>& values) {
    const std::size_t a = frames_below(frames, note.start_seconds);
    const std::size_t b = frames_below(frames, note.end_seconds);
    std::optional<std::pair<std::size_t, std::size_t>> best;  // inclusive frame indices
    std::size_t i = a;
    while (i < b) {
        if (expressive_at(expressive, i)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < b && !expressive_at(expressive, j + 1)) ++j;
        const double span = frames[j].time_seconds - frames[i].time_seconds;
        // Runs are compared by time span, not frame count; a later run must be strictly longer, so
        // a tie keeps the earlier one.
        if (!best || span > frames[best->second].time_seconds - frames[best->first].time_seconds)
            best = std::pair{i, j};
        i = j + 1;
    }
    if (!best) return std::nullopt;
    // The body stays 20 ms inside each note edge and must still last 140 ms; a single-frame run
    // spans zero and always fails here.
    const double start = std::max(frames[best->first].time_seconds, note.start_seconds + 0.02);
    const double end = std::min(frames[best->second].time_seconds, note.end_seconds - 0.02);
    if (end - start < 0.14) return std::nullopt;
    values.clear();
    for (std::size_t k = best->first; k <= best->second; ++k) {
        const PitchFrame& f = frames[k];
        // Only frames with confidence of at least 0.9 vote for the centre, and at least five must.
        if (f.confidence >= 0.9 && f.frequency_hz) values.push_back(midi_of(*f.frequency_hz));
    }
    if (values.size() < 5) return std::nullopt;
    std::sort(values.begin(), values.end());
    // The middle of the sorted votes; with an even count this is the upper middle, e.g. index 3 of
    // six.
    return NoteBody{start, end, values[values.size() / 2]};
}

std::vector<bool> expressive_frames(std::span<const models::PitchFrame> frames) {
    const std::size_t count = frames.size();
    // Median of three confident neighbours: rejects isolated tracker jitter, keeps vibrato.
    std::vector<std::optional<double>> smoothed(count);
    for (std::size_t i = 0; i < count; ++i) {
        double values[3];
        std::size_t m = 0;
        for (std::size_t j = (i > 0 ? i - 1 : 0); j <= i + 1 && j < count; ++j) {
            const PitchFrame& f = frames[j];
            if (f.confidence >= 0.8 && f.frequency_hz) values[m++] = midi_of(*f.frequency_hz);
        }
        // No smoothed value when no neighbour is confident, or when the frame has no frequency and
        // only one confident neighbour; m / 2 then picks the middle of three or the upper of two.
        if (m == 0 || (!frames[i].frequency_hz && m < 2)) continue;
        // At most three values: an insertion sort keeps this free of library bounds noise.
        for (std::size_t a = 1; a < m; ++a)
            for (std::size_t b = a; b > 0 && values[b] < values[b - 1]; --b) std::swap(values[b], values[b - 1]);
        smoothed[i] = values[m / 2];
    }

    // Whether the smoothed pitch within radius seconds of frame i moves one way. A gap over 45 ms,
    // fewer than five values or under 120 ms covered means no. A net change of at least 0.12
    // semitones that is at least 80% of the summed step-to-step travel means yes: a 1-semitone
    // rise passes, vibrato with no net change does not.
    const auto window_moves = [&](std::size_t i, double radius) {
        const double t = frames[i].time_seconds;
        const std::size_t from = frames_below(frames, t - radius);
        const std::size_t to = frames_at_or_below(frames, t + radius);
        std::size_t values = 0;
        double first_t = 0.0, first_p = 0.0, last_t = 0.0, last_p = 0.0, travel = 0.0;
        double sum_t = 0.0, sum_p = 0.0;
        for (std::size_t j = from; j < to; ++j) {
            if (!smoothed[j]) continue;
            const double tj = frames[j].time_seconds;
            const double pj = *smoothed[j];
            if (values == 0) {
                first_t = tj;
                first_p = pj;
            } else {
                if (tj - last_t > 0.045) return false;
                travel += std::abs(pj - last_p);
            }
            last_t = tj;
            last_p = pj;
            sum_t += tj;
            sum_p += pj;
            ++values;
        }
        if (values < 5 || last_t - first_t < 0.12) return false;
        const double movement = std::abs(last_p - first_p);
        if (movement >= 0.12 && movement >= 0.8 * travel) return true;
        const double span = last_t - first_t;
        // The trend test runs only for the wider window covering 300 ms or more, which also keeps
        // var_t above zero.
        if (radius < 0.2 || span < 0.3) return false;
        // A glide that carries vibrato: recognised by its linear trend rather than its travel.
        const double mean_t = sum_t / static_cast<double>(values);
        const double mean_p = sum_p / static_cast<double>(values);
        double var_t = 0.0, var_p = 0.0, cov = 0.0;
        for (std::size_t j = from; j < to; ++j) {
            if (!smoothed[j]) continue;
            const double dt = frames[j].time_seconds - mean_t;
            const double dp = *smoothed[j] - mean_p;
            var_t += dt * dt;
            var_p += dp * dp;
            cov += dt * dp;
        }
        const double slope = cov / var_t;
        const double explained = cov * cov / std::max(var_t * var_p, 1e-12);
        // The least-squares line must change by 0.12 semitones over the span and explain 75% of
        // the pitch variance.
        return std::abs(slope) * span >= 0.12 && explained >= 0.75;
    };

    std::vector<std::uint8_t> motion(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        motion[i] = !smoothed[i] || window_moves(i, 0.1) || window_moves(i, 0.2);

    // A guard of 40 ms keeps correction away from the tracker's window around a glide's edge.
    std::vector<bool> expressive(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = frames[i].time_seconds;
        const std::size_t to = frames_at_or_below(frames, t + 0.04);
        for (std::size_t j = frames_below(frames, t - 0.04); j < to; ++j) {
            if (motion[j]) {
                expressive[i] = true;
                break;
            }
        }
    }
    return expressive;
}

std::optional<NoteBody> note_body(const models::SungNote& note,
                                  std::span<const models::PitchFrame> frames,
                                  const std::vector<bool>& expressive) {
    std::vector<double> values;
    return note_body_with(note, frames, expressive, values);
}

// Chromatic, or any scale value the switch does not return for, falls through to all twelve steps.
std::pair<int, std::vector<int>> scale_of(const models::MusicalKey& key) {
    const int root = static_cast<int>(key.tonic);
    switch (key.scale) {
        case models::Scale::Major: return {root, {0, 2, 4, 5, 7, 9, 11}};
        case models::Scale::Minor: return {root, {0, 2, 3, 5, 7, 8, 10}};
        case models::Scale::Chromatic: break;
    }
    return {root, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
}

// Scans every MIDI note 0 to 127. In C major, 61.6 goes to 62 (61 is outside the scale) and 63 is
// 1 from both 62 and 64, so the tie keeps 62.
double nearest_in_key(double value, const std::optional<models::MusicalKey>& key) {
    const double rounded = std::round(value);
    if (!key) return rounded;
    const auto [root, steps] = scale_of(*key);
    std::optional<int> best;
    double best_distance = 0.0;
    for (int note = 0; note <= 127; ++note) {
        const int degree = ((note - root) % 12 + 12) % 12;
        if (std::find(steps.begin(), steps.end(), degree) == steps.end()) continue;
        const double distance = std::abs(static_cast<double>(note) - value);
        if (!best || distance < best_distance) {  // strictly nearer: a tie keeps the lower note
            best = note;
            best_distance = distance;
        }
    }
    return best ? static_cast<double>(*best) : rounded;
}

}  // namespace varelune::processing::automation
