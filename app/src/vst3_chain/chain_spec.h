#pragma once
// The chain request every chain command carries: slots before the split, a dry path and up to
// sixteen parallel lanes, and slots after the merge. Checked in a fixed order (the first failure
// is the answer), then resolved against the catalogue into the helper's graph (models/chain_graph.h),
// whose text lists every object's keys sorted so that one chain and one catalogue always give the
// same bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/chain_graph.h"
#include "models/fields.h"
#include "vst3/catalog_state.h"

namespace varelune::vst3_chain {

inline constexpr std::size_t MAX_SLOTS = 48;
inline constexpr std::size_t MAX_LANES = 16;
inline constexpr std::size_t MAX_POINTS = 512;
inline constexpr std::size_t MAX_STATE_TOTAL = 50'331'648;

inline constexpr std::string_view BAD_SLOT = "The plugin chain has an invalid or repeated slot.";
inline constexpr std::string_view BAD_CLASS = "The plugin chain names an invalid plugin.";
inline constexpr std::string_view BAD_SLOT_LEVEL = "A plugin's mix or output level is out of range.";
inline constexpr std::string_view TOO_LARGE = "The plugin chain is larger than this version supports.";
inline constexpr std::string_view BAD_DRY = "The dry level is out of range.";
inline constexpr std::string_view BAD_LANE = "The plugin chain has an invalid parallel lane.";
inline constexpr std::string_view BAD_LANE_LEVEL = "A lane's send or return level is out of range.";
inline constexpr std::string_view BAD_SECTIONS = "A lane's section levels are out of range.";
inline constexpr std::string_view NOT_INSTALLED =
    "A plugin in this chain is not installed on this computer. Remove it or reinstall it, then rescan plugins.";

struct SlotSpec {
    std::string id;
    std::string class_id;
    bool bypass = false;
    double mix = 1.0;
    double gain = 1.0;
    std::optional<std::string> state;
    bool sidechain = false;
};

// One automation point, written as the pair [seconds, level].
struct SectionPoint {
    double seconds = 0.0;
    double level = 0.0;
};

struct SectionSpec {
    std::string target;  // "send" or "return"
    std::vector<SectionPoint> points;
};

struct DrySpec {
    double gain = 1.0;
    std::vector<SlotSpec> slots;
};

struct LaneSpec {
    std::string id;
    double send = 1.0;
    double gain = 1.0;
    std::vector<SlotSpec> slots;
    std::optional<SectionSpec> sections;
};

struct ChainSpec {
    std::vector<SlotSpec> pre;
    DrySpec dry;
    std::vector<LaneSpec> lanes;
    std::vector<SlotSpec> post;
};

// True when no part of the chain holds a slot.
bool has_no_plugins(const ChainSpec& chain);

AppResult<void> validate(const ChainSpec& chain);

// The graph for the helper; the later of two catalogue entries sharing a class identifier wins.
AppResult<models::ChainGraph> resolve(const ChainSpec& chain, const vst3::CatalogList& catalog);

// Validation, the catalogue, resolution; a class missing from the catalogue costs one forced rescan.
AppResult<models::ChainGraph> resolve_chain(vst3::CatalogState& catalog, const ChainSpec& chain);

// The graph as the helper reads it, and as the chain render's cache compares it.
std::string graph_text(const models::ChainGraph& graph);

}  // namespace varelune::vst3_chain

namespace varelune::models::fields {

template <>
struct Record<vst3_chain::SlotSpec> {
    static constexpr std::string_view name = "SlotSpec";
    static constexpr auto fields = std::tuple{
        field("id", &vst3_chain::SlotSpec::id),
        field("classId", &vst3_chain::SlotSpec::class_id),
        field("bypass", &vst3_chain::SlotSpec::bypass),
        field("mix", &vst3_chain::SlotSpec::mix),
        field("gain", &vst3_chain::SlotSpec::gain),
        field("state", &vst3_chain::SlotSpec::state),
        field("sidechain", &vst3_chain::SlotSpec::sidechain, DEFAULTED),
    };
};

template <>
struct Record<vst3_chain::SectionPoint> {
    static constexpr std::string_view name = "SectionPoint";
    static constexpr auto fields = std::tuple{
        field("seconds", &vst3_chain::SectionPoint::seconds),
        field("level", &vst3_chain::SectionPoint::level),
    };
};

template <>
struct Record<vst3_chain::SectionSpec> {
    static constexpr std::string_view name = "SectionSpec";
    static constexpr auto fields = std::tuple{
        field("target", &vst3_chain::SectionSpec::target),
        field("points", &vst3_chain::SectionSpec::points),
    };
};

template <>
struct Record<vst3_chain::DrySpec> {
    static constexpr std::string_view name = "DrySpec";
    static constexpr auto fields = std::tuple{
        field("gain", &vst3_chain::DrySpec::gain),
        field("slots", &vst3_chain::DrySpec::slots),
    };
};

template <>
struct Record<vst3_chain::LaneSpec> {
    static constexpr std::string_view name = "LaneSpec";
    static constexpr auto fields = std::tuple{
        field("id", &vst3_chain::LaneSpec::id),
        field("send", &vst3_chain::LaneSpec::send),
        field("gain", &vst3_chain::LaneSpec::gain),
        field("slots", &vst3_chain::LaneSpec::slots),
        field("sections", &vst3_chain::LaneSpec::sections, DEFAULTED),
    };
};

template <>
struct Record<vst3_chain::ChainSpec> {
    static constexpr std::string_view name = "ChainSpec";
    static constexpr auto fields = std::tuple{
        field("pre", &vst3_chain::ChainSpec::pre),
        field("dry", &vst3_chain::ChainSpec::dry),
        field("lanes", &vst3_chain::ChainSpec::lanes),
        field("post", &vst3_chain::ChainSpec::post),
    };
};

}  // namespace varelune::models::fields
