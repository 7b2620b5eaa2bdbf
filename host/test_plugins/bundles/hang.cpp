#include "test_effect.h"

namespace varelune::test_plugins {

// Never returns from its first block.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Hang";
        effect.behaviour = Behaviour::Hang;
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
