#include "processing/render/sectioned_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>

#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "processing/passes/note_gain.h"
#include "processing/passes/note_timing.h"
#include "processing/passes/quantization.h"
#include "processing/shift/stretcher_driver.h"
#include "processing/codec/wav.h"
#include "models/ids.h"

namespace varelune::processing::render {

namespace {

constexpr std::string_view OPERATION = "tune_audio";
constexpr float SCALE_24 = 8'388'608.0f;
constexpr std::int32_t MIN_24 = -8'388'608;
constexpr std::int32_t MAX_24 = 8'388'607;

constexpr std::string_view STRONG_COVERAGE =
    "Strong correction includes short notes and slides. At 100%, the whole voiced note follows its scale "
    "target while detected vibrato follows the vibrato controls.";
constexpr std::string_view GENTLE_COVERAGE =
    "Gentle correction targets sustained note bodies and protects rises and falls.";
constexpr std::string_view FIXED_SENTENCES =
    "Manual note decisions and opening edits take priority. Pitch changes use a continuous audio path; notes "
    "marked unchanged receive no pitch shift. Optional rhythm correction moves whole phrases inside pauses. "
    "Duration and channel count are retained.";

std::string format(const char* pattern, auto... values) {
    const int size = std::snprintf(nullptr, 0, pattern, values...);
    std::string out(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern, values...);
    out.resize(static_cast<std::size_t>(std::max(size, 0)));
    return out;
}

// The previous render's cache when its sections, regions and cells may be offered: the same
// recording, the same analysis and the same prepared analysis.
const RenderCache* usable_cache(const core::AudioRender* previous, const core::AudioAsset& asset,
                                const models::PitchAnalysis& analysis, const automation::PreparedAnalysis& prepared) {
    if (previous == nullptr || !previous->cache) return nullptr;
    const RenderCache& cache = *previous->cache;
    if (previous->metadata.asset_id != asset.metadata.asset_id) return nullptr;
    if (cache.analysis_id != analysis.analysis_id) return nullptr;
    if (!cache.prepared || cache.prepared->fingerprint != prepared.fingerprint) return nullptr;
    return &cache;
}

const CachedSection* candidate_of(const RenderCache* cache, std::size_t start, std::size_t end, bool formants) {
    if (cache == nullptr) return nullptr;
    for (const CachedSection& s : cache->sections) {
        if (s.start == start && s.end == end && s.formants == formants) return &s;
    }
    return nullptr;
}

bool audible(std::span<const automation::Control> slice) {
    return std::any_of(slice.begin(), slice.end(), [](const automation::Control& c) { return std::abs(c.shift) > AUDIBLE_SHIFT; });
}

struct SectionResult {
    CachedSection section;
    double processed_seconds = 0.0;
    bool reused = false;
    std::optional<AppError> error;
    bool done = false;
};

// One section: taken over, re-rendered through the shifters' own caches, or copied.
void render_one(SectionResult& out, const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                std::span<const automation::Control> automation, std::size_t start, std::size_t end, bool formants,
                const RenderCache* usable, const core::CancelFlag& cancel) {
    if (auto c = core::check_cancel(cancel); !c.ok()) {
        out.error = std::move(c).error();
        return;
    }
    const std::uint32_t sr = asset.metadata.sample_rate_hz;
    const std::size_t ch = asset.metadata.channels;
    const std::span<const automation::Control> slice = section_slice(automation, start, end, sr);
    CachedSection& section = out.section;
    section.start = start;
    section.end = end;
    section.controls.assign(slice.begin(), slice.end());
    section.formants = formants;

    const CachedSection* candidate = candidate_of(usable, start, end, formants);
    if (candidate != nullptr && candidate->samples && std::equal(candidate->controls.begin(), candidate->controls.end(),
                                                                 slice.begin(), slice.end())) {
        section.samples = candidate->samples;
        section.voice_regions = candidate->voice_regions;
        section.stretch_regions = candidate->stretch_regions;
        out.reused = true;
        out.done = true;
        return;
    }

    if (formants) {
        std::span<const shift::CachedRegion> regions;
        if (candidate != nullptr) regions = candidate->voice_regions;
        auto rendered = shift::render_cached(asset, analysis, automation, start, end, regions, cancel);
        if (!rendered.ok()) {
            out.error = std::move(rendered).error();
            return;
        }
        out.processed_seconds = rendered->processed_seconds;
        section.samples = std::make_shared<const std::vector<float>>(std::move(rendered->samples));
        section.voice_regions = std::move(rendered->regions);
    } else if (audible(slice)) {
        std::span<const shift::Region> cells;
        if (candidate != nullptr) cells = candidate->stretch_regions;
        auto rendered = shift::render(asset, analysis, automation, start, end, false, cells, cancel);
        if (!rendered.ok()) {
            out.error = std::move(rendered).error();
            return;
        }
        out.processed_seconds = rendered->stats.processed_seconds;
        section.samples = std::make_shared<const std::vector<float>>(std::move(rendered->samples));
        section.stretch_regions = std::move(rendered->regions);
    } else {
        // Nothing audible reaches this section: its audio is the recording's own.
        const auto first = asset.samples.begin() + static_cast<std::ptrdiff_t>(start * ch);
        section.samples =
            std::make_shared<const std::vector<float>>(first, first + static_cast<std::ptrdiff_t>((end - start) * ch));
    }
    out.done = true;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> quiet_sections(const core::AudioAsset& asset) {
    const std::size_t ch = asset.metadata.channels;
    const std::size_t sr = asset.metadata.sample_rate_hz;
    const std::size_t frames = ch == 0 ? 0 : asset.samples.size() / ch;
    float peak = 0.0f;
    for (float x : asset.samples) peak = std::max(peak, std::abs(x));
    const float threshold = std::max(peak * 0.001f, 0.000001f);
    const std::size_t min_gap = sr * 4 / 10;
    const std::size_t spacing = sr / 2;

    std::vector<std::size_t> bounds{0};
    std::optional<std::size_t> quiet_from;
    for (std::size_t i = 0; i < frames; ++i) {
        const float* frame = asset.samples.data() + i * ch;
        const bool quiet = std::all_of(frame, frame + ch, [threshold](float x) { return std::abs(x) <= threshold; });
        if (quiet) {
            if (!quiet_from) quiet_from = i;
            continue;
        }
        if (quiet_from) {
            const std::size_t s = *quiet_from;
            quiet_from.reset();
            if (i - s >= min_gap && s > 0) {
                const std::size_t middle = (s + i) / 2;
                if (middle >= bounds.back() + spacing) bounds.push_back(middle);
            }
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> sections;
    bounds.push_back(frames);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        if (bounds[k + 1] > bounds[k] || frames == 0) sections.emplace_back(bounds[k], bounds[k + 1]);
    }
    return sections;
}

std::span<const automation::Control> section_slice(std::span<const automation::Control> automation, std::size_t start, std::size_t end,
                                       std::uint32_t sample_rate) {
    const double sr = sample_rate;
    const std::size_t n = automation.size();
    const auto to = std::min(
        static_cast<std::size_t>(std::ceil((static_cast<double>(end) / sr + SECTION_GUARD_SECONDS) / automation::CONTROL_SECONDS)) + 1,
        n);
    const auto from = std::min(
        static_cast<std::size_t>(
            std::floor(std::max(static_cast<double>(start) / sr - SECTION_GUARD_SECONDS, 0.0) / automation::CONTROL_SECONDS)),
        to);
    return automation.subspan(from, to - from);
}

AppResult<std::vector<float>> render_section(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                             std::span<const automation::Control> automation, std::size_t start,
                                             std::size_t end, bool preserve_formants, const core::CancelFlag& cancel) {
    if (preserve_formants) return shift::render(asset, analysis, automation, start, end, cancel);
    return shift::render_stretch(asset, analysis, automation, start, end, false, cancel);
}

AppResult<TimingAndGain> apply_timing_and_gain(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                               const models::TuningSettings& settings, std::span<float> buffer,
                                               const core::CancelFlag& cancel) {
    const std::size_t ch = asset.metadata.channels;
    const std::uint32_t sr = asset.metadata.sample_rate_hz;
    TimingAndGain result;
    if (settings.quantization) {
        auto moves = passes::apply(asset.samples, buffer, ch, sr, *settings.quantization, cancel);
        if (!moves.ok()) return std::move(moves).error();
        result.moves = std::move(moves).value();
        result.automatic = result.moves.size();
    }
    auto notes = automation::effective_notes(analysis, settings);
    if (!notes.ok()) return std::move(notes).error();
    if (auto timed = passes::apply_with_lengths(buffer, ch, sr, *notes, settings.note_timing, result.moves, cancel,
                                                     settings.note_lengths);
        !timed.ok()) {
        return std::move(timed).error();
    }
    if (auto gained = passes::apply(buffer, static_cast<std::uint32_t>(ch), sr, *notes, settings.note_gain,
                                       settings.note_lengths, result.moves, cancel);
        !gained.ok()) {
        return std::move(gained).error();
    }
    return result;
}

std::int32_t render_value(float x, float gain) {
    const float scaled = std::round(x * gain * SCALE_24);
    if (!(scaled >= static_cast<float>(MIN_24))) return MIN_24;
    if (scaled > static_cast<float>(MAX_24)) return MAX_24;
    return static_cast<std::int32_t>(scaled);
}

AppResult<RenderAudio> encode_render_audio(std::span<const float> samples, std::uint16_t channels,
                                           std::uint32_t sample_rate, const core::CancelFlag& cancel,
                                           const core::Parallel& parallel) {
    RenderAudio out;
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    if (peak > PEAK_LIMIT) out.gain = PEAK_LIMIT / peak;

    const std::size_t frames = channels == 0 ? 0 : samples.size() / channels;
    auto bytes = codec::start({channels, sample_rate, 24, codec::SampleKind::Integer, true}, frames);
    if (!bytes.ok()) return AppError::internal(std::string(OPERATION));
    out.bytes = std::move(bytes).value();
    const std::size_t header = out.bytes.size();
    // Written in place rather than appended byte by byte: a long render is tens of millions of
    // samples. Each stride of samples is one independent piece.
    out.bytes.resize(header + samples.size() * 3);
    const std::size_t pieces = (samples.size() + ENCODE_CANCEL_STRIDE - 1) / ENCODE_CANCEL_STRIDE;
    std::atomic<bool> cancelled{false};
    const auto piece = [&](std::size_t k) {
        if (cancelled.load() || !core::check_cancel(cancel).ok()) {
            cancelled.store(true);
            return;
        }
        const std::size_t first = k * ENCODE_CANCEL_STRIDE;
        const std::size_t last = std::min(first + ENCODE_CANCEL_STRIDE, samples.size());
        std::uint8_t* to = out.bytes.data() + header + first * 3;
        for (std::size_t i = first; i < last; ++i, to += 3) {
            const auto v = static_cast<std::uint32_t>(render_value(samples[i], out.gain));
            to[0] = static_cast<std::uint8_t>(v);
            to[1] = static_cast<std::uint8_t>(v >> 8);
            to[2] = static_cast<std::uint8_t>(v >> 16);
        }
    };
    if (parallel && pieces > 1) {
        parallel(pieces, piece);
    } else {
        for (std::size_t k = 0; k < pieces && !cancelled.load(); ++k) piece(k);
    }
    if (cancelled.load() || samples.empty()) {
        if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    }
    codec::finish(out.bytes);
    return out;
}

std::vector<std::string> render_warnings(const models::PitchAnalysis& analysis, const models::TuningSettings& settings,
                                         std::span<const models::SungNote> notes, const automation::PreparedAnalysis& prepared,
                                         std::size_t corrected_notes, const TimingAndGain& timing, float gain) {
    std::vector<std::string> warnings;
    warnings.push_back(std::string(settings.correction_amount > 0.75 ? STRONG_COVERAGE : GENTLE_COVERAGE) + " " +
                       std::string(FIXED_SENTENCES));

    const auto opens = [](const models::NoteAttack& a) { return a.amount > 0.0; };
    if (std::any_of(settings.note_attacks.begin(), settings.note_attacks.end(), opens)) {
        for (const models::SungNote& note : notes) {
            const bool edited = std::any_of(settings.note_attacks.begin(), settings.note_attacks.end(),
                                            [&](const models::NoteAttack& a) { return a.note_id == note.id && opens(a); });
            if (!edited || automation::note_body(note, analysis.frames, prepared.expressive)) continue;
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

    const bool gains_flat = std::all_of(settings.note_gain.begin(), settings.note_gain.end(),
                                        [](const models::NoteGain& g) { return g.gain_db == 0.0; });
    if (corrected_notes == 0 && timing.moves.empty() && gains_flat) {
        warnings.emplace_back(
            "No eligible notes changed at these settings. This render contains the original performance converted "
            "to 24-bit WAV.");
    }
    if (settings.quantization && settings.quantization->enabled) {
        warnings.push_back(format(
            "%zu phrase starts moved toward the beat grid. Internal phrasing is unchanged; movement is limited to "
            "80 ms at full strength and available pauses. Phrases without a quiet edit point retain their timing to "
            "protect breaths and releases. The corrected pitch curve includes these timing moves.",
            timing.automatic));
    }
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
    if (gain < 1.0f) {
        warnings.emplace_back(
            "The whole render was turned down slightly to avoid clipping. Match listening levels when comparing.");
    }
    return warnings;
}

AppResult<core::AudioRender> run_cached_using(const core::AudioAsset& asset,
                                               const models::PitchAnalysis& analysis,
                                               models::TuneRequest request, const core::CancelFlag& cancel,
                                               const core::AudioRender* previous,
                                               std::shared_ptr<const automation::PreparedAnalysis> prepared,
                                               const core::Parallel& parallel) {
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    if (request.analysis_id != analysis.analysis_id || analysis.asset_id != asset.metadata.asset_id) {
        return AppError::invalid_input(std::string(OPERATION), "The analysis does not belong to the loaded recording.");
    }
    const models::TuningSettings& settings = request.settings;
    const RenderCache* previous_cache = previous != nullptr ? previous->cache.get() : nullptr;

    if (!prepared && previous_cache != nullptr) prepared = previous_cache->prepared;
    prepared = automation::prepare_analysis(analysis, prepared);

    auto controls = automation::controls_cached(analysis, settings, asset.metadata.duration_seconds, *prepared,
                                    previous_cache != nullptr ? &previous_cache->controls : nullptr);
    if (!controls.ok()) return std::move(controls).error();
    const std::span<const automation::Control> automation = controls->automation;

    const RenderCache* usable = usable_cache(previous, asset, analysis, *prepared);
    std::vector<std::pair<std::size_t, std::size_t>> bounds;
    if (usable != nullptr) {
        bounds.reserve(usable->sections.size());
        for (const CachedSection& s : usable->sections) bounds.emplace_back(s.start, s.end);
    } else {
        bounds = quiet_sections(asset);
    }

    const bool formants = settings.preserve_formants;
    std::vector<SectionResult> results(bounds.size());
    std::atomic<bool> failed{false};
    const auto piece = [&](std::size_t k) {
        if (failed.load()) return;  // the render is lost anyway; leave the rest undone
        render_one(results[k], asset, analysis, automation, bounds[k].first, bounds[k].second, formants, usable, cancel);
        if (results[k].error) failed.store(true);
    };
    if (parallel && bounds.size() > 1) {
        parallel(bounds.size(), piece);
    } else {
        for (std::size_t k = 0; k < bounds.size(); ++k) piece(k);
    }

    const std::size_t ch = asset.metadata.channels;
    models::ProcessingStats stats;
    stats.sections = bounds.size();
    std::vector<CachedSection> sections;
    sections.reserve(results.size());
    for (SectionResult& r : results) {
        if (r.error) return std::move(*r.error);
    }
    // The sections tile the recording, so the output is their samples in order (each page
    // written once, never first filled with a copy of the source).
    std::vector<float> output;
    output.reserve(asset.samples.size());
    for (SectionResult& r : results) {
        if (!r.done) return AppError::internal(std::string(OPERATION));
        const CachedSection& s = r.section;
        if (s.start * ch != output.size() || s.samples->size() != (s.end - s.start) * ch) {
            return AppError::internal(std::string(OPERATION));
        }
        output.insert(output.end(), s.samples->begin(), s.samples->end());
        if (r.reused) ++stats.reused_sections;
        stats.processed_seconds += r.processed_seconds;
        sections.push_back(std::move(r.section));
    }
    results.clear();

    if (output.size() != asset.samples.size()) return AppError::internal(std::string(OPERATION));
    auto timing = apply_timing_and_gain(asset, analysis, settings, output, cancel);
    if (!timing.ok()) return std::move(timing).error();

    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    if (!std::all_of(output.begin(), output.end(), [](float x) { return std::isfinite(x); })) {
        return AppError::internal(std::string(OPERATION));
    }
    auto encoded =
        encode_render_audio(output, asset.metadata.channels, asset.metadata.sample_rate_hz, cancel, parallel);
    if (!encoded.ok()) return std::move(encoded).error();

    std::vector<models::SungNote> notes;
    if (auto effective = automation::effective_notes(analysis, settings); effective.ok()) notes = std::move(effective).value();
    std::vector<std::string> warnings =
        render_warnings(analysis, settings, notes, *prepared, controls->corrected.size(), *timing, encoded->gain);

    // Measure exactly the bytes the user will hear.
    std::vector<float>().swap(output);
    auto decoded = codec::decode(std::move(encoded->bytes), "corrected.wav", cancel);
    if (!decoded.ok()) {
        if (decoded.error().code == ErrorCode::Cancelled) return std::move(decoded).error();
        return AppError::internal(std::string(OPERATION));
    }
    std::span<const std::uint64_t> previous_hashes;
    std::span<const models::PitchFrame> previous_frames;
    if (usable != nullptr) previous_hashes = usable->pitch_hashes;
    if (previous != nullptr) previous_frames = previous->metadata.pitch_frames;
    auto measured = analysis::measure_frames_cached(*decoded, cancel, previous_hashes, previous_frames);
    if (!measured.ok()) return std::move(measured).error();

    core::AudioRender render;
    models::CorrectedAudio& meta = render.metadata;
    meta.processing = stats;
    meta.note_gain_envelope_version = passes::ENVELOPE_VERSION;
    meta.pitch_frames = std::move(measured->frames);
    meta.timing_moves = std::move(timing->moves);
    meta.corrected_notes = controls->corrected.size();
    meta.peak_gain_db = encoded->gain < 1.0f ? 20.0 * std::log10(static_cast<double>(encoded->gain)) : 0.0;
    meta.warnings = std::move(warnings);
    meta.render_id = models::next_id("render");
    meta.asset_id = asset.metadata.asset_id;
    meta.duration_seconds = asset.metadata.duration_seconds;

    auto cache = std::make_shared<RenderCache>();
    cache->controls = std::move(controls).value();
    cache->prepared = std::move(prepared);
    cache->analysis_id = analysis.analysis_id;
    cache->sections = std::move(sections);
    cache->pitch_hashes = std::move(measured->hashes);
    render.cache = std::move(cache);
    render.bytes = std::move(decoded->bytes);
    return render;
}

}  // namespace varelune::processing::render
