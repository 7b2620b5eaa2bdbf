// A short deterministic fuzz of the two readers of outside input: the chain graph and the saved
// plug-in state. Every mutation must end in success or a HostError, never a crash or another error.
#include "chain/chain_engine.h"
#include "instance/plugin_host.h"
#include "job/host_error.h"

#include <gtest/gtest.h>

#include <random>

namespace varelune::host {
namespace {

using nlohmann::json;

// Path of the Gain test bundle, shared by both fuzz runs.
const std::string kGain = std::string(ORRINEX_TEST_PLUGINS_DIR) + "/Gain.vst3";

// Picks one of nine kinds of replacement: null, a bool, a small integer, a large real, a fixed
// string, a run of up to 69 'a' characters, a two-number array, an empty object or an empty array.
json randomValue(std::mt19937& random) {
    switch (random() % 9) {
        case 0: return nullptr;
        case 1: return random() % 2 == 0;
        case 2: return static_cast<int>(random() % 200) - 100;
        case 3: return std::uniform_real_distribution<double>(-1e6, 1e6)(random);
        case 4: return "dry";
        case 5: return std::string(random() % 70, 'a');
        case 6: return json::array({0.5, 2});
        case 7: return json::object();
        default: return json::array();
    }
}

// Replaces, removes or duplicates one node somewhere in the value.
void mutate(json& value, std::mt19937& random) {
    // Walks down at most six levels. At each level it descends into a random child with
    // probability two in three, and it stops at scalars and empty containers.
    json* node = &value;
    for (int depth = 0; depth < 6; ++depth) {
        if (node->is_object() && !node->empty() && random() % 3 != 0) {
            auto it = node->begin();
            std::advance(it, static_cast<long>(random() % node->size()));
            node = &*it;
        } else if (node->is_array() && !node->empty() && random() % 3 != 0) {
            node = &(*node)[random() % node->size()];
        } else {
            break;
        }
    }
    // Action 0 replaces the node. Action 1 on an array appends a copy of its last element, or a
    // fresh value if the array is empty. Otherwise a non-empty object loses its first member, and
    // anything else is replaced.
    const unsigned action = random() % 3;
    if (action == 0) {
        *node = randomValue(random);
    } else if (action == 1 && node->is_array()) {
        node->push_back(node->empty() ? randomValue(random) : node->back());
    } else if (node->is_object() && !node->empty()) {
        node->erase(node->begin());
    } else {
        *node = randomValue(random);
    }
}

TEST(ReaderFuzz, ChainGraph) {
    const json base{{"pre", {{{"id", "a"}, {"path", kGain}, {"mix", 0.5}}}},
                    {"dry", {{"gain", 1}, {"slots", json::array()}}},
                    {"lanes", {{{"id", "l"}, {"send", 1}, {"sections", {{"target", "return"}, {"points", {{0.1, 2}, {0.2, 0}}}}}}}},
                    {"post", {{{"id", "b"}, {"path", kGain}, {"bypass", true}}}}};
    std::mt19937 random(20261213);
    chain::ChainEngine engine(48000, false);
    std::vector<float> left(700, 0.1f), right(700, -0.1f);
    for (int round = 0; round < 300; ++round) {
        json graph = base;
        // Applies one to three mutations; the loop bound is redrawn on every check, so the count
        // varies from round to round.
        for (unsigned m = 0; m <= random() % 3; ++m) mutate(graph, random);
        try {
            engine.apply(graph);
            // The same buffers serve as input and output, and both position arguments advance by
            // 700 each round. Only HostError is caught, so any other exception fails the test.
            engine.process(left.data(), right.data(), nullptr, nullptr, left.data(), right.data(), 700, round * 700, round * 700);
        } catch (const job::HostError&) {
        }
    }
    // The engine still takes a sound graph after all of that.
    EXPECT_NO_THROW(engine.apply(base));
}

TEST(ReaderFuzz, SavedState) {
    // One host instance takes every mutated state in turn, so a bad restore must not spoil the
    // ones after it.
    instance::Host host(instance::PluginSpec{kGain, "", "Fuzz"}, false, 48000, nullptr);
    const json good = host.capture().toJSON();
    std::mt19937 random(7);
    const std::string alphabet = "AB+/=\n =x";
    for (int round = 0; round < 400; ++round) {
        json state = good;
        if (random() % 2 == 0) {
            mutate(state, random);
        } else {
            // The other half of the rounds inserts one character, drawn from a small mix of Base64
            // and other characters, into the component text.
            std::string text = state["component"];
            const std::size_t at = random() % (text.size() + 1);
            text.insert(at, 1, alphabet[random() % alphabet.size()]);
            state["component"] = text;
        }
        // A mutation can replace the root itself with a non-object; those rounds are skipped.
        if (!state.is_object()) continue;
        try {
            host.restore(state);
        } catch (const job::HostError&) {
        }
    }
    EXPECT_NO_THROW(host.restore(good));
}

}  // namespace
}  // namespace varelune::host
