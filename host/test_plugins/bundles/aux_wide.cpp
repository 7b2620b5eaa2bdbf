#include "test_effect.h"

namespace varelune::test_plugins {

// A three-channel auxiliary input and a mono one after it: only the mono one can be the sidechain.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Aux Wide";
        effect.behaviour = Behaviour::Key;
        effect.inputs = {BusSpec{2, false}, BusSpec{3, true}, BusSpec{1, true}};
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
