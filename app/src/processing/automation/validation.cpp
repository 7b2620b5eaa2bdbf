/*
 * Checks tuning settings before any correction runs: the global ranges first, then each per-note
 * list against the effective notes. Every refusal is an invalid-input error for "tune_audio", and
 * the first failing entry ends the check. Each note list needs ids that are unique within the list
 * and that name an effective note. The note-name and clock helpers only format the out-of-reach
 * message.
 */
#include "processing/automation/validation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace varelune::processing::automation {

using models::NoteOverrideMode;
using models::SungNote;
using models::TuningSettings;

namespace {

constexpr const char* OPERATION = "tune_audio";

std::string out_of_reach(const SungNote& note, std::uint8_t target) {
    return "The note at " + clock(note.start_seconds) + " is sung at " + note_name(note.measured_midi) +
           ", and a manual target can move it at most two semitones, so " + note_name(target) +
           " is out of reach. Choose a closer target or leave this note unchanged.";
}

}  // namespace

AppError refuse(std::string message) {
    return AppError::invalid_input(OPERATION, std::move(message));
}

// A missing limit passes, and a NaN reduction or limit fails because of the isfinite tests.
bool vibrato_control_ok(double reduction, const std::optional<double>& limit) {
    return std::isfinite(reduction) && reduction >= 0.0 && reduction <= 1.0 &&
           (!limit || (std::isfinite(*limit) && *limit >= 10.0 && *limit <= 200.0));
}

// Step 1, before the note edits: the global ranges.
AppResult<void> validate_globals(const TuningSettings& s) {
    // Amounts are fractions from 0 to 1, even though the message shows them as percentages.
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
    // Gains are checked first, so a bad gain edit is reported ahead of any other entry.
    if (auto gains = validate_note_gains(notes, s.note_gain); !gains.ok()) return gains;

    std::unordered_map<std::string_view, int> seen;
    for (const auto& entry : s.note_correction) {
        // The range test runs before emplace, so an out-of-range entry is refused before its id is
        // recorded. emplace returns false in second for an id already seen in this list.
        if (!std::isfinite(entry.amount) || entry.amount < 0.0 || entry.amount > 1.0 ||
            !seen.emplace(entry.note_id, 0).second || !index.contains(entry.note_id))
            return refuse("Note tuning needs a unique note and an amount from 0–100%.");
    }
    // The set is cleared for each list, so one note may carry one entry in each of the three
    // lists.
    seen.clear();
    for (const auto& entry : s.note_vibrato) {
        if (!vibrato_control_ok(entry.reduction, entry.limit_cents) ||
            !seen.emplace(entry.note_id, 0).second || !index.contains(entry.note_id))
            return refuse("Invalid or duplicate per-note vibrato edit.");
    }
    seen.clear();
    for (const auto& entry : s.note_overrides) {
        const auto found = index.find(entry.note_id);
        // Overrides test the id before duplication, unlike the lists above, so a stale id gets its
        // own message.
        if (found == index.end()) return refuse("A note edit belongs to an older analysis.");
        if (!seen.emplace(entry.note_id, 0).second)
            return refuse("Duplicate note edits are not supported.");
        const SungNote& note = notes[found->second];
        // If the note is sung at 62.4, a target of 65 is 2.6 away and refused, while 64 is 1.6
        // away and passes. A target above 127 is refused whatever the distance.
        if (entry.mode == NoteOverrideMode::Target &&
            (entry.midi > 127 || std::abs(static_cast<double>(entry.midi) - note.measured_midi) > 2.0))
            return refuse(out_of_reach(note, entry.midi));
    }
    return {};
}

AppResult<void> validate_note_gains(std::span<const models::SungNote> notes,
                                    std::span<const models::NoteGain> gains) {
    std::unordered_set<std::string_view> ids;
    ids.reserve(notes.size());
    for (const auto& note : notes) ids.insert(note.id);
    std::unordered_set<std::string_view> seen;
    for (const auto& gain : gains) {
        if (!std::isfinite(gain.gain_db) || gain.gain_db < -MAX_GAIN_DB || gain.gain_db > MAX_GAIN_DB ||
            !seen.insert(gain.note_id).second || !ids.contains(gain.note_id))
            return refuse("Invalid, duplicate or stale note volume edit.");
    }
    return {};
}

std::string note_name(double m) {
    static constexpr const char* NAMES[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                            "F#", "G",  "G#", "A",  "A#", "B"};
    // The clamp keeps llround within long long, and a non-finite value is named as 0, which is
    // "C-1".
    const long long k = std::isfinite(m) ? std::llround(std::clamp(m, -1e9, 1e9)) : 0;
    const long long pitch_class = ((k % 12) + 12) % 12;
    // The negative branch rounds toward minus infinity. For k = -1 this gives pitch class 11 and
    // octave -2, so "B-2"; k = 64 gives "E4".
    const long long octave = (k >= 0 ? k / 12 : -((-k + 11) / 12)) - 1;
    return NAMES[pitch_class] + std::to_string(octave);
}

std::string clock(double seconds) {
    const double s = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e12) : 0.0;
    // Seconds are rounded to tenths first, so 59.96 s becomes 600 tenths and prints "01:00.0",
    // never "00:60.0".
    const long long tenths = std::llround(s * 10.0);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%lld", tenths / 600, (tenths / 10) % 60, tenths % 10);
    return text;
}

}  // namespace varelune::processing::automation
