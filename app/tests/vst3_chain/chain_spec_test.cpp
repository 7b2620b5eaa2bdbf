// The chain request: its JSON forms and reader texts, the checks in their order, and the graph
// the helper gets, resolved against the catalogue with one forced rescan.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/json.h"
#include "plugin_fixtures.h"
#include "vst3/helper.h"
#include "vst3_chain/catalog.h"
#include "vst3_chain/chain_spec.h"
#include "vst3_chain/errors.h"

namespace {

using namespace varelune;
using namespace plugin_fixtures;
using vst3_chain::ChainSpec;
using vst3_chain::LaneSpec;
using vst3_chain::SlotSpec;

// Builds a slot that passes every check: not bypassed, mix and gain at 1, no saved state and no
// sidechain. The default class "A" is one the catalogue in the resolve test knows.
SlotSpec slot(std::string id, std::string class_id = "A") {
    return SlotSpec{std::move(id), std::move(class_id), false, 1.0, 1.0, std::nullopt, false};
}

// The chain has the given pre slots, a dry path at gain 1 with no slots, no lanes and no post
// slots. The empty resolve case below shows this dry path in the graph as {"gain":1.0,"slots":[]}.
ChainSpec chain_of(std::vector<SlotSpec> pre) { return ChainSpec{std::move(pre), {1.0, {}}, {}, {}}; }

// Both the keyed object form and the positional array form must read. Each short array is refused
// with a text that names the expected element count.
TEST(ChainSpecReading, PositionalFormsAndReaderTexts) {
    struct Case {
        const char* json;
        std::string error;  // empty: read
    };
    const Case kCases[] = {
        {R"({"pre":[],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})", ""},
        {R"([[["s","A",false,1,1,null]],[1,[]],[["l",1,1,[],null]],[]])", ""},
        {R"([[["s","A",false,1,1]],[1,[]],[],[]])", "invalid length 5, expected struct SlotSpec with 7 elements"},
        {R"([[],[1,[]],[]])", "invalid length 3, expected struct ChainSpec with 4 elements"},
        {R"([[],[1],[],[]])", "invalid length 1, expected struct DrySpec with 2 elements"},
        {R"({"pre":[],"dry":{"gain":1,"slots":[]},"lanes":[]})", "missing field `post`"},
        {R"({"pre":[],"dry":1,"lanes":[],"post":[]})", "invalid type: integer `1`, expected struct DrySpec"},
        {R"(null)", "invalid type: null, expected struct ChainSpec"},
        {R"({"pre":[],"dry":[1,[]],"lanes":[{"id":"l","send":1,"gain":1,"slots":[],"sections":{"target":"send"}}],"post":[]})",
         "missing field `points`"},
    };
    // Each case is parsed as plain JSON first, so only the ChainSpec reader can refuse it.
    for (const auto& c : kCases) {
        // The texts of the argument reader; a raw body's chain is refused with one sentence.
        auto read = models::deserialize<ChainSpec>(nlohmann::json::parse(c.json));
        if (c.error.empty()) {
            EXPECT_TRUE(read.ok()) << c.json << ": " << (read.ok() ? "" : read.error());
        } else {
            ASSERT_FALSE(read.ok()) << c.json;
            // The expected text only needs to appear somewhere in the reader's message, so any
            // location detail around it does not break the match.
            EXPECT_NE(read.error().find(c.error), std::string::npos) << c.json << " -> " << read.error();
        }
    }
    // The body reader refuses a key given twice.
    EXPECT_TRUE(models::read_json_bytes<ChainSpec>(std::string_view(R"({"pre":[],"dry":[1,[]],"lanes":[],"post":[]})")).ok());
    // The same body without the repeated "pre" key reads, and so does a dry path given
    // positionally inside a keyed object. The repeated key alone is what this reader refuses.
    EXPECT_FALSE(
        models::read_json_bytes<ChainSpec>(std::string_view(R"({"pre":[],"pre":[],"dry":[1,[]],"lanes":[],"post":[]})")).ok());
}

// Each case goes through validate on its own. A failing case must match the whole AppError,
// operation included.
TEST(ChainSpecChecks, RunInOrderAndNameTheFirstFault) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // About 4,000,000 bytes, under the 4,194,304-byte limit for one state that the "state over 4
    // MiB" case crosses by one byte. Twelve such states come to about 48,000,000 bytes, under 48
    // MiB (50,331,648). Thirteen come to about 52,000,000, so the total check is the one that
    // fails.
    const std::string big_state = R"({"classId":"A","component":")" + std::string(4'000'000, 'x') + R"(","controller":""})";
    // Starts from a valid one-slot chain with slot "s" and applies one change, so each case
    // differs from a passing chain in a single place.
    auto with = [](auto change) {
        ChainSpec c = chain_of({slot("s")});
        change(c);
        return c;
    };
    // A lane that passes: send and gain at 1, no slots and no sections.
    auto lane = [](std::string id) { return LaneSpec{std::move(id), 1.0, 1.0, {}, std::nullopt}; };
    // Forty-eight slots pass and forty-nine are too many. The slots are all in pre, so the limit
    // counts slots rather than lanes.
    std::vector<SlotSpec> slots49;
    for (int i = 0; i < 49; ++i) slots49.push_back(slot("s" + std::to_string(i)));
    std::vector<SlotSpec> slots48(slots49.begin(), slots49.end() - 1);
    struct Case {
        const char* name;
        ChainSpec chain;
        std::string_view error;  // empty: passes
        // State faults are reported under the "vst3" operation. Every other fault uses this
        // default.
        const char* operation = "vst3_chain";
    };
    // The cases come in pairs on each side of a limit. Slot ids are unique across pre and lanes,
    // but a lane may share an id with a slot. The lane id "dry" is refused while "Dry" passes. A
    // mix of -0.0 passes. Sections times are allowed from -86400 up to 86400. In "49 slots and a
    // bad one", the bad level is named rather than TOO_LARGE, so the slot checks come before the
    // count limit.
    const Case kCases[] = {
        {"empty", chain_of({}), ""},
        {"48 slots", chain_of(slots48), ""},
        {"49 slots", chain_of(slots49), vst3_chain::TOO_LARGE},
        {"49 slots and a bad one", with([&](ChainSpec& c) { c.pre = slots49; c.pre.back().mix = 2; }),
         vst3_chain::BAD_SLOT_LEVEL},
        {"slot id character", chain_of({slot("a b")}), vst3_chain::BAD_SLOT},
        {"slot id 65 long", chain_of({slot(std::string(65, 'a'))}), vst3_chain::BAD_SLOT},
        {"repeated across pre and a lane",
         with([&](ChainSpec& c) { c.lanes = {lane("l")}; c.lanes[0].slots = {slot("s")}; }), vst3_chain::BAD_SLOT},
        {"slot and lane share an id", with([&](ChainSpec& c) { c.lanes = {lane("s")}; }), ""},
        {"empty class", chain_of({slot("s", "")}), vst3_chain::BAD_CLASS},
        {"class 65 bytes", chain_of({slot("s", std::string(65, 'C'))}), vst3_chain::BAD_CLASS},
        {"mix negative zero", with([](ChainSpec& c) { c.pre[0].mix = -0.0; }), ""},
        {"mix above 1", with([](ChainSpec& c) { c.pre[0].mix = 1.0000001; }), vst3_chain::BAD_SLOT_LEVEL},
        {"gain 16.5", with([](ChainSpec& c) { c.pre[0].gain = 16.5; }), vst3_chain::BAD_SLOT_LEVEL},
        {"state []", with([](ChainSpec& c) { c.pre[0].state = "[]"; }), vst3::STATE_INCOMPLETE, "vst3"},
        {"state {", with([](ChainSpec& c) { c.pre[0].state = "{"; }), vst3::STATE_INVALID, "vst3"},
        {"state over 4 MiB", with([](ChainSpec& c) { c.pre[0].state = std::string(4'194'305, ' '); }),
         vst3::STATE_TOO_LARGE, "vst3"},
        {"states over 48 MiB", with([&](ChainSpec& c) {
             // Replaces the one default slot so the total is exactly thirteen states of big_state
             // size.
             c.pre.clear();
             for (int i = 0; i < 13; ++i) {
                 c.pre.push_back(slot("s" + std::to_string(i)));
                 c.pre.back().state = big_state;
             }
         }),
         vst3_chain::TOO_LARGE},
        {"dry NaN", with([&](ChainSpec& c) { c.dry.gain = nan; }), vst3_chain::BAD_DRY},
        {"16 lanes", with([&](ChainSpec& c) { for (int i = 0; i < 16; ++i) c.lanes.push_back(lane("l" + std::to_string(i))); }), ""},
        {"17 lanes", with([&](ChainSpec& c) { for (int i = 0; i < 17; ++i) c.lanes.push_back(lane("l" + std::to_string(i))); }),
         vst3_chain::TOO_LARGE},
        {"lane dry", with([&](ChainSpec& c) { c.lanes = {lane("dry")}; }), vst3_chain::BAD_LANE},
        {"lane Dry", with([&](ChainSpec& c) { c.lanes = {lane("Dry")}; }), ""},
        {"lane repeated", with([&](ChainSpec& c) { c.lanes = {lane("l"), lane("l")}; }), vst3_chain::BAD_LANE},
        {"lane send 4.5", with([&](ChainSpec& c) { c.lanes = {lane("l")}; c.lanes[0].send = 4.5; }),
         vst3_chain::BAD_LANE_LEVEL},
        {"sections Send", with([&](ChainSpec& c) { c.lanes = {lane("l")}; c.lanes[0].sections = {{"Send", {}}}; }),
         vst3_chain::BAD_SECTIONS},
        {"sections return, no points", with([&](ChainSpec& c) { c.lanes = {lane("l")}; c.lanes[0].sections = {{"return", {}}}; }),
         ""},
        {"sections empty target", with([&](ChainSpec& c) { c.lanes = {lane("l")}; c.lanes[0].sections = {{"", {}}}; }),
         vst3_chain::BAD_SECTIONS},
        {"513 points", with([&](ChainSpec& c) {
             c.lanes = {lane("l")};
             // All 513 points are the same harmless point, so only their count can fail the check.
             c.lanes[0].sections = {{"send", std::vector<vst3_chain::SectionPoint>(513, {0.0, 1.0})}};
         }),
         vst3_chain::BAD_SECTIONS},
        {"point at -86400", with([&](ChainSpec& c) { c.lanes = {lane("l")}; c.lanes[0].sections = {{"send", {{-86400.0, 1.0}}}}; }),
         ""},
        {"point at 86400.5", with([&](ChainSpec& c) { c.lanes = {lane("l")}; c.lanes[0].sections = {{"send", {{86400.5, 1.0}}}}; }),
         vst3_chain::BAD_SECTIONS},
    };
    for (const auto& c : kCases) {
        auto checked = vst3_chain::validate(c.chain);
        if (c.error.empty()) {
            // gtest streams the message only when the expectation fails, so error() is read only
            // on a chain that was refused.
            EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked.ok()) << c.name;
        // The whole AppError is compared, so a matching message under the wrong operation still
        // fails.
        EXPECT_EQ(checked.error(), AppError::invalid_input(c.operation, std::string(c.error))) << c.name;
    }
}

// Keeps the entries in the given order, repeats included, with the remaining info fields left
// empty. Only the class id, name and path matter to resolve.
vst3::CatalogList catalog_of(std::initializer_list<std::array<const char*, 3>> entries) {
    vst3::CatalogList list;
    for (const auto& [id, name, path] : entries) list.push_back({{id, name, "", "", "", ""}, path});
    return list;
}

// graph_text writes keys in sorted order and numbers with a decimal point. A slot's name and path
// come from the catalogue. Of the two "B" entries, the later one wins: "Beta 2" at /p/B.vst3. A
// lane without sections has no "sections" key, and a saved state is carried as an escaped string.
TEST(ChainSpecResolve, TheGraphListsSortedKeysAndTheLaterEntryWins) {
    ChainSpec chain = chain_of({slot("s1")});
    chain.pre[0].state = R"({"classId":"A","component":"","controller":""})";
    chain.lanes = {LaneSpec{"l1", 0.5, 2.0, {slot("s2", "B")}, std::nullopt},
                   LaneSpec{"l2", 1.0, 1.0, {}, vst3_chain::SectionSpec{"send", {{-1.0, 0.25}, {2.0, 4.0}}}}};
    chain.post = {slot("s3", "B")};
    chain.post[0].sidechain = true;
    const auto catalog = catalog_of({{"A", "Alpha", "/p/A.vst3"}, {"B", "Beta", "/p/Old.vst3"}, {"B", "Beta 2", "/p/B.vst3"}});
    auto graph = vst3_chain::resolve(chain, catalog);
    ASSERT_TRUE(graph.ok()) << graph.error().message;
    const std::string slot1 =
        R"({"bypass":false,"classId":"A","gain":1.0,"id":"s1","mix":1.0,"name":"Alpha","path":"/p/A.vst3",)"
        R"("sidechain":false,"state":"{\"classId\":\"A\",\"component\":\"\",\"controller\":\"\"}"})";
    const std::string slot2 =
        R"({"bypass":false,"classId":"B","gain":1.0,"id":"s2","mix":1.0,"name":"Beta 2","path":"/p/B.vst3","sidechain":false,"state":null})";
    const std::string slot3 =
        R"({"bypass":false,"classId":"B","gain":1.0,"id":"s3","mix":1.0,"name":"Beta 2","path":"/p/B.vst3","sidechain":true,"state":null})";
    EXPECT_EQ(vst3_chain::graph_text(*graph),
              R"({"dry":{"gain":1.0,"slots":[]},"lanes":[{"gain":2.0,"id":"l1","send":0.5,"slots":[)" + slot2 +
                  R"(]},{"gain":1.0,"id":"l2","sections":{"points":[[-1.0,0.25],[2.0,4.0]],"target":"send"},"send":1.0,"slots":[]}],)"
                  R"("post":[)" + slot3 + R"(],"pre":[)" + slot1 + "]}");

    // With no slots nothing is looked up, so an empty catalogue still resolves.
    auto empty = vst3_chain::resolve(chain_of({}), {});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(vst3_chain::graph_text(*empty), R"({"dry":{"gain":1.0,"slots":[]},"lanes":[],"post":[],"pre":[]})");

    // Class "Z" is in neither catalogue entry, so the result is the NOT_INSTALLED sentence that
    // fail builds.
    auto missing = vst3_chain::resolve(chain_of({slot("s", "Z")}), catalog);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), vst3_chain::fail(vst3_chain::NOT_INSTALLED));
}

// platform->starts() counts each scan, so the test can see exactly when the catalogue rescans.
TEST(ChainSpecResolve, AMissingClassCostsExactlyOneRescan) {
    TempDir dir;
    // Delay's class identifier, from a catalogue of its own.
    fs::create_directories(dir.path / "other");
    link_bundle(dir.path / "other", "Delay");
    use_plugin_folders((dir.path / "other").string());
    vst3::CatalogState other(std::make_shared<TestPlatform>(kHelperDir, dir.path / "other-root"));
    auto delays = vst3_chain::load(other, false);
    ASSERT_TRUE(delays.ok());
    ASSERT_EQ(delays->size(), 1u);
    const std::string delay = delays->at(0).info.class_id;

    const fs::path plugins = dir.path / "plugins";
    fs::create_directories(plugins);
    link_bundle(plugins, "Gain");
    use_plugin_folders(plugins.string());
    auto platform = std::make_shared<TestPlatform>(kHelperDir, dir.path / "root");
    vst3::CatalogState catalog(platform);
    auto listed = vst3_chain::load(catalog, false);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    const std::string gain = listed->at(0).info.class_id;
    // The initial load was the first start. Resolving a class already listed reuses that list, so
    // the count stays at 1.
    ASSERT_TRUE(vst3_chain::resolve_chain(catalog, chain_of({slot("s", gain)})).ok());
    EXPECT_EQ(platform->starts(), 1u);

    // Installed since the last scan: found by the forced rescan.
    link_bundle(plugins, "Delay");
    // Delay was linked after the last scan. The miss forces one rescan, which finds it, and the
    // count becomes 2.
    auto found = vst3_chain::resolve_chain(catalog, chain_of({slot("s", delay)}));
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(platform->starts(), 2u);

    // Really missing: one rescan, then the sentence.
    auto missing = vst3_chain::resolve_chain(catalog, chain_of({slot("s", "0123456789ABCDEF0123456789ABCDEF")}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), vst3_chain::fail(vst3_chain::NOT_INSTALLED));
    EXPECT_EQ(platform->starts(), 3u);

    // A chain that fails its checks never reaches the catalogue.
    auto invalid = vst3_chain::resolve_chain(catalog, chain_of({slot("bad id", gain)}));
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), vst3_chain::fail(vst3_chain::BAD_SLOT));
    EXPECT_EQ(platform->starts(), 3u);
}

}  // namespace
