#pragma once
// What a state keeps of its harmony voices between renders: each voice's previous render state
// (so an edit re-renders only the regions it changed) and each imported voice's analysis, both
// within fixed bounds.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "models/recording.h"
#include "processing/harmony/native_cache.h"

namespace varelune::harmony_render {

inline constexpr std::uint64_t MAX_CACHED_SAMPLE_BYTES = 536'870'912;
inline constexpr std::size_t MAX_KEPT_VOICES = 5;  // besides the one just rendered
inline constexpr std::size_t MAX_VOICE_ANALYSES = 31;  // before one more is added

// "analysis id|steps|followChords|rvcInput".
std::string voice_key(std::string_view analysis_id, std::int32_t steps, bool follow_chords, bool rvc_input);

// Keeps `record` under `key`: only the states of this analysis stay, and all of them go when
// there would be more than six or more than 512 MiB of samples.
void keep_voice(std::map<std::string, processing::harmony::NativeCache>& caches, std::string_view analysis_id,
                const std::string& key, processing::harmony::NativeCache record);

// Stores an imported voice's analysis under its key, emptying the map first when it already
// holds more than 31 (so it never holds more than 32).
void remember_voice_analysis(std::map<std::string, std::shared_ptr<const models::PitchAnalysis>>& analyses,
                             const std::string& voice_key, std::shared_ptr<const models::PitchAnalysis> analysis);

}  // namespace varelune::harmony_render
