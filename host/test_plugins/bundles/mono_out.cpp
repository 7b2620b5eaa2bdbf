#include "test_effect.h"

namespace varelune::test_plugins {

// Accepts only mono in and mono out.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Mono Out";
        effect.accepted = {{1, 1}};
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
