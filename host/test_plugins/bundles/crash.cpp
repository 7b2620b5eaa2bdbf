#include "test_effect.h"

namespace varelune::test_plugins {

// Faults on its first block.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Crash";
        effect.behaviour = Behaviour::Crash;
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
