/*
 * Moves an imported harmony recording onto chords. imported_moves pairs each of the voice's notes
 * with the lead note it overlaps most. Where that lead note is marked for chords and a chord
 * covers it, it works out the whole-semitone move to a chord tone. render_imported turns the moves
 * into a shift curve and re-renders only the sections that hold a move. The rest of the decoded
 * voice is kept as it was, and the result is encoded.
 */
#include "processing/harmony/imported.h"

#include <algorithm>
#include <cmath>

#include "processing/automation/control.h"
#include "processing/codec/decode.h"
#include "processing/harmony/voice.h"
#include "processing/render/sectioned_render.h"
#include "processing/shift/stretcher_driver.h"

namespace varelune::processing::harmony {

std::vector<NoteOffset> imported_moves(std::span<const LeadNote> leads, const std::set<std::string, std::less<>>& chord_notes,
                                       std::span<const models::ChordSpan> chords,
                                       std::span<const models::SungNote> voice_notes) {
    // Sorted by start, with equal starts kept in their given order, so `previous` follows the
    // voice in time.
    std::vector<models::SungNote> sorted(voice_notes.begin(), voice_notes.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const models::SungNote& a, const models::SungNote& b) { return a.start_seconds < b.start_seconds; });
    std::vector<NoteOffset> moves;
    moves.reserve(sorted.size());
    std::optional<std::int32_t> previous;
    for (const auto& note : sorted) {
        const LeadNote* under = nullptr;
        double most = 0.0;
        for (const auto& lead : leads) {
            const auto& l = lead.first;
            const double overlap = std::min(note.end_seconds, l.end_seconds) - std::max(note.start_seconds, l.start_seconds);
            const double shorter = std::min(note.end_seconds - note.start_seconds, l.end_seconds - l.start_seconds);
            // A lead note counts only if it overlaps the sung note by at least half the shorter of
            // the two. The largest overlap wins, and a tie goes to the later lead.
            if (!(overlap > 0.0) || overlap < 0.5 * shorter) continue;
            if (under == nullptr || overlap >= most) {
                under = &lead;
                most = overlap;
            }
        }
        const auto sung = static_cast<std::int32_t>(std::lround(note.measured_midi));
        std::int32_t move = 0;
        if (under != nullptr && chord_notes.contains(under->first.id)) {
            if (const auto chord = chord_at(chords, note.start_seconds, note.end_seconds)) {
                const std::int32_t lead = under->second;
                // The target is the lead's pitch plus the chord-tone offset, less what was sung.
                // For example, lead 60, sung 64 and an offset of 3 give a move of -1.
                move = lead + chord_tone_offset(lead, sung - lead, *chord, previous) - sung;
            }
        }
        // The pitch the voice lands on is passed to the next note's choice; an unmoved note passes
        // its rounded sung pitch.
        previous = sung + move;
        NoteOffset offset;
        offset.start = note.start_seconds;
        offset.end = note.end_seconds;
        offset.semitones = static_cast<double>(move);
        moves.push_back(offset);
    }
    return moves;
}

AppResult<std::vector<std::uint8_t>> render_imported(const models::PitchAnalysis& lead,
                                                     const automation::PreparedAnalysis& prepared,
                                                     const models::ImportedHarmonyRequest& request,
                                                     const core::AudioAsset& voice,
                                                     const models::PitchAnalysis& voice_analysis,
                                                     const core::CancelFlag& cancel) {
    if (request.analysis_id != lead.analysis_id) {
        return AppError::invalid_input(std::string(OPERATION), std::string(NOT_THIS_RECORDING));
    }
    // Each failure returns its error before anything is decoded or rendered.
    if (auto valid = validate_chords(request.chords, request.chord_notes); !valid.ok()) return std::move(valid).error();
    auto leads = lead_notes(lead, request.settings, prepared);
    if (!leads.ok()) return std::move(leads).error();
    const std::set<std::string, std::less<>> chord_set(request.chord_notes.begin(), request.chord_notes.end());
    const auto moves = imported_moves(*leads, chord_set, request.chords, voice_analysis.notes);

    const std::uint16_t channels = voice.metadata.channels;
    const std::uint32_t rate = voice.metadata.sample_rate_hz;
    std::vector<float> output = codec::samples_of(voice);
    const bool any = std::any_of(moves.begin(), moves.end(), [](const NoteOffset& m) { return m.semitones != 0.0; });
    if (any) {
        const auto count =
            static_cast<std::size_t>(std::ceil(voice.metadata.duration_seconds / automation::CONTROL_SECONDS)) + 2;
        const auto curve = offset_curve(moves, count, automation::CONTROL_SECONDS);
        std::vector<automation::Control> automation(count);
        for (std::size_t p = 0; p < count; ++p) {
            automation[p].shift = curve[p];
            automation[p].wet = 1.0;
            // Each point takes the frequency of the nearest voice pitch frame, where that frame
            // has one.
            const auto k = static_cast<std::size_t>(
                std::llround(static_cast<double>(p) * automation::CONTROL_SECONDS / models::HOP_SECONDS));
            if (k < voice_analysis.frames.size() && voice_analysis.frames[k].frequency_hz) {
                automation[p].hz = *voice_analysis.frames[k].frequency_hz;
            }
        }
        const double dr = static_cast<double>(rate);
        for (const auto& [start, end] : render::quiet_sections(voice)) {
            if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
            // A section is rendered again only when a moved note touches it. Section bounds are
            // frames and are compared with note times scaled by the rate, ends included.
            const bool moved = std::any_of(moves.begin(), moves.end(), [&](const NoteOffset& m) {
                return m.semitones != 0.0 && m.end * dr >= static_cast<double>(start) &&
                       m.start * dr <= static_cast<double>(end);
            });
            if (!moved) continue;
            auto section = shift::render_stretch(voice, voice_analysis, automation, start, end, true, cancel);
            if (!section.ok()) return std::move(section).error();
            // Writes the rendered section back at its frame offset in the interleaved output.
            std::copy(section->begin(), section->end(), output.begin() + static_cast<std::ptrdiff_t>(start * channels));
        }
    }
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    // Any non-finite sample fails the whole render as an internal error instead of being encoded.
    if (!std::all_of(output.begin(), output.end(), [](float x) { return std::isfinite(x); })) {
        return AppError::internal(std::string(OPERATION));
    }
    return encode(output, channels, rate);
}

}  // namespace varelune::processing::harmony
