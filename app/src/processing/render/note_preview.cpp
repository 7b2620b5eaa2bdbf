#include "processing/render/note_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "models/record_key.h"
#include "processing/codec/decode.h"
#include "processing/core/cancel.h"
#include "processing/analysis/note_edits.h"
#include "processing/codec/render_audio.h"
#include "processing/passes/note_gain.h"
#include "processing/passes/note_timing.h"
#include "processing/passes/quantization.h"
#include "processing/render/sectioned_render.h"

namespace varelune::processing::render {

namespace {

// Previews and timing resolution cannot be cancelled; their stages get a flag nobody sets.
const core::CancelFlag& never_cancelled() {
    static const core::CancelFlag flag{false};
    return flag;
}

}  // namespace

std::string timing_plan_key(const core::AudioAsset& recording, const models::TuningSettings& settings) {
    std::string key = recording.metadata.asset_id + ":";
    models::record_key::append(key, settings.quantization);
    return key;
}

AppResult<std::vector<models::TimingMove>> timing_plan(const core::AudioAsset& recording,
                                                        const models::TuningSettings& settings) {
    const auto& quantization = settings.quantization;
    if (!quantization || !quantization->enabled || !(quantization->strength > 0.0)) {
        return std::vector<models::TimingMove>{};
    }
    // The copy stands in for the pitch render, so the splice tests see the recording twice.
    const std::vector<float>& samples = codec::samples_of(recording);
    std::vector<float> output = samples;
    return passes::apply(samples, output, recording.metadata.channels,
                               recording.metadata.sample_rate_hz, *quantization, never_cancelled());
}

namespace {

AppError refusal(std::string_view message) {
    return AppError::invalid_input(std::string(OPERATION), std::string(message));
}

const models::SungNote* find_note(std::span<const models::SungNote> notes, std::string_view id) {
    for (const models::SungNote& note : notes)
        if (note.id == id) return &note;
    return nullptr;
}

const models::NoteTiming* find_timing(std::span<const models::NoteTiming> timing, std::string_view id) {
    for (const models::NoteTiming& entry : timing)
        if (entry.note_id == id) return &entry;
    return nullptr;
}

// Whether a note, unmoved shifted by `plan_shift` and placed at `offset` with length `length`,
// lies inside the excerpt [s0, s1] both where its audio is and where it goes.
bool fits(const models::SungNote& note, double plan_shift, double offset, double length, double s0, double s1) {
    return s0 <= note.start_seconds + plan_shift && note.end_seconds + plan_shift <= s1 &&
           s0 <= note.start_seconds + offset && note.start_seconds + offset + length <= s1;
}

// Phrase moves as plain frame copies, without the full render's crossfades: each frame inside a
// moved phrase's target takes the frame it came from, read from an untouched copy.
void copy_phrase_moves(std::span<float> excerpt, std::size_t channels, std::uint32_t rate, std::size_t first_frame,
                       std::span<const models::TimingMove> plan) {
    const std::size_t frames = excerpt.size() / channels;
    const std::vector<float> copy(excerpt.begin(), excerpt.end());
    for (std::size_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(first_frame + j) / rate;
        for (const models::TimingMove& move : plan) {
            const double s = move.target_seconds - move.source_seconds;
            if (!(move.source_start_seconds + s <= t && t < move.source_end_seconds + s)) continue;
            const std::int64_t k = static_cast<std::int64_t>(j) - std::llround(s * rate);
            if (k >= 0 && k < static_cast<std::int64_t>(frames)) {
                std::copy_n(copy.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k) * channels),
                            channels, excerpt.begin() + static_cast<std::ptrdiff_t>(j * channels));
            }
            break;
        }
    }
}

// What a preview renders, fixed before any audio is: the effective notes and the selection among
// them, the window the user hears and the frames rendered around it.
struct PreviewPlan {
    std::vector<models::SungNote> notes;
    std::vector<const models::SungNote*> selected;  // into `notes`, in the order asked
    double heard_start = 0.0;  // seconds
    double heard_end = 0.0;
    std::size_t first_frame = 0;  // the rendered frames [first_frame, end_frame)
    std::size_t end_frame = 0;
};

// The effective notes and the selected ones among them.
AppResult<void> select_notes(PreviewPlan& preview, const core::AudioAsset& recording,
                             const models::PitchAnalysis& analysis, const models::TuningSettings& settings,
                             std::span<const std::string> note_ids) {
    auto effective =
        analysis::effective_notes(analysis.notes, analysis.frames, settings.note_splits, settings.note_merges);
    if (!effective.ok()) return refusal(effective.error().message);
    preview.notes = std::move(effective).value();
    if (analysis.asset_id != recording.metadata.asset_id) return refusal(OTHER_RECORDING_MESSAGE);
    if (note_ids.empty()) return refusal(EMPTY_SELECTION_MESSAGE);
    for (const std::string& id : note_ids) {
        const models::SungNote* note = find_note(preview.notes, id);
        if (note == nullptr) return refusal(MISSING_NOTE_MESSAGE);
        preview.selected.push_back(note);
    }
    return {};
}

// The heard window around the selected notes where their edits place them, and the frames
// rendered around it: the window and the notes' unmoved audio, with a margin on each side.
AppResult<void> place_window(PreviewPlan& preview, const core::AudioAsset& recording,
                             const models::TuningSettings& settings, std::span<const models::TimingMove> plan,
                             const core::Profile& profile) {
    const double duration = recording.metadata.duration_seconds;
    double p0 = duration, p1 = 0.0, e0 = duration, e1 = 0.0;
    for (const models::SungNote* note : preview.selected) {
        const models::NoteTiming* timing = find_timing(settings.note_timing, note->id);
        const double offset = timing ? timing->offset_seconds : passes::offset(*note, plan);
        if (!std::isfinite(offset) || std::abs(offset) > passes::MAX_OFFSET_SECONDS) {
            return refusal(INVALID_OFFSET_MESSAGE);
        }
        const double length = passes::length_of(*note, settings.note_lengths);
        p0 = std::min(p0, note->start_seconds + offset - LEAD_IN_SECONDS);
        p1 = std::max(p1, note->start_seconds + offset + length + TAIL_SECONDS);
        e0 = std::min(e0, note->start_seconds);
        e1 = std::max(e1, note->end_seconds);
    }
    p0 = std::max(0.0, p0);
    p1 = std::min(duration, p1);
    if (profile.preview_limit_seconds > 0.0 && p1 - p0 > profile.preview_limit_seconds) {
        // A moved note must be heard whole with its edit, or not at all.
        for (const models::SungNote* note : preview.selected) {
            if (find_timing(settings.note_timing, note->id) != nullptr) return refusal(TOO_LONG_TIMING_MESSAGE);
        }
        p1 = p0 + profile.preview_limit_seconds;
    }
    if (!(p0 < p1)) return refusal(OUTSIDE_MESSAGE);

    const std::size_t channels = recording.metadata.channels;
    const std::uint32_t rate = recording.metadata.sample_rate_hz;
    const std::size_t frames = channels == 0 ? 0 : codec::samples_of(recording).size() / channels;
    const auto f0 = static_cast<std::size_t>(std::floor(std::max(std::min(p0, e0) - MARGIN_SECONDS, 0.0) * rate));
    const double end_seconds = std::min(std::max(p1, e1 + AFTER_NOTE_SECONDS) + MARGIN_SECONDS, duration);
    const auto f1 = std::min(static_cast<std::size_t>(std::ceil(std::max(end_seconds, 0.0) * rate)), frames);
    if (f1 <= f0) return refusal(OUTSIDE_MESSAGE);
    preview.heard_start = p0;
    preview.heard_end = p1;
    preview.first_frame = f0;
    preview.end_frame = f1;
    return {};
}

// The note and timing edits as the excerpt sees them: times counted from its first frame, and
// only the timing and length edits of notes that lie inside it both where they are and where
// they go.
struct ExcerptEdits {
    std::vector<models::SungNote> notes;
    std::vector<models::SungNote> timing_notes;  // `notes` as the timing step places them
    std::vector<models::TimingMove> moves;
    std::vector<models::NoteTiming> timing;
    std::vector<models::NoteLength> lengths;
};

// The notes as the timing step sees them in the excerpt. A note that starts before the excerpt,
// where its audio is or where its own edit places it, keeps only what the excerpt holds of it: it
// starts at the first frame and ends where its audio ends, or earlier where its own edit (left
// out here, as it does not fit) ends it in the full render, the end the next note is held to
// there. Given whole, such a note would be placed from the first frame with its full length, its
// end moved later over the notes after it and their edits refused as overlapping it. A note with
// nothing left in the excerpt is left out. No kept edit names a note cut here: an edit is kept
// only for a note that lies inside the excerpt.
std::vector<models::SungNote> timing_notes(std::span<const models::SungNote> notes,
                                           const models::TuningSettings& settings,
                                           std::span<const models::TimingMove> plan, double s0) {
    std::vector<models::SungNote> kept;
    kept.reserve(notes.size());
    for (const models::SungNote& note : notes) {
        const double shift = passes::offset(note, plan);
        const models::NoteTiming* own = find_timing(settings.note_timing, note.id);
        const double placed = note.start_seconds + (own ? own->offset_seconds : shift);
        models::SungNote cut = note;
        if (std::min(note.start_seconds + shift, placed) < s0) {
            const bool resized = std::any_of(settings.note_lengths.begin(), settings.note_lengths.end(),
                                             [&](const models::NoteLength& entry) { return entry.note_id == note.id; });
            if (own != nullptr || resized) {
                cut.end_seconds =
                    std::min(note.end_seconds, placed + passes::length_of(note, settings.note_lengths) - shift);
            }
            if (cut.end_seconds + shift <= s0) continue;
            cut.start_seconds = std::max(note.start_seconds, s0 - shift);
        }
        cut.start_seconds -= s0;
        cut.end_seconds -= s0;
        kept.push_back(std::move(cut));
    }
    return kept;
}

// The edits inside the excerpt; refused when a selected note's own move falls outside it.
AppResult<ExcerptEdits> excerpt_edits(const PreviewPlan& preview, const models::TuningSettings& settings,
                                      std::span<const models::TimingMove> plan, std::uint32_t rate) {
    const double s0 = static_cast<double>(preview.first_frame) / rate;
    const double s1 = static_cast<double>(preview.end_frame) / rate;
    ExcerptEdits edits;
    edits.notes = preview.notes;
    for (models::SungNote& note : edits.notes) {
        note.start_seconds -= s0;
        note.end_seconds -= s0;
    }
    edits.moves.assign(plan.begin(), plan.end());
    for (models::TimingMove& move : edits.moves) {
        move.source_start_seconds -= s0;
        move.source_end_seconds -= s0;
        move.source_seconds -= s0;
        move.target_seconds -= s0;
    }

    for (const models::NoteTiming& entry : settings.note_timing) {
        const models::SungNote* note = find_note(preview.notes, entry.note_id);
        if (note == nullptr) continue;
        const double length = passes::length_of(*note, settings.note_lengths);
        if (fits(*note, passes::offset(*note, plan), entry.offset_seconds, length, s0, s1)) edits.timing.push_back(entry);
    }
    for (const models::SungNote* note : preview.selected) {
        if (find_timing(settings.note_timing, note->id) != nullptr && find_timing(edits.timing, note->id) == nullptr) {
            return refusal(MOVE_OUTSIDE_MESSAGE);
        }
    }
    for (const models::NoteLength& entry : settings.note_lengths) {
        const models::SungNote* note = find_note(preview.notes, entry.note_id);
        if (note == nullptr) continue;
        const double shift = passes::offset(*note, plan);
        const models::NoteTiming* own = find_timing(settings.note_timing, note->id);
        if (fits(*note, shift, own ? own->offset_seconds : shift, entry.duration_seconds, s0, s1)) {
            edits.lengths.push_back(entry);
        }
    }
    edits.timing_notes = timing_notes(preview.notes, settings, plan, s0);
    return edits;
}

// The reply: the song time of the heard window's first frame (8 bytes, a little-endian 64-bit
// float), then the render audio of the heard window cut from the excerpt.
AppResult<std::vector<std::uint8_t>> preview_reply(const PreviewPlan& preview, std::span<const float> excerpt,
                                                   std::size_t channels, std::uint32_t rate) {
    const std::size_t f0 = preview.first_frame;
    const std::int64_t count = static_cast<std::int64_t>(preview.end_frame - f0);
    const std::int64_t first =
        std::max<std::int64_t>(std::llround(preview.heard_start * rate) - static_cast<std::int64_t>(f0), 0);
    const std::int64_t last = std::min(
        count, std::max<std::int64_t>(std::llround(preview.heard_end * rate) - static_cast<std::int64_t>(f0), 0));
    const auto a = static_cast<std::size_t>(std::min(first, last));
    const auto b = static_cast<std::size_t>(last);
    const std::span<const float> slice(excerpt.data() + a * channels, (b - a) * channels);
    auto encoded = codec::encode_render_audio(slice, static_cast<std::uint16_t>(channels), rate, never_cancelled());
    if (!encoded.ok()) return AppError::internal(std::string(OPERATION));

    const double start_seconds = static_cast<double>(f0 + a) / rate;
    std::vector<std::uint8_t> reply(8 + encoded->bytes.size());
    std::uint64_t bits = 0;
    std::memcpy(&bits, &start_seconds, 8);
    for (int i = 0; i < 8; ++i) reply[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    std::copy(encoded->bytes.begin(), encoded->bytes.end(), reply.begin() + 8);
    return reply;
}

}  // namespace

AppResult<std::vector<std::uint8_t>> render_selection_with_controls(const core::AudioAsset& recording,
                                                                    const models::PitchAnalysis& analysis,
                                                                    const models::TuningSettings& settings,
                                                                    std::span<const std::string> note_ids,
                                                                    std::span<const models::TimingMove> plan,
                                                                    std::span<const automation::Control> automation,
                                                                    const core::Profile& profile) {
    PreviewPlan preview;
    if (auto selected = select_notes(preview, recording, analysis, settings, note_ids); !selected.ok()) {
        return std::move(selected).error();
    }
    if (auto placed = place_window(preview, recording, settings, plan, profile); !placed.ok()) {
        return std::move(placed).error();
    }
    const std::size_t channels = recording.metadata.channels;
    const std::uint32_t rate = recording.metadata.sample_rate_hz;

    auto rendered = render::render_section(recording, analysis, automation, preview.first_frame, preview.end_frame,
                                           settings.preserve_formants || !profile.spectral_stretcher,
                                           never_cancelled());
    if (!rendered.ok()) return std::move(rendered).error();
    std::vector<float>& excerpt = *rendered;
    if (!plan.empty() && !excerpt.empty()) copy_phrase_moves(excerpt, channels, rate, preview.first_frame, plan);

    auto edits = excerpt_edits(preview, settings, plan, rate);
    if (!edits.ok()) return std::move(edits).error();
    if (auto timed = passes::apply_with_lengths(excerpt, channels, rate, edits->timing_notes, edits->timing,
                                                edits->moves, never_cancelled(), edits->lengths, profile.block_timing);
        !timed.ok()) {
        return std::move(timed).error();
    }
    if (auto gained = passes::apply(excerpt, static_cast<std::uint32_t>(channels), rate, edits->notes,
                                    settings.note_gain, edits->lengths, edits->moves, never_cancelled());
        !gained.ok()) {
        return std::move(gained).error();
    }
    return preview_reply(preview, excerpt, channels, rate);
}

}  // namespace varelune::processing::render
