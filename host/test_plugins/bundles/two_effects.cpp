#include "test_effect.h"

namespace varelune::test_plugins {

// Two effect classes sharing one controller class.
const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        EffectSpec first;
        first.name = "Gain A";
        first.controller = "Shared";
        EffectSpec second = first;
        second.name = "Gain B";
        return BundleSpec{{first, second}, false};
    }();
    return spec;
}

}  // namespace varelune::test_plugins
