/*
 * Reads the automation grid at any time by linear interpolation between neighbouring points.
 */
#include "processing/automation/control.h"

namespace varelune::processing::automation {

// At 0.0125 s, pos = 2.5, so shift and wet are halfway between points 2 and 3. A negative or NaN
// time, or an index past the end, reads as a default Control. hz comes from the earlier point
// unless that point's hz is 0.
Control at(std::span<const Control> automation, double seconds) {
    if (!(seconds >= 0.0)) return Control{};
    const double pos = seconds / CONTROL_SECONDS;
    const double whole = std::floor(pos);
    const double f = pos - whole;
    const auto point = [&](double index) {
        return index < static_cast<double>(automation.size())
                   ? automation[static_cast<std::size_t>(index)]
                   : Control{};
    };
    const Control a = point(whole);
    const Control b = point(whole + 1.0);
    return Control{a.shift + (b.shift - a.shift) * f, a.wet + (b.wet - a.wet) * f,
                   a.hz > 0.0 ? a.hz : b.hz};
}

}  // namespace varelune::processing::automation
