#include "test_effect.h"

namespace varelune::test_plugins {

// Aborts the process that loads it, before any class can be listed.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec effect;
        effect.name = "Aborting";
        return BundleSpec{{effect}, true};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
