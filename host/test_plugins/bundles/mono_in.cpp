#include "test_effect.h"

namespace varelune::test_plugins {

// Accepts only a mono input with a stereo output.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Mono In";
        effect.accepted = {{1, 2}};
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
