// Every test bundle as data. Each bundle's library is this file compiled with VARELUNE_TEST_BUNDLE
// set to the bundle's name, which picks its entry.
#include "test_effect.h"

#include <cstdlib>
#include <map>

#ifndef VARELUNE_TEST_BUNDLE
#error "VARELUNE_TEST_BUNDLE names the bundle to build"
#endif

namespace varelune::test_plugins {

namespace {

EffectSpec effect(const std::string& name, Behaviour behaviour = Behaviour::Gain) {
    EffectSpec spec;
    spec.name = name;
    spec.behaviour = behaviour;
    return spec;
}

// An effect with an editor view of the given size.
EffectSpec withEditor(EffectSpec spec, int width, int height) {
    spec.editorWidth = width;
    spec.editorHeight = height;
    return spec;
}

BundleSpec one(EffectSpec spec) { return BundleSpec{{std::move(spec)}, false}; }

std::map<std::string, BundleSpec> catalog() {
    std::map<std::string, BundleSpec> bundles;
    // The plain reference effect: a gain and a mute.
    bundles["Gain"] = one(withEditor(effect("Gain"), 800, 300));
    // Delays its input by its latency, 1024 frames unless a saved state sets another.
    EffectSpec delay = effect("Delay", Behaviour::Delay);
    delay.latency = 1024;
    bundles["Delay"] = one(delay);
    bundles["Crash"] = one(effect("Crash", Behaviour::Crash));
    bundles["Hang"] = one(withEditor(effect("Hang", Behaviour::Hang), 500, 300));
    bundles["NaN"] = one(withEditor(effect("NaN", Behaviour::NaN), 900, 600));
    // Asks its host for a reload as soon as it gets a component handler.
    bundles["Restart"] = one(withEditor(effect("Restart", Behaviour::Restart), 500, 300));
    // Outputs its stereo sidechain input.
    EffectSpec key = effect("Key", Behaviour::Key);
    key.inputs = {BusSpec{2, false}, BusSpec{2, true}};
    bundles["Key"] = one(key);
    // Two auxiliary inputs, stereo then mono: the stereo one is the sidechain.
    EffectSpec auxPair = effect("Aux Pair", Behaviour::Key);
    auxPair.inputs = {BusSpec{2, false}, BusSpec{2, true}, BusSpec{1, true}};
    bundles["Aux Pair"] = one(auxPair);
    // A three-channel auxiliary input and a mono one after it: only the mono one can be the sidechain.
    EffectSpec auxWide = effect("Aux Wide", Behaviour::Key);
    auxWide.inputs = {BusSpec{2, false}, BusSpec{3, true}, BusSpec{1, true}};
    bundles["Aux Wide"] = one(auxWide);
    // Nine audio inputs: more buses than a host takes.
    EffectSpec nine = effect("Nine Buses");
    nine.inputs = std::vector<BusSpec>(9, BusSpec{2, false});
    bundles["Nine Buses"] = one(nine);
    // No audio input bus at all.
    EffectSpec noInput = effect("No Input");
    noInput.inputs = {};
    bundles["No Input"] = one(noInput);
    // Accepts only a mono input with a stereo output; the next only mono in and mono out.
    EffectSpec monoIn = effect("Mono In");
    monoIn.accepted = {{1, 2}};
    bundles["Mono In"] = one(monoIn);
    EffectSpec monoOut = effect("Mono Out");
    monoOut.accepted = {{1, 1}};
    bundles["Mono Out"] = one(monoOut);
    // 8193 parameters: one more than a host supports.
    EffectSpec many = effect("Many Parameters");
    many.extraParameters = 8191;
    bundles["Many Parameters"] = one(many);
    bundles["Clock"] = one(effect("Clock", Behaviour::Clock));
    EffectSpec lazy = effect("Lazy Start");
    lazy.processingNotImplemented = true;
    bundles["Lazy Start"] = one(lazy);
    // Two effect classes sharing one controller class.
    EffectSpec first = effect("Gain A");
    first.controller = "Shared";
    EffectSpec second = first;
    second.name = "Gain B";
    bundles["Two Effects"] = BundleSpec{{first, second}, false};
    // Aborts the process that loads it, before any class can be listed.
    bundles["Aborting"] = BundleSpec{{effect("Aborting")}, true};
    return bundles;
}

}  // namespace

const BundleSpec& bundle() {
    static const BundleSpec spec = [] {
        auto bundles = catalog();
        const auto found = bundles.find(VARELUNE_TEST_BUNDLE);
        if (found == bundles.end()) std::abort();
        return found->second;
    }();
    return spec;
}

}  // namespace varelune::test_plugins
