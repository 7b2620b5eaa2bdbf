#include "processing/render/sectioned_render.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "models/ids.h"
#include "processing/analysis/analysis.h"
#include "processing/automation/correction.h"
#include "processing/automation/slice.h"
#include "processing/codec/decode.h"
#include "processing/codec/render_audio.h"
#include "processing/core/large_buffer.h"
#include "processing/passes/note_gain.h"
#include "processing/passes/note_timing.h"
#include "processing/passes/quantization.h"
#include "processing/render/render_warnings.h"
#include "processing/shift/cell_source.h"

namespace varelune::processing::render {

namespace {

constexpr std::string_view TUNE_OPERATION = "tune_audio";
// One step of 24-bit audio where full scale is 1: 2^-23, as decoding scales it.
constexpr double PCM24_SCALE = 1.0 / 8'388'608.0;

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

// One section: taken over, re-rendered through the shifters' own caches, or left as the
// recording's own audio.
void render_one(SectionResult& out, const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                std::span<const automation::Control> automation, std::size_t start, std::size_t end, bool formants,
                const RenderCache* usable, const core::CancelFlag& cancel, const core::Parallel& parallel) {
    if (auto c = core::check_cancel(cancel); !c.ok()) {
        out.error = std::move(c).error();
        return;
    }
    const std::uint32_t sr = asset.metadata.sample_rate_hz;
    const std::span<const automation::Control> slice = section_slice(automation, start, end, sr);
    CachedSection& section = out.section;
    section.start = start;
    section.end = end;
    section.controls.assign(slice.begin(), slice.end());
    section.formants = formants;

    const CachedSection* candidate = candidate_of(usable, start, end, formants);
    if (candidate != nullptr && candidate->rendering && std::equal(candidate->controls.begin(), candidate->controls.end(),
                                                                   slice.begin(), slice.end())) {
        section.rendering = candidate->rendering;
        section.voice_regions = candidate->voice_regions;
        section.stretch_regions = candidate->stretch_regions;
        out.reused = true;
        out.done = true;
        return;
    }

    section.rendering = std::make_shared<const SectionRendering>();
    if (formants) {
        std::span<const shift::CachedRegion> regions;
        if (candidate != nullptr) regions = candidate->voice_regions;
        auto rendered = shift::render_regions(asset, analysis, automation, start, end, regions, cancel);
        if (!rendered.ok()) {
            out.error = std::move(rendered).error();
            return;
        }
        out.processed_seconds = rendered->processed_seconds;
        section.voice_regions = std::move(rendered->regions);
    } else if (audible(slice)) {
        std::span<const shift::Region> cells;
        if (candidate != nullptr) cells = candidate->stretch_regions;
        auto rendered = shift::render_cells(asset, analysis, automation, start, end, false, cells, cancel, parallel);
        if (!rendered.ok()) {
            out.error = std::move(rendered).error();
            return;
        }
        out.processed_seconds = rendered->stats.processed_seconds;
        section.stretch_regions = std::move(rendered->regions);
    }
    // Else nothing audible reaches this section: its audio is the recording's own.
    out.done = true;
}

// The previous render's regions and cells when this render can offer none of them (another formant
// choice, another analysis): a recording's worth of samples that would otherwise stay beside the
// new ones until this render replaces it. Its sections keep their bounds but no longer match, so
// a later render over it renders them again, exactly as from scratch. Only the next render reads
// a render's sections, and renders of one recording run one at a time.
void release_shifter_caches(const RenderCache& cache) {
    // Every cache is made below as a changeable object and only shared as const.
    for (CachedSection& s : const_cast<RenderCache&>(cache).sections) {
        s.rendering.reset();
        std::vector<shift::CachedRegion>().swap(s.voice_regions);
        std::vector<shift::Region>().swap(s.stretch_regions);
    }
}

// Whether the section's regions or cells tile it with samples of the right size, as joining it
// needs.
bool whole(const CachedSection& s, std::size_t ch) {
    if (s.formants) {
        std::size_t at = s.start;
        for (const shift::CachedRegion& r : s.voice_regions) {
            if (r.start != at || r.end < r.start || !r.samples || r.samples->size() != (r.end - r.start) * ch) return false;
            at = r.end;
        }
        return at == s.end;
    }
    for (const shift::Region& c : s.stretch_regions) {
        if (c.start < s.start || c.end > s.end || c.end < c.start || !c.samples ||
            c.samples->size() != (c.end - c.start) * ch) {
            return false;
        }
    }
    return true;
}

// The section's samples written into `out`, (end - start) x channels values.
void write_section(const CachedSection& s, const core::AudioAsset& asset, std::span<float> out) {
    const std::size_t ch = asset.metadata.channels;
    if (s.formants) {
        float* at = out.data();
        for (const shift::CachedRegion& r : s.voice_regions) at = std::copy(r.samples->begin(), r.samples->end(), at);
    } else if (!s.stretch_regions.empty()) {
        shift::join_cells(s.stretch_regions, s.start, s.end, ch, asset.metadata.sample_rate_hz, out);
    } else {
        const auto first = codec::samples_of(asset).begin() + static_cast<std::ptrdiff_t>(s.start * ch);
        std::copy(first, first + static_cast<std::ptrdiff_t>(out.size()), out.begin());
    }
}

// A 24-bit little-endian sample as decoding gives it: value / 2^23.
double pcm24_at(const std::uint8_t* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16);
    return static_cast<double>(static_cast<std::int32_t>(u << 8) >> 8) * PCM24_SCALE;
}

struct MeasuredRender {
    analysis::MeasuredFrames frames;
    std::size_t channel = 0;
    std::vector<std::array<double, 2>> energy_before;
};

// The pitch frames of the render audio just encoded, read from its bytes as decoding them would
// give, and with the decoder's own choice of channel (the louder over the whole render, the later
// one on a tie, its energy summed in sample order). Only frames whose window meets a stride that
// changed since `before` are measured again. Mints the identifier the decoded render would have
// had, so that the render id that follows is the same.
AppResult<MeasuredRender> measure_encoded(const core::AudioAsset& asset, const codec::ReEncodedAudio& encoded,
                                          const RenderCache* before, const RenderCache* usable,
                                          const core::AudioRender* previous, const core::CancelFlag& cancel) {
    const std::size_t ch = asset.metadata.channels;
    const std::vector<std::uint8_t>& bytes = encoded.audio.bytes;
    const std::size_t total = codec::samples_of(asset).size();
    const std::uint8_t* data = bytes.data() + (bytes.size() - total * 3 - (total * 3) % 2);
    const std::size_t frames = ch == 0 ? 0 : total / ch;
    const std::size_t strides = codec::stride_count(total);
    const bool partial = before != nullptr && !encoded.whole;
    MeasuredRender out;

    if (ch == 2) {
        // Running energies before each stride. Up to the first changed stride they are the
        // previous render's; at least the last stride is summed again for the totals.
        std::size_t from = 0;
        std::array<double, 2> energy{0.0, 0.0};
        if (partial && strides > 0 && before->energy_before.size() == strides) {
            from = encoded.changed.empty() ? strides - 1 : encoded.changed.front();
            out.energy_before.assign(before->energy_before.begin(),
                                     before->energy_before.begin() + static_cast<std::ptrdiff_t>(from));
            energy = before->energy_before[from];
        }
        out.energy_before.reserve(strides);
        for (std::size_t k = from; k < strides; ++k) {
            if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
            out.energy_before.push_back(energy);
            const std::size_t first = k * codec::ENCODE_CANCEL_STRIDE;
            const std::size_t last = std::min(first + codec::ENCODE_CANCEL_STRIDE, total);
            for (std::size_t i = first; i < last; ++i) {
                const double v = pcm24_at(data + i * 3);
                energy[i % 2] += v * v;
            }
        }
        out.channel = energy[1] >= energy[0] ? 1 : 0;
    }
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    (void)models::next_id("asset");

    std::span<const std::uint64_t> previous_hashes;
    std::span<const models::PitchFrame> previous_frames;
    if (usable != nullptr) previous_hashes = usable->pitch_hashes;
    if (previous != nullptr) previous_frames = previous->metadata.pitch_frames;
    // The frames of the measured channel that may differ from what the previous hashes saw.
    std::vector<analysis::FrameRange> changed;
    if (partial && usable == before && out.channel == before->measured_channel) {
        for (const std::size_t k : encoded.changed) {
            const std::size_t first = k * codec::ENCODE_CANCEL_STRIDE / ch;
            const std::size_t last =
                (std::min((k + 1) * codec::ENCODE_CANCEL_STRIDE, total) + ch - 1) / ch;
            if (!changed.empty() && changed.back().second >= first) {
                changed.back().second = std::max(changed.back().second, last);
            } else {
                changed.emplace_back(first, last);
            }
        }
    } else {
        changed.emplace_back(0, frames);
    }
    const std::size_t channel = out.channel;
    const analysis::WindowFill fill = [data, ch, channel, frames](std::ptrdiff_t begin, std::span<double> window) {
        for (std::size_t j = 0; j < window.size(); ++j) {
            const std::ptrdiff_t at = begin + static_cast<std::ptrdiff_t>(j);
            window[j] = at >= 0 && static_cast<std::size_t>(at) < frames
                            ? pcm24_at(data + (static_cast<std::size_t>(at) * ch + channel) * 3)
                            : 0.0;
        }
    };
    auto measured = analysis::measure_frames_changed(frames, asset.metadata.sample_rate_hz, fill, changed, cancel,
                                                     previous_hashes, previous_frames);
    if (!measured.ok()) return std::move(measured).error();
    out.frames = std::move(measured).value();
    return out;
}

bool same_owner(const std::weak_ptr<const SectionRendering>& held, const std::shared_ptr<const SectionRendering>& now) {
    return !held.owner_before(now) && !now.owner_before(held);
}

// The sections' samples in order, the recording's size in all. Written into the spare buffer
// when there is one, where a section it already holds (the same rendering, at the same place) is
// left as it is; otherwise into fresh memory. `written` gets, when the spare held the sections
// joined by the previous render, one flag per encoding stride that is set where a section was
// written (elsewhere the buffer is that render's, unchanged); it is left empty otherwise.
AppResult<std::vector<float>> join(std::span<const CachedSection> sections, const core::AudioAsset& asset,
                                   std::optional<RenderBuffers>& spare, const core::Parallel& parallel,
                                   std::vector<std::uint8_t>& written) {
    const std::size_t ch = asset.metadata.channels;
    const std::size_t total = codec::samples_of(asset).size();
    std::size_t at = 0;
    for (const CachedSection& s : sections) {
        if (s.start * ch != at || s.end < s.start || !whole(s, ch)) return AppError::internal(std::string(TUNE_OPERATION));
        at = s.end * ch;
    }
    if (at != total) return AppError::internal(std::string(TUNE_OPERATION));

    std::vector<float> joined;
    bool known = false;
    if (spare && spare->final_samples.capacity() >= total) {
        known = spare->final_samples.size() == total && spare->joined_bounds.size() == sections.size() &&
                spare->joined_sections.size() == sections.size();
        joined = std::move(spare->final_samples);
    }
    core::reserve_large(joined, total);
    joined.resize(total);
    std::vector<std::size_t> to_write;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const CachedSection& s = sections[k];
        const bool held = known && spare->joined_bounds[k] == std::pair{s.start, s.end} &&
                          same_owner(spare->joined_sections[k], s.rendering);
        if (!held) to_write.push_back(k);
    }
    const auto piece = [&](std::size_t n) {
        const CachedSection& s = sections[to_write[n]];
        write_section(s, asset, std::span<float>(joined).subspan(s.start * ch, (s.end - s.start) * ch));
    };
    core::run_pieces(parallel, to_write.size(), piece);
    written.clear();
    if (known) {
        constexpr std::size_t STRIDE = codec::ENCODE_CANCEL_STRIDE;
        written.assign(codec::stride_count(total), 0);
        for (const std::size_t k : to_write) {
            const CachedSection& s = sections[k];
            if (s.end == s.start) continue;
            const std::size_t first = s.start * ch / STRIDE, last = (s.end * ch - 1) / STRIDE;
            std::fill(written.begin() + static_cast<std::ptrdiff_t>(first), written.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                      std::uint8_t{1});
        }
    }
    return joined;
}

// What a render decides before any section is rendered: which of the previous render's work it
// may use, where its sections lie, what memory it writes into and which shifter renders.
struct RenderPlan {
    // The previous render's cache when its sections, regions and cells may be offered.
    const RenderCache* usable = nullptr;
    // The previous render's cache when this render is encoded over its bytes.
    const RenderCache* before = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> bounds;
    // The previous render's final samples and the bytes of the render before it, when they were
    // left: written into instead of fresh memory. Dropped if this render fails half way.
    std::optional<RenderBuffers> spare;
    bool formants = false;
    // No timing or gain edit is asked for, so the buffer stays the joined sections.
    bool untouched = false;
};

// The sections in order with what rendering them took.
struct RenderedSections {
    std::vector<CachedSection> sections;
    models::ProcessingStats stats;
};

// The plan of a render after `previous` (null for none). Takes the buffers the previous render
// left for its successor and, when none of its regions or cells can be offered, lets go of them.
RenderPlan plan_render(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                       const models::TuningSettings& settings, const core::AudioRender* previous,
                       const automation::PreparedAnalysis& prepared, const core::Profile& profile) {
    const RenderCache* previous_cache = previous != nullptr ? previous->cache.get() : nullptr;
    const bool same_recording = previous_cache != nullptr && previous->metadata.asset_id == asset.metadata.asset_id;
    RenderPlan plan;
    plan.usable = usable_cache(previous, asset, analysis, prepared);
    if (plan.usable != nullptr) {
        plan.bounds.reserve(plan.usable->sections.size());
        for (const CachedSection& s : plan.usable->sections) plan.bounds.emplace_back(s.start, s.end);
    } else {
        plan.bounds = quiet_sections(asset);
    }
    if (same_recording) {
        const std::lock_guard<core::Mutex> lock(previous_cache->spare->mutex);
        plan.spare = std::move(previous_cache->spare->buffers);
        previous_cache->spare->buffers.reset();
    }
    // Without the spectral stretcher the voice shifter renders every section.
    plan.formants = settings.preserve_formants || !profile.spectral_stretcher;
    if (previous_cache != nullptr && !plan.bounds.empty() &&
        candidate_of(plan.usable, plan.bounds.front().first, plan.bounds.front().second, plan.formants) == nullptr) {
        release_shifter_caches(*previous_cache);
    }
    // Timing and gain change the joined buffer in place: the next render joins its sections
    // again from the regions and cells. When none of them is asked for, each returns before
    // touching the buffer (the note edits are still checked), and the buffer stays the joined
    // sections, which a later render writing into it need not write again.
    plan.untouched = !settings.quantization && settings.note_timing.empty() && settings.note_lengths.empty() &&
                     settings.note_gain.empty();
    // Encoded over the previous render of this recording when there is one: strides that encode
    // to the same bytes are not written again.
    if (same_recording && !previous->bytes.empty()) plan.before = previous_cache;
    return plan;
}

// Every section of the plan, each taken over, re-rendered or copied, as pieces of `parallel`.
// The first failure is the result; the sections not yet started are then left undone.
AppResult<RenderedSections> render_sections(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                            std::span<const automation::Control> automation, const RenderPlan& plan,
                                            const core::CancelFlag& cancel, const core::Parallel& parallel) {
    std::vector<SectionResult> results(plan.bounds.size());
    std::atomic<bool> failed{false};
    const auto piece = [&](std::size_t k) {
        if (failed.load()) return;  // the render is lost anyway; leave the rest undone
        render_one(results[k], asset, analysis, automation, plan.bounds[k].first, plan.bounds[k].second, plan.formants,
                   plan.usable, cancel, parallel);
        if (results[k].error) failed.store(true);
    };
    core::run_pieces(parallel, plan.bounds.size(), piece);

    RenderedSections rendered;
    rendered.stats.sections = plan.bounds.size();
    rendered.sections.reserve(results.size());
    for (SectionResult& r : results) {
        if (r.error) return std::move(*r.error);
    }
    for (SectionResult& r : results) {
        if (!r.done) return AppError::internal(std::string(TUNE_OPERATION));
        if (r.reused) ++rendered.stats.reused_sections;
        rendered.stats.processed_seconds += r.processed_seconds;
        rendered.sections.push_back(std::move(r.section));
    }
    return rendered;
}

// Timing and gain on the joined buffer, which must then hold only finite samples. With `changed`
// (one flag per encoding stride), only the flagged strides can hold anything new: the rest is the
// previous render's, which was checked.
AppResult<TimingAndGain> finish_samples(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                        const models::TuningSettings& settings, std::span<float> output,
                                        const std::vector<std::uint8_t>* changed, const core::CancelFlag& cancel,
                                        const core::Profile& profile) {
    auto timing = apply_timing_and_gain(asset, analysis, settings, output, cancel, profile);
    if (!timing.ok()) return std::move(timing).error();
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    const auto finite = [](std::span<const float> part) {
        return std::all_of(part.begin(), part.end(), [](float x) { return std::isfinite(x); });
    };
    bool all_finite = true;
    if (changed == nullptr) {
        all_finite = finite(output);
    } else {
        constexpr std::size_t STRIDE = codec::ENCODE_CANCEL_STRIDE;
        for (std::size_t k = 0; k < changed->size() && all_finite; ++k) {
            if ((*changed)[k] == 0) continue;
            const std::size_t first = k * STRIDE;
            all_finite = finite(output.subspan(first, std::min(STRIDE, output.size() - first)));
        }
    }
    if (!all_finite) return AppError::internal(std::string(TUNE_OPERATION));
    return timing;
}

// The render audio of `output`, encoded over the previous render's bytes when the plan allows,
// into the spare bytes when there are some; `changed` and `stride_peaks` are codec::EncodedBefore's
// `may_differ` and `stride_peaks`.
AppResult<codec::ReEncodedAudio> encode_output(std::span<const float> output, const core::AudioAsset& asset,
                                               const core::AudioRender* previous, RenderPlan& plan,
                                               const std::vector<std::uint8_t>* changed,
                                               std::span<const float> stride_peaks, const core::CancelFlag& cancel,
                                               const core::Parallel& parallel) {
    codec::ReEncodedAudio encoded;
    std::vector<std::uint8_t> reuse;
    if (plan.spare) reuse = std::move(plan.spare->bytes);
    if (plan.before != nullptr) {
        codec::EncodedBefore before;
        before.bytes = previous->bytes;
        before.gain = plan.before->gain;
        if (plan.before->encoded_changes) before.reuse_differs = &*plan.before->encoded_changes;
        before.may_differ = changed;
        before.stride_peaks = stride_peaks;
        auto over = codec::encode_render_audio_over(output, asset.metadata.channels, asset.metadata.sample_rate_hz,
                                                    before, cancel, parallel, std::move(reuse));
        if (!over.ok()) return std::move(over).error();
        encoded = std::move(over).value();
    } else {
        auto whole = codec::encode_render_audio(output, asset.metadata.channels, asset.metadata.sample_rate_hz, cancel,
                                                parallel, std::move(reuse));
        if (!whole.ok()) return std::move(whole).error();
        encoded.audio = std::move(whole).value();
    }
    return encoded;
}

// The render's warnings, over the effective notes (none when the note edits do not apply).
std::vector<std::string> warnings_of(const models::PitchAnalysis& analysis, const models::TuningSettings& settings,
                                     const automation::PreparedAnalysis& prepared, std::size_t corrected,
                                     const TimingAndGain& timing, float gain) {
    std::vector<models::SungNote> notes;
    if (auto effective = automation::effective_notes(analysis, settings); effective.ok()) notes = std::move(effective).value();
    return render_warnings(analysis, settings, notes, prepared, corrected, timing, gain);
}

// What the page is told of the render. Mints the render id.
models::CorrectedAudio describe(const core::AudioAsset& asset, const models::ProcessingStats& stats,
                                std::size_t corrected, float gain, MeasuredRender& measured, TimingAndGain& timing,
                                std::vector<std::string> warnings) {
    models::CorrectedAudio meta;
    meta.processing = stats;
    meta.note_gain_envelope_version = passes::ENVELOPE_VERSION;
    meta.pitch_frames = std::move(measured.frames.frames);
    meta.timing_moves = std::move(timing.moves);
    meta.corrected_notes = corrected;
    meta.peak_gain_db = gain < 1.0f ? 20.0 * std::log10(static_cast<double>(gain)) : 0.0;
    meta.warnings = std::move(warnings);
    meta.render_id = models::next_id("render");
    meta.asset_id = asset.metadata.asset_id;
    meta.duration_seconds = asset.metadata.duration_seconds;
    return meta;
}

// What the next render of this analysis may reuse of this one.
std::shared_ptr<RenderCache> keep_for_next(const models::PitchAnalysis& analysis, const RenderPlan& plan,
                                           std::vector<CachedSection> sections, automation::ControlCache controls,
                                           std::shared_ptr<const automation::PreparedAnalysis> prepared,
                                           std::vector<float> final_samples, std::vector<float> stride_peaks,
                                           MeasuredRender& measured, codec::ReEncodedAudio& encoded) {
    auto cache = std::make_shared<RenderCache>();
    cache->stride_peaks = std::move(stride_peaks);
    cache->controls = std::move(controls);
    cache->prepared = std::move(prepared);
    cache->analysis_id = analysis.analysis_id;
    cache->sections = std::move(sections);
    cache->pitch_hashes = std::move(measured.frames.hashes);
    // The final samples are read by nothing once encoded: they wait as the next render's buffer,
    // which need not write again the sections they hold when timing and gain left them alone.
    RenderBuffers mine;
    mine.final_samples = std::move(final_samples);
    if (plan.untouched) {
        for (const CachedSection& s : cache->sections) {
            mine.joined_bounds.emplace_back(s.start, s.end);
            mine.joined_sections.emplace_back(s.rendering);
        }
    }
    cache->spare->buffers = std::move(mine);
    cache->gain = encoded.audio.gain;
    cache->measured_channel = measured.channel;
    cache->energy_before = std::move(measured.energy_before);
    if (plan.before != nullptr && !encoded.whole) cache->encoded_changes = std::move(encoded.changed);
    return cache;
}

}  // namespace

std::span<const float> final_of(const RenderCache& cache) {
    const std::lock_guard<core::Mutex> lock(cache.spare->mutex);
    if (!cache.spare->buffers) return {};
    return cache.spare->buffers->final_samples;
}

void hand_down(core::AudioRender& retired, const core::AudioRender& current) {
    if (!retired.cache || !current.cache || retired.metadata.asset_id != current.metadata.asset_id) return;
    // The caller guarantees that nothing else holds `retired`; its bytes are only read through
    // const, and the render keeps its metadata.
    std::vector<std::uint8_t> bytes = std::move(retired.bytes);
    retired.bytes.clear();
    const std::lock_guard<core::Mutex> lock(current.cache->spare->mutex);
    if (!current.cache->spare->buffers) current.cache->spare->buffers.emplace();
    current.cache->spare->buffers->bytes = std::move(bytes);
}

std::vector<std::pair<std::size_t, std::size_t>> quiet_sections(const core::AudioAsset& asset) {
    const std::size_t ch = asset.metadata.channels;
    const std::size_t sr = asset.metadata.sample_rate_hz;
    const std::vector<float>& samples = codec::samples_of(asset);
    const std::size_t frames = ch == 0 ? 0 : samples.size() / ch;
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    const float threshold = std::max(peak * 0.001f, 0.000001f);
    const std::size_t min_gap = sr * 4 / 10;
    const std::size_t spacing = sr / 2;

    std::vector<std::size_t> bounds{0};
    std::optional<std::size_t> quiet_from;
    for (std::size_t i = 0; i < frames; ++i) {
        const float* frame = samples.data() + i * ch;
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
    return automation::slice_around(automation, static_cast<double>(start) / sr, static_cast<double>(end) / sr,
                                    SECTION_GUARD_SECONDS);
}

AppResult<std::vector<float>> render_section(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                             std::span<const automation::Control> automation, std::size_t start,
                                             std::size_t end, bool preserve_formants, const core::CancelFlag& cancel) {
    if (preserve_formants) return shift::render(asset, analysis, automation, start, end, cancel);
    // The build's cell source: the stretcher natively, the voice shifter in the phone engine.
    return shift::render_cell(asset, analysis, automation, start, end, end, false, cancel);
}

AppResult<TimingAndGain> apply_timing_and_gain(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                               const models::TuningSettings& settings, std::span<float> buffer,
                                               const core::CancelFlag& cancel, const core::Profile& profile) {
    const std::size_t ch = asset.metadata.channels;
    const std::uint32_t sr = asset.metadata.sample_rate_hz;
    TimingAndGain result;
    if (settings.quantization) {
        auto moves = passes::apply(codec::samples_of(asset), buffer, ch, sr, *settings.quantization, cancel);
        if (!moves.ok()) return std::move(moves).error();
        result.moves = std::move(moves).value();
        result.automatic = result.moves.size();
    }
    auto notes = automation::effective_notes(analysis, settings);
    if (!notes.ok()) return std::move(notes).error();
    if (auto timed = passes::apply_with_lengths(buffer, ch, sr, *notes, settings.note_timing, result.moves, cancel,
                                                     settings.note_lengths, profile.block_timing);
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

AppResult<core::AudioRender> run_cached_using(const core::AudioAsset& asset,
                                               const models::PitchAnalysis& analysis,
                                               models::TuneRequest request, const core::CancelFlag& cancel,
                                               const core::AudioRender* previous,
                                               std::shared_ptr<const automation::PreparedAnalysis> prepared,
                                               const core::Parallel& parallel, const core::Profile& profile) {
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    if (request.analysis_id != analysis.analysis_id || analysis.asset_id != asset.metadata.asset_id) {
        return AppError::invalid_input(std::string(TUNE_OPERATION), "The analysis does not belong to the loaded recording.");
    }
    const models::TuningSettings& settings = request.settings;
    const RenderCache* previous_cache = previous != nullptr ? previous->cache.get() : nullptr;
    if (!prepared && previous_cache != nullptr) prepared = previous_cache->prepared;
    prepared = automation::prepare_analysis(analysis, prepared);
    auto controls = automation::controls_cached(analysis, settings, asset.metadata.duration_seconds, *prepared,
                                                previous_cache != nullptr ? &previous_cache->controls : nullptr, profile);
    if (!controls.ok()) return std::move(controls).error();

    RenderPlan plan = plan_render(asset, analysis, settings, previous, *prepared, profile);
    auto rendered = render_sections(asset, analysis, controls->automation, plan, cancel, parallel);
    if (!rendered.ok()) return std::move(rendered).error();
    std::vector<std::uint8_t> written;
    auto joined = join(rendered->sections, asset, plan.spare, parallel, written);
    if (!joined.ok()) return std::move(joined).error();
    // Left as the previous render's final samples outside the sections written: only the strides
    // that meet those can encode to other bytes, as long as the peak limit stays the same.
    const std::size_t strides = codec::stride_count(joined->size());
    const bool narrowed = plan.untouched && plan.before != nullptr && !written.empty() &&
                          plan.before->stride_peaks.size() == strides;
    const std::vector<std::uint8_t>* changed = narrowed ? &written : nullptr;
    auto timing = finish_samples(asset, analysis, settings, *joined, changed, cancel, profile);
    if (!timing.ok()) return std::move(timing).error();
    // Each stride's peak, kept for the next render over this one.
    std::vector<float> stride_peaks;
    if (plan.before != nullptr) {
        stride_peaks = narrowed ? plan.before->stride_peaks : std::vector<float>(strides, 0.0f);
        codec::find_stride_peaks(*joined, stride_peaks, changed);
    }
    auto encoded = encode_output(*joined, asset, previous, plan, changed, stride_peaks, cancel, parallel);
    if (!encoded.ok()) return std::move(encoded).error();
    const std::size_t corrected = controls->corrected.size();
    std::vector<std::string> warnings =
        warnings_of(analysis, settings, *prepared, corrected, *timing, encoded->audio.gain);
    // Measure exactly the bytes the user will hear.
    auto measured = measure_encoded(asset, *encoded, plan.before, plan.usable, previous, cancel);
    if (!measured.ok()) return std::move(measured).error();

    core::AudioRender render;
    render.metadata =
        describe(asset, rendered->stats, corrected, encoded->audio.gain, *measured, *timing, std::move(warnings));
    render.cache = keep_for_next(analysis, plan, std::move(rendered->sections), std::move(controls).value(),
                                 std::move(prepared), std::move(joined).value(), std::move(stride_peaks), *measured,
                                 *encoded);
    render.bytes = std::move(encoded->audio.bytes);
    return render;
}

}  // namespace varelune::processing::render
