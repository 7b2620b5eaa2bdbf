// The automation as the renderers read it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "processing/automation/control.h"
#include "automation_fixtures.h"

// The fixtures bring varelune, the automation namespace and the records the suites use.
using namespace automation_fixtures;

TEST(TuningAt, InterpolatesShiftAndWetAndTakesTheFirstKnownHz) {
    const std::vector<Control> automation = {{0.0, 0.0, 0.0}, {1.0, 1.0, 220.0}, {0.5, 0.0, 0.0}};
    struct Case { double seconds; Control expected; };
    const Case cases[] = {
        {-0.001, {0.0, 0.0, 0.0}},
        {0.0025, {0.5, 0.5, 220.0}},    // point 0 has no hz: the later point's
        {0.0075, {0.75, 0.5, 220.0}},   // point 1's hz
        {0.0125, {0.25, 0.0, 0.0}},     // past the end both points read as zero
        {1.0, {0.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const Control got = at(automation, c.seconds);
        EXPECT_DOUBLE_EQ(got.shift, c.expected.shift) << c.seconds;
        EXPECT_DOUBLE_EQ(got.wet, c.expected.wet) << c.seconds;
        EXPECT_DOUBLE_EQ(got.hz, c.expected.hz) << c.seconds;
    }
}
