/*
 * Builds, once, a single effect that fills every output channel of each audio block with quiet
 * NaN.
 */
#include "test_effect.h"

namespace varelune::test_plugins {

// Outputs NaN.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "NaN";
        effect.behaviour = Behaviour::NaN;
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
