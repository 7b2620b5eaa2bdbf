/*
 * Builds, once, a single effect that copies its first live auxiliary input to its output.
 */
#include "test_effect.h"

namespace varelune::test_plugins {

// Outputs its stereo sidechain input.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Key";
        effect.behaviour = Behaviour::Key;
        // The main stereo input comes first, then one stereo auxiliary input.
        effect.inputs = {BusSpec{2, false}, BusSpec{2, true}};
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
