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
// Besides the one just rendered: a song has at most eight harmony voices, and the page asks for
// all of them after every edit of the lead.
inline constexpr std::size_t MAX_KEPT_VOICES = 7;
// Every voice a song still has is asked for at least once in any eight renders in a row, so a
// state that none of the latest eight renders asked for belongs to an interval, chord following
// or form the voices have left.
inline constexpr std::uint64_t RECENT_RENDERS = 8;
inline constexpr std::size_t MAX_VOICE_ANALYSES = 31;  // before one more is added

// "analysis id|steps|followChords|rvcInput".
std::string voice_key(std::string_view analysis_id, std::int32_t steps, bool follow_chords, bool rvc_input);

// Keeps `record` under `key`: only the states of this analysis stay, at most eight of them with
// at most 512 MiB of samples. Over either bound, the states that none of the latest eight renders
// of the analysis asked for go first (a voice that changed its interval leaves its old state
// behind, never asked for again); then the states kept most recently: the page asks for a song's
// voices in track order after every edit of the lead, and dropping the oldest (or all) would
// leave nothing that the next round can reuse, where this keeps the same ones every round. Only
// renders count: a request answered from the disk cache leaves the states as they were. The new
// state keeps its spare render buffer only while that fits in the same 512 MiB too.
void keep_voice(std::map<std::string, processing::harmony::NativeCache>& caches, std::string_view analysis_id,
                const std::string& key, processing::harmony::NativeCache record);

// Stores an imported voice's analysis under its key, emptying the map first when it already
// holds more than 31 (so it never holds more than 32).
void remember_voice_analysis(std::map<std::string, std::shared_ptr<const models::PitchAnalysis>>& analyses,
                             const std::string& voice_key, std::shared_ptr<const models::PitchAnalysis> analysis);

}  // namespace varelune::harmony_render
