/*
 * Moves and resizes individual notes inside an already rendered buffer and records the moves for
 * later passes. with_lengths turns timing and length edits into one offset list, and
 * resolve_with_lengths also clamps those offsets so edited notes fit between their neighbours.
 * apply_with_lengths checks placement, builds one Place per note in frames, and then either moves
 * whole blocks or groups consecutive changed notes into runs. Each run is planned by run_map as an
 * output-to-source map whose gaps stretch mostly in quiet audio (fit), rendered by render as
 * pinned, correlation-aligned grains, and then refined. Finally the explicit offsets are prepended
 * to the caller's timing moves.
 */
#include "processing/passes/note_timing.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace varelune::processing::passes {
namespace {

// Operation name attached to every error returned from this file.
constexpr const char* OPERATION = "tune_audio";

AppError refuse(std::string_view message) { return AppError::invalid_input(OPERATION, std::string(message)); }

// Whole-frame rounding, halves away from zero.
double whole(double x) { return std::round(x); }

using NoteIndex = std::unordered_map<std::string_view, std::size_t>;

// emplace keeps the first index of a repeated id, so lookups by id reach the earliest such note.
NoteIndex index_notes(std::span<const models::SungNote> notes) {
    NoteIndex index;
    index.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) index.emplace(notes[i].id, i);
    return index;
}

// The block form: each moved note's samples go as one block from where they are to where they
// play, with short fades at both edges. The span a note leaves falls silent, unless another
// note now plays there; where a block lands on other audio it takes its place, crossfaded over
// the same fades. Places hold whole frames inside the buffer.
void move_blocks(std::span<float> buffer, std::size_t channels, double rate, std::span<const Place> places) {
    // Fade length in whole frames, never below one, so the weight never divides by zero.
    const double fade = std::max(1.0, whole(BLOCK_FADE_SECONDS * rate));
    // Trapezoid weight for frame j of a block: it rises by 1/fade per frame from the start, falls
    // the same way toward the end, and is capped at 1. With fade 240 and length 1000, frames 0 and
    // 999 weigh about 0.002 and frames 240 to 759 weigh 1; a block shorter than two fades never
    // reaches 1.
    const auto weight = [fade](double j, double length) {
        return std::min({1.0, (j + 0.5) / fade, (length - j - 0.5) / fade});
    };
    std::vector<std::vector<float>> blocks;
    // Every block is copied before any frame changes, so each holds the original audio even when
    // another note's block later lands on its source.
    for (const Place& p : places) {
        if (!p.changed) continue;
        const auto from = static_cast<std::size_t>(p.src.start) * channels;
        blocks.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(from),
                            buffer.begin() + static_cast<std::ptrdiff_t>(from + static_cast<std::size_t>(p.src.length()) * channels));
    }
    // Every vacated source is faded out before any block is written; fading afterwards would also
    // fade a block that had landed on another note's vacated span.
    for (const Place& p : places) {
        if (!p.changed) continue;
        const double length = p.src.length();
        for (double j = 0.0; j < length; ++j) {
            const float keep = static_cast<float>(1.0 - weight(j, length));
            float* frame = buffer.data() + static_cast<std::size_t>(p.src.start + j) * channels;
            for (std::size_t c = 0; c < channels; ++c) frame[c] *= keep;
        }
    }
    // `b` follows the order of the copy loop, since both loops skip the same unchanged places.
    std::size_t b = 0;
    for (const Place& p : places) {
        if (!p.changed) continue;
        const std::vector<float>& block = blocks[b++];
        const double length = p.src.length();
        for (double j = 0.0; j < length; ++j) {
            const double w = weight(j, length);
            float* frame = buffer.data() + static_cast<std::size_t>(p.out.start + j) * channels;
            const float* source = block.data() + static_cast<std::size_t>(j) * channels;
            for (std::size_t c = 0; c < channels; ++c) {
                frame[c] = static_cast<float>(frame[c] * (1.0 - w) + source[c] * w);
            }
        }
    }
}

// Refuses, with one message for every case, an offset that is non-finite or beyond
// MAX_OFFSET_SECONDS either way, a second entry for the same note, or an id that names no note.
AppResult<void> validate(std::span<const models::NoteTiming> expanded, const NoteIndex& index) {
    std::unordered_set<std::string_view> seen;
    for (const models::NoteTiming& entry : expanded) {
        if (!std::isfinite(entry.offset_seconds) || std::abs(entry.offset_seconds) > MAX_OFFSET_SECONDS ||
            !seen.insert(entry.note_id).second || !index.contains(entry.note_id))
            return refuse(INVALID_TIMING);
    }
    return {};
}

// Note indices by detected start, equal starts in list order (IEEE total order).
std::vector<std::size_t> by_start(std::span<const models::SungNote> notes) {
    std::vector<std::size_t> order(notes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // strong_order orders every double, so the sort stays well defined whatever the starts hold.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::strong_order(notes[a].start_seconds, notes[b].start_seconds) < 0;
    });
    return order;
}

// What an edit list says about each note: the explicit offset (when edited) and placed length.
struct NoteEdit {
    // Set only for notes with an entry in the expanded list; when it is empty the note keeps its
    // automatic (phrase) placement.
    std::optional<double> offset;
    // Placed length in seconds: the detected length unless a length entry overrides it.
    double length = 0.0;
};

std::vector<NoteEdit> edits_per_note(std::span<const models::SungNote> notes, const NoteIndex& index,
                                     std::span<const models::NoteTiming> expanded,
                                     std::span<const models::NoteLength> lengths) {
    std::vector<NoteEdit> edits(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) edits[i].length = notes[i].end_seconds - notes[i].start_seconds;
    // Length entries were checked for duplicates already; the first one stands.
    std::vector<bool> resized(notes.size(), false);
    for (const models::NoteLength& entry : lengths) {
        // Both callers pass ids already checked, lengths by with_lengths and timing entries by
        // validate, so at() finds them.
        const std::size_t i = index.at(entry.note_id);
        if (!resized[i]) edits[i].length = entry.duration_seconds;
        resized[i] = true;
    }
    for (const models::NoteTiming& entry : expanded) edits[index.at(entry.note_id)].offset = entry.offset_seconds;
    return edits;
}

// ---- the run render -------------------------------------------------------------------------

Span make_span(Range src, Range out, double give, bool note) {
    // shortest and longest bound how far the output span may shrink or grow: with give 0.5, a
    // 1000-frame output span may end up anywhere from 500 to 1500 frames.
    return Span{src, out, out.length() * (1.0 - give), out.length() * (1.0 + give), note};
}

// A zero-length, non-note span that fixes one point of the map; it can neither give nor take time.
Span anchor(double at) { return make_span({at, at}, {at, at}, 0.0, false); }

// Root mean square over all channels of the frames [a, b) of the copy; 0 when empty.
double level(std::span<const float> copy, std::size_t channels, double frames, double a, double b) {
    // Positions are truncated to whole frames and clamped to the copy, so a window partly outside
    // still measures its inside part.
    const double from = std::clamp(std::trunc(a), 0.0, frames);
    const double to = std::clamp(std::trunc(b), 0.0, frames);
    if (to <= from) return 0.0;
    double sum = 0.0;
    const auto begin = static_cast<std::size_t>(from) * channels;
    const auto end = static_cast<std::size_t>(to) * channels;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(copy[i]) * copy[i];
    // The mean is taken over frames × channels, so the level does not depend on the channel count.
    return std::sqrt(sum / ((to - from) * static_cast<double>(channels)));
}

// Index range in `parts` of the frame-sized pieces of source audio between span g and span g + 1.
struct Gap {
    std::size_t first_part = 0;
    std::size_t part_count = 0;
};

// Shortest output length a gap can reach with every part at its lowest speed (speed is output
// frames per source frame); high_sum gives the longest.
double low_sum(std::span<const Part> parts) {
    double sum = 0.0;
    for (const Part& p : parts) sum += p.length * p.low;
    return sum;
}

double high_sum(std::span<const Part> parts) {
    double sum = 0.0;
    for (const Part& p : parts) sum += p.length * p.high;
    return sum;
}

// An output interval [begin, end) over which the map only shifts, by `offset` frames.
struct Stretch {
    double begin = 0.0;
    double end = 0.0;
    double offset = 0.0;  // source - output
};

// Stretches of the map that only translate, at least one grain hop long.
std::vector<Stretch> rigid_stretches(std::span<const MapPoint> map, double hop) {
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i + 1 < map.size(); ++i) {
        const MapPoint& a = map[i];
        const MapPoint& b = map[i + 1];
        // A segment counts when output advances and source advances by the same amount (within
        // 1e-6); touching segments with an equal offset merge, so one long translated note becomes
        // a single stretch.
        if (b.output - a.output <= 1e-9 || std::abs((b.source - a.source) - (b.output - a.output)) >= 1e-6) continue;
        const double offset = a.source - a.output;
        if (!stretches.empty() && std::abs(stretches.back().end - a.output) < 1e-6 &&
            std::abs(stretches.back().offset - offset) < 1e-6) {
            stretches.back().end = b.output;
        } else {
            stretches.push_back({a.output, b.output, offset});
        }
    }
    // Stretches shorter than one hop are dropped, since no grain fits inside them.
    std::erase_if(stretches, [&](const Stretch& s) { return s.end - s.begin < hop; });
    return stretches;
}


// Audio a run may read beyond its map: grain alignment (10 ms plus two grain hops) and the
// refiner's detection margin (50 ms plus a period), with room to spare.
constexpr double WINDOW_MARGIN_SECONDS = 0.25;

// A run of consecutive changed places [first, last] in source order, with a snapshot of buffer
// frames [lo, hi) taken before any run writes.
struct RunWindow {
    std::size_t first = 0;
    std::size_t last = 0;
    double lo = 0.0;  // frames of the buffer held by `copy`: [lo, hi)
    double hi = 0.0;
    std::vector<float> copy;
};

// Where a run's map starts (the leading span) and ends (the trailing anchor).
struct RunReach {
    double lead = 0.0;
    double stop = 0.0;
    bool neighbour_tail = false;  // the lead is the later half of the unedited note before the run
};

// `reach` is REACH_SECONDS in frames. When the place before the run ends its source within reach
// of the run's start, the lead begins inside that neighbour: its source end less half its length,
// at most 0.25 s. At 48 kHz a neighbour at frames 10000–30000 gives a lead of 20000. Otherwise the
// lead is reach before the run, but never before the previous place's end or frame 0.
RunReach run_reach(std::span<const Place> places, std::size_t first, std::size_t last, double frames, double rate) {
    const double reach = whole(REACH_SECONDS * rate);
    RunReach r;
    const double begin = std::min(places[first].src.start, places[first].out.start);
    if (first > 0 && places[first - 1].src.end + reach >= begin) {
        const Place& before = places[first - 1];
        r.lead = whole(before.src.end - std::min(0.5 * before.src.length(), 0.25 * rate));
        r.neighbour_tail = true;
    } else {
        const double previous_end = first > 0 ? places[first - 1].src.end : 0.0;
        r.lead = std::max({begin - reach, previous_end, 0.0});
    }
    // The stop is the next place's start when that start lies within reach of the run's end, so
    // the map never runs into it; otherwise it is reach past the end, capped by the next start and
    // the buffer's length.
    const double end = std::max(places[last].src.end, places[last].out.end);
    const bool has_next = last + 1 < places.size();
    const double next_start = has_next ? places[last + 1].src.start : frames;
    r.stop = has_next && next_start <= end + reach ? next_start : std::min({end + reach, next_start, frames});
    return r;
}

}  // namespace

// How far the output may still shrink before reaching `shortest`; room() gives how far it may
// grow, and rigid() marks a non-empty span whose output length equals its source length, one that
// is only shifted.
double Span::spare() const { return std::max(0.0, out.length() - shortest); }
double Span::room() const { return std::max(0.0, longest - out.length()); }
bool Span::rigid() const { return src.end > src.start && std::abs(out.length() - src.length()) < 1e-6; }

// Shift of the first timing move whose source span holds the whole note, tested exactly with no
// tolerance, or 0 when none does. Moves are searched in order, so a move that apply_with_lengths
// prepends for the note is found before the phrase move.
double offset(const models::SungNote& note, std::span<const models::TimingMove> moves) {
    for (const models::TimingMove& move : moves) {
        if (note.start_seconds >= move.source_start_seconds && note.end_seconds <= move.source_end_seconds)
            return move.target_seconds - move.source_seconds;
    }
    return 0.0;
}

// The first length entry for the note, or its detected length when there is none.
double length_of(const models::SungNote& note, std::span<const models::NoteLength> lengths) {
    for (const models::NoteLength& entry : lengths)
        if (entry.note_id == note.id) return entry.duration_seconds;
    return note.end_seconds - note.start_seconds;
}

// Returns the timing list plus one entry for each resized note that has no timing entry. A length
// must name a note, appear once, be finite and lie between half and double the detected length,
// give or take LENGTH_TOLERANCE_SECONDS: a 0.4 s note accepts 0.2 to 0.8 s. Timing entries are
// only copied here and are checked later by validate.
AppResult<std::vector<models::NoteTiming>> with_lengths(std::span<const models::SungNote> notes,
                                                        std::span<const models::NoteTiming> timing,
                                                        std::span<const models::TimingMove> moves,
                                                        std::span<const models::NoteLength> lengths) {
    const NoteIndex index = index_notes(notes);
    std::vector<models::NoteTiming> expanded(timing.begin(), timing.end());
    std::unordered_set<std::string_view> timed;
    for (const models::NoteTiming& entry : timing) timed.insert(entry.note_id);
    std::unordered_set<std::string_view> resized;
    for (const models::NoteLength& entry : lengths) {
        const auto found = index.find(entry.note_id);
        if (found == index.end()) return refuse(MISSING_RESIZED_NOTE);
        const models::SungNote& note = notes[found->second];
        const double detected = note.end_seconds - note.start_seconds;
        const double d = entry.duration_seconds;
        if (!resized.insert(entry.note_id).second || !std::isfinite(d) ||
            d < 0.5 * detected - LENGTH_TOLERANCE_SECONDS || d > 2.0 * detected + LENGTH_TOLERANCE_SECONDS)
            return refuse(INVALID_LENGTH);
        // A resized note that was not moved stays where phrase quantization put it.
        if (!timed.contains(entry.note_id)) expanded.push_back({entry.note_id, offset(note, moves)});
    }
    return expanded;
}

// Returns the expanded offsets clamped so that, in detected start order, no edited note starts
// before the placed end of the note before it or ends after the latest start of the note after it
// or after duration_seconds. Unedited notes keep their automatic offset and act as fixed
// obstacles. An edited note is refused (NO_ROOM) when its earliest allowed start exceeds its
// latest by more than OVERLAP_TOLERANCE_SECONDS.
AppResult<std::vector<models::NoteTiming>> resolve_with_lengths(std::span<const models::SungNote> notes,
                                                                std::span<const models::NoteTiming> timing,
                                                                std::span<const models::TimingMove> moves,
                                                                double duration_seconds,
                                                                std::span<const models::NoteLength> lengths) {
    auto expanded = with_lengths(notes, timing, moves, lengths);
    if (!expanded) return expanded;
    const NoteIndex index = index_notes(notes);
    if (auto valid = validate(*expanded, index); !valid) return std::move(valid).error();

    const std::vector<NoteEdit> edits = edits_per_note(notes, index, *expanded, lengths);
    // Maps a note to its expanded entry so that the clamped offset can be written back; it is read
    // only for edited notes.
    std::vector<std::size_t> entry_of(notes.size(), 0);
    for (std::size_t e = 0; e < expanded->size(); ++e) entry_of[index.at((*expanded)[e].note_id)] = e;
    const std::vector<std::size_t> order = by_start(notes);

    // Backward: the latest start each note may take. An edited note ends no later than the
    // latest start of the note after it, or the end of the recording; the others stay put.
    std::vector<double> upper(notes.size(), 0.0);
    double next = duration_seconds;
    for (auto k = order.rbegin(); k != order.rend(); ++k) {
        const models::SungNote& note = notes[*k];
        // Example: note A starts at 1.0 s with length 0.5 s and offset +0.3 s, and note B starts
        // at 1.6 s unedited with offset 0. Then next = 1.6, so A's upper offset is 1.6 − 1.0 − 0.5
        // = 0.1, and the forward pass clamps +0.3 to 0.1, placing A at 1.1–1.6 s.
        upper[*k] = edits[*k].offset ? std::min(MAX_OFFSET_SECONDS, next - note.start_seconds - edits[*k].length)
                                     : offset(note, moves);
        // `next` becomes this note's latest start, which bounds the note before it.
        next = note.start_seconds + upper[*k];
    }
    // Forward: an edited note starts no earlier than the placed end of the note before it.
    double previous = 0.0;
    for (const std::size_t i : order) {
        const models::SungNote& note = notes[i];
        double shift = 0.0;
        if (edits[i].offset) {
            const double lower = std::max(-MAX_OFFSET_SECONDS, previous - note.start_seconds);
            if (lower > upper[i] + OVERLAP_TOLERANCE_SECONDS) return refuse(NO_ROOM);
            // max(upper, lower) keeps clamp's bounds ordered when lower exceeds upper by less than
            // the tolerance; the note then takes `lower`.
            shift = std::clamp(*edits[i].offset, lower, std::max(upper[i], lower));
            (*expanded)[entry_of[i]].offset_seconds = shift;
        } else {
            shift = offset(note, moves);
        }
        // The placed end of this note, using its length edit, bounds the next note in start order.
        previous = note.start_seconds + edits[i].length + shift;
    }
    return expanded;
}

AppResult<void> apply_with_lengths(std::span<float> buffer, std::size_t channels, std::uint32_t sample_rate,
                                   std::span<const models::SungNote> notes,
                                   std::span<const models::NoteTiming> timing,
                                   std::vector<models::TimingMove>& moves, const core::CancelFlag& cancel,
                                   std::span<const models::NoteLength> lengths, bool blocks) {
    // The block form moves blocks of unchanged length, so length edits are dropped before they are
    // expanded or checked.
    if (blocks) lengths = {};
    auto expanded = with_lengths(notes, timing, moves, lengths);
    if (!expanded) return std::move(expanded).error();
    if (expanded->empty()) return {};
    const NoteIndex index = index_notes(notes);
    if (auto valid = validate(*expanded, index); !valid) return valid;
    // Checked only after validation, so malformed edits are reported as invalid input first.
    if (channels == 0 || sample_rate == 0) return AppError::internal(OPERATION);

    const double rate = sample_rate;
    const double frames = static_cast<double>(buffer.size() / channels);
    const double duration = frames / rate;
    const std::vector<NoteEdit> edits = edits_per_note(notes, index, *expanded, lengths);

    std::vector<double> automatic(notes.size());
    std::vector<Range> position(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        automatic[i] = offset(notes[i], moves);
        const double start = notes[i].start_seconds + edits[i].offset.value_or(automatic[i]);
        position[i] = {start, start + edits[i].length};
    }
    // Each edited note must lie inside the recording with a positive length and may overlap no
    // other note's placed span by more than OVERLAP_TOLERANCE_SECONDS; every edited note is
    // compared with every note.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (!edits[i].offset) continue;
        const Range& here = position[i];
        if (here.start < 0.0 || here.end > duration || here.end <= here.start) return refuse(OUTSIDE_RECORDING);
        for (std::size_t j = 0; j < notes.size(); ++j) {
            if (j == i) continue;
            if (here.start < position[j].end - OVERLAP_TOLERANCE_SECONDS &&
                here.end > position[j].start + OVERLAP_TOLERANCE_SECONDS)
                return refuse(OVERLAPS_NOTE);
        }
    }

    std::vector<Place> places(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const models::SungNote& note = notes[i];
        // A note's source is where phrase quantization already put it in the buffer (its automatic
        // offset), clamped at frame 0; `length` is the detected length in frames.
        const double from = std::max(whole((note.start_seconds + automatic[i]) * rate), 0.0);
        const double length = whole((note.end_seconds - note.start_seconds) * rate);
        Place& place = places[i];
        place.src = place.out = {from, from + length};
        if (!edits[i].offset) continue;
        const double to = whole((note.start_seconds + *edits[i].offset) * rate);
        const double target_length = whole(edits[i].length * rate);
        // An edit that rounds to the same frames leaves the place unchanged, so it is neither
        // moved nor part of a run.
        if (to == from && target_length == length) continue;
        if (from + length > frames || to + target_length > frames) return refuse(EXTENDS_OUTSIDE);
        place.out = {to, to + target_length};
        place.changed = true;
    }
    // Runs below are built from neighbouring places, so places are ordered by their position in
    // the buffer.
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return std::strong_order(a.src.start, b.src.start) < 0;
    });
    if (blocks) move_blocks(buffer, channels, rate, places);

    // Every run reads the audio as it was before any run, but only around itself: each run gets
    // an untouched copy of its own window (its reach plus a margin wider than anything the grain
    // alignment and the refiner read beyond the map), so the work stays bounded to the run
    // instead of copying the whole recording. Within its window a run sees the same audio,
    // neighbours and limits as against a copy of everything (shifted by whole frames).
    const double margin = whole(WINDOW_MARGIN_SECONDS * rate);
    std::vector<RunWindow> runs;
    // No runs are built in block mode. Consecutive changed places form one run, and all windows
    // are copied before any run writes, which keeps every run reading pre-edit audio.
    for (std::size_t i = 0; i < places.size() && !blocks;) {
        if (!places[i].changed) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < places.size() && places[last + 1].changed) ++last;
        const RunReach reach = run_reach(places, i, last, frames, rate);
        // At 48 kHz the 0.25 s margin is 12000 frames, so a run whose earliest lead or start is
        // frame 100000 copies from frame 88000.
        const double lo = std::max(0.0, std::min({reach.lead, places[i].src.start, places[i].out.start}) - margin);
        const double hi =
            std::min(frames, std::max({reach.stop, places[last].src.end, places[last].out.end}) + margin);
        const auto from = static_cast<std::size_t>(lo) * channels;
        const auto to = static_cast<std::size_t>(hi) * channels;
        runs.push_back({i, last, lo, hi, std::vector<float>(buffer.begin() + from, buffer.begin() + to)});
        i = last + 1;
    }
    std::vector<Place> local;
    for (const RunWindow& run : runs) {
        if (auto checked = core::check_cancel(cancel); !checked) return checked;
        // The run and its two neighbours, in window coordinates.
        const std::size_t begin = run.first > 0 ? run.first - 1 : 0;
        const std::size_t end = std::min(run.last + 2, places.size());
        local.clear();
        for (std::size_t k = begin; k < end; ++k) {
            Place p = places[k];
            p.src = {p.src.start - run.lo, p.src.end - run.lo};
            p.out = {p.out.start - run.lo, p.out.end - run.lo};
            local.push_back(p);
        }
        // The window covers the same buffer frames the copy came from, so retime works in window
        // coordinates; `run.first - begin` is 1 unless the run starts at place 0.
        const auto window = buffer.subspan(static_cast<std::size_t>(run.lo) * channels, run.copy.size());
        if (auto done = retime(run.copy, window, channels, sample_rate, local, run.first - begin, run.last - begin, cancel);
            !done)
            return done;
    }

    // Explicit moves first, in expanded order, so lookups find a note's own move before its
    // phrase move.
    std::vector<models::TimingMove> explicit_moves;
    explicit_moves.reserve(expanded->size());
    // Each move spans the note's detected source span and shifts it from its detected start by the
    // resolved offset.
    for (const models::NoteTiming& entry : *expanded) {
        const models::SungNote& note = notes[index.at(entry.note_id)];
        explicit_moves.push_back({note.start_seconds, note.end_seconds, note.start_seconds,
                                  note.start_seconds + entry.offset_seconds});
    }
    // Prepended in expanded order, so offset() and later passes find a note's own move before its
    // phrase move.
    moves.insert(moves.begin(), explicit_moves.begin(), explicit_moves.end());
    return {};
}

// Plans one run as a list of (output, source) frame pairs: a leading span, the run's notes and a
// trailing anchor at `stop`. The gaps between them are divided into frame-sized parts that take up
// the change in timing. Returns the map and each note's output onset.
AppResult<RunMap> run_map(std::span<const float> copy, std::size_t channels, std::uint32_t sample_rate,
                           std::span<const Place> places, std::size_t first, std::size_t last) {
    const double rate = sample_rate;
    const double frames = static_cast<double>(copy.size() / channels);

    std::vector<Span> spans;
    spans.reserve(last - first + 3);
    const RunReach bounds = run_reach(places, first, last, frames, rate);
    const double stop = bounds.stop;
    if (bounds.neighbour_tail) {
        // An unedited neighbour close before the run keeps its onset; its later half (at most
        // its last 0.25 s) may give or take time.
        const Range tail{bounds.lead, places[first - 1].src.end};
        spans.push_back(make_span(tail, tail, 0.5, false));
    } else {
        spans.push_back(anchor(bounds.lead));
    }
    for (std::size_t i = first; i <= last; ++i) spans.push_back(make_span(places[i].src, places[i].out, 0.5, true));
    // The last note may not play past the stop, where the map ends.
    spans.back().out.end = std::min(spans.back().out.end, stop);
    spans.push_back(anchor(stop));

    // Spans are made to follow one another on both timelines. An output start more than 2 frames
    // before the previous end is refused as an overlap; smaller overlaps are clamped away, and a
    // span that empties keeps zero length.
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const Span& previous = spans[i - 1];
        Span& span = spans[i];
        if (span.out.start < previous.out.end - 2.0) return refuse(OVERLAPS_NOTE);
        span.src.start = std::max(span.src.start, previous.src.end);
        span.src.end = std::max(span.src.end, span.src.start);
        span.out.start = std::max(span.out.start, previous.out.end);
        span.out.end = std::max(span.out.end, span.out.start);
    }

    // Loudness relative to the run's loudest 5 ms decides where time may be added or removed.
    const double frame = std::max(whole(FRAME_SECONDS * rate), 1.0);
    // The floor keeps the ratio below finite when the whole run is silent.
    double reference = 1e-9;
    for (double x = spans.front().src.start; x < stop; x += frame)
        reference = std::max(reference, level(copy, channels, frames, x, x + frame));

    std::vector<Part> parts;
    std::vector<Gap> gaps(spans.size() - 1);
    for (std::size_t g = 0; g + 1 < spans.size(); ++g) {
        const double gap_end = spans[g + 1].src.start;
        gaps[g].first_part = parts.size();
        for (double pos = spans[g].src.end; pos < gap_end - 1e-9;) {
            const double length = std::min(frame, gap_end - pos);
            // Each part's level below the reference sets q, which is 0 at −20 dB or louder and 1
            // at −40 dB or quieter. Quieter parts get more weight (1 up to 30) and wider speed
            // limits (from 0.75–1.5 out to 0.1–8). At −30 dB, q = 0.5 gives weight ≈ 5.5, low ≈
            // 0.27 and high ≈ 3.46.
            const double db = 20.0 * std::log10(std::max(level(copy, channels, frames, pos, pos + length) / reference, 1e-12));
            const double q = std::clamp((-20.0 - db) / 20.0, 0.0, 1.0);
            parts.push_back({length, std::pow(30.0, q), 0.75 * std::pow(0.1 / 0.75, q), 1.5 * std::pow(8.0 / 1.5, q)});
            pos += length;
        }
        gaps[g].part_count = parts.size() - gaps[g].first_part;
    }
    auto parts_of = [&](std::size_t g) { return std::span<const Part>(parts).subspan(gaps[g].first_part, gaps[g].part_count); };

    // Room: a squeezed transition keeps most of its length (the earlier note gives first, so the
    // next onset stays where it was placed); a gap with too little audio holds the earlier note.
    for (std::size_t g = 0; g + 1 < spans.size(); ++g) {
        Span& earlier = spans[g];
        Span& later = spans[g + 1];
        const double low = low_sum(parts_of(g));
        const double high = high_sum(parts_of(g));
        const double want = later.out.start - earlier.out.end;
        // Example: with a wanted gap of 100 frames and a low sum of 400, the earlier note gives up
        // to its spare, and any remainder moves the later start later by up to its spare; anything
        // still missing is left for fit, which scales past the limits.
        if (want < low) {
            double need = low - want;
            const double given = std::min(need, earlier.spare());
            earlier.out.end -= given;
            need -= given;
            later.out.start += std::min(need, later.spare());
        } else if (want > high) {
            earlier.out.end += std::min(want - high, earlier.room());
        }
    }

    const double pad = whole(PAD_SECONDS * rate);
    std::vector<MapPoint> map;
    std::vector<Part> padded;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const Span& span = spans[k];
        map.push_back({span.out.start, span.src.start});
        map.push_back({span.out.end, span.src.end});
        if (k + 1 == spans.size()) break;
        const Span& later = spans[k + 1];
        const double want = std::max(0.0, later.out.start - span.out.end);
        const double gap_start = span.src.end;
        const double gap_end = later.src.start;
        // Up to PAD_SECONDS of audio, and never more than a third of the gap, beside a rigid span
        // is locked to speed 1 (weight 0, limits 1) so that it moves with the note.
        const double carry = std::min(pad, (gap_end - gap_start) / 3.0);
        // Audio next to a note that only moves travels with it when the gap can spare it.
        const std::span<const Part> plain = parts_of(k);
        padded.assign(plain.begin(), plain.end());
        double pos = gap_start;
        for (Part& part : padded) {
            const double part_end = pos + part.length;
            if ((span.rigid() && part_end <= gap_start + carry + 1e-9) ||
                (later.rigid() && pos >= gap_end - carry - 1e-9))
                part = {part.length, 0.0, 1.0, 1.0};
            pos = part_end;
        }
        // The padded parts are used only when they can still reach `want` within their limits;
        // otherwise the plain parts are used.
        const bool use_padded = want >= low_sum(padded) && want <= high_sum(padded);
        const std::span<const Part> chosen = use_padded ? std::span<const Part>(padded) : plain;
        const std::vector<double> speeds = fit(chosen, want);
        double out_pos = span.out.end;
        double src_pos = span.src.end;
        // Points go at each inner part boundary; the last part ends at the later span's start,
        // which the next iteration adds.
        for (std::size_t p = 0; p + 1 < chosen.size(); ++p) {
            out_pos += chosen[p].length * speeds[p];
            src_pos += chosen[p].length;
            map.push_back({out_pos, src_pos});
        }
    }

    RunMap result{std::move(map), {}};
    for (const Span& span : spans)
        if (span.note) result.onsets.push_back(span.out.start);
    return result;
}

AppResult<void> retime(std::span<const float> copy, std::span<float> buffer, std::size_t channels,
                       std::uint32_t sample_rate, std::span<const Place> places, std::size_t first, std::size_t last,
                       const core::CancelFlag& cancel) {
    // Plans the run's map, writes grains into `buffer` from the untouched `copy`, then passes the
    // same map to refine_voice; the first failure or cancel stops it.
    auto planned = run_map(copy, channels, sample_rate, places, first, last);
    if (!planned) return std::move(planned).error();
    if (auto done = render(copy, buffer, channels, sample_rate, planned->map, planned->onsets, cancel); !done) return done;
    return passes::refine_voice(copy, buffer, channels, sample_rate, planned->map, cancel);
}

// Speeds (output per source frame) for the parts, summing to `want`. Every part runs at 1 +
// λ·weight clamped to its limits, with one λ shared by all, found by 80 halvings over [−1000,
// 1000]. Example: two 240-frame parts of weight 1 and 30 with wide limits and want 554.4 give λ =
// 0.01 and speeds 1.01 and 1.3.
std::vector<double> fit(std::span<const Part> parts, double want) {
    std::vector<double> speeds(parts.size(), 1.0);
    double natural = 0.0;
    for (const Part& p : parts) natural += p.length;
    if (parts.empty() || std::abs(want - natural) < 1e-9) return speeds;

    auto speed = [](const Part& p, double lambda) { return std::clamp(1.0 + lambda * p.weight, p.low, p.high); };
    auto total = [&](double lambda) {
        double sum = 0.0;
        for (const Part& p : parts) sum += p.length * speed(p, lambda);
        return sum;
    };
    // With λ at ±1e9 every part sits at its low or high limit (weights are positive, or 0 with
    // both limits at 1), giving the gap's shortest and longest total.
    const double lo = total(-1e9);
    const double hi = total(1e9);
    // Past the limits every part is scaled alike, so the gap still lasts exactly `want`.
    if (want <= lo) {
        // The limits are scaled by one factor so the total is exactly `want`; the floor avoids
        // dividing by zero when every part has length 0.
        for (std::size_t i = 0; i < parts.size(); ++i) speeds[i] = parts[i].low * want / std::max(lo, 1e-12);
        return speeds;
    }
    if (want >= hi) {
        for (std::size_t i = 0; i < parts.size(); ++i) speeds[i] = parts[i].high * want / hi;
        return speeds;
    }
    double a = -1000.0;
    double b = 1000.0;
    // total never decreases as λ grows, since no part's speed does, so halving converges on the λ
    // whose total is `want`.
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (a + b);
        if (total(mid) < want) {
            a = mid;
        } else {
            b = mid;
        }
    }
    const double lambda = 0.5 * (a + b);
    for (std::size_t i = 0; i < parts.size(); ++i) speeds[i] = speed(parts[i], lambda);
    return speeds;
}

// Normalised correlation of two windows of `length` frames starting at frames a and b, over every
// channel, sampling every `stride` frames, with frames outside the source read as 0. Returns
// nothing when the window at b is near silence (mean square at most 1e-10); a silent window at a
// gives 0.
std::optional<double> similarity(std::span<const float> source, std::size_t channels, double a, double b,
                                 double length, double stride) {
    const auto frames = static_cast<std::int64_t>(source.size() / channels);
    auto at = [&](std::int64_t f, std::size_t c) {
        return f >= 0 && f < frames ? static_cast<double>(source[static_cast<std::size_t>(f) * channels + c]) : 0.0;
    };
    const auto fa = static_cast<std::int64_t>(a);
    const auto fb = static_cast<std::int64_t>(b);
    const auto n = static_cast<std::int64_t>(std::ceil(length));
    const auto s = std::max<std::int64_t>(static_cast<std::int64_t>(stride), 1);
    double xy = 0.0;
    double xx = 0.0;
    double yy = 0.0;
    std::int64_t count = 0;
    for (std::int64_t j = 0; j < n; j += s) {
        for (std::size_t c = 0; c < channels; ++c) {
            const double x = at(fa + j, c);
            const double y = at(fb + j, c);
            xy += x * y;
            xx += x * x;
            yy += y * y;
            ++count;
        }
    }
    if (count == 0 || yy / static_cast<double>(count) <= 1e-10) return std::nullopt;
    return xy / std::max(std::sqrt(xx * yy), 1e-30);
}

// Chooses a grain's source position within mapped ± tolerance. A candidate p scores by how well
// the `span` frames before p match those before `natural`; with a lead it also scores how well the
// audio at p matches the `width` frames before the next pinned grain's source. A coarse pass steps
// by `step`, then a one-frame pass searches within one step of the best, still inside the
// tolerance.
double align(std::span<const float> source, std::size_t channels, double mapped, double tolerance, double step,
             double natural, double span, const std::optional<Lead>& lead) {
    auto score = [&](double p, double stride) -> std::optional<double> {
        std::optional<double> total;
        if (auto s = similarity(source, channels, p - span, natural - span, span, stride)) total = *s;
        if (lead) {
            if (auto s = similarity(source, channels, p, lead->next - lead->width, lead->width, stride))
                total = total.value_or(0.0) + *s;
        }
        return total;
    };
    auto search = [&](double from, double to, double by) {
        std::optional<double> best_score;
        double best = from;
        for (double p = from; p <= to; p += by) {
            const auto s = score(p, by);
            if (s && (!best_score || *s > *best_score)) {
                best_score = s;
                best = p;
            }
        }
        return best_score ? std::optional<double>(best) : std::nullopt;
    };
    // Silent material gives no alignment cue: the grain stays on the map.
    const auto coarse = search(mapped - tolerance, mapped + tolerance, step);
    if (!coarse) return mapped;
    const auto fine = search(std::max(*coarse - step, mapped - tolerance), std::min(*coarse + step, mapped + tolerance), 1.0);
    return fine.value_or(*coarse);
}

// Writes output frames between the map's first and last output frame as a chain of grains. Centres
// are spread between pins at most a hop apart, and each gets a source position: from the map when
// pinned, otherwise continuing the previous grain or aligned by correlation. Each stretch between
// two centres is then copied or crossfaded from the source.
AppResult<void> render(std::span<const float> source, std::span<float> output, std::size_t channels,
                       std::uint32_t sample_rate, std::span<const MapPoint> map, std::span<const double> onsets,
                       const core::CancelFlag& cancel) {
    if (map.empty() || channels == 0) return {};
    const double rate = sample_rate;
    const double hop = std::max(whole(GRAIN_SECONDS * rate), 2.0);
    const double tolerance = whole(ALIGN_SECONDS * rate);
    // Coarse search stride of one frame per 8 kHz of rate, e.g. 6 frames at 48 kHz.
    const double step = std::max(std::floor(rate / 8000.0), 1.0);
    const auto frames = static_cast<std::int64_t>(output.size() / channels);

    const std::vector<Stretch> stretches = rigid_stretches(map, hop);
    const double start = whole(map.front().output);
    const double end = whole(map.back().output);
    if (end - start < 2.0) return {};

    // Pins, by priority: the map's ends, the translated stretches, the note onsets.
    std::vector<double> pins;
    // A candidate within half a hop of an accepted pin is dropped, so earlier kinds win: map ends
    // over stretch edges over onsets.
    auto pin = [&](double candidate) {
        if (candidate < start || candidate > end) return;
        for (double accepted : pins)
            if (std::abs(candidate - accepted) < hop / 2.0) return;
        pins.push_back(candidate);
    };
    pin(start);
    pin(end);
    for (const Stretch& s : stretches) {
        pin(whole(s.begin));
        pin(whole(s.end));
    }
    for (double onset : onsets) pin(whole(onset));
    std::sort(pins.begin(), pins.end());

    std::vector<double> centres;
    std::vector<bool> pinned;
    std::size_t stretch = 0;
    // The cursor only moves forward, which works because centres are produced in ascending order.
    auto in_rigid = [&](double c) {
        while (stretch < stretches.size() && stretches[stretch].end < c) ++stretch;
        return stretch < stretches.size() && stretches[stretch].begin <= c;
    };
    for (std::size_t i = 0; i + 1 < pins.size(); ++i) {
        const double p0 = pins[i];
        const double width = pins[i + 1] - p0;
        // Between pins at 0 and 1000 with a 480-frame hop, count is 3, giving centres 0, 333 and
        // 667, while 1000 starts the next interval. The first centre of each interval, any centre
        // inside a translated stretch, and the final end are pinned.
        const double count = std::max(std::ceil(width / hop), 2.0);
        for (double k = 0.0; k < count; k += 1.0) {
            const double c = whole(p0 + width * k / count);
            centres.push_back(c);
            pinned.push_back(k == 0.0 || in_rigid(c));
        }
    }
    centres.push_back(end);
    pinned.push_back(true);

    std::vector<double> position(centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) {
        // Cancellation is checked once every 64 centres here and in the writing loop.
        if (i % 64 == 0) {
            if (auto checked = core::check_cancel(cancel); !checked) return checked;
        }
        const double c = centres[i];
        const double mapped = whole(passes::map_at(map, c));
        if (pinned[i] || i == 0) {
            position[i] = mapped;
            continue;
        }
        // Where the previous grain's source would be if it simply continued at speed 1.
        const double natural = position[i - 1] + (c - centres[i - 1]);
        std::optional<Lead> lead;
        if (i + 1 < centres.size() && pinned[i + 1])
            lead = Lead{whole(passes::map_at(map, centres[i + 1])), centres[i + 1] - c};
        // Without a pinned grain next, a natural position within tolerance of the map is kept
        // without a search, so the source continues from the previous grain.
        if (!lead && std::abs(natural - mapped) <= tolerance) {
            position[i] = natural;
        } else {
            position[i] = align(source, channels, mapped, tolerance, step, natural, c - centres[i - 1], lead);
        }
    }

    const auto source_frames = static_cast<std::int64_t>(source.size() / channels);
    auto read = [&](std::int64_t f, std::size_t c) {
        return f >= 0 && f < source_frames ? source[static_cast<std::size_t>(f) * channels + c] : 0.0f;
    };
    // Between centres c0 and c1, equal offsets copy straight; otherwise a raised-cosine fade moves
    // from reading at offset o0 (full weight at c0) to reading at o1. Writes are clipped to the
    // output, and reads outside the source are silence.
    for (std::size_t i = 0; i + 1 < centres.size(); ++i) {
        if (i % 64 == 0) {
            if (auto checked = core::check_cancel(cancel); !checked) return checked;
        }
        const auto c0 = static_cast<std::int64_t>(centres[i]);
        const auto c1 = static_cast<std::int64_t>(centres[i + 1]);
        if (c1 <= c0) continue;
        const auto o0 = static_cast<std::int64_t>(position[i]) - c0;
        const auto o1 = static_cast<std::int64_t>(position[i + 1]) - c1;
        const double width = static_cast<double>(c1 - c0);
        for (std::int64_t f = std::max<std::int64_t>(c0, 0); f < std::min(c1, frames); ++f) {
            const std::size_t at = static_cast<std::size_t>(f) * channels;
            if (o0 == o1) {
                for (std::size_t c = 0; c < channels; ++c) output[at + c] = read(f + o0, c);
                continue;
            }
            const double u = static_cast<double>(f - c0) / width;
            const auto w = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * u));
            for (std::size_t c = 0; c < channels; ++c)
                output[at + c] = read(f + o0, c) * (1.0f - w) + read(f + o1, c) * w;
        }
    }
    return {};
}

// With no onsets, only the map's ends and its translated stretches become pins.
AppResult<void> follow_grains(std::span<const float> source, std::span<float> output, std::size_t channels,
                              std::uint32_t sample_rate, std::span<const MapPoint> map, const core::CancelFlag& cancel) {
    return render(source, output, channels, sample_rate, map, {}, cancel);
}

}  // namespace varelune::processing::passes
