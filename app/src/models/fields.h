/*
 * Describes every serialised record and enumeration as compile-time data: Record<T>::fields is a
 * tuple of Field entries, each built by field() from a JSON key, a pointer to member and flag
 * bits, and Enum<T>::names lists an enumeration's strings by position. Generic code expands these
 * tuples, as place_of does with std::apply and a fold, so reading and writing need no per-record
 * code. HasRecord and HasEnum select the table-driven path only for types that have a
 * specialisation, while RefusesUnknownKeys and WrittenPositionally test optional switches a record
 * may add. Table order matters: it is the index place_of reports.
 */
#pragma once
// One table per record: each field's JSON key, member and rules. The writer, the three readers
// and the positional lengths all walk these tables, so a new field is one line here.
//
// Rules of a field beyond its C++ type:
// - an optional member is none when its key is missing from an object (and null reads as none);
// - DEFAULTED: a missing key (or the end of a positional array) gives the member's default
//   (empty list, false, none); every other non-optional field is required;
// - OMIT_EMPTY: left out of the output when the list is empty or the optional is none (an
//   optional without it is written as null);
// - OBJECT_ONLY: read from an object's key only: the positional form has no element for it, so
//   a field added to a record keeps the record's arrays as they were (it must be optional or
//   DEFAULTED, and the record not written positionally).
// Records with no table entry (NoteOverride, HarmonyRenderRequest) have readers of their own.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "models/models.h"

namespace varelune::models::fields {

// The flags are single bits, so they combine with |: DEFAULTED | OMIT_EMPTY is 3, which this
// unscoped enumeration converts to the unsigned a Field stores. REQUIRED is 0, no bit at all, so
// it is recognised by the absence of DEFAULTED rather than by testing a bit, and OR-ing it in
// changes nothing.
enum Flags : unsigned { REQUIRED = 0, DEFAULTED = 1, OMIT_EMPTY = 2, OBJECT_ONLY = 4 };

// One table entry. record_type and member_type let generic code recover R and M from an entry's
// type, and place_of matches an entry by comparing its type with Field<R, M> before comparing
// member pointers, so two members of the same type are told apart only by the pointer.
template <typename R, typename M>
struct Field {
    using record_type = R;
    using member_type = M;
    // The JSON spelling, independent of the member name (assetId for asset_id); as a string_view
    // it refers to the literal passed to field(), whose storage lasts for the whole program.
    std::string_view key;
    // Reading and writing go through object.*member, so the same entry serves every instance of R.
    M R::*member;
    // Plain unsigned rather than Flags, so that OR-ed combinations, which are not enumerators, fit
    // without casts.
    unsigned flags;
};

// Deduces R and M from the member pointer, so a table line names only the key, the member and the
// flags; leaving the flags out makes the field REQUIRED. Being constexpr lets the tables be static
// constexpr tuples.
template <typename R, typename M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned flags = REQUIRED) {
    return {key, member, flags};
}

// Specialised for every record below: `name` (as error texts spell it) and `fields`.
template <typename T>
struct Record;

// True only for types with a Record specialisation: the primary template is declared but never
// defined, so Record<T>::fields is ill-formed for any other type and the requirement fails instead
// of causing a hard error.
template <typename T>
concept HasRecord = requires { Record<T>::fields; };

// Specialised for every enumeration: its JSON strings in variant order.
template <typename T>
struct Enum;

// The same test for Enum, whose primary template is also left undefined.
template <typename T>
concept HasEnum = requires { Enum<T>::names; };

template <>
struct Enum<AudioFormat> {
    // A single entry, so any format string other than wav has no match in this table.
    static constexpr std::array<std::string_view, 1> names = {"wav"};
};
template <>
struct Enum<Scale> {
    // The size in the type must agree with the list: a larger size still compiles and leaves a
    // trailing empty name, while a smaller one does not compile.
    static constexpr std::array<std::string_view, 3> names = {"major", "minor", "chromatic"};
};
template <>
struct Enum<PitchClass> {
    // Twelve pitch classes spelt with sharps only, at positions 0 (C) to 11 (B); a flat spelling
    // such as Db has no entry.
    static constexpr std::array<std::string_view, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                               "F#", "G",  "G#", "A",  "A#", "B"};
};
template <>
struct Enum<CorrectionProfile> {
    // One profile, so natural is the only string this table accepts.
    static constexpr std::array<std::string_view, 1> names = {"natural"};
};

// --- recording and analysis ---

template <>
struct Record<MusicalKey> {
    // The name is what error texts spell; here it matches the C++ type, but some records below use
    // a different one.
    static constexpr std::string_view name = "MusicalKey";
    // Neither key carries flags, so both are required on reading and both are always written.
    static constexpr auto fields = std::tuple{
        field("tonic", &MusicalKey::tonic),
        field("scale", &MusicalKey::scale),
    };
};

template <>
struct Record<AudioMetadata> {
    static constexpr std::string_view name = "AudioMetadata";
    // Seven required fields; their order fixes the indices place_of reports, from 0 for assetId to
    // 6 for bitDepth.
    static constexpr auto fields = std::tuple{
        field("assetId", &AudioMetadata::asset_id),
        field("fileName", &AudioMetadata::file_name),
        field("format", &AudioMetadata::format),
        field("durationSeconds", &AudioMetadata::duration_seconds),
        field("sampleRateHz", &AudioMetadata::sample_rate_hz),
        field("channels", &AudioMetadata::channels),
        field("bitDepth", &AudioMetadata::bit_depth),
    };
};

template <>
struct Record<PitchFrame> {
    static constexpr std::string_view name = "PitchFrame";
    // Every field is required: a frame that lacks confidence is rejected rather than filled in
    // with a default.
    static constexpr auto fields = std::tuple{
        field("timeSeconds", &PitchFrame::time_seconds),
        field("frequencyHz", &PitchFrame::frequency_hz),
        field("confidence", &PitchFrame::confidence),
    };
};

template <>
struct Record<SungNote> {
    static constexpr std::string_view name = "SungNote";
    // No flags, so a note needs all six keys, and measuredMidi and suggestedMidi are always
    // written as separate keys.
    static constexpr auto fields = std::tuple{
        field("id", &SungNote::id),
        field("startSeconds", &SungNote::start_seconds),
        field("endSeconds", &SungNote::end_seconds),
        field("measuredMidi", &SungNote::measured_midi),
        field("suggestedMidi", &SungNote::suggested_midi),
        field("confidence", &SungNote::confidence),
    };
};

template <>
struct Record<KeyCandidate> {
    static constexpr std::string_view name = "KeyCandidate";
    static constexpr auto fields = std::tuple{
        field("key", &KeyCandidate::key),
        field("confidence", &KeyCandidate::confidence),
    };
};

template <>
struct Record<PitchAnalysis> {
    static constexpr std::string_view name = "PitchAnalysis";
    // None of the six keys is DEFAULTED, so each must be present on reading, even when it holds
    // nothing.
    static constexpr auto fields = std::tuple{
        field("analysisId", &PitchAnalysis::analysis_id),
        field("assetId", &PitchAnalysis::asset_id),
        field("frames", &PitchAnalysis::frames),
        field("notes", &PitchAnalysis::notes),
        field("keyCandidates", &PitchAnalysis::key_candidates),
        field("warnings", &PitchAnalysis::warnings),
    };
};

// --- correction settings ---

template <>
struct Record<NoteGain> {
    static constexpr std::string_view name = "NoteGain";
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteGain::note_id),
        field("gainDb", &NoteGain::gain_db),
    };
};

template <>
struct Record<NoteCorrection> {
    static constexpr std::string_view name = "NoteCorrection";
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteCorrection::note_id),
        field("amount", &NoteCorrection::amount),
    };
};

template <>
struct Record<NoteLength> {
    static constexpr std::string_view name = "NoteLength";
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteLength::note_id),
        field("durationSeconds", &NoteLength::duration_seconds),
    };
};

template <>
struct Record<NoteTiming> {
    static constexpr std::string_view name = "NoteTiming";
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteTiming::note_id),
        field("offsetSeconds", &NoteTiming::offset_seconds),
    };
};

template <>
struct Record<NoteAttack> {
    static constexpr std::string_view name = "NoteAttack";
    // Four required keys. amount shares its key name with NoteCorrection's, but the two tables are
    // separate, so renaming one does not rename the other.
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteAttack::note_id),
        field("amount", &NoteAttack::amount),
        field("shiftCents", &NoteAttack::shift_cents),
        field("durationMs", &NoteAttack::duration_ms),
    };
};

template <>
struct Record<NoteSplit> {
    static constexpr std::string_view name = "NoteSplit";
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteSplit::note_id),
        field("atSeconds", &NoteSplit::at_seconds),
    };
};

template <>
struct Record<NoteMerge> {
    static constexpr std::string_view name = "NoteMerge";
    // A merge is a single key that lists note ids, and that key is required.
    static constexpr auto fields = std::tuple{
        field("noteIds", &NoteMerge::note_ids),
    };
};

template <>
struct Record<QuantizationSettings> {
    static constexpr std::string_view name = "QuantizationSettings";
    // All five fields are required here. TuningSettings marks its quantization entry DEFAULTED, so
    // the whole object may be missing, but a partial one is not accepted.
    static constexpr auto fields = std::tuple{
        field("enabled", &QuantizationSettings::enabled),
        field("bpm", &QuantizationSettings::bpm),
        field("phaseSeconds", &QuantizationSettings::phase_seconds),
        field("subdivision", &QuantizationSettings::subdivision),
        field("strength", &QuantizationSettings::strength),
    };
};

template <>
struct Record<VibratoControl> {
    static constexpr std::string_view name = "VibratoControl";
    static constexpr auto fields = std::tuple{
        field("reduction", &VibratoControl::reduction),
        field("limitCents", &VibratoControl::limit_cents),
    };
};

template <>
struct Record<NoteVibrato> {
    static constexpr std::string_view name = "NoteVibrato";
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteVibrato::note_id),
        field("reduction", &NoteVibrato::reduction),
        field("limitCents", &NoteVibrato::limit_cents),
    };
};

template <>
struct Record<TuningSettings> {
    static constexpr std::string_view name = "TuningSettings";
    // Entries marked DEFAULTED | OMIT_EMPTY are left out when empty and come back as defaults when
    // missing, so a settings object with no per-note edits round-trips without those keys. The
    // unflagged entries (profile through preserveVibrato, and keyOverride through noteOverrides)
    // are required in every settings object.
    static constexpr auto fields = std::tuple{
        field("noteGain", &TuningSettings::note_gain, DEFAULTED | OMIT_EMPTY),
        field("noteCorrection", &TuningSettings::note_correction, DEFAULTED | OMIT_EMPTY),
        field("noteLengths", &TuningSettings::note_lengths, DEFAULTED | OMIT_EMPTY),
        field("noteTiming", &TuningSettings::note_timing, DEFAULTED | OMIT_EMPTY),
        field("vibrato", &TuningSettings::vibrato, DEFAULTED | OMIT_EMPTY),
        field("noteVibrato", &TuningSettings::note_vibrato, DEFAULTED | OMIT_EMPTY),
        field("noteAttacks", &TuningSettings::note_attacks, DEFAULTED | OMIT_EMPTY),
        field("noteSplits", &TuningSettings::note_splits, DEFAULTED | OMIT_EMPTY),
        field("noteMerges", &TuningSettings::note_merges, DEFAULTED | OMIT_EMPTY),
        field("quantization", &TuningSettings::quantization, DEFAULTED),
        field("profile", &TuningSettings::profile),
        field("preserveFormants", &TuningSettings::preserve_formants),
        field("preserveVibrato", &TuningSettings::preserve_vibrato),
        field("vibratoAmount", &TuningSettings::vibrato_amount, DEFAULTED | OMIT_EMPTY),
        field("keyOverride", &TuningSettings::key_override),
        field("correctionAmount", &TuningSettings::correction_amount),
        field("correctionSpeedMs", &TuningSettings::correction_speed_ms),
        field("noteOverrides", &TuningSettings::note_overrides),
    };
};

// --- render, harmony, export and status ---

template <>
struct Record<ProcessingStats> {
    static constexpr std::string_view name = "ProcessingStats";
    static constexpr auto fields = std::tuple{
        field("sections", &ProcessingStats::sections),
        field("reusedSections", &ProcessingStats::reused_sections),
        field("processedSeconds", &ProcessingStats::processed_seconds),
    };
};

template <>
struct Record<TimingMove> {
    static constexpr std::string_view name = "TimingMove";
    // All four times are required, so a move must state both ends of its source span as well as
    // its source and target points.
    static constexpr auto fields = std::tuple{
        field("sourceStartSeconds", &TimingMove::source_start_seconds),
        field("sourceEndSeconds", &TimingMove::source_end_seconds),
        field("sourceSeconds", &TimingMove::source_seconds),
        field("targetSeconds", &TimingMove::target_seconds),
    };
};

template <>
struct Record<CorrectedAudio> {
    static constexpr std::string_view name = "CorrectedAudio";
    // processing and noteGainEnvelopeVersion are OMIT_EMPTY without DEFAULTED: they are left out
    // of the output when empty, and a missing key reads back only through the optional rule. Every
    // later field is required.
    static constexpr auto fields = std::tuple{
        field("processing", &CorrectedAudio::processing, OMIT_EMPTY),
        field("noteGainEnvelopeVersion", &CorrectedAudio::note_gain_envelope_version, OMIT_EMPTY),
        field("pitchFrames", &CorrectedAudio::pitch_frames),
        field("timingMoves", &CorrectedAudio::timing_moves),
        field("correctedNotes", &CorrectedAudio::corrected_notes),
        field("peakGainDb", &CorrectedAudio::peak_gain_db),
        field("warnings", &CorrectedAudio::warnings),
        field("renderId", &CorrectedAudio::render_id),
        field("assetId", &CorrectedAudio::asset_id),
        field("durationSeconds", &CorrectedAudio::duration_seconds),
    };
};

template <>
struct Record<NoteLevel> {
    static constexpr std::string_view name = "NoteLevel";
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteLevel::note_id),
        field("rmsDbfs", &NoteLevel::rms_dbfs),
        field("peakDbfs", &NoteLevel::peak_dbfs),
    };
};

template <>
struct Record<ChordSpan> {
    static constexpr std::string_view name = "ChordSpan";
    // start, end, root and tones are all required, so a chord span is never read from a partial
    // object.
    static constexpr auto fields = std::tuple{
        field("start", &ChordSpan::start),
        field("end", &ChordSpan::end),
        field("root", &ChordSpan::root),
        field("tones", &ChordSpan::tones),
    };
};

template <>
struct Record<NoteSemitones> {
    static constexpr std::string_view name = "NoteSemitones";
    static constexpr auto fields = std::tuple{
        field("noteId", &NoteSemitones::note_id),
        field("semitones", &NoteSemitones::semitones),
    };
};

template <>
struct Record<HarmonyRequest> {
    static constexpr std::string_view name = "HarmonyRequest";
    // The first four keys are required. The last five are DEFAULTED, so a request that stops after
    // steps still reads, with empty, false or none values. None of them is OMIT_EMPTY, so all nine
    // keys are written.
    static constexpr auto fields = std::tuple{
        field("analysisId", &HarmonyRequest::analysis_id),
        field("settings", &HarmonyRequest::settings),
        field("key", &HarmonyRequest::key),
        field("steps", &HarmonyRequest::steps),
        field("noteSemitones", &HarmonyRequest::note_semitones, DEFAULTED),
        field("chords", &HarmonyRequest::chords, DEFAULTED),
        field("followChords", &HarmonyRequest::follow_chords, DEFAULTED),
        field("chordNotes", &HarmonyRequest::chord_notes, DEFAULTED),
        field("holdNotes", &HarmonyRequest::hold_notes, DEFAULTED),
    };
};

template <>
struct Record<ImportedHarmonyRequest> {
    static constexpr std::string_view name = "ImportedHarmonyRequest";
    // Unlike in HarmonyRequest, chords and chordNotes are required here, and nothing is DEFAULTED.
    static constexpr auto fields = std::tuple{
        field("analysisId", &ImportedHarmonyRequest::analysis_id),
        field("settings", &ImportedHarmonyRequest::settings),
        field("voiceKey", &ImportedHarmonyRequest::voice_key),
        field("chords", &ImportedHarmonyRequest::chords),
        field("chordNotes", &ImportedHarmonyRequest::chord_notes),
    };
};

template <>
struct Record<ExportRequest> {
    static constexpr std::string_view name = "ExportRequest";
    static constexpr auto fields = std::tuple{
        field("renderId", &ExportRequest::render_id),
        field("destinationPath", &ExportRequest::destination_path),
        field("format", &ExportRequest::format),
    };
};

template <>
struct Record<ExportResult> {
    static constexpr std::string_view name = "ExportResult";
    static constexpr auto fields = std::tuple{
        field("outputPath", &ExportResult::output_path),
        field("renderId", &ExportResult::render_id),
    };
};

template <>
struct Record<NotePreviewRequest> {
    static constexpr std::string_view name = "NotePreviewRequest";
    // noteId and noteIds are both DEFAULTED, so the table accepts either, both or neither; the
    // table itself does not require one of them.
    static constexpr auto fields = std::tuple{
        field("analysisId", &NotePreviewRequest::analysis_id),
        field("noteId", &NotePreviewRequest::note_id, DEFAULTED),
        field("noteIds", &NotePreviewRequest::note_ids, DEFAULTED),
        field("settings", &NotePreviewRequest::settings),
    };
};

template <>
struct Record<ImplementedFeatures> {
    static constexpr std::string_view name = "ImplementedFeatures";
    // The member is export_ because export is a C++ keyword; the JSON key stays export.
    static constexpr auto fields = std::tuple{
        field("import", &ImplementedFeatures::import),
        field("analysis", &ImplementedFeatures::analysis),
        field("tuning", &ImplementedFeatures::tuning),
        field("playback", &ImplementedFeatures::playback),
        field("export", &ImplementedFeatures::export_),
    };
};

template <>
struct Record<AppStatus> {
    static constexpr std::string_view name = "AppStatus";
    static constexpr auto fields = std::tuple{
        field("version", &AppStatus::version),
        field("implemented", &AppStatus::implemented),
    };
};

template <>
struct Record<ImportRequest> {
    static constexpr std::string_view name = "ImportRequest";
    static constexpr auto fields = std::tuple{field("sourcePath", &ImportRequest::source_path)};
};

template <>
struct Record<AnalyseRequest> {
    static constexpr std::string_view name = "AnalyseRequest";
    static constexpr auto fields = std::tuple{field("assetId", &AnalyseRequest::asset_id)};
};

template <>
struct Record<PitchRequest> {
    static constexpr std::string_view name = "PitchRequest";
    static constexpr auto fields = std::tuple{field("analysisId", &PitchRequest::analysis_id)};
};

template <>
struct Record<RenderRequest> {
    static constexpr std::string_view name = "RenderRequest";
    // baseRenderId is OMIT_EMPTY | OBJECT_ONLY: it is dropped from the output when none and never
    // takes an array element, so the positional form of a render request has just one element,
    // renderId. Without DEFAULTED, the rules above leave it valid only as an optional member.
    static constexpr auto fields =
        std::tuple{field("renderId", &RenderRequest::render_id),
                   field("baseRenderId", &RenderRequest::base_render_id, OMIT_EMPTY | OBJECT_ONLY)};
};

template <>
struct Record<TuneRequest> {
    static constexpr std::string_view name = "TuneRequest";
    static constexpr auto fields = std::tuple{
        field("analysisId", &TuneRequest::analysis_id),
        field("settings", &TuneRequest::settings),
    };
};

// --- sessions, stores and additional vocal tracks ---

template <>
struct Record<VocalManifest> {
    static constexpr std::string_view name = "VocalManifest";
    static constexpr auto fields = std::tuple{
        field("id", &VocalManifest::id),
        field("audio", &VocalManifest::audio),
        field("analysis", &VocalManifest::analysis),
        field("render", &VocalManifest::render),
    };
};

template <>
struct Record<Manifest> {
    static constexpr std::string_view name = "Manifest";
    // harmonyFiles and vocals are DEFAULTED | OMIT_EMPTY: a manifest without either is written
    // with only the first five keys and reads back with both empty.
    static constexpr auto fields = std::tuple{
        field("version", &Manifest::version),
        field("audio", &Manifest::audio),
        field("analysis", &Manifest::analysis),
        field("render", &Manifest::render),
        field("ui", &Manifest::ui),
        field("harmonyFiles", &Manifest::harmony_files, DEFAULTED | OMIT_EMPTY),
        field("vocals", &Manifest::vocals, DEFAULTED | OMIT_EMPTY),
    };
};

template <>
struct Record<SaveVocalRequest> {
    static constexpr std::string_view name = "SaveVocalRequest";
    static constexpr auto fields = std::tuple{
        field("id", &SaveVocalRequest::id),
        field("assetId", &SaveVocalRequest::asset_id),
        field("analysisId", &SaveVocalRequest::analysis_id),
        field("renderId", &SaveVocalRequest::render_id),
    };
};

template <>
struct Record<SaveRequest> {
    static constexpr std::string_view name = "SaveRequest";
    // Here harmonyFiles and vocals are DEFAULTED but not OMIT_EMPTY, so they may be missing on
    // reading yet are always written, as empty values when there are none.
    static constexpr auto fields = std::tuple{
        field("path", &SaveRequest::path),
        field("assetId", &SaveRequest::asset_id),
        field("analysisId", &SaveRequest::analysis_id),
        field("renderId", &SaveRequest::render_id),
        field("ui", &SaveRequest::ui),
        field("backingId", &SaveRequest::backing_id),
        field("harmonyFiles", &SaveRequest::harmony_files, DEFAULTED),
        field("vocals", &SaveRequest::vocals, DEFAULTED),
    };
};

template <>
struct Record<PathRequest> {
    static constexpr std::string_view name = "PathRequest";
    static constexpr auto fields = std::tuple{field("path", &PathRequest::path)};
};

template <>
struct Record<TicketRequest> {
    static constexpr std::string_view name = "TicketRequest";
    static constexpr auto fields = std::tuple{field("ticket", &TicketRequest::ticket)};
};

template <>
struct Record<HarmonyFileRequest> {
    static constexpr std::string_view name = "HarmonyFileRequest";
    static constexpr auto fields = std::tuple{
        field("fileId", &HarmonyFileRequest::file_id),
        field("sourcePath", &HarmonyFileRequest::source_path),
    };
};

template <>
struct Record<FileIdRequest> {
    static constexpr std::string_view name = "FileIdRequest";
    static constexpr auto fields = std::tuple{field("fileId", &FileIdRequest::file_id)};
};

template <>
struct Record<ImportVocalRequest> {
    static constexpr std::string_view name = "ImportVocalRequest";
    static constexpr auto fields = std::tuple{
        field("id", &ImportVocalRequest::id),
        field("sourcePath", &ImportVocalRequest::source_path),
    };
};

template <>
struct Record<VocalIdRequest> {
    static constexpr std::string_view name = "VocalIdRequest";
    static constexpr auto fields = std::tuple{field("id", &VocalIdRequest::id)};
};

template <>
struct Record<StagedBacking> {
    static constexpr std::string_view name = "StagedBacking";
    static constexpr auto fields = std::tuple{field("backingId", &StagedBacking::backing_id)};
};

template <>
struct Record<PreparedReply> {
    static constexpr std::string_view name = "PreparedReply";
    static constexpr auto fields = std::tuple{
        field("ticket", &PreparedReply::ticket),
        field("manifest", &PreparedReply::manifest),
    };
};

// --- voice conversion ---

template <>
struct Record<RvcSetup> {
    // Error texts call this record Setup, not RvcSetup, so searching them by the C++ type name
    // finds nothing; the same holds for the two requests below.
    static constexpr std::string_view name = "Setup";
    static constexpr auto fields = std::tuple{field("root", &RvcSetup::root)};
};

template <>
struct Record<RvcStatus> {
    static constexpr std::string_view name = "RvcStatus";
    static constexpr auto fields = std::tuple{
        field("modelKey", &RvcStatus::model_key),
        field("modelName", &RvcStatus::model_name),
    };
};

template <>
struct Record<ConfigureRvcRequest> {
    static constexpr std::string_view name = "ConfigureRequest";
    static constexpr auto fields = std::tuple{field("path", &ConfigureRvcRequest::path)};
};

template <>
struct Record<CancelRvcRequest> {
    static constexpr std::string_view name = "CancelRequest";
    static constexpr auto fields = std::tuple{field("jobId", &CancelRvcRequest::job_id)};
};

// Guides reach a worker that cuts the voice by them, so a misspelt key is refused rather than
// silently dropped.
template <>
struct Record<RegionHints> {
    static constexpr std::string_view name = "RegionHints";
    // Read by RefusesUnknownKeys below. The nested requirement there holds only when this member
    // exists and is true, so setting it to false behaves the same as leaving it out.
    static constexpr bool refuse_unknown_keys = true;
    // Every field is DEFAULTED, so {} reads as all defaults, while any key outside these five
    // fails the read.
    static constexpr auto fields = std::tuple{
        field("layoutKey", &RegionHints::layout_key, DEFAULTED),
        field("markers", &RegionHints::markers, DEFAULTED),
        field("chords", &RegionHints::chords, DEFAULTED),
        field("guides", &RegionHints::guides, DEFAULTED),
        field("notes", &RegionHints::notes, DEFAULTED),
    };
};

// Records whose object form refuses keys outside their table.
template <typename T>
concept RefusesUnknownKeys = requires { requires Record<T>::refuse_unknown_keys; };

// Records written as an array of their fields in table order rather than as an object.
template <typename T>
concept WrittenPositionally = requires { requires Record<T>::positional; };

}  // namespace varelune::models::fields
