// The resolved chain graph against its field tables: every member is written under its table's key
// and comes back through both readers, and the helper's lenient reading keeps defaults and names
// the part whose shape is wrong.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/chain_graph.h"
#include "models/json_lenient.h"
#include "models/json_read.h"
#include "models/json_text.h"
#include "models/json_write.h"

namespace {

using namespace varelune;
using models::ChainGraph;
using models::GraphDry;
using models::GraphLane;
using models::GraphPoint;
using models::GraphSections;
using models::GraphSlot;
using nlohmann::json;

// Every member away from its default, so a member missing from a table cannot come back.
GraphSlot full_slot(const std::string& id) {
    // Each text member is built from `id`, so slots made from different ids never compare equal;
    // full_slot("a") gives class_id "C-a" and path "/p/a.vst3", and `state` carries JSON text as a
    // plain string.
    return {.id = id,
            .class_id = "C-" + id,
            .name = "Name " + id,
            .path = "/p/" + id + ".vst3",
            .bypass = true,
            .mix = 0.25,
            .gain = 2.5,
            .state = R"({"classId":"C"})",
            .sidechain = true};
}

// One slot sits in each of the four slot lists ("a" pre, "b" dry, "c" lane, "d" post), and the
// lane's optional sections are set so they are written too. One of the two points carries a
// negative first value.
ChainGraph full_graph() {
    return {.pre = {full_slot("a")},
            .dry = {.gain = 0.5, .slots = {full_slot("b")}},
            .lanes = {{.id = "l",
                       .send = 0.75,
                       .gain = 3.0,
                       .slots = {full_slot("c")},
                       .sections = GraphSections{.target = "return", .points = {{-1.5, 0.0}, {2.0, 4.0}}}}},
            .post = {full_slot("d")}};
}

// `Record<T>::fields` is a tuple, so std::apply unpacks it and the fold inserts each field's
// `key`; a set makes the comparison ignore order.
template <typename T>
std::set<std::string> table_keys() {
    std::set<std::string> keys;
    std::apply([&](const auto&... f) { (keys.insert(std::string(f.key)), ...); }, models::fields::Record<T>::fields);
    return keys;
}

// Keys come from nlohmann's object iterators; a set is used so the result compares directly with
// table_keys.
std::set<std::string> object_keys(const json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

// Key sets are checked at every nesting level, then the same tree must read back equal through
// both the lenient and the strict reader.
TEST(ChainGraph, EveryMemberIsWrittenUnderItsTableKeyAndReadBack) {
    const ChainGraph graph = full_graph();
    const json tree = models::to_json_tree(graph);
    // Set equality fails both ways: on a written key that no table lists, and on a table key that
    // was never written.
    EXPECT_EQ(object_keys(tree), table_keys<ChainGraph>());
    EXPECT_EQ(object_keys(tree["dry"]), table_keys<GraphDry>());
    EXPECT_EQ(object_keys(tree["lanes"][0]), table_keys<GraphLane>());
    EXPECT_EQ(object_keys(tree["lanes"][0]["sections"]), table_keys<GraphSections>());
    // One slot is taken from each of the four lists, because each is written through its own
    // parent.
    for (const json& slot : {tree["pre"][0], tree["dry"]["slots"][0], tree["lanes"][0]["slots"][0], tree["post"][0]}) {
        EXPECT_EQ(object_keys(slot), table_keys<GraphSlot>());
    }
    // A point is written as a two-element array, not as an object with named members.
    EXPECT_EQ(tree["lanes"][0]["sections"]["points"][0], json::array({-1.5, 0.0}));

    auto lenient = models::read_lenient<ChainGraph>(tree);
    // On failure the message shows the record name the lenient reader reports.
    ASSERT_TRUE(lenient.ok()) << lenient.error().record;
    EXPECT_EQ(*lenient, graph);
    auto strict = models::deserialize<ChainGraph>(tree);
    ASSERT_TRUE(strict.ok()) << strict.error();
    EXPECT_EQ(*strict, graph);
    // The text read back writes the same bytes.
    json parsed;
    ASSERT_TRUE(models::parse_json_text(models::tree_text(tree), parsed));
    // Text goes out, is parsed, read and written again, and must give the same bytes. The second
    // write therefore depends on tree_text fixing key order and number format.
    EXPECT_EQ(models::tree_text(models::to_json_tree(*models::read_lenient<ChainGraph>(parsed))), models::tree_text(tree));
}

// Lists are written even when empty, while the unset optional `sections` has no key at all. Keys
// come out sorted and doubles keep ".0", so the default dry gain prints as 1.0.
TEST(ChainGraph, AnEmptyGraphWritesEveryListAndNoSections) {
    EXPECT_EQ(models::tree_text(models::to_json_tree(ChainGraph{})),
              R"({"dry":{"gain":1.0,"slots":[]},"lanes":[],"post":[],"pre":[]})");
    GraphLane lane;
    lane.id = "l";
    // A default lane writes send and gain as 1.0 and still has no sections key.
    EXPECT_EQ(models::tree_text(models::to_json_tree(lane)), R"({"gain":1.0,"id":"l","send":1.0,"slots":[]})");
    // A point is its pair in the compact text too.
    EXPECT_EQ(models::to_compact_json(std::vector<GraphPoint>{{-1.5, 0.0}, {2.0, 4.0}}), "[[-1.5,0.0],[2.0,4.0]]");
}

// A default graph changed by `edit`.
template <typename Edit>
ChainGraph with(Edit edit) {
    // The graph starts default-constructed, so only what `edit` touches differs from a default
    // graph.
    ChainGraph graph;
    edit(graph);
    return graph;
}

// A graph of one default pre slot changed by `edit`.
template <typename Edit>
ChainGraph with_slot(Edit edit) {
    // emplace_back returns a reference to the new default slot, which `edit` then changes in
    // place.
    return with([&](ChainGraph& g) { edit(g.pre.emplace_back()); });
}

// A graph of one default lane "l" changed by `edit`.
template <typename Edit>
ChainGraph with_lane(Edit edit) {
    return with([&](ChainGraph& g) {
        // The id is set before `edit` runs, so an expected lane matches an input lane whose id is
        // "l".
        GraphLane& lane = g.lanes.emplace_back();
        lane.id = "l";
        edit(lane);
    });
}

// Each input must read successfully and equal its expected graph. Members whose value has the
// wrong type keep their defaults, unknown keys are ignored, and null lists count as empty.
TEST(ChainGraph, LenientReadingKeepsDefaultsForWhatDoesNotFit) {
    struct Case {
        const char* name;
        json graph;
        ChainGraph expected;
    };
    // This is the expected lane for the bad-level case below: the point [0.5,"x"] keeps its 0.5
    // and takes the default level 1.0.
    const auto one_point = [](GraphLane& lane) {
        lane.sections.emplace();
        lane.sections->target = "send";
        lane.sections->points = {{0.5, 1.0}};
    };
    // The number flags read as true for 1 and false for 0.0, which is why only bypass is true in
    // the expected slot. In "unknown keys" the integer 2 reads as the double gain 2.0.
    const Case cases[] = {
        {"empty object", json::object(), {}},
        {"null lists", json{{"pre", nullptr}, {"lanes", nullptr}, {"post", nullptr}}, {}},
        {"dry not an object", json{{"dry", 3}}, {}},
        {"slot with only an id", json{{"pre", {{{"id", "a"}}}}}, with_slot([](GraphSlot& s) { s.id = "a"; })},
        {"levels of another type", json{{"pre", {{{"id", "a"}, {"mix", "x"}, {"gain", nullptr}}}}},
         with_slot([](GraphSlot& s) { s.id = "a"; })},
        {"flags as numbers", json{{"pre", {{{"bypass", 1}, {"sidechain", 0.0}}}}},
         with_slot([](GraphSlot& s) { s.bypass = true; })},
        {"id and state of another type", json{{"pre", {{{"id", 5}, {"state", json::object()}}}}},
         with_slot([](GraphSlot&) {})},
        {"sections not an object", json{{"lanes", {{{"id", "l"}, {"sections", "send"}}}}}, with_lane([](GraphLane&) {})},
        {"point level of another type",
         json{{"lanes", {{{"id", "l"}, {"sections", {{"target", "send"}, {"points", json::array({json::array({0.5, "x"})})}}}}}}},
         with_lane(one_point)},
        {"unknown keys", json{{"extra", 1}, {"dry", {{"gain", 2}, {"more", true}}}},
         with([](ChainGraph& g) { g.dry.gain = 2.0; })},
    };
    // Every case is read from a fresh JSON value; the case name is streamed so a failure shows
    // which case it was.
    for (const auto& c : cases) {
        auto read = models::read_lenient<ChainGraph>(c.graph);
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().record;
        EXPECT_EQ(*read, c.expected) << c.name;
    }
}

// A wrong shape fails the whole read. The error names the record type involved and sets `list`
// when the list itself was wrong, rather than one of its elements.
TEST(ChainGraph, LenientReadingNamesThePartWhoseShapeIsWrong) {
    struct Case {
        const char* name;
        json graph;
        std::string_view record;
        bool list;
    };
    // A lane whose sections hold the one point given.
    const auto lane_points = [](json point) {
        // The result is a graph with one lane, whose sections have target "send" and a points list
        // holding only `point`.
        return json{{"lanes", json::array({json{{"sections", {{"target", "send"}, {"points", json::array({point})}}}}})}};
    };
    // For example, "pre not a list" gives GraphSlot with list true, while "slot not an object"
    // gives GraphSlot with list false. Points are required once sections exist, and null points
    // are rejected, unlike the null top-level lists that the previous test accepts.
    const Case cases[] = {
        {"graph not an object", json::array(), "ChainGraph", false},
        {"pre not a list", json{{"pre", 3}}, "GraphSlot", true},
        {"dry slots not a list", json{{"dry", {{"slots", "a"}}}}, "GraphSlot", true},
        {"slot not an object", json{{"post", json::array({1})}}, "GraphSlot", false},
        {"lanes not a list", json{{"lanes", json::object()}}, "GraphLane", true},
        {"lane not an object", json{{"lanes", json::array({"l"})}}, "GraphLane", false},
        {"lane slots not a list", json{{"lanes", {{{"slots", 1}}}}}, "GraphSlot", true},
        {"sections without points", json{{"lanes", {{{"sections", {{"target", "send"}}}}}}}, "GraphPoint", true},
        {"points null", json{{"lanes", {{{"sections", {{"points", nullptr}}}}}}}, "GraphPoint", true},
        {"point not a pair", lane_points(json::array({0.5})), "GraphPoint", false},
        {"point of three", lane_points(json::array({0.5, 1, 2})), "GraphPoint", false},
        {"point without time", lane_points(json::array({"x", 1})), "GraphPoint", false},
        {"point as an object", lane_points(json{{"seconds", 1}, {"level", 1}}), "GraphPoint", false},
    };
    for (const auto& c : cases) {
        auto read = models::read_lenient<ChainGraph>(c.graph);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().record, c.record) << c.name;
        EXPECT_EQ(read.error().list, c.list) << c.name;
    }
}

}  // namespace
