#pragma once
// Validation of the correction settings against the effective notes, and the texts of its
// refusals. The correction checks every entry, whatever region it computes; the note gain pass
// checks its own entries the same way before it touches a buffer.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/settings.h"

namespace varelune::processing::automation {

// The largest note gain edit either way, in dB.
inline constexpr double MAX_GAIN_DB = 12.0;

// Before the note edits: the global ranges.
AppResult<void> validate_globals(const models::TuningSettings& settings);

// Against the effective notes (`index`: the first note of each id): every per-note entry, the
// gains first.
AppResult<void> validate_entries(const models::TuningSettings& settings,
                                 const std::vector<models::SungNote>& notes,
                                 const std::unordered_map<std::string_view, std::size_t>& index);

// Every gain edit finite within ±12 dB, one per note, each naming an effective note.
AppResult<void> validate_note_gains(std::span<const models::SungNote> notes,
                                    std::span<const models::NoteGain> gains);

// A vibrato reduction of 0–1 and, when given, a limit of 10–200 cents.
bool vibrato_control_ok(double reduction, const std::optional<double>& limit);

// The refusal of the correction ("invalid_input" for "tune_audio").
AppError refuse(std::string message);

// "E4" for 64: the note's pitch class and octave, for messages.
std::string note_name(double midi);
// "01:16.8" for 76.8 s: minutes (never wrapped), seconds and tenths, for messages.
std::string clock(double seconds);

}  // namespace varelune::processing::automation
