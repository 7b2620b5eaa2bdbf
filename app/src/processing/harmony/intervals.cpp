/*
 * Works out, for each lead note, the semitone interval a harmony voice sings above or below it,
 * and turns those intervals into a smoothed per-frame curve. lead_notes gives the note the lead is
 * corrected to on each note; note_offsets picks each note's interval from an explicit entry, the
 * chord set, chord following or plain scale steps; offset_curve samples the result on a frame
 * grid. diatonic_offset is the base every other interval starts from, and chord_tone_offset and
 * chord_offset only nudge it toward a chord tone. The harmony pitch of each note is passed on to
 * the next note to break ties between equally near chord tones.
 */
#include "processing/harmony/intervals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "processing/automation/correction.h"
#include "processing/automation/note_body.h"

namespace varelune::processing::harmony {

namespace {

// Offsets of a major scale from its tonic, used when there is no key or the key is chromatic.
constexpr std::array<int, 7> MAJOR = {0, 2, 4, 5, 7, 9, 11};

// Remainder kept in 0..11 for negative values too, so -1 gives 11 rather than -1.
int mod12(std::int64_t v) { return static_cast<int>(((v % 12) + 12) % 12); }

// Rounds toward negative infinity: -1 / 7 truncates to 0 and is lowered to -1, which puts a
// downward step into the octave below.
std::int32_t floor_div(std::int32_t a, std::int32_t b) {
    std::int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int32_t sign_of(std::int32_t v) { return (v > 0) - (v < 0); }

// Tonic and the seven offsets the steps count in.
std::pair<int, std::array<int, 7>> steps_scale(std::int32_t lead, const std::optional<models::MusicalKey>& key) {
    // If the key's scale gives fewer than seven offsets, the remaining slots stay 0.
    if (key && key->scale != models::Scale::Chromatic) {
        auto [tonic, offsets] = automation::scale_of(*key);
        std::array<int, 7> out{};
        for (std::size_t i = 0; i < 7 && i < offsets.size(); ++i) out[i] = offsets[i];
        return {tonic, out};
    }
    return {mod12(lead), MAJOR};
}

bool has_pc(std::span<const std::uint8_t> tones, int pc) {
    return std::any_of(tones.begin(), tones.end(), [pc](std::uint8_t t) { return t % 12 == pc; });
}

// The candidate nearest to `target`, then to `previous`, then the lowest.
std::optional<std::int32_t> pick(std::span<const std::int32_t> candidates, std::int32_t target,
                                 std::optional<std::int32_t> previous) {
    std::optional<std::int32_t> best;
    // Compared as pairs, so distance to the target decides first and distance to the previous
    // harmony note only breaks a tie; without a previous note that second part is 0 for every
    // candidate.
    auto rank = [&](std::int32_t c) {
        return std::pair{std::abs(c - target), previous ? std::abs(c - *previous) : 0};
    };
    for (std::int32_t c : candidates) {  // ascending, so the first of a full tie is the lowest
        if (!best || rank(c) < rank(*best)) best = c;
    }
    return best;
}

bool ids_valid(std::span<const std::string> ids) {
    if (ids.size() > MAX_NOTE_IDS) return false;
    return std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return id.size() <= MAX_NOTE_ID_BYTES; });
}

AppError invalid(std::string_view message) {
    return AppError::invalid_input(std::string(OPERATION), std::string(message));
}

}  // namespace

// Worked example without a key, lead 60: the tonic is 0 and the degree is 0. With steps 2, slot 2
// holds 4, so the result is +4. With steps -2, the target is -2, which wraps to slot 5 (9) and
// drops one octave, so 9 - 12 = -3.
std::int32_t diatonic_offset(std::int32_t lead, const std::optional<models::MusicalKey>& key, std::int32_t steps) {
    const auto [tonic, offsets] = steps_scale(lead, key);
    const int pc = mod12(static_cast<std::int64_t>(lead) - tonic);
    std::int32_t degree = 0;
    for (std::int32_t d = 0; d < 7; ++d) {
        // A pitch class between two scale tones takes the lower degree as its own.
        if (offsets[static_cast<std::size_t>(d)] <= pc) degree = d;
    }
    const std::int32_t target = degree + steps;
    const std::int32_t wrapped = ((target % 7) + 7) % 7;
    return offsets[static_cast<std::size_t>(wrapped)] + 12 * floor_div(target, 7) -
           offsets[static_cast<std::size_t>(degree)];
}

std::optional<models::ChordSpan> chord_at(std::span<const models::ChordSpan> chords, double start, double end) {
    const models::ChordSpan* best = nullptr;
    double most = 0.0;
    for (const auto& chord : chords) {
        // A chord that does not reach into the range, or whose overlap is NaN, fails this test and
        // is skipped.
        const double overlap = std::min(end, chord.end) - std::max(start, chord.start);
        if (!(overlap > 0.0)) continue;
        // The >= test makes a later chord win an equal overlap.
        if (best == nullptr || overlap >= most) {
            best = &chord;
            most = overlap;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::int32_t chord_offset(std::int32_t lead, double seconds, const std::optional<models::ChordSpan>& chord,
                          const std::optional<models::MusicalKey>& key, std::int32_t steps,
                          std::optional<std::int32_t> previous) {
    const std::int32_t scale = diatonic_offset(lead, key, steps);
    // Chord following needs a chord and a key with a real scale; otherwise the plain scale
    // interval stands.
    if (!chord || !key || key->scale == models::Scale::Chromatic) return scale;
    const auto [tonic, offsets] = steps_scale(lead, key);
    const int root = chord->root % 12;
    // Only chords rooted on scale degrees I, IV or V are followed.
    const bool primary = root == mod12(tonic + offsets[0]) || root == mod12(tonic + offsets[3]) ||
                         root == mod12(tonic + offsets[4]);
    // Short notes under 0.25 s, and lead notes outside the chord, keep the scale interval.
    if (!primary || seconds < PASSING_SECONDS || !has_pc(chord->tones, mod12(lead))) return scale;
    std::vector<std::uint8_t> triad;
    for (std::uint8_t tone : chord->tones) {
        const int above = mod12(static_cast<int>(tone % 12) - root);
        // Keeps only the root, the minor or major third and the fifth above the root, as pitch
        // classes.
        if (above == 0 || above == 3 || above == 4 || above == 7) triad.push_back(static_cast<std::uint8_t>(tone % 12));
    }
    const std::int32_t target = lead + scale;
    if (has_pc(triad, mod12(target))) return scale;
    std::vector<std::int32_t> candidates;
    // Example in C major with lead 60, steps 2 and an F chord (5, 9, 0): the target is 64, which
    // is not in the triad. Within two semitones only 65 is a triad tone, and it lies 5 above the
    // lead, so the interval becomes 5.
    for (std::int32_t c = target - 2; c <= target + 2; ++c) {
        // A candidate must lie on the same side of the lead as the scale interval and at least 3
        // semitones from it, so the harmony never crosses or crowds the lead.
        if (has_pc(triad, mod12(c)) && (c - lead) * sign_of(scale) >= 3) candidates.push_back(c);
    }
    const auto winner = pick(candidates, target, previous);
    return winner ? *winner - lead : scale;
}

std::int32_t forced_chord_offset(std::int32_t lead, const std::optional<models::ChordSpan>& chord,
                                 const std::optional<models::MusicalKey>& key, std::int32_t steps,
                                 std::optional<std::int32_t> previous) {
    const std::int32_t scale = diatonic_offset(lead, key, steps);
    if (!chord) return scale;
    // Unlike chord following, this uses every chord tone, not just the triad, and has no length or
    // root condition.
    return chord_tone_offset(lead, scale, *chord, previous);
}

std::int32_t chord_tone_offset(std::int32_t lead, std::int32_t interval, const models::ChordSpan& chord,
                               std::optional<std::int32_t> previous) {
    const std::int32_t target = lead + interval;
    // A zero interval is returned as it is, since a candidate could never pass the side test
    // below.
    if (interval == 0 || has_pc(chord.tones, mod12(target))) return interval;
    std::vector<std::int32_t> candidates;
    // The window is three semitones each way; with no candidate the interval is kept.
    for (std::int32_t c = target - 3; c <= target + 3; ++c) {
        if (has_pc(chord.tones, mod12(c)) && (c - lead) * sign_of(interval) >= 3) candidates.push_back(c);
    }
    const auto winner = pick(candidates, target, previous);
    return winner ? *winner - lead : interval;
}

AppResult<void> validate_chords(std::span<const models::ChordSpan> chords, std::span<const std::string> chord_notes) {
    if (chords.size() > MAX_CHORDS) return invalid(BAD_CHORDS);
    for (const auto& chord : chords) {
        const bool ok = std::isfinite(chord.start) && std::isfinite(chord.end) && chord.end > chord.start &&
                        chord.root <= 11 && chord.tones.size() <= MAX_CHORD_TONES &&
                        std::all_of(chord.tones.begin(), chord.tones.end(), [](std::uint8_t t) { return t <= 11; });
        if (!ok) return invalid(BAD_CHORDS);
    }
    if (!ids_valid(chord_notes)) return invalid(BAD_CHORD_NOTES);
    return {};
}

AppResult<std::vector<LeadNote>> lead_notes(const models::PitchAnalysis& analysis,
                                            const models::TuningSettings& settings,
                                            const automation::PreparedAnalysis& prepared) {
    // The sort is stable, so notes with equal starts keep their order from effective_notes.
    auto notes = automation::effective_notes(analysis, settings);
    if (!notes.ok()) return std::move(notes).error();
    std::stable_sort(notes->begin(), notes->end(),
                     [](const models::SungNote& a, const models::SungNote& b) { return a.start_seconds < b.start_seconds; });
    std::vector<LeadNote> out;
    out.reserve(notes->size());
    for (auto& note : *notes) {
        const auto body = automation::note_body(note, analysis.frames, prepared.expressive);
        // Uses the centre of the note's steady body when one is found, else the note's measured
        // pitch.
        const double centre = body ? body->centre : note.measured_midi;
        double corrected = 0.0;
        // The first override with this note's id decides the corrected note.
        const auto it = std::find_if(settings.note_overrides.begin(), settings.note_overrides.end(),
                                     [&](const models::NoteOverride& o) { return o.note_id == note.id; });
        if (it == settings.note_overrides.end()) {
            corrected = automation::nearest_in_key(centre, settings.key_override);
        } else if (it->mode == models::NoteOverrideMode::Target) {
            corrected = it->midi;
        } else {
            // Any override mode other than Target snaps the lead to the nearest semitone, ignoring
            // the key.
            corrected = std::round(centre);
        }
        // The corrected value is rounded to a whole MIDI note.
        out.emplace_back(std::move(note), static_cast<std::int32_t>(std::lround(corrected)));
    }
    return out;
}

AppResult<std::vector<NoteOffset>> note_offsets(const models::PitchAnalysis& analysis,
                                                const models::TuningSettings& settings,
                                                const automation::PreparedAnalysis& prepared,
                                                const models::HarmonyRequest& request) {
    // Each explicit interval is checked before any work is done: zero, or more than 24 semitones
    // either way, rejects the whole request.
    for (const auto& entry : request.note_semitones) {
        if (entry.semitones == 0 || std::abs(static_cast<std::int64_t>(entry.semitones)) > MAX_NOTE_SEMITONES) {
            return invalid(BAD_NOTE_SEMITONES);
        }
    }
    if (auto valid = validate_chords(request.chords, request.chord_notes); !valid.ok()) return std::move(valid).error();
    if (!ids_valid(request.hold_notes)) return invalid(BAD_HOLD_NOTES);

    auto leads = lead_notes(analysis, settings, prepared);
    if (!leads.ok()) return std::move(leads).error();
    const std::unordered_set<std::string_view> chord_set(request.chord_notes.begin(), request.chord_notes.end());
    const std::unordered_set<std::string_view> hold_set(request.hold_notes.begin(), request.hold_notes.end());

    std::vector<NoteOffset> out;
    out.reserve(leads->size());
    std::optional<std::int32_t> previous;
    for (const auto& [note, lead] : *leads) {
        const auto explicit_entry =
            std::find_if(request.note_semitones.begin(), request.note_semitones.end(),
                         [&](const models::NoteSemitones& e) { return e.note_id == note.id; });
        const bool to_chord = chord_set.contains(note.id);
        std::int32_t interval = 0;
        // Order of precedence: an explicit interval, then the chord set, then chord following,
        // then plain scale steps.
        if (explicit_entry != request.note_semitones.end()) {
            interval = explicit_entry->semitones;
        } else if (to_chord) {
            interval = forced_chord_offset(lead, chord_at(request.chords, note.start_seconds, note.end_seconds),
                                           request.key, request.steps, previous);
        } else if (request.follow_chords) {
            interval = chord_offset(lead, note.end_seconds - note.start_seconds,
                                    chord_at(request.chords, note.start_seconds, note.end_seconds), request.key,
                                    request.steps, previous);
        } else {
            interval = diatonic_offset(lead, request.key, request.steps);
        }
        // The harmony pitch is carried into the next note's tie-break, which favours smaller
        // leaps.
        previous = lead + interval;
        // chosen marks an interval the user fixed, directly or by setting the note to the chord.
        out.push_back(NoteOffset{note.start_seconds, note.end_seconds, static_cast<double>(interval),
                                 explicit_entry != request.note_semitones.end() || to_chord,
                                 hold_set.contains(note.id), lead});
    }
    return out;
}

// Expects notes sorted by start, as note_offsets returns them, because the note index only moves
// forward.
std::vector<double> offset_curve(std::span<const NoteOffset> notes, std::size_t count, double frame_seconds) {
    std::vector<double> out(count, 0.0);
    if (notes.empty() || count == 0) return out;
    std::vector<double> nominal(count, 0.0);
    std::size_t current = 0;  // the last note starting at or before t, as t grows
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) * frame_seconds;
        // Frames before the first note take its interval, so the voice does not glide in from
        // zero.
        if (t < notes.front().start) {
            nominal[i] = notes.front().semitones;
            continue;
        }
        while (current + 1 < notes.size() && notes[current + 1].start <= t) ++current;
        const NoteOffset& note = notes[current];
        nominal[i] = note.semitones;
        if (current + 1 < notes.size()) {
            const NoteOffset& next = notes[current + 1];
            // In a gap the earlier interval holds until the middle: a note ending at 1.0 s and the
            // next starting at 1.2 s switch at 1.1 s. After the last note, its interval holds.
            if (t > note.end && t >= (note.end + next.start) / 2.0) nominal[i] = next.semitones;
        }
    }
    // Box average of about 12.5 ms each side in frames; near either end the window is cut short
    // and averages fewer frames.
    const auto half = static_cast<std::ptrdiff_t>(std::lround(0.0125 / frame_seconds));
    const auto n = static_cast<std::ptrdiff_t>(count);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - half);
        const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(n - 1, i + half);
        double sum = 0.0;
        for (std::ptrdiff_t k = lo; k <= hi; ++k) sum += nominal[static_cast<std::size_t>(k)];
        out[static_cast<std::size_t>(i)] = sum / static_cast<double>(hi - lo + 1);
    }
    return out;
}

}  // namespace varelune::processing::harmony
