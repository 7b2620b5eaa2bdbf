#include "test_effect.h"

namespace varelune::test_plugins {

// Delays its input by its latency, 1024 frames unless a saved state sets another.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Delay";
        effect.behaviour = Behaviour::Delay;
        effect.latency = 1024;
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
