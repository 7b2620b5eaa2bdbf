#include "test_effect.h"

namespace varelune::test_plugins {

// Asks its host for a reload as soon as it gets a component handler.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Restart";
        effect.behaviour = Behaviour::Restart;
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
