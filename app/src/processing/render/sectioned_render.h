#pragma once
// The correction render of a whole recording, built for repeated use while the user edits.
//
// The recording is cut once into sections at long silences. A section whose automation slice and
// formant choice are unchanged since the previous render is taken over with its samples; a
// changed one hands its previous voice-shifter regions or stretcher cells to the shifter, which
// re-renders only what changed. Then phrase quantization, note timing and note gain run on the
// joined buffer, which is peak-limited, encoded as 24-bit render audio, decoded again and
// re-measured, so that the reported pitch curve is that of the exact bytes the user hears. Only
// the strides whose samples changed since the previous render are encoded again, and only the
// pitch frames whose window meets them are measured again; the values measured are read from the
// 24-bit bytes themselves, exactly as decoding them would give.
//
//     auto render = render::run_cached_using(asset, folded, request, cancel, previous.get(), prepared);
//     // render->cache keeps sections, regions, cells and pitch hashes for the next call.
//
// The render audio format (68-byte extensible header, 24-bit integer PCM, peak-limited) is shared
// with note previews and harmony voices through `codec::encode_render_audio`; the warnings are
// render_warnings.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/render.h"
#include "models/requests.h"
#include "models/settings.h"
#include "processing/core/audio.h"
#include "processing/core/cancel.h"
#include "processing/core/mutex.h"
#include "processing/core/parallel.h"
#include "processing/core/profile.h"
#include "processing/render/render_buffers.h"
#include "processing/shift/stretcher_cells.h"
#include "processing/automation/control.h"
#include "processing/automation/control_cache.h"
#include "processing/shift/voice_shift.h"

namespace varelune::processing::render {

// Silence a section boundary needs, and how far apart two boundaries must be, in seconds.
inline constexpr double SECTION_GAP_SECONDS = 0.4;
inline constexpr double SECTION_SPACING_SECONDS = 0.5;
// automation::Automation on each side of a section that the shifters can still read for its audio.
inline constexpr double SECTION_GUARD_SECONDS = 0.4;
// A shift below this (semitones) is no shift: such a section is copied when formants are free.
inline constexpr double AUDIBLE_SHIFT = 0.000001;

// One rendered section [start, end) of the recording, in frames. Copies share the regions and
// cells. Its samples are not kept apart: they are the voice-shifter regions in order, the
// stretcher cells joined (shift::join_cells), or, with neither, the recording's own samples.
struct CachedSection {
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<automation::Control> controls;  // the automation slice that keys the section
    bool formants = false;
    std::shared_ptr<const SectionRendering> rendering;
    std::vector<shift::CachedRegion> voice_regions;  // only when rendered with formants
    std::vector<shift::Region> stretch_regions;    // only when rendered by the stretcher
};

// What a render keeps so that the next render of the same analysis can reuse its work.
struct RenderCache {
    automation::ControlCache controls;
    std::shared_ptr<const automation::PreparedAnalysis> prepared;
    std::string analysis_id;
    std::vector<CachedSection> sections;  // in time order, tiling the recording
    std::vector<std::uint64_t> pitch_hashes;  // one per pitch frame of the rendered audio
    // What the next render needs to encode and re-measure only what changed, besides the bytes:
    // the peak limit's gain, the channel the pitch was measured on and, for stereo, each
    // channel's energy before every encoding stride, summed as decoding the render audio sums it.
    // The samples after timing and gain are not kept apart: they wait in `spare` as the next
    // render's buffer (a stride is compared by its bytes).
    float gain = 1.0f;
    std::size_t measured_channel = 0;
    std::vector<std::array<double, 2>> energy_before;
    // The largest absolute final sample of each encoding stride, when this render was encoded
    // over an earlier one (empty otherwise): the next render finds its peak limit from them and
    // the strides it changed.
    std::vector<float> stride_peaks;
    // The strides whose bytes differ from the previous render's, when this render was encoded over
    // it (none when every stride was encoded): all the bytes in which that render's handed-on
    // buffer differs from this render's.
    std::optional<std::vector<std::size_t>> encoded_changes;
    // Shared with the process's SpareLedger, which may release it (render_buffers.h).
    std::shared_ptr<SpareBuffers> spare = std::make_shared<SpareBuffers>();
};

struct TimingAndGain {
    std::vector<models::TimingMove> moves;  // quantization's first, then note timing's in front
    std::size_t automatic = 0;              // how many came from quantization
};

// The whole correction render, run with the caches of `previous`: sections, regions and cells
// whose automation is unchanged are used again instead of rendered. `previous` is the state's
// current render (or null); its bytes and metadata are only read, but this render takes the
// buffers it left for its successor and, when it can use none of its regions or cells, lets go of
// them (a later render over it is still exact, only slower). `prepared` is offered for reuse
// before the previous render's. Mints the decode's asset id and then the render id; stores
// nothing. The profile picks the form of the automation, of the section renders and of note
// timing.
AppResult<core::AudioRender> run_cached_using(const core::AudioAsset& asset,
                                               const models::PitchAnalysis& analysis,
                                               models::TuneRequest request, const core::CancelFlag& cancel,
                                               const core::AudioRender* previous,
                                               std::shared_ptr<const automation::PreparedAnalysis> prepared,
                                               const core::Parallel& parallel = {},
                                               const core::Profile& profile = core::DESKTOP);

// The samples after timing and gain that `cache`'s render encoded, while no later render has taken
// them as its buffer (empty after that).
std::span<const float> final_of(const RenderCache& cache);

// Hands the bytes of `retired`, a render of the same recording that `current` replaced and that
// nothing else holds any more, to `current`, whose successor then writes into them. `retired`
// keeps its metadata but loses its bytes. Renders without a cache are left alone.
void hand_down(core::AudioRender& retired, const core::AudioRender& current);

// Section bounds (start frame, end frame) that tile [0, frames): cut in the middle of silences of
// at least 400 ms, at least 0.5 s apart, never at a leading or trailing silence.
std::vector<std::pair<std::size_t, std::size_t>> quiet_sections(const core::AudioAsset& asset);

// The automation slice that keys the section [start, end): its guard on both sides included.
std::span<const automation::Control> section_slice(std::span<const automation::Control> automation, std::size_t start, std::size_t end,
                                       std::uint32_t sample_rate);

// Frames [start, end) rendered afresh by the voice shifter (formants kept) or by the stretcher
// without formant compensation. No cache, no copy shortcut.
AppResult<std::vector<float>> render_section(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                             std::span<const automation::Control> automation, std::size_t start,
                                             std::size_t end, bool preserve_formants, const core::CancelFlag& cancel);

// Quantization, note timing and note gain on the rendered buffer, in place. A failure may leave
// the buffer half changed; the caller drops it.
AppResult<TimingAndGain> apply_timing_and_gain(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                               const models::TuningSettings& settings, std::span<float> buffer,
                                               const core::CancelFlag& cancel,
                                               const core::Profile& profile = core::DESKTOP);


}  // namespace varelune::processing::render
