#pragma once

#include <string>
#include <vector>

namespace varelune::test_plugins {

// What one of our test effects does with its audio.
enum class Behaviour {
    Gain,     // input times the "Gain" parameter (0..2), silenced by "Mute"
    Delay,    // input delayed by exactly its reported latency; doubles it once the project time passes
              // VARELUNE_TEST_RAISE_LATENCY_AT, telling its host
    Crash,    // faults on the first block
    Hang,     // never returns from the first block
    Key,      // outputs the first sidechain bus that is fed
    NaN,      // outputs NaN
    Restart,  // passes audio through; its controller asks the host for a reload
    Clock,    // outputs its project time in samples, times 1e-6, frame by frame
};

struct BusSpec {
    int channels = 2;
    bool aux = false;
};

struct EffectSpec {
    std::string name;
    Behaviour behaviour = Behaviour::Gain;
    std::vector<BusSpec> inputs{BusSpec{}};
    std::vector<BusSpec> outputs{BusSpec{}};
    // Main input and output channel counts the effect accepts; empty: stereo in and out only.
    std::vector<std::pair<int, int>> accepted;
    // Parameters besides "Gain" and "Mute" (plain, unnamed), to exceed a host's limit.
    int extraParameters = 0;
    unsigned latency = 0;
    // Answers kNotImplemented to setProcessing, as some effects do.
    bool processingNotImplemented = false;
    // Effects that name the same controller share one controller class.
    std::string controller;
    // The size of its editor view; 0 × 0: no editor.
    int editorWidth = 0;
    int editorHeight = 0;
};

struct BundleSpec {
    std::vector<EffectSpec> effects;
    bool abortOnEntry = false;
};

// Defined once by every bundle.
const BundleSpec& bundle();

}  // namespace varelune::test_plugins
