#pragma once
// What the renders of one analysis share: the precomputation that depends on the analysis alone,
// and the last automation with the settings keys it was computed from, so that a changed setting
// recomputes only what it affects.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/settings.h"
#include "processing/analysis/vibrato.h"
#include "processing/automation/control.h"
#include "processing/core/profile.h"

namespace varelune::processing::automation {

// What depends on the analysis alone, computed once and shared unchanged by every render of it.
// Only `fingerprint` decides reuse.
struct PreparedAnalysis {
    std::uint64_t fingerprint = 0;
    std::vector<bool> expressive;  // per frame: inside a sustained directional movement left alone
    std::vector<std::optional<analysis::Estimate>> estimates;  // per frame
};

// The settings as cache keys: everything that shapes the automation of the whole recording in
// `global`, and the per-note decisions under their note's id, so that one note's edit is seen as
// that note's change. Built from the record field tables (see models/record_key.h).
struct SettingsKeys {
    std::string global;
    std::map<std::string, std::vector<std::string>> local;  // note id -> sorted entry keys
};

// The last automation with the settings keys it was computed from. Each holder owns its copy.
struct ControlCache {
    std::uint64_t fingerprint = 0;  // of the prepared analysis the automation was computed with
    std::string global;
    std::map<std::string, std::vector<std::string>> local;  // note id -> sorted entry keys
    std::vector<Control> automation;
    std::set<std::string> corrected;
};

// Timing, length, quantization and gain do not shape the pitch automation and are left out; the
// analysis notes and the duration are part of the global key.
SettingsKeys settings_keys(const models::PitchAnalysis& analysis, const models::TuningSettings& settings,
                           double duration);

// SipHash-1-3 over the ids and, per frame, the bit patterns of time, frequency (or its absence)
// and confidence: everything the precomputation reads.
std::uint64_t analysis_fingerprint(const models::PitchAnalysis& analysis);

// Returns `previous` itself when its fingerprint matches, else a new object. Never fails.
std::shared_ptr<const PreparedAnalysis> prepare_analysis(
    const models::PitchAnalysis& analysis, const std::shared_ptr<const PreparedAnalysis>& previous);

bool same_prepared(const PreparedAnalysis& a, const PreparedAnalysis& b);

// The automation for these settings, reusing `previous` where its keys allow: per-note changes
// recompute the changed notes and 2 s around them, timing, length, quantization and gain changes
// reuse it unchanged, anything else recomputes the whole recording.
AppResult<ControlCache> controls_cached(const models::PitchAnalysis& analysis,
                                        const models::TuningSettings& settings, double duration,
                                        const PreparedAnalysis& prepared,
                                        const ControlCache* previous,
                                        const core::Profile& profile = core::DESKTOP);

}  // namespace varelune::processing::automation
