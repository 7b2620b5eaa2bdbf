#include "processing/note_preview.h"

#include "models/json_write.h"
#include "processing/cancel.h"
#include "processing/quantization.h"

namespace varelune::processing::note_preview {

namespace {

// Previews and timing resolution cannot be cancelled; their stages get a flag nobody sets.
const CancelFlag& never_cancelled() {
    static const CancelFlag flag{false};
    return flag;
}

}  // namespace

std::string timing_plan_key(const state::AudioAsset& recording, const models::TuningSettings& settings) {
    std::string key = recording.metadata.asset_id + ":";
    if (settings.quantization) {
        models::append_compact_json(key, *settings.quantization);
    } else {
        key += "null";
    }
    return key;
}

AppResult<std::vector<models::TimingMove>> timing_plan(const state::AudioAsset& recording,
                                                        const models::TuningSettings& settings) {
    const auto& quantization = settings.quantization;
    if (!quantization || !quantization->enabled || !(quantization->strength > 0.0)) {
        return std::vector<models::TimingMove>{};
    }
    // The copy stands in for the pitch render, so the splice tests see the recording twice.
    std::vector<float> output = recording.samples;
    return quantization::apply(recording.samples, output, recording.metadata.channels,
                               recording.metadata.sample_rate_hz, *quantization, never_cancelled());
}

}  // namespace varelune::processing::note_preview
