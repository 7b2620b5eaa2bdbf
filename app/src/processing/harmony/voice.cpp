#include "processing/harmony/voice.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "processing/analysis/octave.h"
#include "processing/codec/render_audio.h"
#include "processing/codec/wav.h"
#include "processing/core/large_buffer.h"
#include "processing/harmony/guide.h"
#include "processing/harmony/holds.h"
#include "processing/harmony/intervals.h"
#include "processing/render/sectioned_render.h"

namespace varelune::processing::harmony {

namespace {

AppError invalid_voice(std::string_view message) {
    return AppError::invalid_input(std::string(OPERATION), std::string(message));
}

void steady_control(double& reduction, std::optional<double>& limit) {
    reduction = std::max(reduction, STEADY_REDUCTION);
    limit = std::min(limit.value_or(STEADY_LIMIT_CENTS), STEADY_LIMIT_CENTS);
}

bool all_finite(std::span<const float> samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
}

// Whether some note meets the section [start, end] (frames, both ends included).
bool section_sung(std::span<const NoteOffset> notes, std::size_t start, std::size_t end, double rate) {
    return std::any_of(notes.begin(), notes.end(), [&](const NoteOffset& n) {
        return n.end * rate >= static_cast<double>(start) && n.start * rate <= static_cast<double>(end);
    });
}

// The analysis the voice follows: the guide repaired, the notes over changed frames re-measured.
models::PitchAnalysis repaired_analysis(const core::AudioAsset& asset, const models::PitchAnalysis& analysis) {
    models::PitchAnalysis repaired = analysis;
    repaired.frames = harmony_frames(analysis.frames, asset.mono, asset.metadata.sample_rate_hz);
    repaired.notes = analysis::remeasured(analysis.notes, analysis.frames, repaired.frames);
    return repaired;
}

bool frequencies_differ(const models::PitchAnalysis& a, const models::PitchAnalysis& b) {
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        if (a.frames[i].frequency_hz != b.frames[i].frequency_hz) return true;
    }
    return false;
}

}  // namespace

models::TuningSettings steady_settings(const models::TuningSettings& settings) {
    models::TuningSettings steady = settings;
    if (!steady.vibrato) steady.vibrato = models::VibratoControl{0.0, std::nullopt};
    steady_control(steady.vibrato->reduction, steady.vibrato->limit_cents);
    for (auto& entry : steady.note_vibrato) steady_control(entry.reduction, entry.limit_cents);
    return steady;
}

AppResult<std::vector<std::uint8_t>> encode(std::span<const float> samples, std::uint16_t channels,
                                            std::uint32_t sample_rate, const core::Parallel& parallel,
                                            std::vector<std::uint8_t> reuse) {
    const std::atomic<bool> never(false);
    auto audio = codec::encode_render_audio(samples, channels, sample_rate, never, parallel, std::move(reuse));
    if (!audio.ok()) return AppError::internal(std::string(OPERATION));
    return std::move(audio->bytes);
}

AppResult<std::vector<std::uint8_t>> encode_float(std::span<const float> samples, std::uint16_t channels,
                                                  std::uint32_t sample_rate) {
    auto bytes = codec::encode_float({channels, sample_rate, 32, codec::SampleKind::Float, false}, samples);
    if (!bytes.ok()) return AppError::internal(std::string(OPERATION));
    return std::move(bytes).value();
}

AppResult<VoiceRender> render_cached(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                     const models::HarmonyRequest& request,
                                     const std::shared_ptr<const automation::PreparedAnalysis>& prepared,
                                     bool unscaled, const core::CancelFlag& cancel, const NativeCache* previous,
                                     const core::Parallel& parallel) {
    if (request.analysis_id != analysis.analysis_id || analysis.asset_id != asset.metadata.asset_id) {
        return invalid_voice(NOT_THIS_RECORDING);
    }
    if (request.steps == 0 || std::abs(request.steps) > models::MAX_STEPS) return invalid_voice(BAD_STEPS);
    const std::uint16_t channels = asset.metadata.channels;
    const std::uint32_t rate = asset.metadata.sample_rate_hz;
    const double duration = asset.metadata.duration_seconds;

    const models::PitchAnalysis repaired = repaired_analysis(asset, analysis);
    std::shared_ptr<const automation::PreparedAnalysis> guide = prepared;
    if (frequencies_differ(analysis, repaired)) {
        guide = automation::prepare_analysis(repaired, previous != nullptr ? previous->prepared : nullptr);
    }
    const models::TuningSettings steady = steady_settings(request.settings);
    const NativeCache* const offered = previous;
    if (previous != nullptr &&
        (previous->asset_id != asset.metadata.asset_id || previous->analysis_id != analysis.analysis_id ||
         !previous->prepared || !automation::same_prepared(*previous->prepared, *guide))) {
        previous = nullptr;
    }

    auto controls = automation::controls_cached(repaired, steady, duration, *guide,
                                                previous != nullptr ? &previous->controls : nullptr);
    if (!controls.ok()) return std::move(controls).error();
    std::vector<automation::Control> automation = controls->automation;

    auto notes = note_offsets(repaired, request.settings, *guide, request);
    if (!notes.ok()) return std::move(notes).error();
    const auto curve = offset_curve(*notes, automation.size(), automation::CONTROL_SECONDS);
    for (std::size_t i = 0; i < automation.size(); ++i) {
        automation[i].shift += curve[i];
        automation[i].wet = 1.0;
    }

    const auto plans = plan_holds(automation, repaired.frames, *notes, holds(*notes));
    std::vector<HoldPlan> flattened;
    std::vector<HoldPlan> sustains;
    for (const auto& plan : plans) (sustained(plan) ? sustains : flattened).push_back(plan);
    shift_holds(automation, repaired.frames, flattened);

    // The previous render's buffer when it left one (any record of this voice: only its memory is
    // used), else fresh memory in large pages.
    std::vector<float> output;
    if (offered != nullptr && offered->spare) {
        const std::lock_guard<core::Mutex> hold(offered->spare->mutex);
        output = std::move(offered->spare->samples);
        offered->spare->samples = {};
    }
    core::reserve_large(output, asset.samples.size());
    output.assign(asset.samples.size(), 0.0f);
    NativeCache record;
    record.sections = previous != nullptr ? previous->sections : render::quiet_sections(asset);
    models::ProcessingStats stats;
    const std::span<const shift::Region> earlier =
        previous != nullptr ? std::span<const shift::Region>(previous->regions) : std::span<const shift::Region>();
    // The cells of every sung section render together, so that the threads stay busy however the
    // sections split the recording; each section is then joined straight into the voice.
    std::vector<std::pair<std::size_t, std::size_t>> sung;
    for (const auto& bounds : record.sections) {
        if (section_sung(*notes, bounds.first, bounds.second, rate)) sung.push_back(bounds);
    }
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    // The answer's memory is made ready while the cells render: the first touch of fresh pages
    // costs a fault and a zero fill each, which a render of a few cells would wait for after them.
    std::vector<std::uint8_t> answer;
    const auto ready_answer = [&] {
        const std::size_t size = codec::render_audio_size(output.size());
        core::reserve_large(answer, size);
        answer.resize(size);
    };
    auto cells = shift::render_sections(asset, repaired, automation, sung, true, earlier, cancel, parallel,
                                        unscaled ? std::function<void()>() : std::function<void()>(ready_answer));
    if (!cells.ok()) return std::move(cells).error();
    // Sections cover apart ranges of the voice: each joins as a piece of its own.
    const auto join = [&](std::size_t k) {
        const auto [start, end] = sung[k];
        shift::join_cells((*cells)[k].regions, start, end, channels, rate,
                          std::span<float>(output).subspan(start * channels, (end - start) * channels));
    };
    core::run_pieces(parallel, sung.size(), join);
    for (auto& section : *cells) {
        stats.sections += section.stats.sections;
        stats.reused_sections += section.stats.reused_sections;
        stats.processed_seconds += section.stats.processed_seconds;
        for (auto& region : section.regions) record.regions.push_back(std::move(region));
    }

    for (const auto& plan : sustains) {
        if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
        auto index = [&](std::size_t point) {
            const double at = std::round(static_cast<double>(point) * automation::CONTROL_SECONDS * rate);
            return std::min(static_cast<std::size_t>(at) * channels, output.size());
        };
        const std::size_t from = index(plan.steady.start);
        const std::size_t to = index(plan.end);
        if (from >= to) continue;
        const auto range = std::span<const float>(output).subspan(from, to - from);
        const CachedHold* kept = nullptr;
        if (previous != nullptr) {
            for (const auto& hold : previous->holds) {
                if (hold.plan == plan && hold.input && std::equal(range.begin(), range.end(), hold.input->begin(),
                                                                  hold.input->end())) {
                    kept = &hold;
                    break;
                }
            }
        }
        if (kept != nullptr) {
            std::copy(kept->output->begin(), kept->output->end(), output.begin() + static_cast<std::ptrdiff_t>(from));
            record.holds.push_back(*kept);
            continue;
        }
        auto input = std::make_shared<const std::vector<float>>(range.begin(), range.end());
        sustain(output, channels, rate, plan);
        auto after = std::make_shared<const std::vector<float>>(output.begin() + static_cast<std::ptrdiff_t>(from),
                                                                output.begin() + static_cast<std::ptrdiff_t>(to));
        record.holds.push_back(CachedHold{plan, std::move(input), std::move(after)});
    }

    auto timing = render::apply_timing_and_gain(asset, repaired, request.settings, output, cancel);
    if (!timing.ok()) return std::move(timing).error();
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    if (!all_finite(output)) return AppError::internal(std::string(OPERATION));
    auto bytes = unscaled ? encode_float(output, channels, rate) : encode(output, channels, rate, parallel, std::move(answer));
    if (!bytes.ok()) return std::move(bytes).error();

    record.asset_id = asset.metadata.asset_id;
    record.analysis_id = analysis.analysis_id;
    record.prepared = guide;
    record.controls = std::move(controls).value();
    record.spare->samples = std::move(output);
    return VoiceRender{std::move(bytes).value(), std::move(record), stats};
}

}  // namespace varelune::processing::harmony
