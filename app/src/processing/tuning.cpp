/*
 * Hashes every analysis field the precomputation reads, and uses that fingerprint to decide
 * whether an earlier PreparedAnalysis can be handed back.
 */
#include "processing/tuning.h"

#include "processing/siphash.h"

namespace varelune::processing::tuning {

std::uint64_t analysis_fingerprint(const models::PitchAnalysis& analysis) {
    siphash::Hasher h;
    h.write_str(analysis.analysis_id);
    h.write_str(analysis.asset_id);
    // The frame count goes in before the frames, so where one frame ends and the next begins stays
    // part of the hash.
    h.write_u64(analysis.frames.size());
    for (const auto& frame : analysis.frames) {
        h.write_f64(frame.time_seconds);
        // The 1 or 0 tag marks whether a frequency follows, so a frame with no frequency cannot
        // hash like one with a frequency.
        if (frame.frequency_hz) {
            h.write_u8(1);
            h.write_f64(*frame.frequency_hz);
        } else {
            h.write_u8(0);
        }
        h.write_f64(frame.confidence);
    }
    return h.finish();
}

std::shared_ptr<const PreparedAnalysis> prepare_analysis(
    const models::PitchAnalysis& analysis, const std::shared_ptr<const PreparedAnalysis>& previous) {
    const std::uint64_t fingerprint = analysis_fingerprint(analysis);
    // A match returns the shared object itself, so nothing is copied or rebuilt.
    if (previous && previous->fingerprint == fingerprint) return previous;
    auto prepared = std::make_shared<PreparedAnalysis>();
    prepared->fingerprint = fingerprint;
    return prepared;
}

}  // namespace varelune::processing::tuning
