/*
 * Applies a user's note splits and merges to an analysis's notes, re-measuring each new note from
 * the pitch frames inside its span. effective_notes copies the notes, runs every split in listed
 * order and then every merge, so a merge may name the ":a" or ":b" part a split created, and a
 * later split may cut an earlier part again. A missing id, a bad split position or a non-adjacent
 * merge refuses the whole edit list with a "tune_audio" invalid-input error.
 */
#include "processing/analysis/note_edits.h"

#include <algorithm>
#include <cmath>

#include "processing/analysis/analysis.h"
#include "processing/core/units.h"

namespace varelune::processing::analysis {

namespace {

using models::PitchFrame;
using models::SungNote;

AppError refusal(std::string_view text) { return AppError::invalid_input("tune_audio", std::string(text)); }

std::vector<SungNote>::iterator find_note(std::vector<SungNote>& notes, std::string_view id) {
    return std::find_if(notes.begin(), notes.end(), [&](const SungNote& n) { return n.id == id; });
}

}  // namespace

SungNote measured(std::span<const PitchFrame> frames, std::string id, double start, double end,
                  const SungNote& parent) {
    // Binary search picks frames with start <= time < end, so frames must be sorted by time.
    // Confidence averages every frame in range, unvoiced ones included.
    const auto by_time = [](const PitchFrame& f, double t) { return f.time_seconds < t; };
    const auto first = std::lower_bound(frames.begin(), frames.end(), start, by_time);
    const auto last = std::lower_bound(first, frames.end(), end, by_time);

    std::vector<double> values;
    double confidence = 0.0;
    for (auto it = first; it != last; ++it) {
        confidence += it->confidence;
        if (it->frequency_hz) values.push_back(core::midi_of(*it->frequency_hz));
    }
    SungNote note;
    note.id = std::move(id);
    note.start_seconds = start;
    note.end_seconds = end;
    note.confidence = first == last ? 0.0 : confidence / static_cast<double>(last - first);
    if (values.empty()) {
        note.measured_midi = parent.measured_midi;
        note.suggested_midi = parent.suggested_midi;
    } else {
        // Upper median: voiced MIDI 60, 61, 62, 63 give index 2, so 62. A span with no voiced
        // frame keeps the parent's pitch.
        std::sort(values.begin(), values.end());
        note.measured_midi = values[values.size() / 2];
        note.suggested_midi = analysis::suggested_midi(note.measured_midi);
    }
    return note;
}

std::optional<std::string_view> split_error(const SungNote& note, double at_seconds) {
    // The finiteness test comes first because NaN fails both comparisons and would otherwise pass.
    // Each part must keep at least MIN_PART_SECONDS.
    if (!std::isfinite(at_seconds) || at_seconds < note.start_seconds + MIN_PART_SECONDS ||
        at_seconds > note.end_seconds - MIN_PART_SECONDS) {
        return SPLIT_POSITION_MESSAGE;
    }
    return std::nullopt;
}

AppResult<std::vector<SungNote>> effective_notes(std::span<const SungNote> notes, std::span<const PitchFrame> frames,
                                                 std::span<const models::NoteSplit> splits,
                                                 std::span<const models::NoteMerge> merges) {
    std::vector<SungNote> out(notes.begin(), notes.end());
    for (const models::NoteSplit& split : splits) {
        const auto it = find_note(out, split.note_id);
        if (it == out.end()) return refusal(SPLIT_MISSING_MESSAGE);
        if (const auto error = split_error(*it, split.at_seconds)) return refusal(*error);
        // Copied because the slot is overwritten before the parent's fields are no longer needed.
        const SungNote parent = *it;
        SungNote a = measured(frames, parent.id + ":a", parent.start_seconds, split.at_seconds, parent);
        SungNote b = measured(frames, parent.id + ":b", split.at_seconds, parent.end_seconds, parent);
        *it = std::move(b);
        out.insert(it, std::move(a));
    }
    for (const models::NoteMerge& merge : merges) {
        const auto first = find_note(out, merge.note_ids[0]);
        const auto second = find_note(out, merge.note_ids[1]);
        if (first == out.end() || second == out.end()) return refusal(MERGE_MISSING_MESSAGE);
        // The second id must be the very next note; reversed order is refused as well.
        if (second != first + 1) return refusal(MERGE_APART_MESSAGE);
        const SungNote parent = *first;
        // Merging "n1" and "n2" gives "n1+n2", from the first note's start to the second's end.
        SungNote joined = measured(frames, parent.id + "+" + second->id, parent.start_seconds, second->end_seconds, parent);
        *first = std::move(joined);
        out.erase(second);
    }
    return out;
}

}  // namespace varelune::processing::analysis
