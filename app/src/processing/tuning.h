#pragma once
// Correction rendering: the analysis precomputation shared by every render of one analysis, and
// the caches that let a changed setting re-render only what it affects.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "models/recording.h"
#include "processing/vibrato.h"

namespace varelune::processing::tuning {

// Spacing of the pitch-shift automation.
inline constexpr double CONTROL_SECONDS = 0.005;

// What depends on the analysis alone, computed once and shared unchanged by every render of it.
// Only `fingerprint` decides reuse.
struct PreparedAnalysis {
    std::uint64_t fingerprint = 0;
    std::vector<bool> expressive;  // per frame: inside a sustained directional movement left alone
    std::vector<std::optional<vibrato::Estimate>> estimates;  // per frame
};

// The correction automation with its cache keys, kept for note previews.
struct ControlCache {};

// What a correction render keeps so that the next render can reuse its sections.
struct RenderCache {};

// SipHash-1-3 over the ids and, per frame, the bit patterns of time, frequency (or its absence)
// and confidence: everything the precomputation reads.
std::uint64_t analysis_fingerprint(const models::PitchAnalysis& analysis);

// Returns `previous` itself when its fingerprint matches, else a new object. Never fails.
std::shared_ptr<const PreparedAnalysis> prepare_analysis(
    const models::PitchAnalysis& analysis, const std::shared_ptr<const PreparedAnalysis>& previous);

}  // namespace varelune::processing::tuning
