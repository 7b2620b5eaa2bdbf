#pragma once
// The resolved plug-in chain as the back end hands it to the helper (graph.json and a live chain's
// replacement): the page's chain with every slot's bundle found in the catalogue. The back end
// writes it as a value tree (keys byte-sorted), the helper reads it leniently
// (models/json_lenient.h); both walk the tables below, so a key is spelt in one place.
//
// Every field but a section's points and a point's time is DEFAULTED: the helper takes a graph
// that leaves things out, at the levels it would have had.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/fields.h"

namespace varelune::models {

struct GraphSlot {
    std::string id;
    std::string class_id;
    std::string name;
    std::string path;
    bool bypass = false;
    double mix = 1.0;
    double gain = 1.0;
    // The plug-in's saved settings as JSON text; null when it starts from its defaults.
    std::optional<std::string> state;
    bool sidechain = false;
    bool operator==(const GraphSlot&) const = default;
};

// One automation point, written as the pair [seconds, level].
struct GraphPoint {
    double seconds = 0.0;
    double level = 1.0;
    bool operator==(const GraphPoint&) const = default;
};

struct GraphSections {
    std::string target;  // "send" or "return"
    std::vector<GraphPoint> points;
    bool operator==(const GraphSections&) const = default;
};

struct GraphDry {
    double gain = 1.0;
    std::vector<GraphSlot> slots;
    bool operator==(const GraphDry&) const = default;
};

struct GraphLane {
    std::string id;
    double send = 1.0;
    double gain = 1.0;
    std::vector<GraphSlot> slots;
    std::optional<GraphSections> sections;
    bool operator==(const GraphLane&) const = default;
};

struct ChainGraph {
    std::vector<GraphSlot> pre;
    GraphDry dry;
    std::vector<GraphLane> lanes;
    std::vector<GraphSlot> post;
    bool operator==(const ChainGraph&) const = default;
};

}  // namespace varelune::models

namespace varelune::models::fields {

template <>
struct Record<GraphSlot> {
    static constexpr std::string_view name = "GraphSlot";
    static constexpr auto fields = std::tuple{
        field("id", &GraphSlot::id, DEFAULTED),
        field("classId", &GraphSlot::class_id, DEFAULTED),
        field("name", &GraphSlot::name, DEFAULTED),
        field("path", &GraphSlot::path, DEFAULTED),
        field("bypass", &GraphSlot::bypass, DEFAULTED),
        field("mix", &GraphSlot::mix, DEFAULTED),
        field("gain", &GraphSlot::gain, DEFAULTED),
        field("state", &GraphSlot::state),
        field("sidechain", &GraphSlot::sidechain, DEFAULTED),
    };
};

template <>
struct Record<GraphPoint> {
    static constexpr std::string_view name = "GraphPoint";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        field("seconds", &GraphPoint::seconds),
        field("level", &GraphPoint::level, DEFAULTED),
    };
};

template <>
struct Record<GraphSections> {
    static constexpr std::string_view name = "GraphSections";
    static constexpr auto fields = std::tuple{
        field("target", &GraphSections::target, DEFAULTED),
        field("points", &GraphSections::points),
    };
};

template <>
struct Record<GraphDry> {
    static constexpr std::string_view name = "GraphDry";
    static constexpr auto fields = std::tuple{
        field("gain", &GraphDry::gain, DEFAULTED),
        field("slots", &GraphDry::slots, DEFAULTED),
    };
};

template <>
struct Record<GraphLane> {
    static constexpr std::string_view name = "GraphLane";
    static constexpr auto fields = std::tuple{
        field("id", &GraphLane::id, DEFAULTED),
        field("send", &GraphLane::send, DEFAULTED),
        field("gain", &GraphLane::gain, DEFAULTED),
        field("slots", &GraphLane::slots, DEFAULTED),
        field("sections", &GraphLane::sections, DEFAULTED | OMIT_EMPTY),
    };
};

template <>
struct Record<ChainGraph> {
    static constexpr std::string_view name = "ChainGraph";
    static constexpr auto fields = std::tuple{
        field("pre", &ChainGraph::pre, DEFAULTED),
        field("dry", &ChainGraph::dry, DEFAULTED),
        field("lanes", &ChainGraph::lanes, DEFAULTED),
        field("post", &ChainGraph::post, DEFAULTED),
    };
};

}  // namespace varelune::models::fields
