#pragma once
// Which form of the correction an edition runs. The desktop runs every pass; the phone engine
// runs the lighter forms it can carry and afford on a phone. A value, passed down by the caller,
// so that a native build can run the phone form too and be compared with the phone engine.

namespace varelune::processing::core {

struct Profile {
    // Analysis joins the short pieces of a wide vibrato back into held notes.
    bool rejoin_vibrato = true;
    // Sections rendered without formant keeping go to the spectral stretcher; without it the
    // voice shifter renders every section.
    bool spectral_stretcher = true;
    // Timing edits move a note's samples as a block with short edge fades instead of re-timing
    // its run through a time map; length edits are not taken.
    bool block_timing = false;
    // The automation's earlier rules: no minimum audible shift, manual targets ramp with the
    // quick fade only, no voiced transitions, and whole-note correction reads frames of
    // confidence 0.9 and above only.
    bool earlier_automation = false;
    // A note preview's heard window never runs longer than this (seconds; 0: no limit).
    double preview_limit_seconds = 0.0;
};

inline constexpr Profile DESKTOP{};
inline constexpr Profile PHONE{false, false, true, true, 8.0};

}  // namespace varelune::processing::core
