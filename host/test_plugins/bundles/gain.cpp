#include "test_effect.h"

namespace varelune::test_plugins {

// The plain reference effect: a gain and a mute.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Gain";
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
