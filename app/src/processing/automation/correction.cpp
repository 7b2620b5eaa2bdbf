/*
 * Computes pitch-correction automation, one Control per control point, for a whole recording or
 * for a region of it. compute_region checks the settings, applies note splits and merges, and
 * gathers everything into a Context: the effective notes, each note's edits, the vibrato mode, and
 * note bodies that are found on first use. It then runs fixed steps in order, each writing into
 * Points arrays that cover only held_span: body correction, selective vibrato, smoothing, manual
 * targets, mixing in the modulation, whole-note correction, openings and joining. controls_region
 * spreads the held points into a vector as long as the recording.
 */
#include "processing/automation/correction.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "processing/analysis/note_edits.h"
#include "processing/automation/frames.h"
#include "processing/automation/note_body.h"
#include "processing/automation/smoothing.h"
#include "processing/automation/validation.h"
#include "processing/core/units.h"

namespace varelune::processing::automation {

namespace {

using core::hz_of;
using core::midi_of;
using models::NoteAttack;
using models::NoteOverride;
using models::NoteOverrideMode;
using models::NoteVibrato;
using models::PitchFrame;
using models::SungNote;
using models::TuningSettings;

// A missing region admits every note. Otherwise overlap counts with closed ends, so a note from
// 1.0 to 1.5 s still belongs to a region that starts at 1.5 s.
bool in_region(const SungNote& note, const std::optional<Region>& region) {
    return !region || (note.end_seconds >= region->start && note.start_seconds <= region->end);
}

// Returns null for an index past the estimates or for a frame with no estimate. The pointer stays
// valid only as long as `prepared` does.
const analysis::Estimate* estimate_at(const PreparedAnalysis& prepared, std::size_t k) {
    if (k >= prepared.estimates.size() || !prepared.estimates[k]) return nullptr;
    return &*prepared.estimates[k];
}

// compute_region picks the mode in this order: Selective when global or per-note vibrato settings
// exist, then Amount when vibrato_amount is set, then Keep when preserve_vibrato is set, else
// Flatten.
enum class VibratoMode { Selective, Amount, Keep, Flatten };

// The per-note entries of the settings, looked up by the note's id. Validation has made each id
// unique per list, so "the first entry naming the note" is the only one.
struct NoteEdits {
    // Null when no override names the note. A null decision is neither unchanged nor a target, so
    // the note is corrected automatically.
    const NoteOverride* decision = nullptr;
    // When set, whole_note_correction uses this as the note's firmness in place of the global one.
    std::optional<double> amount;
    const NoteVibrato* vibrato = nullptr;
};

bool is_unchanged(const NoteEdits& e) {
    return e.decision && e.decision->mode == NoteOverrideMode::Unchanged;
}
bool has_target(const NoteEdits& e) {
    return e.decision && e.decision->mode == NoteOverrideMode::Target;
}

// Shares of vibrato kept by the selective controls at one moment of a note (weight w: how far
// inside the note, 0 outside every note).
double selective_retained(const TuningSettings& settings, const NoteVibrato* local, double w,
                          const analysis::Estimate* estimate) {
    const double global_reduction = settings.vibrato ? settings.vibrato->reduction : 0.0;
    const double local_reduction = local ? local->reduction : 0.0;
    // The global reduction applies in full, and the local one is scaled by w. With global 0.5,
    // local 0.4 and w = 1, the result is 0.5 × 0.6 = 0.3 of the vibrato kept.
    double retained = (1.0 - global_reduction) * (1.0 - local_reduction * w);
    if (!estimate) return retained;
    // A limit in cents becomes a share of the estimated depth, with depth in semitones. A 20-cent
    // limit on a depth of 0.5 allows 0.4, so min(0.3, 0.4) stays 0.3.
    if (settings.vibrato && settings.vibrato->limit_cents)
        retained = std::min(retained, *settings.vibrato->limit_cents / (100.0 * estimate->depth));
    if (local && local->limit_cents) {
        const double limited = std::min(retained, *local->limit_cents / (100.0 * estimate->depth));
        // The local limit is blended in by w, so it has no effect outside the note and takes full
        // effect deep inside it.
        retained = retained + (limited - retained) * w;
    }
    return retained;
}

// Everything one computation reads, gathered once.
struct Context {
    const TuningSettings& settings;
    std::span<const PitchFrame> frames;
    const PreparedAnalysis& prepared;
    std::vector<SungNote> notes;
    std::vector<NoteEdits> edits;  // per effective note
    // The number of control points for the duration. Every index written must stay below it.
    std::size_t n = 0;
    std::optional<Region> region;
    // [w0, w1) holds the controls this computation is responsible for. It is the whole recording
    // when there is no region.
    std::size_t w0 = 0, w1 = 0;  // work range of control indices
    VibratoMode mode = VibratoMode::Flatten;
    bool earlier = false;  // the profile's earlier rules (core::Profile::earlier_automation)

    // Note bodies are asked for by several steps; each is found once.
    std::vector<std::optional<NoteBody>> bodies;
    // A separate flag is needed because an empty optional is a valid cached answer: the note has
    // no body. Without the flag that case would be recomputed on every call.
    std::vector<std::uint8_t> body_known;
    // A reused buffer passed to note_body_with and filled by the steps that collect pitches. Each
    // user overwrites it.
    std::vector<double> scratch;

    // Finds the body of note k on first request and returns the cached result after that, whether
    // or not a body was found.
    const std::optional<NoteBody>& body(std::size_t k) {
        if (!body_known[k]) {
            bodies[k] = note_body_with(notes[k], frames, prepared.expressive, scratch);
            body_known[k] = 1;
        }
        return bodies[k];
    }
    // Every mode except Flatten moves a body by one offset. Flatten instead pulls each confident
    // frame onto the target.
    bool constant_offset() const { return mode != VibratoMode::Flatten; }
};

// Keys are views into the notes' ids, so the map is valid only while c.notes is left unmodified.
std::unordered_map<std::string_view, std::size_t> index_by_id(const std::vector<SungNote>& notes) {
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) index.emplace(notes[k].id, k);  // first wins
    return index;
}

// Step 3: the settled body of each eligible note moves by one offset to its target (or, in the
// flatten mode, every confident frame of it).
AppResult<void> body_correction(Context& c, Points& automation, Flags& written, Points& modulation,
                                Flags& modulation_written,
                                std::set<std::string>& corrected) {
    const TuningSettings& s = c.settings;
    // With no vibrato amount, or an amount of exactly 1, the amount path leaves vibrato untouched.
    const bool amount_neutral = !s.vibrato_amount || *s.vibrato_amount == 1.0;
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        const SungNote& note = c.notes[k];
        if (!in_region(note, c.region)) continue;
        // Notes shorter than 0.14 s, or with confidence below 0.9, get no body correction.
        if (note.end_seconds - note.start_seconds < 0.14 || note.confidence < 0.9) continue;
        const auto& body = c.body(k);
        if (!body) continue;
        const NoteEdits& e = c.edits[k];
        if (is_unchanged(e)) continue;
        // The target is the chosen MIDI note, or else the in-key note nearest to the body centre.
        const double target = has_target(e) ? static_cast<double>(e.decision->midi)
                                            : nearest_in_key(body->centre, s.key_override);
        const double offset = target - body->centre;
        // An explicit target too far away fails the whole computation, not just this note. For
        // example, centre 60.3 with target 63 gives offset 2.7, so the computation is refused.
        if (has_target(e) && std::abs(offset) > 2.0)
            return refuse(
                "The selected target is more than two semitones from this note's sustained pitch. "
                "Choose a closer target or leave it unchanged.");
        // An automatic note is skipped when it sits more than a semitone from its key note. Unless
        // the earlier rules apply, it is also skipped when its scaled shift would be inaudible and
        // the amount is neutral.
        if (!e.decision) {
            if (std::abs(offset) > 1.0) continue;
            if (!c.earlier && std::abs(offset * s.correction_amount) < MIN_AUDIBLE_SHIFT && amount_neutral) continue;
        }
        // Outside the selective mode, a zero correction amount with a neutral vibrato amount
        // leaves nothing to write.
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
            // The amount path pulls each tracked frame toward the centre by the share of vibrato
            // not kept. With centre 60, a frame at 60.4 and amount 0.25, the shift is −0.4 × 0.75
            // = −0.3.
            if (c.mode == VibratoMode::Amount && *s.vibrato_amount < 1.0 && tracked(frame, t, 0.9)) {
                const double hz = *frame.frequency_hz;
                const double shift =
                    std::clamp((body->centre - midi_of(hz)) * (1.0 - *s.vibrato_amount), -2.0, 2.0);
                modulation[i] = Control{shift, 1.0, hz};
                modulation_written[i] = 1;
                if (std::abs(shift) >= 0.001) changed = true;
            }
            double hz = 0.0;
            // Constant-offset modes write every control of the body, using the frame's frequency
            // or the centre's frequency as the reference. Flatten writes only confident voiced
            // frames, each with its own clamped distance to the target.
            if (c.constant_offset()) {
                hz = frame.frequency_hz ? *frame.frequency_hz : hz_of(body->centre);
            } else {
                if (!(frame.confidence >= 0.9) || !frame.frequency_hz) continue;
                hz = *frame.frequency_hz;
            }
            const double base =
                c.constant_offset() ? offset : std::clamp(target - midi_of(hz), -2.0, 2.0);
            const double shift = base * s.correction_amount;
            // Shifts below 0.001 are neither written nor flagged, so smoothing treats those
            // controls as unset.
            if (std::abs(shift) < 0.001) continue;
            automation[i] = Control{shift, 1.0, hz};
            written[i] = 1;
            changed = true;
        }
        // Only notes whose automation actually moved are reported as corrected.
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
    // Walking the notes backwards lets earlier notes overwrite later ones where they overlap,
    // which gives the first-in-list-order rule.
    for (std::size_t k = c.notes.size(); k-- > 0;) {
        const SungNote& note = c.notes[k];
        const std::size_t from = std::max(c.w0, index_before(note.start_seconds));
        for (std::size_t i = from; i < c.w1; ++i) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            // This break relies on the controls being in time order, since each later control is
            // later in time.
            if (t >= note.end_seconds) break;
            if (t >= note.start_seconds) note_at[i - c.w0] = static_cast<std::int32_t>(k);
        }
    }
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        if (!is_unchanged(c.edits[k])) continue;
        const SungNote& note = c.notes[k];
        // The guard band around an unchanged note is 40 ms on each side, so its vibrato is left
        // alone near its edges too.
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
        // Controls with no estimate, controls inside an expressive movement, and controls near an
        // unchanged note get no modulation at all.
        if (!estimate || expressive_at(c.prepared.expressive, *k_frame) || near_unchanged[i - c.w0])
            continue;
        const std::int32_t k = note_at[i - c.w0];
        // Between notes w stays 0 and no local settings exist, so only the global vibrato controls
        // act there.
        double w = 0.0;
        const NoteVibrato* local = nullptr;
        if (k >= 0) {
            const SungNote& note = c.notes[static_cast<std::size_t>(k)];
            // w is the product of two cosine ramps, measured in units of 40 ms from each edge of
            // the note.
            w = cosine_ramp((t - note.start_seconds) / 0.04) * cosine_ramp((note.end_seconds - t) / 0.04);
            local = c.edits[static_cast<std::size_t>(k)].vibrato;
        }
        const double retained = selective_retained(c.settings, local, w, estimate);
        const auto& hz = c.frames[*k_frame].frequency_hz;
        // Removes the share of the deviation that is not kept. A deviation of 0.5 with 0.3 kept
        // gives a shift of −0.35.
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
    // The voiced bridge is required first. After that, the neighbour counts as moved if it has an
    // explicit target or if its middle control already carries a shift. Because this reads
    // `automation`, the answer depends on the steps that ran before and on the earlier notes
    // already rewritten in manual_targets.
    if (!voiced_bridge(c.notes[earlier], c.notes[later], c.frames, c.n)) return false;
    if (has_target(c.edits[neighbour])) return true;
    const SungNote& nb = c.notes[neighbour];
    const std::size_t mid = floor_index(((nb.start_seconds + nb.end_seconds) / 2.0));
    return std::abs(automation.get(mid).shift) > 0.001;
}

// Sorts in place and needs a non-empty input. For example, {60.1, 59.9, 60.3, 60.0} gives (60.0 +
// 60.1) / 2 = 60.05.
double median_of(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 == 0 ? (values[m - 1] + values[m]) / 2.0 : values[m];
}

// Collects the MIDI pitch of each confident, usable frame with from ≤ time < to. It clears `out`
// first.
void confident_pitches(std::span<const PitchFrame> frames, double from, double to,
                       std::vector<double>& out) {
    out.clear();
    for (std::size_t k = frames_below(frames, from); k < frames.size() && frames[k].time_seconds < to; ++k) {
        const PitchFrame& f = frames[k];
        if (f.confidence >= 0.9 && usable_hz(f.frequency_hz)) out.push_back(midi_of(*f.frequency_hz));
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
        // Notes below 0.9 confidence or shorter than 40 ms keep whatever the earlier steps wrote.
        if (note.confidence < 0.9 || length < 0.04) continue;

        double centre = 0.0;
        // Without a body, the centre is the median of confident pitches in the middle 60 % of the
        // note (1.2–1.8 s for a note from 1.0 to 2.0 s). It falls back to the whole note when
        // fewer than 3 pitches are found, and skips the note when fewer than 2 remain.
        if (const auto& body = c.body(k)) {
            centre = body->centre;
        } else {
            confident_pitches(c.frames, note.start_seconds + 0.2 * length,
                              note.end_seconds - 0.2 * length, c.scratch);
            if (c.scratch.size() < 3) confident_pitches(c.frames, note.start_seconds, note.end_seconds, c.scratch);
            if (c.scratch.size() < 2) continue;
            centre = median_of(c.scratch);
        }
        // The distance to the target is clamped to ±2 semitones here and is not refused.
        const double shift = std::clamp(static_cast<double>(e.decision->midi) - centre, -2.0, 2.0);
        const std::size_t s0 = ceil_index(note.start_seconds);
        // s1 is exclusive and never passes n.
        const std::size_t s1 = std::min(ceil_index(note.end_seconds), c.n);

        // Fades are quick under the earlier rules or when the shift carries on into a moved
        // neighbour. Otherwise glide_fade chooses them from the shift and the length.
        const double fade_in = (c.earlier || (k > 0 && bridged(c, automation, k - 1, k, k - 1)))
                                   ? quick_fade(length)
                                   : glide_fade(shift, length);
        const double fade_out = (c.earlier || (k + 1 < c.notes.size() && bridged(c, automation, k, k + 1, k + 1)))
                                    ? quick_fade(length)
                                    : glide_fade(shift, length);

        tracked_controls.clear();
        for (std::size_t i = s0; i < s1; ++i) {
            const double t = static_cast<double>(i) * CONTROL_SECONDS;
            const auto k_frame = nearest_frame(c.frames, t);
            if (k_frame && tracked(c.frames[*k_frame], t, 0.9))
                tracked_controls.emplace_back(i, *c.frames[*k_frame].frequency_hz);
        }
        // Clears the note's controls, discarding body correction and smoothing. Controls that are
        // not tracked stay at zero.
        for (std::size_t i = s0; i < s1; ++i) automation[i] = Control{};
        if (tracked_controls.empty()) continue;

        // The fades are measured from the first and last tracked controls, kept inside the note,
        // so silent edges do not delay the ramps.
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
    // Only the modulation's held range is visited. The sum is clamped to ±2 and takes the
    // modulation's reference frequency.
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
        // Notes with a target but no per-note amount are left to manual_targets.
        if (note.confidence < 0.9 || length < 0.04 || is_unchanged(e) || (has_target(e) && !e.amount))
            continue;
        // The global firmness runs from 0 at a 75 % correction amount to 1 at 100 %. A per-note
        // amount replaces it.
        const double f = e.amount ? *e.amount : firmness;
        if (e.amount) {
            // With a per-note amount, the note's controls first drop every earlier step's result
            // and keep only the modulation, and then the blend below acts on that.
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
            // Each pitch has its vibrato deviation removed, so the sorted list gives the note's
            // centre without vibrato.
            c.scratch.push_back(midi_of(*fr.frequency_hz) - (est ? est->deviation : 0.0));
        }
        if (c.scratch.size() < 2) continue;
        std::sort(c.scratch.begin(), c.scratch.end());
        const auto& body = c.body(k);
        // Without a body, the centre is the middle element of the sorted pitches, which is the
        // upper one of the two middles for an even count.
        const double centre = body ? body->centre : c.scratch[c.scratch.size() / 2];
        const double target = has_target(e) ? static_cast<double>(e.decision->midi)
                                            : nearest_in_key(centre, s.key_override);

        const std::size_t s0 = ceil_index(note.start_seconds);
        const std::ptrdiff_t s1 =
            std::min(floor_index_signed(note.end_seconds), static_cast<std::ptrdiff_t>(c.n) - 1);
        if (static_cast<std::ptrdiff_t>(s0) > s1) continue;
        const std::size_t count = static_cast<std::size_t>(s1) - s0 + 1;
        // Edges fade over 10 % of the note, but never over more than 12 ms.
        const double fade = std::min(0.1 * length, 0.012);
        firm.assign(count, Control{});
        safe.assign(count, 1);

        for (std::size_t j = 0; j < count; ++j) {
            const double t = static_cast<double>(s0 + j) * CONTROL_SECONDS;
            const auto k_frame = nearest_frame(c.frames, t);
            // The earlier rules require 0.9 confidence, and the current rules accept 0.8.
            const double confident = c.earlier ? 0.9 : 0.8;
            if (!k_frame || !tracked(c.frames[*k_frame], t, confident)) continue;
            double hz = *c.frames[*k_frame].frequency_hz;
            const analysis::Estimate* found = estimate_at(c.prepared, *k_frame);
            std::optional<analysis::Estimate> estimate;
            if (found) estimate = *found;
            const std::size_t r = frames_below(c.frames, t);
            // When the neighbouring frames are confident, usable and at most 40 ms apart,
            // frequency and estimate are interpolated linearly. Frames at 1.00 s (220 Hz) and 1.01
            // s (222 Hz) give 221 Hz at t = 1.005.
            if (r > 0 && r < c.frames.size()) {
                const PitchFrame& p = c.frames[r - 1];
                const PitchFrame& q = c.frames[r];
                if (p.confidence >= confident && q.confidence >= confident &&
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
                // Outside the selective mode, the vibrato amount decides the share kept. Without
                // an amount, preserve_vibrato keeps all of it or none.
                retained = s.vibrato_amount ? *s.vibrato_amount : (s.preserve_vibrato ? 1.0 : 0.0);
            }
            const double deviation = estimate ? estimate->deviation * retained : 0.0;
            // The firm shift lands the control on target plus the kept vibrato, relative to its
            // current pitch, clamped to ±2.
            firm[j] = Control{std::clamp(target + deviation - midi_of(hz), -2.0, 2.0), 1.0, hz};
            // Cleared means the control has a firm value. Set means it was untracked.
            safe[j] = 0;
        }

        bool changed = false;
        for (std::size_t j = 0; j < count; ++j) {
            Control& point = automation[s0 + j];
            // Untracked controls are emptied at full firmness and otherwise shrunk by (1 − f).
            if (safe[j]) {
                if (f == 1.0) {
                    point = Control{};
                } else {
                    point.shift *= (1.0 - f);
                }
                continue;
            }
            // A triangular average over up to five tracked neighbours, with weights 1, 2, 3, 2 and
            // 1. The control itself always counts, so the weight is never zero.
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
            // Moves the control toward the desired value by f. From 0.2 toward 0.6 with f = 0.5 it
            // becomes 0.4.
            point.shift += (desired - point.shift) * f;
            point.wet = 1.0;
            point.hz = firm[j].hz;
            if (std::abs(point.shift) >= 0.001) changed = true;
        }
        if (changed) corrected.insert(note.id);
    }
}

// Step 9: explicit opening edits, voiced only, returning smoothly to the body result.
AppResult<void> openings(Context& c, Points& automation,
                         const std::unordered_map<std::string_view, std::size_t>& index,
                         std::set<std::string>& corrected) {
    const TuningSettings& s = c.settings;
    // Openings build in their own arrays so they can be smoothed apart from the result and then
    // added to it.
    Points opening(c.n, automation.first(), automation.last());
    Flags opening_written(c.n, automation.first(), automation.last());
    std::unordered_map<std::string_view, int> seen;
    for (const NoteAttack& attack : s.note_attacks) {
        const auto found = index.find(attack.note_id);
        // An opening that names an unknown note fails the whole computation.
        if (found == index.end()) return refuse("An opening edit belongs to an older analysis.");
        // Every opening edit is checked, including those outside the region, because this check
        // comes before the region test. Duplicate note ids are refused.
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
        // Without a body, the measured pitch of the note stands in for the centre.
        const double centre = body ? body->centre : note.measured_midi;
        const double target = has_target(e) ? static_cast<double>(e.decision->midi)
                                            : nearest_in_key(centre, s.key_override);
        // The settled pitch is what the body correction aims for: the target itself, or the centre
        // plus the clamped distance scaled by the per-note or global amount. It is left empty when
        // there is no body and no target, so only shift_cents applies.
        std::optional<double> settled;
        if (has_target(e)) {
            settled = target;
        } else if (body) {
            settled = centre + std::clamp(target - centre, -2.0, 2.0) *
                                   (e.amount ? *e.amount : s.correction_amount);
        }
        // The opening never outlasts its note. Starting at 2.0 s with 300 ms on a note ending at
        // 2.2 s, it ends at 2.2 s.
        const double end = std::min(note.start_seconds + attack.duration_ms / 1000.0, note.end_seconds);
        const std::size_t s0 = ceil_index(note.start_seconds);
        const std::ptrdiff_t s1 = std::min(floor_index_signed(end), static_cast<std::ptrdiff_t>(c.n) - 1);
        if (static_cast<std::ptrdiff_t>(s0) > s1) continue;
        // The closing fade is 30 % of the opening, clamped to 10–80 ms. A 0.2 s opening fades over
        // 60 ms.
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
            // Pulls by the share `amount` of the distance still left after the existing
            // automation. With settled 60, a frame at 59.7 and a shift of 0.1, the remainder is
            // 0.2. At amount 0.5 that gives 0.1, and adding 20 cents gives 0.3.
            const double pull = settled ? (*settled - midi_of(hz) - automation[i].shift) * attack.amount : 0.0;
            const double delta = std::clamp(pull + attack.shift_cents / 100.0, -2.0, 2.0);
            opening[i] = Control{delta * weight, 1.0, hz};
            opening_written[i] = 1;
            if (std::abs(delta * weight) > 0.001) changed = true;
        }
        if (changed) corrected.insert(note.id);
    }
    // The opening curve is smoothed over 60 ms within the work range before it is added to the
    // result.
    smooth_range(opening, opening_written, 60.0, c.w0, c.w1);
    mix_into(automation, opening);
    return {};
}

// The points a computation can touch: with a region, the work range with the reach of the widest
// smoothing, and every note in the region with its neighbours (their joins and middles are read).
std::pair<std::size_t, std::size_t> held_span(const Context& c) {
    // Without a region, every point is held.
    if (!c.region) return {0, c.n};
    constexpr std::size_t REACH = 101;  // the radius of a 500 ms smoothing, and one point
    std::size_t from = c.w0;
    std::size_t to = c.w1;
    for (std::size_t k = 0; k < c.notes.size(); ++k) {
        if (!in_region(c.notes[k], c.region)) continue;
        // Each note in the region holds itself and the notes on either side.
        for (std::size_t j = k > 0 ? k - 1 : 0; j <= k + 1 && j < c.notes.size(); ++j) {
            from = std::min(from, floor_index(c.notes[j].start_seconds));
            to = std::max(to, ceil_index(c.notes[j].end_seconds) + 1);
        }
    }
    // Adds the reach on both sides and clamps to [0, n]. A start of 300 becomes 199.
    return {from > REACH ? from - REACH : 0, std::min(to + REACH, c.n)};
}


}  // namespace

AppResult<std::vector<models::SungNote>> effective_notes(const models::PitchAnalysis& analysis,
                                                         const models::TuningSettings& settings) {
    // Applies the settings' splits and merges to the analysis notes. Every id used by the per-note
    // settings refers to these effective notes.
    return analysis::effective_notes(analysis.notes, analysis.frames, settings.note_splits,
                                       settings.note_merges);
}

AppResult<RegionResult> compute_region(const models::PitchAnalysis& analysis, const TuningSettings& settings,
                                       double duration, const PreparedAnalysis& prepared,
                                       std::optional<Region> region, const core::Profile& profile) {
    // Global settings are checked before notes are resolved, and per-note entries only after,
    // because those entries are checked against the effective note ids.
    if (auto valid = validate_globals(settings); !valid.ok()) return std::move(valid).error();
    auto notes = effective_notes(analysis, settings);
    if (!notes.ok()) return std::move(notes).error();
    Context c{settings, analysis.frames, prepared, std::move(notes).value(), {}, 0, region, 0, 0,
              VibratoMode::Flatten, profile.earlier_automation, {}, {}, {}};
    const auto index = index_by_id(c.notes);
    if (auto valid = validate_entries(settings, c.notes, index); !valid.ok())
        return std::move(valid).error();

    c.n = control_count(duration);
    if (region) {
        // The work range runs from the control at or before the region start to one past the
        // control at or after its end, clamped to n.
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
    // emplace keeps the first entry for each id. Validation has already made the ids unique.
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
    // Every array covers the same held span, so one index addresses the same control in each.
    RegionResult result{Points(c.n, from, to), {}};
    Points& automation = result.automation;
    Flags written(c.n, from, to);
    Points modulation(c.n, from, to);
    Flags modulation_written(c.n, from, to);
    // For example, a correction amount of 0.9 gives firmness (0.9 − 0.75) / 0.25 = 0.6.
    const double firmness = std::clamp((settings.correction_amount - 0.75) / 0.25, 0.0, 1.0);

    // The steps run in a fixed order. Body correction and selective vibrato write separate arrays,
    // so body smoothing leaves vibrato modulation untouched.
    if (auto step = body_correction(c, automation, written, modulation, modulation_written,
                                    result.corrected);
        !step.ok())
        return std::move(step).error();
    if (c.mode == VibratoMode::Selective)
        selective_vibrato(c, modulation, modulation_written, result.corrected);
    // The body result is smoothed at the correction speed. Manual targets come after this and so
    // are not slowed by it.
    smooth_range(automation, written, settings.correction_speed_ms, c.w0, c.w1);
    manual_targets(c, automation, result.corrected);
    // The modulation is smoothed over 40 ms and added in before whole-note correction, which reads
    // it for notes with their own amount.
    smooth_range(modulation, modulation_written, 40.0, c.w0, c.w1);
    mix_into(automation, modulation);
    if (firmness > 0.0 || !settings.note_correction.empty())
        whole_note_correction(c, firmness, automation, modulation, result.corrected);
    if (auto step = openings(c, automation, index, result.corrected); !step.ok())
        return std::move(step).error();
    // Under the earlier rules, points are left unconnected across notes.
    if (!c.earlier) connect_points(automation, c.notes, c.frames, settings, region);
    return result;
}

// Returns a full-length vector. Points outside the held span are left as empty Controls.
AppResult<Automation> controls_region(const models::PitchAnalysis& analysis,
                                      const models::TuningSettings& settings, double duration,
                                      const PreparedAnalysis& prepared,
                                      std::optional<Region> region, const core::Profile& profile) {
    auto computed = compute_region(analysis, settings, duration, prepared, region, profile);
    if (!computed.ok()) return std::move(computed).error();
    Points& points = computed->automation;
    Automation result;
    // When the held span is the whole recording, the data is moved without copying. Otherwise it
    // is placed at its offset in a zero-filled vector.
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

}  // namespace varelune::processing::automation
