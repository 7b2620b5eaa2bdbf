#include "test_effect.h"

namespace varelune::test_plugins {

// Nine audio inputs: more buses than a host takes.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Nine Buses";
        effect.inputs = std::vector<BusSpec>(9, BusSpec{2, false});
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
