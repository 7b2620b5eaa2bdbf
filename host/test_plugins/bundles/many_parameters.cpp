#include "test_effect.h"

namespace varelune::test_plugins {

// 8193 parameters: one more than a host supports.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Many Parameters";
        effect.extraParameters = 8191;
        return BundleSpec{{effect}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
