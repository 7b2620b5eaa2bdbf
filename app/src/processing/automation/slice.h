#pragma once
// The automation around a span of audio: every control a shifter can read while rendering it.
// The render caches key reusable audio by this slice, so each of them cuts it here.

#include <cstddef>
#include <span>

#include "processing/automation/control.h"

namespace varelune::processing::automation {

// The controls for the audio [start_seconds, end_seconds) with `guard_seconds` of reach on each
// side: from the grid point at or before the guarded start (never before 0) to one past the grid
// point at or after the guarded end, so that the interpolation between neighbours is held too.
// Clipped to the automation; empty when the span lies past its end.
std::span<const Control> slice_around(std::span<const Control> automation, double start_seconds,
                                      double end_seconds, double guard_seconds);

}  // namespace varelune::processing::automation
