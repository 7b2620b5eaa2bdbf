/*
 * Builds the list of texts shown with a finished correction render. The first text always
 * describes the coverage plus fixed sentences. Then come per-note opening warnings and a warning
 * for a render that changed nothing. After those, one count-bearing text for each kind of edit
 * present (quantization, splits and merges, lengths, timing, gain), and finally a clipping note.
 * The order of the pushes is the order the page receives.
 */
#include "processing/render/render_warnings.h"

#include <algorithm>
#include <cstdio>

#include "processing/automation/note_body.h"

namespace varelune::processing::render {

namespace {

constexpr std::string_view STRONG_COVERAGE =
    "Strong correction includes short notes and slides. At 100%, the whole voiced note follows its scale "
    "target while detected vibrato follows the vibrato controls.";
constexpr std::string_view GENTLE_COVERAGE =
    "Gentle correction targets sustained note bodies and protects rises and falls.";
constexpr std::string_view FIXED_SENTENCES =
    "Manual note decisions and opening edits take priority. Pitch changes use a continuous audio path; notes "
    "marked unchanged receive no pitch shift. Optional rhythm correction moves whole phrases inside pauses. "
    "Duration and channel count are retained.";

// Measures with a null buffer first, then formats into a string sized for the result plus
// terminator, and finally trims the terminator. A negative size from snprintf yields an empty
// string.
std::string format(const char* pattern, auto... values) {
    const int size = std::snprintf(nullptr, 0, pattern, values...);
    std::string out(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern, values...);
    out.resize(static_cast<std::size_t>(std::max(size, 0)));
    return out;
}

}  // namespace

std::vector<std::string> render_warnings(const models::PitchAnalysis& analysis, const models::TuningSettings& settings,
                                         std::span<const models::SungNote> notes, const automation::PreparedAnalysis& prepared,
                                         std::size_t corrected_notes, const TimingAndGain& timing, float gain) {
    std::vector<std::string> warnings;
    // The test is strictly above 0.75, so exactly 0.75 still gets the gentle text.
    warnings.push_back(std::string(settings.correction_amount > 0.75 ? STRONG_COVERAGE : GENTLE_COVERAGE) + " " +
                       std::string(FIXED_SENTENCES));

    // Only attacks with a positive amount count as opening edits. When there are none, the
    // per-note scan is skipped entirely.
    const auto opens = [](const models::NoteAttack& a) { return a.amount > 0.0; };
    if (std::any_of(settings.note_attacks.begin(), settings.note_attacks.end(), opens)) {
        for (const models::SungNote& note : notes) {
            const bool edited = std::any_of(settings.note_attacks.begin(), settings.note_attacks.end(),
                                            [&](const models::NoteAttack& a) { return a.note_id == note.id && opens(a); });
            // Only notes that have an opening edit and for which note_body returns false go on to
            // a warning.
            if (!edited || automation::note_body(note, analysis.frames, prepared.expressive)) continue;
            // The first override for the note decides. With no override the opening was left
            // unsettled; a Target override used the chosen target. Any other mode gets no warning.
            const auto decision = std::find_if(settings.note_overrides.begin(), settings.note_overrides.end(),
                                               [&](const models::NoteOverride& o) { return o.note_id == note.id; });
            if (decision == settings.note_overrides.end()) {
                warnings.push_back(format(
                    "Opening at %.2f s has no settled pitch or chosen target, so its settling was left unchanged. Any "
                    "manual opening shift still applies. Choose a target to settle this opening.",
                    note.start_seconds));
            } else if (decision->mode == models::NoteOverrideMode::Target) {
                warnings.push_back(format(
                    "Opening at %.2f s has no settled pitch; its opening correction used your chosen target.",
                    note.start_seconds));
            }
        }
    }

    // all_of is true on an empty list, so having no gain edits counts as flat.
    const bool gains_flat = std::all_of(settings.note_gain.begin(), settings.note_gain.end(),
                                        [](const models::NoteGain& g) { return g.gain_db == 0.0; });
    // The note on timing and lengths is not checked here. Only corrected notes, timing moves and
    // non-zero gains suppress this text.
    if (corrected_notes == 0 && timing.moves.empty() && gains_flat) {
        warnings.emplace_back(
            "No eligible notes changed at these settings. This render contains the original performance converted "
            "to 24-bit WAV.");
    }
    // A quantization setting that is present but disabled adds nothing. The count printed is
    // timing.automatic, the number of automatic phrase moves.
    if (settings.quantization && settings.quantization->enabled) {
        warnings.push_back(format(
            "%zu phrase starts moved toward the beat grid. Internal phrasing is unchanged; movement is limited to "
            "80 ms at full strength and available pauses. Phrases without a quiet edit point retain their timing to "
            "protect breaths and releases. The corrected pitch curve includes these timing moves.",
            timing.automatic));
    }
    // One text covers both kinds. A split with no merges still prints "0 merges".
    if (!settings.note_splits.empty() || !settings.note_merges.empty()) {
        warnings.push_back(format(
            "%zu note splits and %zu merges shaped the note list before correction. Each part is measured and "
            "corrected from its own frames; the original audio is unchanged.",
            settings.note_splits.size(), settings.note_merges.size()));
    }
    if (!settings.note_lengths.empty()) {
        warnings.push_back(format(
            "%zu note lengths changed with pitch-preserving time stretch. Check consonants and joins by ear.",
            settings.note_lengths.size()));
    }
    if (!settings.note_timing.empty()) {
        warnings.push_back(format(
            "%zu explicit note timing edits applied. Unresized notes keep their exact samples; transitions and "
            "releases move with their notes, and time around them is filled from the recording. Check syllable "
            "boundaries by ear before export.",
            settings.note_timing.size()));
    }
    if (!settings.note_gain.empty()) {
        warnings.push_back(format(
            "%zu individual note volume edits applied before mix effects. Original audio is unchanged.",
            settings.note_gain.size()));
    }
    // A gain below 1 means the encoder scaled the render down; 1 or above adds nothing.
    if (gain < 1.0f) {
        warnings.emplace_back(
            "The whole render was turned down slightly to avoid clipping. Match listening levels when comparing.");
    }
    return warnings;
}

}  // namespace varelune::processing::render
