/*
 * Checks a chain request and turns it into the helper's graph. validate walks every slot in the
 * order pre, dry, lanes, post, and returns the first failure; it then checks the totals, the dry
 * gain and each lane. resolve looks up each slot's class in the catalogue and copies the installed
 * plug-in's class, name and bundle path into a graph slot. resolve_chain validates once, then
 * resolves against the catalogue, loading it a second time with `true` when a class is missing.
 */
#include "vst3_chain/chain_spec.h"

#include <cmath>
#include <map>
#include <set>

#include "files/local_file.h"
#include "models/json_text.h"
#include "models/json_write.h"
#include "vst3/helper.h"
#include "vst3_chain/catalog.h"
#include "vst3_chain/errors.h"

namespace varelune::vst3_chain {

namespace {

// Allows 1 to 64 ASCII letters, digits, '-' or '_'. The same rule applies to slot ids and lane
// ids.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

// Finite, not negative (negative zero is zero) and not above the bound.
bool in_range(double value, double bound) { return std::isfinite(value) && value >= 0.0 && value <= bound; }

// The visiting order decides which slot's failure validate reports first, for example a bad pre
// slot before a bad lane slot.
template <typename Visit>
void each_slot(const ChainSpec& chain, Visit&& visit) {
    for (const auto& slot : chain.pre) visit(slot);
    for (const auto& slot : chain.dry.slots) visit(slot);
    for (const auto& lane : chain.lanes) {
        for (const auto& slot : lane.slots) visit(slot);
    }
    for (const auto& slot : chain.post) visit(slot);
}

using Index = std::map<std::string, const vst3::CatalogEntry*, std::less<>>;

}  // namespace

// Any slot counts, including a bypassed one.
bool has_no_plugins(const ChainSpec& chain) {
    bool none = true;
    each_slot(chain, [&](const SlotSpec&) { none = false; });
    return none;
}

// Once `first` is set, the lambda returns straight away for every later slot. The size limits are
// checked only after all slots pass, so a 49-slot chain that has a repeated id reports BAD_SLOT,
// not TOO_LARGE.
AppResult<void> validate(const ChainSpec& chain) {
    std::set<std::string, std::less<>> slot_ids;
    std::size_t slots = 0;
    std::size_t state_bytes = 0;
    std::optional<AppError> first;
    each_slot(chain, [&](const SlotSpec& slot) {
        if (first) return;
        ++slots;
        // Slot ids must be unique across the whole chain, not just within one lane: an "eq" in pre
        // and an "eq" in a lane is rejected.
        if (!valid_id(slot.id) || !slot_ids.insert(slot.id).second) {
            first = fail(BAD_SLOT);
        } else if (slot.class_id.empty() || slot.class_id.size() > 64) {
            first = fail(BAD_CLASS);
        } else if (!in_range(slot.mix, 1.0) || !in_range(slot.gain, 16.0)) {
            first = fail(BAD_SLOT_LEVEL);
        } else if (slot.state) {
            auto checked = vst3::validate(*slot.state);
            if (!checked.ok()) {
                first = std::move(checked).error();
            } else {
                // Only states that passed the helper's own check count toward MAX_STATE_TOTAL.
                state_bytes += slot.state->size();
            }
        }
    });
    if (first) return *first;
    if (slots > MAX_SLOTS || chain.lanes.size() > MAX_LANES || state_bytes > MAX_STATE_TOTAL) return fail(TOO_LARGE);
    if (!in_range(chain.dry.gain, 4.0)) return fail(BAD_DRY);
    std::set<std::string, std::less<>> lane_ids;
    for (const auto& lane : chain.lanes) {
        // Lane ids use a separate set from slot ids, so a lane and a slot may share an id. "dry"
        // is rejected as a lane id.
        if (!valid_id(lane.id) || lane.id == "dry" || !lane_ids.insert(lane.id).second) return fail(BAD_LANE);
        if (!in_range(lane.send, 4.0) || !in_range(lane.gain, 4.0)) return fail(BAD_LANE_LEVEL);
        if (!lane.sections) continue;
        const auto& sections = *lane.sections;
        if ((sections.target != "send" && sections.target != "return") || sections.points.size() > MAX_POINTS) {
            return fail(BAD_SECTIONS);
        }
        for (const auto& point : sections.points) {
            // Seconds may be negative, anywhere from -86400 to 86400. Level follows the same 0 to
            // 4 bound as send and return.
            if (!std::isfinite(point.seconds) || std::fabs(point.seconds) > 86400.0 || !in_range(point.level, 4.0)) {
                return fail(BAD_SECTIONS);
            }
        }
    }
    return {};
}

namespace {

// The graph takes the class id and name from the catalogue entry, not the request. The bundle path
// is converted to lossy UTF-8.
AppResult<models::GraphSlot> slot_graph(const SlotSpec& slot, const Index& index) {
    const auto found = index.find(slot.class_id);
    if (found == index.end()) return fail(NOT_INSTALLED);
    const vst3::CatalogEntry& entry = *found->second;
    return models::GraphSlot{
        .id = slot.id,
        .class_id = entry.info.class_id,
        .name = entry.info.name,
        .path = files::utf8_lossy(entry.bundle_path),
        .bypass = slot.bypass,
        .mix = slot.mix,
        .gain = slot.gain,
        .state = slot.state,
        .sidechain = slot.sidechain,
    };
}

AppResult<std::vector<models::GraphSlot>> slots_graph(const std::vector<SlotSpec>& slots, const Index& index) {
    std::vector<models::GraphSlot> out;
    out.reserve(slots.size());
    for (const auto& slot : slots) {
        auto one = slot_graph(slot, index);
        if (!one.ok()) return std::move(one).error();
        out.push_back(std::move(one).value());
    }
    return out;
}

}  // namespace

// Because validation runs first, a later failure here can only be NOT_INSTALLED from slot_graph.
// The index points into `catalog`, which must stay alive until the graph is built.
AppResult<models::ChainGraph> resolve(const ChainSpec& chain, const vst3::CatalogList& catalog) {
    auto checked = validate(chain);
    if (!checked.ok()) return std::move(checked).error();
    Index index;
    // insert_or_assign makes the later entry win. If entries A then B share a class id, B's name
    // and path are used.
    for (const auto& entry : catalog) index.insert_or_assign(entry.info.class_id, &entry);

    models::ChainGraph graph;
    auto pre = slots_graph(chain.pre, index);
    if (!pre.ok()) return std::move(pre).error();
    graph.pre = std::move(pre).value();
    auto dry_slots = slots_graph(chain.dry.slots, index);
    if (!dry_slots.ok()) return std::move(dry_slots).error();
    graph.dry = {chain.dry.gain, std::move(dry_slots).value()};
    for (const auto& lane : chain.lanes) {
        auto slots = slots_graph(lane.slots, index);
        if (!slots.ok()) return std::move(slots).error();
        models::GraphLane out;
        out.id = lane.id;
        out.send = lane.send;
        out.gain = lane.gain;
        out.slots = std::move(slots).value();
        if (lane.sections) {
            auto& sections = out.sections.emplace();
            sections.target = lane.sections->target;
            for (const auto& point : lane.sections->points) sections.points.push_back({point.seconds, point.level});
        }
        graph.lanes.push_back(std::move(out));
    }
    auto post = slots_graph(chain.post, index);
    if (!post.ok()) return std::move(post).error();
    graph.post = std::move(post).value();
    return graph;
}

std::string graph_text(const models::ChainGraph& graph) { return models::tree_text(models::to_json_tree(graph)); }

// The early validate means an invalid chain never loads the catalogue. After that, a failed
// resolve can only mean a missing class. The retry's result, success or failure, is the answer.
AppResult<models::ChainGraph> resolve_chain(vst3::CatalogState& catalog, const ChainSpec& chain) {
    auto checked = validate(chain);
    if (!checked.ok()) return std::move(checked).error();
    auto entries = load(catalog, false);
    if (!entries.ok()) return std::move(entries).error();
    auto graph = resolve(chain, *entries);
    if (graph.ok()) return graph;
    auto fresh = load(catalog, true);
    if (!fresh.ok()) return std::move(fresh).error();
    return resolve(chain, *fresh);
}

}  // namespace varelune::vst3_chain
