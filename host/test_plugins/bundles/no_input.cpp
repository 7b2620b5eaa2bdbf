#include "test_effect.h"

namespace varelune::test_plugins {

// No audio input bus at all.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "No Input";
        effect.inputs = {};
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
