#include "test_effect.h"

namespace varelune::test_plugins {

// Two auxiliary inputs, stereo then mono: the stereo one is the sidechain.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Aux Pair";
        effect.behaviour = Behaviour::Key;
        effect.inputs = {BusSpec{2, false}, BusSpec{2, true}, BusSpec{1, true}};
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
