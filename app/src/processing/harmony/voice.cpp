#include "processing/harmony/voice.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "processing/analysis/octave.h"
#include "processing/codec/decode.h"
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
    repaired.frames = harmony_frames(analysis.frames, codec::mono_of(asset), asset.metadata.sample_rate_hz);
    repaired.notes = analysis::remeasured(analysis.notes, analysis.frames, repaired.frames);
    return repaired;
}

bool frequencies_differ(const models::PitchAnalysis& a, const models::PitchAnalysis& b) {
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        if (a.frames[i].frequency_hz != b.frames[i].frequency_hz) return true;
    }
    return false;
}

// What a voice render works from, fixed before its cells render: the guide it follows, the
// previous record whose work it may reuse, its automation and its notes' intervals and holds.
struct VoicePlan {
    models::PitchAnalysis repaired;
    std::shared_ptr<const automation::PreparedAnalysis> guide;
    const NativeCache* previous = nullptr;  // the record offered, when made over the same guide
    automation::ControlCache controls;      // the steady correction, before intervals and holds
    // The correction moved by each note's interval, fully wet, with the flattened holds shifted.
    std::vector<automation::Control> automation;
    std::vector<NoteOffset> notes;
    std::vector<HoldPlan> sustains;  // holds sustained over the rendered voice
};

AppResult<void> check_request(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                              const models::HarmonyRequest& request) {
    if (request.analysis_id != analysis.analysis_id || analysis.asset_id != asset.metadata.asset_id) {
        return invalid_voice(NOT_THIS_RECORDING);
    }
    if (request.steps == 0 || std::abs(request.steps) > models::MAX_STEPS) return invalid_voice(BAD_STEPS);
    return {};
}

// The plan of the voice; `offered` (may be null) is the last record of the same voice.
AppResult<VoicePlan> plan_voice(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                const models::HarmonyRequest& request,
                                const std::shared_ptr<const automation::PreparedAnalysis>& prepared,
                                const NativeCache* offered) {
    VoicePlan plan;
    plan.repaired = repaired_analysis(asset, analysis);
    plan.guide = prepared;
    if (frequencies_differ(analysis, plan.repaired)) {
        plan.guide = automation::prepare_analysis(plan.repaired, offered != nullptr ? offered->prepared : nullptr);
    }
    const models::TuningSettings steady = steady_settings(request.settings);
    if (offered != nullptr && offered->asset_id == asset.metadata.asset_id &&
        offered->analysis_id == analysis.analysis_id && offered->prepared &&
        automation::same_prepared(*offered->prepared, *plan.guide)) {
        plan.previous = offered;
    }

    auto controls = automation::controls_cached(plan.repaired, steady, asset.metadata.duration_seconds, *plan.guide,
                                                plan.previous != nullptr ? &plan.previous->controls : nullptr);
    if (!controls.ok()) return std::move(controls).error();
    plan.controls = std::move(controls).value();
    plan.automation = plan.controls.automation;

    auto notes = note_offsets(plan.repaired, request.settings, *plan.guide, request);
    if (!notes.ok()) return std::move(notes).error();
    plan.notes = std::move(notes).value();
    const auto curve = offset_curve(plan.notes, plan.automation.size(), automation::CONTROL_SECONDS);
    for (std::size_t i = 0; i < plan.automation.size(); ++i) {
        plan.automation[i].shift += curve[i];
        plan.automation[i].wet = 1.0;
    }

    const auto holds_planned = plan_holds(plan.automation, plan.repaired.frames, plan.notes, holds(plan.notes));
    std::vector<HoldPlan> flattened;
    for (const auto& hold : holds_planned) (sustained(hold) ? plan.sustains : flattened).push_back(hold);
    shift_holds(plan.automation, plan.repaired.frames, flattened);
    return plan;
}

// The voice's buffer, `size` zeros: the memory `offered` left when it left some (any record of
// this voice: only its memory is used), else fresh memory in large pages.
std::vector<float> voice_buffer(const NativeCache* offered, std::size_t size) {
    std::vector<float> output;
    if (offered != nullptr && offered->spare) {
        const std::lock_guard<core::Mutex> hold(offered->spare->mutex);
        output = std::move(offered->spare->samples);
        offered->spare->samples = {};
    }
    core::reserve_large(output, size);
    output.assign(size, 0.0f);
    return output;
}

// The sections that some note meets.
std::vector<std::pair<std::size_t, std::size_t>> sung_sections(
    std::span<const std::pair<std::size_t, std::size_t>> sections, std::span<const NoteOffset> notes, double rate) {
    std::vector<std::pair<std::size_t, std::size_t>> sung;
    for (const auto& bounds : sections) {
        if (section_sung(notes, bounds.first, bounds.second, rate)) sung.push_back(bounds);
    }
    return sung;
}

// Renders the cells of the sung sections, reusing the previous record's, and joins each section
// into `output`; the cells go into `record`. Unless `unscaled`, `answer` is made ready to hold the
// encoded voice meanwhile: the first touch of fresh pages costs a fault and a zero fill each,
// which a render of a few cells would wait for after them.
AppResult<models::ProcessingStats> render_cells(const core::AudioAsset& asset, const VoicePlan& plan,
                                                std::span<const std::pair<std::size_t, std::size_t>> sung,
                                                bool unscaled, std::vector<float>& output,
                                                std::vector<std::uint8_t>& answer, NativeCache& record,
                                                const core::CancelFlag& cancel, const core::Parallel& parallel) {
    const std::uint16_t channels = asset.metadata.channels;
    const std::uint32_t rate = asset.metadata.sample_rate_hz;
    const std::span<const shift::Region> earlier = plan.previous != nullptr
                                                       ? std::span<const shift::Region>(plan.previous->regions)
                                                       : std::span<const shift::Region>();
    const auto ready_answer = [&] {
        const std::size_t size = codec::render_audio_size(output.size());
        core::reserve_large(answer, size);
        answer.resize(size);
    };
    // The cells of every sung section render together, so that the threads stay busy however the
    // sections split the recording.
    auto cells = shift::render_sections(asset, plan.repaired, plan.automation, sung, true, earlier, cancel, parallel,
                                        unscaled ? std::function<void()>() : std::function<void()>(ready_answer));
    if (!cells.ok()) return std::move(cells).error();
    // Sections cover apart ranges of the voice: each joins as a piece of its own.
    const auto join = [&](std::size_t k) {
        const auto [start, end] = sung[k];
        shift::join_cells((*cells)[k].regions, start, end, channels, rate,
                          std::span<float>(output).subspan(start * channels, (end - start) * channels));
    };
    core::run_pieces(parallel, sung.size(), join);
    models::ProcessingStats stats;
    for (auto& section : *cells) {
        stats.sections += section.stats.sections;
        stats.reused_sections += section.stats.reused_sections;
        stats.processed_seconds += section.stats.processed_seconds;
        for (auto& region : section.regions) record.regions.push_back(std::move(region));
    }
    return stats;
}

// Sustains the plan's holds over `output`, each taken over from the previous record when it held
// the same plan over the same samples; every hold goes into `record`.
AppResult<void> sustain_holds(const VoicePlan& plan, std::uint16_t channels, std::uint32_t rate,
                              std::vector<float>& output, NativeCache& record, const core::CancelFlag& cancel) {
    for (const auto& hold_plan : plan.sustains) {
        if (auto c = core::check_cancel(cancel); !c.ok()) return c;
        auto index = [&](std::size_t point) {
            const double at = std::round(static_cast<double>(point) * automation::CONTROL_SECONDS * rate);
            return std::min(static_cast<std::size_t>(at) * channels, output.size());
        };
        const std::size_t from = index(hold_plan.steady.start);
        const std::size_t to = index(hold_plan.end);
        if (from >= to) continue;
        const auto range = std::span<const float>(output).subspan(from, to - from);
        const CachedHold* kept = nullptr;
        if (plan.previous != nullptr) {
            for (const auto& hold : plan.previous->holds) {
                if (hold.plan == hold_plan && hold.input && std::equal(range.begin(), range.end(), hold.input->begin(),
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
        sustain(output, channels, rate, hold_plan);
        auto after = std::make_shared<const std::vector<float>>(output.begin() + static_cast<std::ptrdiff_t>(from),
                                                                output.begin() + static_cast<std::ptrdiff_t>(to));
        record.holds.push_back(CachedHold{hold_plan, std::move(input), std::move(after)});
    }
    return {};
}

// The lead's timing and gain edits on the voice, then its bytes: 24-bit render audio written into
// `answer`, or the unscaled float form.
AppResult<std::vector<std::uint8_t>> finish_voice(const core::AudioAsset& asset, const VoicePlan& plan,
                                                  const models::TuningSettings& settings, bool unscaled,
                                                  std::vector<float>& output, std::vector<std::uint8_t> answer,
                                                  const core::CancelFlag& cancel, const core::Parallel& parallel) {
    const std::uint16_t channels = asset.metadata.channels;
    const std::uint32_t rate = asset.metadata.sample_rate_hz;
    auto timing = render::apply_timing_and_gain(asset, plan.repaired, settings, output, cancel);
    if (!timing.ok()) return std::move(timing).error();
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    if (!all_finite(output)) return AppError::internal(std::string(OPERATION));
    return unscaled ? encode_float(output, channels, rate) : encode(output, channels, rate, parallel, std::move(answer));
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
    if (auto checked = check_request(asset, analysis, request); !checked.ok()) return std::move(checked).error();
    auto plan = plan_voice(asset, analysis, request, prepared, previous);
    if (!plan.ok()) return std::move(plan).error();

    std::vector<float> output = voice_buffer(previous, codec::samples_of(asset).size());
    NativeCache record;
    record.sections = plan->previous != nullptr ? plan->previous->sections : render::quiet_sections(asset);
    const auto sung = sung_sections(record.sections, plan->notes, asset.metadata.sample_rate_hz);
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    std::vector<std::uint8_t> answer;
    auto stats = render_cells(asset, *plan, sung, unscaled, output, answer, record, cancel, parallel);
    if (!stats.ok()) return std::move(stats).error();
    if (auto held = sustain_holds(*plan, asset.metadata.channels, asset.metadata.sample_rate_hz, output, record, cancel);
        !held.ok()) {
        return std::move(held).error();
    }
    auto bytes = finish_voice(asset, *plan, request.settings, unscaled, output, std::move(answer), cancel, parallel);
    if (!bytes.ok()) return std::move(bytes).error();

    record.asset_id = asset.metadata.asset_id;
    record.analysis_id = analysis.analysis_id;
    record.prepared = plan->guide;
    record.controls = std::move(plan->controls);
    record.spare->samples = std::move(output);
    return VoiceRender{std::move(bytes).value(), std::move(record), *stats};
}

}  // namespace varelune::processing::harmony
