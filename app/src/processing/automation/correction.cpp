#include "processing/automation/correction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "models/json_write.h"
#include "processing/analysis/note_edits.h"
#include "processing/passes/note_gain.h"
#include "processing/core/siphash.h"

namespace varelune::processing::automation {

namespace {

using models::NoteAttack;
using models::NoteOverride;
using models::NoteOverrideMode;
using models::NoteVibrato;
using models::PitchFrame;
using models::SungNote;
using models::TuningSettings;

constexpr const char* OPERATION = "tune_audio";

AppError refuse(std::string message) {
    return AppError::invalid_input(OPERATION, std::move(message));
}

double midi(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }
double hz_of(double m) { return 440.0 * std::exp2((m - 69.0) / 12.0); }

double cosine_ramp(double x) {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(x, 0.0, 1.0));
}

bool usable_hz(const std::optional<double>& hz) { return hz && std::isfinite(*hz) && *hz > 0.0; }

// Frames with time below t (the index of the first frame at or after t).
std::size_t frames_below(std::span<const PitchFrame> frames, double t) {
    return static_cast<std::size_t>(
        std::partition_point(frames.begin(), frames.end(),
                             [t](const PitchFrame& f) { return f.time_seconds < t; }) -
        frames.begin());
}

// Frames with time at or below t.
std::size_t frames_at_or_below(std::span<const PitchFrame> frames, double t) {
    return static_cast<std::size_t>(
        std::partition_point(frames.begin(), frames.end(),
                             [t](const PitchFrame& f) { return f.time_seconds <= t; }) -
        frames.begin());
}

// The frame nearest to t; an exact tie takes the later frame.
std::optional<std::size_t> nearest_frame(std::span<const PitchFrame> frames, double t) {
    if (frames.empty()) return std::nullopt;
    const std::size_t r = frames_below(frames, t);
    if (r > 0 && (r == frames.size() || t - frames[r - 1].time_seconds < frames[r].time_seconds - t))
        return r - 1;
    return r;
}

bool tracked(const PitchFrame& frame, double t, double min_confidence) {
    return usable_hz(frame.frequency_hz) && frame.confidence >= min_confidence &&
           std::abs(frame.time_seconds - t) <= 0.03;
}

std::size_t control_count(double duration) {
    if (!(duration > 0.0)) return 1;
    return static_cast<std::size_t>(std::ceil(duration / CONTROL_SECONDS)) + 1;
}

// Grid index of a time, clamped at 0 so that notes starting before the recording stay safe.
std::size_t ceil_index(double seconds) {
    return static_cast<std::size_t>(std::max(0.0, std::ceil(seconds / CONTROL_SECONDS)));
}
std::size_t floor_index(double seconds) {
    return static_cast<std::size_t>(std::max(0.0, std::floor(seconds / CONTROL_SECONDS)));
}

// A grid index at or before a time, whatever the rounding of the division.
std::size_t index_before(double seconds) {
    const std::size_t i = floor_index(seconds);
    return i > 0 ? i - 1 : 0;
}

// Index ranges are kept as signed so that "s1 = min(floor(end), n - 1)" may fall below s0.
std::ptrdiff_t floor_index_signed(double seconds) {
    return static_cast<std::ptrdiff_t>(std::floor(seconds / CONTROL_SECONDS));
}

bool in_region(const SungNote& note, const std::optional<Region>& region) {
    return !region || (note.end_seconds >= region->start && note.start_seconds <= region->end);
}

const analysis::Estimate* estimate_at(const PreparedAnalysis& prepared, std::size_t k) {
    if (k >= prepared.estimates.size() || !prepared.estimates[k]) return nullptr;
    return &*prepared.estimates[k];
}

bool expressive_at(const std::vector<bool>& expressive, std::size_t k) {
    return k < expressive.size() && expressive[k];
}

// A list of n automation points of which only [base, base + data.size()) is held. A region
// computation touches a few seconds of a long recording and must not pay for the rest; outside
// the held span every point is the zero control and unwritten.
template <typename T>
struct Track {
    std::size_t n = 0;
    std::size_t base = 0;
    std::vector<T> data;

    Track(std::size_t length, std::size_t from, std::size_t to) : n(length), base(from), data(to - from) {}
    explicit Track(std::vector<T> whole) : n(whole.size()), base(0), data(std::move(whole)) {}

    T& operator[](std::size_t i) { return data[i - base]; }
    const T& operator[](std::size_t i) const { return data[i - base]; }
    std::size_t size() const { return n; }
    std::size_t first() const { return base; }
    std::size_t last() const { return base + data.size(); }  // one past the held span
    bool held(std::size_t i) const { return i >= base && i < last(); }
    T get(std::size_t i) const { return held(i) ? data[i - base] : T{}; }
};

using Points = Track<Control>;
using Flags = Track<std::uint8_t>;

enum class VibratoMode { Selective, Amount, Keep, Flatten };

// The per-note entries of the settings, looked up by the note's id. Validation has made each id
// unique per list, so "the first entry naming the note" is the only one.
struct NoteEdits {
    const NoteOverride* decision = nullptr;
    std::optional<double> amount;
    const NoteVibrato* vibrato = nullptr;
};

bool is_unchanged(const NoteEdits& e) {
    return e.decision && e.decision->mode == NoteOverrideMode::Unchanged;
}
bool has_target(const NoteEdits& e) {
    return e.decision && e.decision->mode == NoteOverrideMode::Target;
}

bool vibrato_control_ok(double reduction, const std::optional<double>& limit) {
    return std::isfinite(reduction) && reduction >= 0.0 && reduction <= 1.0 &&
           (!limit || (std::isfinite(*limit) && *limit >= 10.0 && *limit <= 200.0));
}

// Shares of vibrato kept by the selective controls at one moment of a note (weight w: how far
// inside the note, 0 outside every note).
double selective_retained(const TuningSettings& settings, const NoteVibrato* local, double w,
                          const analysis::Estimate* estimate) {
    const double global_reduction = settings.vibrato ? settings.vibrato->reduction : 0.0;
    const double local_reduction = local ? local->reduction : 0.0;
    double retained = (1.0 - global_reduction) * (1.0 - local_reduction * w);
    if (!estimate) return retained;
    if (settings.vibrato && settings.vibrato->limit_cents)
        retained = std::min(retained, *settings.vibrato->limit_cents / (100.0 * estimate->depth));
    if (local && local->limit_cents) {
        const double limited = std::min(retained, *local->limit_cents / (100.0 * estimate->depth));
        retained = retained + (limited - retained) * w;
    }
    return retained;
}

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
        if (!best || span > frames[best->second].time_seconds - frames[best->first].time_seconds)
            best = std::pair{i, j};
        i = j + 1;
    }
    if (!best) return std::nullopt;
    const double start = std::max(frames[best->first].time_seconds, note.start_seconds + 0.02);
    const double end = std::min(frames[best->second].time_seconds, note.end_seconds - 0.02);
    if (end - start < 0.14) return std::nullopt;
    values.clear();
    for (std::size_t k = best->first; k <= best->second; ++k) {
        const PitchFrame& f = frames[k];
        if (f.confidence >= 0.9 && f.frequency_hz) values.push_back(midi(*f.frequency_hz));
    }
    if (values.size() < 5) return std::nullopt;
    std::sort(values.begin(), values.end());
    return NoteBody{start, end, values[values.size() / 2]};
}

std::string out_of_reach(const SungNote& note, std::uint8_t target) {
    return "The note at " + clock(note.start_seconds) + " is sung at " + note_name(note.measured_midi) +
           ", and a manual target can move it at most two semitones, so " + note_name(target) +
           " is out of reach. Choose a closer target or leave this note unchanged.";
}

// Everything one computation reads, gathered once.
struct Context {
    const TuningSettings& settings;
    std::span<const PitchFrame> frames;
    const PreparedAnalysis& prepared;
    std::vector<SungNote> notes;
    std::vector<NoteEdits> edits;  // per effective note
    std::size_t n = 0;
    std::optional<Region> region;
    std::size_t w0 = 0, w1 = 0;  // work range of control indices
    VibratoMode mode = VibratoMode::Flatten;

    // Note bodies are asked for by several steps; each is found once.
    std::vector<std::optional<NoteBody>> bodies;
    std::vector<std::uint8_t> body_known;
    std::vector<double> scratch;

    const std::optional<NoteBody>& body(std::size_t k) {
        if (!body_known[k]) {
            bodies[k] = note_body_with(notes[k], frames, prepared.expressive, scratch);
            body_known[k] = 1;
        }
        return bodies[k];
    }
    bool constant_offset() const { return mode != VibratoMode::Flatten; }
};

std::unordered_map<std::string_view, std::size_t> index_by_id(const std::vector<SungNote>& notes) {
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) index.emplace(notes[k].id, k);  // first wins
    return index;
}

// Step 1, before the note edits: the global ranges.
AppResult<void> validate_globals(const TuningSettings& s) {
    if (!std::isfinite(s.correction_amount) || s.correction_amount < 0.0 || s.correction_amount > 1.0 ||
        !std::isfinite(s.correction_speed_ms) || s.correction_speed_ms < 0.0 ||
        s.correction_speed_ms > 500.0)
        return refuse("Correction amount must be 0–100% and speed 0–500 ms.");
    if (s.vibrato_amount &&
        (!std::isfinite(*s.vibrato_amount) || *s.vibrato_amount < 0.0 || *s.vibrato_amount > 1.0))
        return refuse("Vibrato amount must be 0–100%.");
    if (s.vibrato && !vibrato_control_ok(s.vibrato->reduction, s.vibrato->limit_cents))
        return refuse("Vibrato needs 0–100% reduction and a 10–200 cent limit.");
    return {};
}

// Step 1, against the effective notes: every entry is checked, whatever the region.
AppResult<void> validate_entries(const TuningSettings& s, const std::vector<SungNote>& notes,
                                 const std::unordered_map<std::string_view, std::size_t>& index) {
    if (auto gains = passes::validate(notes, s.note_gain); !gains.ok()) return gains;

    std::unordered_map<std::string_view, int> seen;
    for (const auto& entry : s.note_correction) {
        if (!std::isfinite(entry.amount) || entry.amount < 0.0 || entry.amount > 1.0 ||
            !seen.emplace(entry.note_id, 0).second || !index.contains(entry.note_id))
            return refuse("Note tuning needs a unique note and an amount from 0–100%.");
    }
    seen.clear();
    for (const auto& entry : s.note_vibrato) {
        if (!vibrato_control_ok(entry.reduction, entry.limit_cents) ||
            !seen.emplace(entry.note_id, 0).second || !index.contains(entry.note_id))
            return refuse("Invalid or duplicate per-note vibrato edit.");
    }
    seen.clear();
    for (const auto& entry : s.note_overrides) {
        const auto found = index.find(entry.note_id);
        if (found == index.end()) return refuse("A note edit belongs to an older analysis.");
        if (!seen.emplace(entry.note_id, 0).second)
            return refuse("Duplicate note edits are not supported.");
        const SungNote& note = notes[found->second];
        if (entry.mode == NoteOverrideMode::Target &&
            (entry.midi > 127 || std::abs(static_cast<double>(entry.midi) - note.measured_midi) > 2.0))
            return refuse(out_of_reach(note, entry.midi));
    }
    return {};
}

// Step 3: the settled body of each eligible note moves by one offset to its target (or, in the
// flatten mode, every confident frame of it).
AppResult<void> body_correction(Context& c, Points& automation, Flags& written, Points& modulation,
                                Flags& modulation_written,
                                std::set<std::string>& corrected) {
    const TuningSettings& s = c.settings;
    const bool amount_neutral = !s.vibrato_amount || *s.vibrato_amount == 1.0;
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        const SungNote& note = c.notes[k];
        if (!in_region(note, c.region)) continue;
        if (note.end_seconds - note.start_seconds < 0.14 || note.confidence < 0.9) continue;
        const auto& body = c.body(k);
        if (!body) continue;
        const NoteEdits& e = c.edits[k];
        if (is_unchanged(e)) continue;
        const double target = has_target(e) ? static_cast<double>(e.decision->midi)
                                            : nearest_in_key(body->centre, s.key_override);
        const double offset = target - body->centre;
        if (has_target(e) && std::abs(offset) > 2.0)
            return refuse(
                "The selected target is more than two semitones from this note's sustained pitch. "
                "Choose a closer target or leave it unchanged.");
        if (!e.decision) {
            if (std::abs(offset) > 1.0) continue;
            if (std::abs(offset * s.correction_amount) < MIN_AUDIBLE_SHIFT && amount_neutral) continue;
        }
        if (c.mode != VibratoMode::Selective && s.correction_amount == 0.0 && amount_neutral) continue;

        bool changed = false;
        const std::size_t first = ceil_index(body->start);
        const std::ptrdiff_t last =
            std::min(floor_index_signed(body->end), static_cast<std::ptrdiff_t>(c.n) - 1);
        for (std::size_t i = first; static_cast<std::ptrdiff_t>(i) <= last; ++i) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            const auto k_frame = nearest_frame(c.frames, t);
            if (!k_frame) break;
            const PitchFrame& frame = c.frames[*k_frame];
            if (c.mode == VibratoMode::Amount && *s.vibrato_amount < 1.0 && tracked(frame, t, 0.9)) {
                const double hz = *frame.frequency_hz;
                const double shift =
                    std::clamp((body->centre - midi(hz)) * (1.0 - *s.vibrato_amount), -2.0, 2.0);
                modulation[i] = Control{shift, 1.0, hz};
                modulation_written[i] = 1;
                if (std::abs(shift) >= 0.001) changed = true;
            }
            double hz = 0.0;
            if (c.constant_offset()) {
                hz = frame.frequency_hz ? *frame.frequency_hz : hz_of(body->centre);
            } else {
                if (!(frame.confidence >= 0.9) || !frame.frequency_hz) continue;
                hz = *frame.frequency_hz;
            }
            const double base =
                c.constant_offset() ? offset : std::clamp(target - midi(hz), -2.0, 2.0);
            const double shift = base * s.correction_amount;
            if (std::abs(shift) < 0.001) continue;
            automation[i] = Control{shift, 1.0, hz};
            written[i] = 1;
            changed = true;
        }
        if (changed) corrected.insert(note.id);
    }
    return {};
}

// Step 4: vibrato is followed control by control, across note boundaries, because wide vibrato
// is often cut into short detected notes.
void selective_vibrato(Context& c, Points& modulation, Flags& modulation_written,
                       std::set<std::string>& corrected) {
    const std::size_t width = c.w1 - c.w0;
    // Which note each control of the work range lies in (the first in list order wins), and
    // which controls lie within 40 ms of a note left unchanged.
    std::vector<std::int32_t> note_at(width, -1);
    std::vector<std::uint8_t> near_unchanged(width, 0);
    for (std::size_t k = c.notes.size(); k-- > 0;) {
        const SungNote& note = c.notes[k];
        const std::size_t from = std::max(c.w0, index_before(note.start_seconds));
        for (std::size_t i = from; i < c.w1; ++i) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            if (t >= note.end_seconds) break;
            if (t >= note.start_seconds) note_at[i - c.w0] = static_cast<std::int32_t>(k);
        }
    }
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        if (!is_unchanged(c.edits[k])) continue;
        const SungNote& note = c.notes[k];
        const double lo = note.start_seconds - 0.04;
        const double hi = note.end_seconds + 0.04;
        const std::size_t from = std::max(c.w0, index_before(lo));
        for (std::size_t i = from; i < c.w1; ++i) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            if (t > hi) break;
            if (t >= lo) near_unchanged[i - c.w0] = 1;
        }
    }

    for (std::size_t i = c.w0; i < c.w1; ++i) {
        const double t = static_cast<double>(i) * CONTROL_SECONDS;
        const auto k_frame = nearest_frame(c.frames, t);
        if (!k_frame) break;
        const analysis::Estimate* estimate = estimate_at(c.prepared, *k_frame);
        if (!estimate || expressive_at(c.prepared.expressive, *k_frame) || near_unchanged[i - c.w0])
            continue;
        const std::int32_t k = note_at[i - c.w0];
        double w = 0.0;
        const NoteVibrato* local = nullptr;
        if (k >= 0) {
            const SungNote& note = c.notes[static_cast<std::size_t>(k)];
            w = cosine_ramp((t - note.start_seconds) / 0.04) * cosine_ramp((note.end_seconds - t) / 0.04);
            local = c.edits[static_cast<std::size_t>(k)].vibrato;
        }
        const double retained = selective_retained(c.settings, local, w, estimate);
        const auto& hz = c.frames[*k_frame].frequency_hz;
        const double shift = -estimate->deviation * (1.0 - retained);
        modulation[i] = Control{shift, 1.0, hz ? *hz : 0.0};
        modulation_written[i] = 1;
        if (std::abs(shift) >= 0.001)
            corrected.insert(k >= 0 ? c.notes[static_cast<std::size_t>(k)].id
                                    : std::string(VIBRATO_BETWEEN_NOTES));
    }
}

// Two notes are joined by a bridge when the voice carries on between them and the neighbour is
// itself moved, so that the shift is carried across instead of faded out.
bool bridged(Context& c, const Points& automation, std::size_t earlier,
             std::size_t later, std::size_t neighbour) {
    if (!voiced_bridge(c.notes[earlier], c.notes[later], c.frames, c.n)) return false;
    if (has_target(c.edits[neighbour])) return true;
    const SungNote& nb = c.notes[neighbour];
    const std::size_t mid = floor_index(((nb.start_seconds + nb.end_seconds) / 2.0));
    return std::abs(automation.get(mid).shift) > 0.001;
}

double median_of(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 == 0 ? (values[m - 1] + values[m]) / 2.0 : values[m];
}

void confident_pitches(std::span<const PitchFrame> frames, double from, double to,
                       std::vector<double>& out) {
    out.clear();
    for (std::size_t k = frames_below(frames, from); k < frames.size() && frames[k].time_seconds < to; ++k) {
        const PitchFrame& f = frames[k];
        if (f.confidence >= 0.9 && usable_hz(f.frequency_hz)) out.push_back(midi(*f.frequency_hz));
    }
}

// Step 6: a chosen target translates the note's whole voiced contour, without body detection
// or correction speed.
void manual_targets(Context& c, Points& automation, std::set<std::string>& corrected) {
    std::vector<std::pair<std::size_t, double>> tracked_controls;
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        const SungNote& note = c.notes[k];
        const NoteEdits& e = c.edits[k];
        if (!in_region(note, c.region) || !has_target(e)) continue;
        const double length = note.end_seconds - note.start_seconds;
        if (note.confidence < 0.9 || length < 0.04) continue;

        double centre = 0.0;
        if (const auto& body = c.body(k)) {
            centre = body->centre;
        } else {
            confident_pitches(c.frames, note.start_seconds + 0.2 * length,
                              note.end_seconds - 0.2 * length, c.scratch);
            if (c.scratch.size() < 3) confident_pitches(c.frames, note.start_seconds, note.end_seconds, c.scratch);
            if (c.scratch.size() < 2) continue;
            centre = median_of(c.scratch);
        }
        const double shift = std::clamp(static_cast<double>(e.decision->midi) - centre, -2.0, 2.0);
        const std::size_t s0 = ceil_index(note.start_seconds);
        const std::size_t s1 = std::min(ceil_index(note.end_seconds), c.n);

        const double fade_in = (k > 0 && bridged(c, automation, k - 1, k, k - 1))
                                   ? quick_fade(length)
                                   : glide_fade(shift, length);
        const double fade_out = (k + 1 < c.notes.size() && bridged(c, automation, k, k + 1, k + 1))
                                    ? quick_fade(length)
                                    : glide_fade(shift, length);

        tracked_controls.clear();
        for (std::size_t i = s0; i < s1; ++i) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            const auto k_frame = nearest_frame(c.frames, t);
            if (k_frame && tracked(c.frames[*k_frame], t, 0.9))
                tracked_controls.emplace_back(i, *c.frames[*k_frame].frequency_hz);
        }
        for (std::size_t i = s0; i < s1; ++i) automation[i] = Control{};
        if (tracked_controls.empty()) continue;

        const double from = std::max(static_cast<double>(tracked_controls.front().first) * CONTROL_SECONDS,
                                     note.start_seconds);
        const double to = std::min(static_cast<double>(tracked_controls.back().first) * CONTROL_SECONDS,
                                   note.end_seconds);
        bool changed = false;
        for (const auto& [i, hz] : tracked_controls) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            const double edge = cosine_ramp((t - from) / fade_in) * cosine_ramp((to - t) / fade_out);
            automation[i] = Control{shift * edge, 1.0, hz};
            if (std::abs(shift * edge) >= 0.001) changed = true;
        }
        if (changed) corrected.insert(note.id);
    }
}

// Adds a smoothed modulation into the automation wherever it is not negligible.
void mix_into(Points& automation, const Points& modulation) {
    for (std::size_t i = modulation.first(); i < modulation.last(); ++i) {
        const Control& m = modulation[i];
        if (!(std::abs(m.shift) > 0.000001)) continue;
        automation[i] = Control{std::clamp(automation[i].shift + m.shift, -2.0, 2.0), 1.0, m.hz};
    }
}

// Step 8: above 75 % (or with a per-note amount) the whole voiced note is pulled onto one target,
// keeping only the detected periodic vibrato.
void whole_note_correction(Context& c, double firmness, Points& automation, const Points& modulation,
                           std::set<std::string>& corrected) {
    const TuningSettings& s = c.settings;
    std::vector<Control> firm;
    std::vector<std::uint8_t> safe;
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        const SungNote& note = c.notes[k];
        const NoteEdits& e = c.edits[k];
        if (!in_region(note, c.region)) continue;
        const double length = note.end_seconds - note.start_seconds;
        if (note.confidence < 0.9 || length < 0.04 || is_unchanged(e) || (has_target(e) && !e.amount))
            continue;
        const double f = e.amount ? *e.amount : firmness;
        if (e.amount) {
            const std::size_t end = std::min(ceil_index(note.end_seconds), c.n);
            for (std::size_t i = ceil_index(note.start_seconds); i < end; ++i) automation[i] = modulation[i];
        }
        if (f == 0.0) continue;

        c.scratch.clear();
        for (std::size_t j = frames_below(c.frames, note.start_seconds);
             j < c.frames.size() && c.frames[j].time_seconds < note.end_seconds; ++j) {
            const PitchFrame& fr = c.frames[j];
            if (fr.confidence < 0.9 || !usable_hz(fr.frequency_hz)) continue;
            const analysis::Estimate* est = estimate_at(c.prepared, j);
            c.scratch.push_back(midi(*fr.frequency_hz) - (est ? est->deviation : 0.0));
        }
        if (c.scratch.size() < 2) continue;
        std::sort(c.scratch.begin(), c.scratch.end());
        const auto& body = c.body(k);
        const double centre = body ? body->centre : c.scratch[c.scratch.size() / 2];
        const double target = has_target(e) ? static_cast<double>(e.decision->midi)
                                            : nearest_in_key(centre, s.key_override);

        const std::size_t s0 = ceil_index(note.start_seconds);
        const std::ptrdiff_t s1 =
            std::min(floor_index_signed(note.end_seconds), static_cast<std::ptrdiff_t>(c.n) - 1);
        if (static_cast<std::ptrdiff_t>(s0) > s1) continue;
        const std::size_t count = static_cast<std::size_t>(s1) - s0 + 1;
        const double fade = std::min(0.1 * length, 0.012);
        firm.assign(count, Control{});
        safe.assign(count, 1);

        for (std::size_t j = 0; j < count; ++j) {
            const double t = static_cast<double>(s0 + j) * CONTROL_SECONDS;
            const auto k_frame = nearest_frame(c.frames, t);
            if (!k_frame || !tracked(c.frames[*k_frame], t, 0.8)) continue;
            double hz = *c.frames[*k_frame].frequency_hz;
            const analysis::Estimate* found = estimate_at(c.prepared, *k_frame);
            std::optional<analysis::Estimate> estimate;
            if (found) estimate = *found;
            const std::size_t r = frames_below(c.frames, t);
            if (r > 0 && r < c.frames.size()) {
                const PitchFrame& p = c.frames[r - 1];
                const PitchFrame& q = c.frames[r];
                if (p.confidence >= 0.8 && q.confidence >= 0.8 &&
                    q.time_seconds - p.time_seconds <= 0.04 && usable_hz(p.frequency_hz) &&
                    usable_hz(q.frequency_hz)) {
                    const double u = (t - p.time_seconds) / (q.time_seconds - p.time_seconds);
                    hz = *p.frequency_hz + (*q.frequency_hz - *p.frequency_hz) * u;
                    const analysis::Estimate* ep = estimate_at(c.prepared, r - 1);
                    const analysis::Estimate* eq = estimate_at(c.prepared, r);
                    if (ep && eq)
                        estimate = analysis::Estimate{ep->deviation + (eq->deviation - ep->deviation) * u,
                                                     ep->depth + (eq->depth - ep->depth) * u};
                }
            }
            double retained = 0.0;
            if (c.mode == VibratoMode::Selective) {
                const double w = cosine_ramp((t - note.start_seconds) / 0.04) *
                                 cosine_ramp((note.end_seconds - t) / 0.04);
                retained = selective_retained(s, e.vibrato, w, estimate ? &*estimate : nullptr);
            } else {
                retained = s.vibrato_amount ? *s.vibrato_amount : (s.preserve_vibrato ? 1.0 : 0.0);
            }
            const double deviation = estimate ? estimate->deviation * retained : 0.0;
            firm[j] = Control{std::clamp(target + deviation - midi(hz), -2.0, 2.0), 1.0, hz};
            safe[j] = 0;
        }

        bool changed = false;
        for (std::size_t j = 0; j < count; ++j) {
            Control& point = automation[s0 + j];
            if (safe[j]) {
                if (f == 1.0) {
                    point = Control{};
                } else {
                    point.shift *= (1.0 - f);
                }
                continue;
            }
            double sum = 0.0;
            double weight = 0.0;
            for (std::ptrdiff_t d = -2; d <= 2; ++d) {
                const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(j) + d;
                if (m < 0 || m >= static_cast<std::ptrdiff_t>(count) || safe[static_cast<std::size_t>(m)])
                    continue;
                const double w = 3.0 - static_cast<double>(std::abs(d));
                sum += w * firm[static_cast<std::size_t>(m)].shift;
                weight += w;
            }
            const double t = static_cast<double>(s0 + j) * CONTROL_SECONDS;
            const double edge = cosine_ramp((t - note.start_seconds) / fade) *
                                cosine_ramp((note.end_seconds - t) / fade);
            const double desired = sum / weight * edge;
            point.shift += (desired - point.shift) * f;
            point.wet = 1.0;
            point.hz = firm[j].hz;
            if (std::abs(point.shift) >= 0.001) changed = true;
        }
        if (changed) corrected.insert(note.id);
    }
}

template <typename Protected>
void smooth_points(Points& automation, Protected&& is_protected, double speed_ms, std::size_t start,
                   std::size_t end) {
    const std::size_t n = automation.size();
    end = std::min(end, n);
    if (start >= end) return;
    const double speed = std::isfinite(speed_ms) ? std::max(speed_ms, 40.0) : 40.0;
    const std::size_t r = static_cast<std::size_t>(std::ceil((speed / 1000.0) / CONTROL_SECONDS));

    // Weights for |d| = 0..r; points beyond the ends count in the weight as zero shift.
    std::vector<double> w(r + 1);
    double weight = 0.0;
    for (std::size_t d = 0; d <= r; ++d) {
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
        const double fade = cosine_ramp(static_cast<double>(distance[i - start]) / static_cast<double>(r));
        automation[i].shift = (sum / weight) * fade;
    }
}

void smooth_range(Points& automation, const Flags& written, double speed_ms, std::size_t start,
                  std::size_t end) {
    smooth_points(automation, [&written](std::size_t i) { return !written.get(i); }, speed_ms, start, end);
}

// Step 9: explicit opening edits, voiced only, returning smoothly to the body result.
AppResult<void> openings(Context& c, Points& automation,
                         const std::unordered_map<std::string_view, std::size_t>& index,
                         std::set<std::string>& corrected) {
    const TuningSettings& s = c.settings;
    Points opening(c.n, automation.first(), automation.last());
    Flags opening_written(c.n, automation.first(), automation.last());
    std::unordered_map<std::string_view, int> seen;
    for (const NoteAttack& attack : s.note_attacks) {
        const auto found = index.find(attack.note_id);
        if (found == index.end()) return refuse("An opening edit belongs to an older analysis.");
        if (!seen.emplace(attack.note_id, 0).second || !std::isfinite(attack.amount) ||
            attack.amount < 0.0 || attack.amount > 1.0 || !std::isfinite(attack.shift_cents) ||
            attack.shift_cents < -200.0 || attack.shift_cents > 200.0 ||
            !std::isfinite(attack.duration_ms) || attack.duration_ms < 40.0 || attack.duration_ms > 1500.0)
            return refuse(
                "Opening edits need a unique note, 0–100% correction, -200–200 cents and 40–1500 ms "
                "duration.");
        const std::size_t k = found->second;
        const SungNote& note = c.notes[k];
        const NoteEdits& e = c.edits[k];
        if (!in_region(note, c.region) || (attack.amount == 0.0 && attack.shift_cents == 0.0) ||
            is_unchanged(e))
            continue;

        const auto& body = c.body(k);
        const double centre = body ? body->centre : note.measured_midi;
        const double target = has_target(e) ? static_cast<double>(e.decision->midi)
                                            : nearest_in_key(centre, s.key_override);
        std::optional<double> settled;
        if (has_target(e)) {
            settled = target;
        } else if (body) {
            settled = centre + std::clamp(target - centre, -2.0, 2.0) *
                                   (e.amount ? *e.amount : s.correction_amount);
        }
        const double end = std::min(note.start_seconds + attack.duration_ms / 1000.0, note.end_seconds);
        const std::size_t s0 = ceil_index(note.start_seconds);
        const std::ptrdiff_t s1 = std::min(floor_index_signed(end), static_cast<std::ptrdiff_t>(c.n) - 1);
        if (static_cast<std::ptrdiff_t>(s0) > s1) continue;
        const double fade = std::clamp((end - note.start_seconds) * 0.3, 0.01, 0.08);

        bool changed = false;
        for (std::size_t i = s0; static_cast<std::ptrdiff_t>(i) <= s1; ++i) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            if (t <= note.start_seconds || t >= end) continue;
            const auto k_frame = nearest_frame(c.frames, t);
            if (!k_frame || !tracked(c.frames[*k_frame], t, 0.9)) continue;
            const double hz = *c.frames[*k_frame].frequency_hz;
            const double weight =
                cosine_ramp((t - note.start_seconds) / 0.04) * cosine_ramp((end - t) / fade);
            const double pull = settled ? (*settled - midi(hz) - automation[i].shift) * attack.amount : 0.0;
            const double delta = std::clamp(pull + attack.shift_cents / 100.0, -2.0, 2.0);
            opening[i] = Control{delta * weight, 1.0, hz};
            opening_written[i] = 1;
            if (std::abs(delta * weight) > 0.001) changed = true;
        }
        if (changed) corrected.insert(note.id);
    }
    smooth_range(opening, opening_written, 60.0, c.w0, c.w1);
    mix_into(automation, opening);
    return {};
}


// ---- Settings keys ----

using Tree = nlohmann::json;

struct SettingsKeys {
    std::string global;
    std::map<std::string, std::vector<std::string>> local;
};

// Per-note decisions become per-note keys so that one note's edit is seen as that note's change;
// timing, length, quantization and gain do not shape the pitch automation and are left out.
SettingsKeys settings_keys(const models::PitchAnalysis& analysis, const TuningSettings& settings,
                           double duration) {
    SettingsKeys keys;
    Tree tree = models::to_json_tree(settings);
    for (const char* list : {"noteOverrides", "noteCorrection", "noteAttacks", "noteVibrato"}) {
        const auto found = tree.find(list);
        if (found == tree.end()) continue;
        for (const Tree& entry : *found) {
            const auto id = entry.find("noteId");
            if (id == entry.end() || !id->is_string()) continue;
            keys.local[id->get<std::string>()].push_back(std::string(list) + ":" + models::tree_text(entry));
        }
        tree.erase(found);
    }
    for (auto& [id, texts] : keys.local) std::sort(texts.begin(), texts.end());
    for (const char* list : {"noteTiming", "noteLengths", "quantization", "noteGain"}) tree.erase(list);
    keys.global = models::tree_text(
        Tree::array({std::move(tree), models::to_json_tree(analysis.notes), models::to_json_tree(duration)}));
    return keys;
}

void connect_points(Points& automation, std::span<const SungNote> notes, std::span<const PitchFrame> frames,
                    const TuningSettings& settings, std::optional<Region> region) {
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
            const double blend = f * f * (3.0 - 2.0 * f);
            std::size_t q = static_cast<std::size_t>(
                std::partition_point(bf.begin(), bf.end(),
                                     [t](const PitchFrame& fr) { return fr.time_seconds < t; }) -
                bf.begin());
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

}  // namespace

// ---- Automation ----------------------------------------------------------------------------

Control at(std::span<const Control> automation, double seconds) {
    if (!(seconds >= 0.0)) return Control{};
    const double pos = seconds / CONTROL_SECONDS;
    const double whole = std::floor(pos);
    const double f = pos - whole;
    const auto point = [&](double index) {
        return index < static_cast<double>(automation.size())
                   ? automation[static_cast<std::size_t>(index)]
                   : Control{};
    };
    const Control a = point(whole);
    const Control b = point(whole + 1.0);
    return Control{a.shift + (b.shift - a.shift) * f, a.wet + (b.wet - a.wet) * f,
                   a.hz > 0.0 ? a.hz : b.hz};
}

std::string note_name(double m) {
    static constexpr const char* NAMES[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                            "F#", "G",  "G#", "A",  "A#", "B"};
    const long long k = std::isfinite(m) ? std::llround(std::clamp(m, -1e9, 1e9)) : 0;
    const long long pitch_class = ((k % 12) + 12) % 12;
    const long long octave = (k >= 0 ? k / 12 : -((-k + 11) / 12)) - 1;
    return NAMES[pitch_class] + std::to_string(octave);
}

std::string clock(double seconds) {
    const double s = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e12) : 0.0;
    const long long tenths = std::llround(s * 10.0);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%lld", tenths / 600, (tenths / 10) % 60, tenths % 10);
    return text;
}

AppResult<std::vector<models::SungNote>> effective_notes(const models::PitchAnalysis& analysis,
                                                         const models::TuningSettings& settings) {
    return analysis::effective_notes(analysis.notes, analysis.frames, settings.note_splits,
                                       settings.note_merges);
}

namespace {

struct RegionResult {
    Points automation;
    std::set<std::string> corrected;
};

// The points a computation can touch: with a region, the work range with the reach of the widest
// smoothing, and every note in the region with its neighbours (their joins and middles are read).
std::pair<std::size_t, std::size_t> held_span(const Context& c) {
    if (!c.region) return {0, c.n};
    constexpr std::size_t REACH = 101;  // the radius of a 500 ms smoothing, and one point
    std::size_t from = c.w0;
    std::size_t to = c.w1;
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        if (!in_region(c.notes[k], c.region)) continue;
        for (std::size_t j = k > 0 ? k - 1 : 0; j <= k + 1 && j < c.notes.size(); ++j) {
            from = std::min(from, floor_index(c.notes[j].start_seconds));
            to = std::max(to, ceil_index(c.notes[j].end_seconds) + 1);
        }
    }
    return {from > REACH ? from - REACH : 0, std::min(to + REACH, c.n)};
}

AppResult<RegionResult> compute(const models::PitchAnalysis& analysis, const TuningSettings& settings,
                                double duration, const PreparedAnalysis& prepared,
                                std::optional<Region> region) {
    if (auto valid = validate_globals(settings); !valid.ok()) return std::move(valid).error();
    auto notes = effective_notes(analysis, settings);
    if (!notes.ok()) return std::move(notes).error();
    Context c{settings, analysis.frames, prepared, std::move(notes).value(), {}, 0, region, 0, 0,
              VibratoMode::Flatten, {}, {}, {}};
    const auto index = index_by_id(c.notes);
    if (auto valid = validate_entries(settings, c.notes, index); !valid.ok())
        return std::move(valid).error();

    c.n = control_count(duration);
    if (region) {
        c.w0 = std::min(floor_index(region->start), c.n);
        c.w1 = std::min(ceil_index(region->end) + 1, c.n);
    } else {
        c.w0 = 0;
        c.w1 = c.n;
    }
    if (settings.vibrato || !settings.note_vibrato.empty()) {
        c.mode = VibratoMode::Selective;
    } else if (settings.vibrato_amount) {
        c.mode = VibratoMode::Amount;
    } else if (settings.preserve_vibrato) {
        c.mode = VibratoMode::Keep;
    }

    std::unordered_map<std::string_view, const NoteOverride*> decisions;
    for (const auto& entry : settings.note_overrides) decisions.emplace(entry.note_id, &entry);
    std::unordered_map<std::string_view, double> amounts;
    for (const auto& entry : settings.note_correction) amounts.emplace(entry.note_id, entry.amount);
    std::unordered_map<std::string_view, const NoteVibrato*> vibratos;
    for (const auto& entry : settings.note_vibrato) vibratos.emplace(entry.note_id, &entry);
    c.edits.resize(c.notes.size());
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        const std::string_view id = c.notes[k].id;
        if (auto d = decisions.find(id); d != decisions.end()) c.edits[k].decision = d->second;
        if (auto a = amounts.find(id); a != amounts.end()) c.edits[k].amount = a->second;
        if (auto v = vibratos.find(id); v != vibratos.end()) c.edits[k].vibrato = v->second;
    }
    c.bodies.resize(c.notes.size());
    c.body_known.assign(c.notes.size(), 0);

    const auto [from, to] = held_span(c);
    RegionResult result{Points(c.n, from, to), {}};
    Points& automation = result.automation;
    Flags written(c.n, from, to);
    Points modulation(c.n, from, to);
    Flags modulation_written(c.n, from, to);
    const double firmness = std::clamp((settings.correction_amount - 0.75) / 0.25, 0.0, 1.0);

    if (auto step = body_correction(c, automation, written, modulation, modulation_written,
                                    result.corrected);
        !step.ok())
        return std::move(step).error();
    if (c.mode == VibratoMode::Selective)
        selective_vibrato(c, modulation, modulation_written, result.corrected);
    smooth_range(automation, written, settings.correction_speed_ms, c.w0, c.w1);
    manual_targets(c, automation, result.corrected);
    smooth_range(modulation, modulation_written, 40.0, c.w0, c.w1);
    mix_into(automation, modulation);
    if (firmness > 0.0 || !settings.note_correction.empty())
        whole_note_correction(c, firmness, automation, modulation, result.corrected);
    if (auto step = openings(c, automation, index, result.corrected); !step.ok())
        return std::move(step).error();
    connect_points(automation, c.notes, c.frames, settings, region);
    return result;
}

}  // namespace

AppResult<Automation> controls_region(const models::PitchAnalysis& analysis,
                                      const models::TuningSettings& settings, double duration,
                                      const PreparedAnalysis& prepared,
                                      std::optional<Region> region) {
    auto computed = compute(analysis, settings, duration, prepared, region);
    if (!computed.ok()) return std::move(computed).error();
    Points& points = computed->automation;
    Automation result;
    if (points.first() == 0 && points.last() == points.size()) {
        result.controls = std::move(points.data);
    } else {
        result.controls.assign(points.size(), Control{});
        std::copy(points.data.begin(), points.data.end(),
                  result.controls.begin() + static_cast<std::ptrdiff_t>(points.first()));
    }
    result.corrected = std::move(computed->corrected);
    return result;
}

// ---- Note bodies and expressive frames -------------------------------------------------------

std::vector<bool> expressive_frames(std::span<const models::PitchFrame> frames) {
    const std::size_t count = frames.size();
    // Median of three confident neighbours: rejects isolated tracker jitter, keeps vibrato.
    std::vector<std::optional<double>> smoothed(count);
    for (std::size_t i = 0; i < count; ++i) {
        double values[3];
        std::size_t m = 0;
        for (std::size_t j = (i > 0 ? i - 1 : 0); j <= i + 1 && j < count; ++j) {
            const PitchFrame& f = frames[j];
            if (f.confidence >= 0.8 && f.frequency_hz) values[m++] = midi(*f.frequency_hz);
        }
        if (m == 0 || (!frames[i].frequency_hz && m < 2)) continue;
        // At most three values: an insertion sort keeps this free of library bounds noise.
        for (std::size_t a = 1; a < m; ++a)
            for (std::size_t b = a; b > 0 && values[b] < values[b - 1]; --b) std::swap(values[b], values[b - 1]);
        smoothed[i] = values[m / 2];
    }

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

std::pair<int, std::vector<int>> scale_of(const models::MusicalKey& key) {
    const int root = static_cast<int>(key.tonic);
    switch (key.scale) {
        case models::Scale::Major: return {root, {0, 2, 4, 5, 7, 9, 11}};
        case models::Scale::Minor: return {root, {0, 2, 3, 5, 7, 8, 10}};
        case models::Scale::Chromatic: break;
    }
    return {root, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
}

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

// ---- Smoothing and voiced transitions --------------------------------------------------------

void smooth_controls_range(std::vector<Control>& automation, std::span<const std::uint8_t> written,
                           double speed_ms, std::size_t start, std::size_t end) {
    Points points(std::move(automation));
    smooth_points(points, [written](std::size_t i) { return i >= written.size() || !written[i]; }, speed_ms,
                  start, end);
    automation = std::move(points.data);
}

double quick_fade(double duration) { return std::min(0.1 * duration, 0.012); }

double glide_fade(double shift, double duration) {
    return std::max(std::min((std::numbers::pi / 2.0) * std::abs(shift) / MAX_SHIFT_RATE, 0.35 * duration),
                    quick_fade(duration));
}

std::optional<Bridge> voiced_bridge(const models::SungNote& left, const models::SungNote& right,
                                    std::span<const models::PitchFrame> frames, std::size_t n) {
    const double gap = right.start_seconds - left.end_seconds;
    if (!(gap >= -0.000001 && gap <= 0.08)) return std::nullopt;
    const double left_length = left.end_seconds - left.start_seconds;
    const double right_length = right.end_seconds - right.start_seconds;
    const double lo_index =
        std::floor((left.end_seconds - std::min(0.2 * left_length, 0.03)) / CONTROL_SECONDS);
    const double hi_index =
        std::ceil((right.start_seconds + std::min(0.2 * right_length, 0.03)) / CONTROL_SECONDS);
    if (!(lo_index >= 0.0) || hi_index >= static_cast<double>(n) || hi_index <= lo_index)
        return std::nullopt;
    const std::size_t lo = static_cast<std::size_t>(lo_index);
    const std::size_t hi = static_cast<std::size_t>(hi_index);
    const std::size_t at_or_before = frames_at_or_below(frames, static_cast<double>(lo) * CONTROL_SECONDS);
    const std::size_t first = at_or_before > 0 ? at_or_before - 1 : 0;
    const std::size_t last = frames_below(frames, static_cast<double>(hi) * CONTROL_SECONDS);
    if (last >= frames.size() || last <= first) return std::nullopt;
    for (std::size_t k = first; k <= last; ++k) {
        const PitchFrame& f = frames[k];
        if (f.confidence < 0.85 || !usable_hz(f.frequency_hz)) return std::nullopt;
        if (k > first) {
            const PitchFrame& p = frames[k - 1];
            if (f.time_seconds - p.time_seconds > 0.03 ||
                std::abs(midi(*f.frequency_hz) - midi(*p.frequency_hz)) > 1.5)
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

// ---- Prepared analysis and automation cache --------------------------------------------------

std::uint64_t analysis_fingerprint(const models::PitchAnalysis& analysis) {
    core::Hasher h;
    h.write_str(analysis.analysis_id);
    h.write_str(analysis.asset_id);
    for (const auto& frame : analysis.frames) {
        h.write_f64(frame.time_seconds);
        if (frame.frequency_hz) {
            h.write_u64(1);
            h.write_f64(*frame.frequency_hz);
        } else {
            h.write_u64(0);
        }
        h.write_f64(frame.confidence);
    }
    return h.finish();
}

std::shared_ptr<const PreparedAnalysis> prepare_analysis(
    const models::PitchAnalysis& analysis, const std::shared_ptr<const PreparedAnalysis>& previous) {
    const std::uint64_t fingerprint = analysis_fingerprint(analysis);
    if (previous && previous->fingerprint == fingerprint) return previous;
    auto prepared = std::make_shared<PreparedAnalysis>();
    prepared->fingerprint = fingerprint;
    prepared->expressive = expressive_frames(analysis.frames);
    prepared->estimates = analysis::detect(analysis.frames);
    return prepared;
}

bool same_prepared(const PreparedAnalysis& a, const PreparedAnalysis& b) {
    return a.fingerprint == b.fingerprint;
}

AppResult<ControlCache> controls_cached(const models::PitchAnalysis& analysis,
                                        const models::TuningSettings& settings, double duration,
                                        const PreparedAnalysis& prepared,
                                        const ControlCache* previous) {
    SettingsKeys keys = settings_keys(analysis, settings, duration);
    const auto made = [&](Automation automation) {
        return ControlCache{prepared.fingerprint, std::move(keys.global), std::move(keys.local),
                            std::move(automation.controls), std::move(automation.corrected)};
    };

    if (previous && previous->fingerprint == prepared.fingerprint && previous->global == keys.global) {
        std::set<std::string> changed;
        for (const auto& [id, texts] : keys.local) {
            const auto old = previous->local.find(id);
            if (old == previous->local.end() || old->second != texts) changed.insert(id);
        }
        for (const auto& [id, texts] : previous->local)
            if (!keys.local.contains(id)) changed.insert(id);
        if (changed.empty()) return *previous;

        auto notes = effective_notes(analysis, settings);
        if (!notes.ok()) return std::move(notes).error();
        std::optional<double> first_start;
        double last_end = 0.0;
        for (const auto& note : *notes) {
            if (!changed.contains(note.id)) continue;
            first_start = first_start ? std::min(*first_start, note.start_seconds) : note.start_seconds;
            last_end = std::max(last_end, note.end_seconds);
        }
        // Every changed id must name an effective note (an unknown one is reported by the full
        // computation), and the kept automation must be of the same recording length.
        std::set<std::string_view> named;
        for (const auto& note : *notes)
            if (changed.contains(note.id)) named.insert(note.id);
        if (named.size() == changed.size() && first_start &&
            previous->automation.size() == control_count(duration)) {
            const double start = std::max(*first_start - 1.0, 0.0);
            const double end = std::min(last_end + 1.0, duration);
            auto patch = compute(analysis, settings, duration, prepared,
                                 Region{std::max(start - 1.0, 0.0), std::min(end + 1.0, duration)});
            if (!patch.ok()) return std::move(patch).error();
            Automation kept{previous->automation, previous->corrected};
            const std::size_t from = std::min(floor_index(start), kept.controls.size());
            const std::size_t to = std::min(ceil_index(end) + 1, kept.controls.size());
            for (std::size_t i = from; i < to; ++i) kept.controls[i] = patch->automation.get(i);
            std::set<std::string_view> touched;
            for (const auto& note : *notes)
                if (note.end_seconds >= start && note.start_seconds <= end) touched.insert(note.id);
            for (const auto id : touched) kept.corrected.erase(std::string(id));
            for (const auto& id : patch->corrected)
                if (id == VIBRATO_BETWEEN_NOTES || touched.contains(id)) kept.corrected.insert(id);
            return made(std::move(kept));
        }
    }

    auto full = controls_region(analysis, settings, duration, prepared, std::nullopt);
    if (!full.ok()) return std::move(full).error();
    return made(std::move(full).value());
}

}  // namespace varelune::processing::automation
