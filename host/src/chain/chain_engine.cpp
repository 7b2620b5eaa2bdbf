/*
 * Builds and runs a plugin graph: serial pre slots, then either one dry series or a dry path
 * summed with parallel lanes, then serial post slots. apply reads a description into a fresh
 * ChainGraph and reuses Host instances by slot id. It sums latencies and works out the delay each
 * parallel path needs, then swaps the graph in under lock_, carrying delay lines and smoother
 * positions over by id. process runs under the same lock, cutting the input into blocks of
 * instance::kBlockFrames and passing each through the graph's scratch buffers. report, capture and
 * snapshot read the current graph and its hosts.
 */
#include "chain/chain_engine.h"

#include "job/host_error.h"
#include "job/job_files.h"
#include "models/json_lenient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace varelune::host::chain {

namespace {

// A level from the graph, clamped to the range; a value that is not finite takes the default.
float level(double value, float fallback, float low, float high) {
    // Example: level(5.0, 1, 0, 4) gives 4.0f, and level(NaN, 1, 0, 4) gives the fallback 1.0f.
    if (!std::isfinite(value)) return fallback;
    return static_cast<float>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

// What the helper says when the graph's shape is wrong, by the part at fault.
std::string graphFault(const models::LenientFault& fault) {
    using models::fields::Record;
    // The fault's record name picks the message. When fault.list is set the message names the
    // collection, otherwise the single element. A fault in any other record falls through to the
    // generic chain message.
    if (fault.record == Record<models::GraphSlot>::name) {
        return fault.list ? "Invalid plugin chain." : "Invalid plugin slot.";
    }
    if (fault.record == Record<models::GraphLane>::name) {
        return fault.list ? "Invalid parallel lanes." : "Invalid parallel lane.";
    }
    if (fault.record == Record<models::GraphPoint>::name) {
        return fault.list ? "Invalid lane sections." : "Invalid lane section.";
    }
    if (fault.record == Record<models::GraphSections>::name) return "Invalid lane sections.";
    return "Invalid plugin chain.";
}

void forEachSlot(ChainGraph& graph, const std::function<void(ChainSlot&)>& visit) {
    // Visits slots in processing order: pre, dry, each lane in turn, then post.
    for (auto& slot : graph.pre) visit(*slot);
    for (auto& slot : graph.dry.slots) visit(*slot);
    for (auto& lane : graph.lanes) {
        for (auto& slot : lane.slots) visit(*slot);
    }
    for (auto& slot : graph.post) visit(*slot);
}

std::uint32_t sumLatency(const std::vector<std::shared_ptr<ChainSlot>>& slots) {
    std::uint64_t sum = 0;
    for (const auto& slot : slots) sum += slot->latency;
    // Summed in 64 bits and capped at UINT32_MAX, so many large latencies cannot wrap around.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
}

}  // namespace

bool validChainId(const std::string& id) {
    // Accepts 1 to 64 characters, each an ASCII letter, digit, '_' or '-'.
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

Compensation Compensation::of(const std::vector<std::uint32_t>& latencies) {
    Compensation result;
    for (std::uint32_t latency : latencies) result.latency = std::max(result.latency, latency);
    // Each path is padded up to the longest. Example: latencies {0, 128, 64} give latency 128 and
    // delays {128, 0, 64}.
    for (std::uint32_t latency : latencies) result.delays.push_back(result.latency - latency);
    return result;
}

// The smoothing coefficient is a one-pole step with a 5 ms time constant. At 48000 Hz it is 1 -
// exp(-1/240), about 0.00416 per sample.
ChainEngine::ChainEngine(double sampleRate, bool realtime)
    : sampleRate_(sampleRate),
      realtime_(realtime),
      coefficient_(static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.005)))),
      graph_(std::make_unique<ChainGraph>()) {
    // The empty starting graph has a dry path at unity send and return with nothing to smooth.
    graph_->dry.id = "dry";
    graph_->dry.sendSmoother = {1, 1, 1};
    graph_->dry.returnSmoother = {1, 1, 1};
}

// Clears the callback first, then drops the graph's slot references before the host map.
ChainEngine::~ChainEngine() {
    onRemoved = nullptr;
    appliedGraph_ = {};
    graph_.reset();
    hosts_.clear();
}

std::vector<std::shared_ptr<ChainSlot>> ChainEngine::readSlots(const std::vector<models::GraphSlot>& list,
                                                               std::map<std::string, std::shared_ptr<instance::Host>>& newHosts) {
    std::vector<std::shared_ptr<ChainSlot>> slots;
    for (const models::GraphSlot& entry : list) {
        auto slot = std::make_shared<ChainSlot>();
        slot->id = entry.id;
        // newHosts spans the whole graph being built, so an id must be unique across pre, dry,
        // every lane and post, not just within this list.
        job::require(validChainId(slot->id) && newHosts.find(slot->id) == newHosts.end(), "Invalid or duplicate plugin slot.");
        // A slot whose id is already running keeps its live Host. The entry's path, class id, name
        // and state are then not reread.
        if (const auto reused = hosts_.find(slot->id); reused != hosts_.end()) {
            slot->host = reused->second;
        } else {
            std::optional<nlohmann::json> state;
            if (entry.state) state = instance::parseStateText(*entry.state);
            const instance::PluginSpec spec{entry.path, entry.class_id, entry.name};
            slot->host = std::make_shared<instance::Host>(spec, realtime_, sampleRate_, state ? &*state : nullptr);
        }
        newHosts.emplace(slot->id, slot->host);
        slot->bypass = entry.bypass;
        slot->sidechain = entry.sidechain;
        // The mix is limited to 0–1 and the gain to 0–16; a non-finite value falls back to 1.
        slot->mix = level(entry.mix, 1, 0, 1);
        slot->gain = level(entry.gain, 1, 0, 16);
        const std::uint32_t latency = slot->host->latency();
        // The limit is two seconds of frames, for example 96000 at 48 kHz.
        job::require(static_cast<double>(latency) <= 2.0 * sampleRate_,
                slot->host->name + " reports more latency than the chain supports.");
        slot->latency = latency;
        // The dry delay line is as long as the plugin's latency, so the dry signal lines up with
        // the wet output it is mixed with.
        slot->dryLeft.assign(latency, 0.0f);
        slot->dryRight.assign(latency, 0.0f);
        slot->dryPosition = 0;
        // A bypassed slot is a mix of 0 at unity gain, so it outputs its latency-delayed dry
        // input. Both smoothers start at their targets; carry later overwrites the current values
        // for slots that already existed.
        const float mix = slot->bypass ? 0.0f : slot->mix;
        const float gain = slot->bypass ? 1.0f : slot->gain;
        slot->mixSmoother = {mix, mix, coefficient_};
        slot->gainSmoother = {gain, gain, coefficient_};
        slots.push_back(std::move(slot));
    }
    return slots;
}

void ChainEngine::apply(const nlohmann::json& description) {
    // A description whose shape is wrong throws with the message graphFault picks.
    auto graph = models::read_lenient<models::ChainGraph>(description);
    if (!graph.ok()) throw job::HostError(graphFault(graph.error()));
    apply(*graph);
}

void ChainEngine::apply(const models::ChainGraph& description) {
    // Everything is built off to the side. The running graph is untouched until the swap, so a
    // failed require leaves the engine as it was, and the instances created meanwhile are released
    // with newHosts.
    auto graph = std::make_unique<ChainGraph>();
    graph->dry.id = "dry";
    std::map<std::string, std::shared_ptr<instance::Host>> newHosts;

    graph->pre = readSlots(description.pre, newHosts);

    graph->dry.gain = level(description.dry.gain, 1, 0, 4);
    // The dry path always takes the main signal at full level; only its return gain is set.
    graph->dry.send = 1;
    graph->dry.slots = readSlots(description.dry.slots, newHosts);

    job::require(description.lanes.size() <= kMaxLanes, "Invalid parallel lanes.");
    for (const models::GraphLane& entry : description.lanes) {
        ChainPath lane;
        lane.id = entry.id;
        job::require(validChainId(lane.id) && lane.id != "dry", "Invalid parallel lane.");
        lane.send = level(entry.send, 1, 0, 4);
        lane.gain = level(entry.gain, 1, 0, 4);
        if (entry.sections) {
            const models::GraphSections& sections = *entry.sections;
            job::require((sections.target == "send" || sections.target == "return") &&
                        sections.points.size() <= kMaxSectionPoints,
                    "Invalid lane sections.");
            for (const models::GraphPoint& point : sections.points) {
                job::require(std::isfinite(point.seconds), "Invalid lane section.");
                // Clamped to plus or minus one day, then rounded to frames. Example: 1.5 s at 48
                // kHz is frame 72000.
                const double seconds = std::clamp(point.seconds, -86400.0, 86400.0);
                lane.points.push_back(SectionPoint{std::llround(seconds * sampleRate_), level(point.level, 1, 0, 4)});
            }
            // A stable sort keeps the listed order of points that share a frame. Since path takes
            // the last point at or before a frame, the one listed later wins.
            std::stable_sort(lane.points.begin(), lane.points.end(),
                             [](const SectionPoint& a, const SectionPoint& b) { return a.frame < b.frame; });
            lane.automatesReturn = sections.target == "return";
        }
        lane.slots = readSlots(entry.slots, newHosts);
        graph->lanes.push_back(std::move(lane));
    }

    graph->post = readSlots(description.post, newHosts);
    // Counted after reading, as the ids are only known then; the instances loaded meanwhile go with
    // newHosts when this throws.
    job::require(newHosts.size() <= kMaxChainSlots, "Too many plugins in one chain.");

    graph->preLatency = sumLatency(graph->pre);
    graph->dry.latency = sumLatency(graph->dry.slots);
    for (ChainPath& lane : graph->lanes) lane.latency = sumLatency(lane.slots);
    std::vector<std::uint64_t> delays(graph->lanes.size() + 1, 0);
    // With no lanes the dry slots run in series on the main signal, so no compensation delay is
    // needed.
    if (graph->lanes.empty()) {
        graph->returnLatency = graph->preLatency + graph->dry.latency;
    } else {
        // Index 0 is the dry path and lane i is index i + 1, the same layout as `delays`.
        std::vector<std::uint32_t> latencies{graph->dry.latency};
        for (const ChainPath& lane : graph->lanes) latencies.push_back(lane.latency);
        const Compensation compensation = Compensation::of(latencies);
        for (std::size_t i = 0; i < delays.size(); ++i) delays[i] = compensation.delays[i];
        graph->returnLatency = graph->preLatency + compensation.latency;
    }
    // The graph's total latency is the return latency plus the post slots'.
    graph->latency = graph->returnLatency + sumLatency(graph->post);

    auto prepare = [&](ChainPath& chainPath, std::uint64_t delay, bool lane) {
        chainPath.delayLength = delay;
        chainPath.delayLeft.assign(delay, 0.0f);
        chainPath.delayRight.assign(delay, 0.0f);
        chainPath.delayPosition = 0;
        chainPath.sendSmoother = {chainPath.send, chainPath.send, coefficient_};
        // A lane added to a running chain fades in; the very first graph starts at its levels.
        const float returnStart = lane && applied_ ? 0.0f : chainPath.gain;
        chainPath.returnSmoother = {returnStart, chainPath.gain, coefficient_};
    };
    prepare(graph->dry, delays[0], false);
    for (std::size_t i = 0; i < graph->lanes.size(); ++i) prepare(graph->lanes[i], delays[i + 1], true);

    {
        // The sidechain switches and the swap happen under the lock process holds, so no block
        // sees a half-changed graph.
        std::lock_guard<std::mutex> guard(lock_);
        forEachSlot(*graph, [](ChainSlot& slot) {
            // Only hosts with a sidechain bus are touched, and only when the setting changes.
            if (slot.host->sidechainBus >= 0 && slot.sidechain != slot.host->sidechainEnabled) {
                slot.host->setSidechainEnabled(slot.sidechain);
            }
        });
        // The engine's initial empty graph has nothing to hand on: carrying its dry level would fade
        // the first chain's dry path in from 1 instead of starting it at its own level.
        if (applied_) carry(*graph_, *graph);
        std::swap(graph_, graph);
    }

    // Ids in the old map but not the new one are reported once each, after the lock is released.
    for (const auto& [id, host] : hosts_) {
        if (newHosts.find(id) == newHosts.end() && onRemoved) onRemoved(id);
    }
    hosts_ = std::move(newHosts);
    // Kept so reapply can rebuild the same chain later.
    appliedGraph_ = description;
    applied_ = true;
    // graph now holds the old graph, released here outside the lock with the Hosts only it held.
}

// Rebuilds from the stored description, so every slot finds its host by id and carry keeps its
// buffers and smoother positions. Returns false if nothing has been applied yet.
bool ChainEngine::reapply() {
    if (!applied_) return false;
    const models::ChainGraph description = appliedGraph_;
    apply(description);
    return true;
}

void ChainEngine::carry(ChainGraph& from, ChainGraph& to) {
    std::map<std::string, ChainSlot*> old;
    forEachSlot(from, [&](ChainSlot& slot) { old.emplace(slot.id, &slot); });
    forEachSlot(to, [&](ChainSlot& slot) {
        const auto found = old.find(slot.id);
        if (found == old.end()) return;
        ChainSlot& previous = *found->second;
        // The dry history is kept only for the same instance at the same latency; otherwise the
        // ring length or its contents would not match.
        if (previous.host == slot.host && previous.latency == slot.latency) {
            slot.dryLeft = std::move(previous.dryLeft);
            slot.dryRight = std::move(previous.dryRight);
            slot.dryPosition = previous.dryPosition;
        }
        // Levels glide from where the old graph left them towards the new settings' targets,
        // instead of jumping.
        slot.mixSmoother.current = previous.mixSmoother.current;
        slot.gainSmoother.current = previous.gainSmoother.current;
        slot.mixSmoother.target = slot.bypass ? 0.0f : slot.mix;
        slot.gainSmoother.target = slot.bypass ? 1.0f : slot.gain;
    });
    auto carryPath = [](ChainPath& previous, ChainPath& next) {
        // The delay line is kept only when its length is unchanged. Lanes are matched by id, so a
        // new lane keeps the fade-in start that prepare gave it.
        if (previous.delayLength == next.delayLength) {
            next.delayLeft = std::move(previous.delayLeft);
            next.delayRight = std::move(previous.delayRight);
            next.delayPosition = previous.delayPosition;
        }
        next.sendSmoother.current = previous.sendSmoother.current;
        next.returnSmoother.current = previous.returnSmoother.current;
    };
    carryPath(from.dry, to.dry);
    for (ChainPath& next : to.lanes) {
        for (ChainPath& previous : from.lanes) {
            if (previous.id == next.id) {
                carryPath(previous, next);
                break;
            }
        }
    }
}

// The lock is held for the whole call, so an apply waits until this buffer is done. The latency
// returned is that of the graph that processed it.
std::uint32_t ChainEngine::process(const float* inputLeft, const float* inputRight, const float* keyLeft,
                                   const float* keyRight, float* outputLeft, float* outputRight, std::int64_t frames,
                                   std::int64_t position, std::int64_t songFrame) {
    std::uint32_t latency = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        runBlocks(inputLeft, inputRight, keyLeft, keyRight, outputLeft, outputRight, frames, position, songFrame);
        activity_.processed();
        latency = graph_->latency;
    }
    activity_.notify();
    return latency;
}

void ChainEngine::runBlocks(const float* inputLeft, const float* inputRight, const float* keyLeft,
                            const float* keyRight, float* outputLeft, float* outputRight, std::int64_t frames,
                            std::int64_t position, std::int64_t songFrame) {
    if (frames <= 0) return;
    ChainGraph& graph = *graph_;
    for (std::int64_t k = 0; k < frames; k += instance::kBlockFrames) {
        // The last chunk may be short. If kBlockFrames were 512, 1200 frames would run as 512, 512
        // and 176.
        const int n = static_cast<int>(std::min<std::int64_t>(instance::kBlockFrames, frames - k));
        // The song frame advances with each chunk. kNoSongFrame is passed on unchanged, and it
        // turns lane automation off.
        graph.songFrame = songFrame == kNoSongFrame ? kNoSongFrame : songFrame + k;
        graph.keyLeft = keyLeft != nullptr ? keyLeft + k : nullptr;
        graph.keyRight = keyRight != nullptr ? keyRight + k : nullptr;
        std::memcpy(graph.mainLeft, inputLeft + k, sizeof(float) * static_cast<std::size_t>(n));
        std::memcpy(graph.mainRight, inputRight + k, sizeof(float) * static_cast<std::size_t>(n));
        series(graph.pre, graph.mainLeft, graph.mainRight, n, position + k);
        if (graph.lanes.empty()) {
            series(graph.dry.slots, graph.mainLeft, graph.mainRight, n, position + k);
        } else {
            // The mix buffers are zeroed because path adds the dry path and each lane into them.
            std::fill_n(graph.mixLeft, n, 0.0f);
            std::fill_n(graph.mixRight, n, 0.0f);
            path(graph.dry, false, n, position + k);
            for (ChainPath& lane : graph.lanes) path(lane, true, n, position + k);
            std::memcpy(graph.mainLeft, graph.mixLeft, sizeof(float) * static_cast<std::size_t>(n));
            std::memcpy(graph.mainRight, graph.mixRight, sizeof(float) * static_cast<std::size_t>(n));
        }
        series(graph.post, graph.mainLeft, graph.mainRight, n, position + k);
        std::memcpy(outputLeft + k, graph.mainLeft, sizeof(float) * static_cast<std::size_t>(n));
        std::memcpy(outputRight + k, graph.mainRight, sizeof(float) * static_cast<std::size_t>(n));
    }
}

void ChainEngine::series(std::vector<std::shared_ptr<ChainSlot>>& slots, float* left, float* right, int frames,
                         std::int64_t position) {
    const ChainGraph& graph = *graph_;
    for (const auto& slotPointer : slots) {
        ChainSlot& slot = *slotPointer;
        instance::Host& host = *slot.host;
        // Each slot works in place: its host reads a copy of the signal and the mixed result
        // overwrites `left` and `right`.
        std::memcpy(host.inputLeft, left, sizeof(float) * static_cast<std::size_t>(frames));
        std::memcpy(host.inputRight, right, sizeof(float) * static_cast<std::size_t>(frames));
        if (host.sidechainEnabled) {
            for (int i = 0; i < frames; ++i) {
                // Without a key signal the sidechain input is silence.
                host.sidechainLeft[i] = graph.keyLeft != nullptr ? graph.keyLeft[i] : 0.0f;
                host.sidechainRight[i] = graph.keyRight != nullptr ? graph.keyRight[i] : 0.0f;
            }
        }
        if (!host.processBlock(frames, position, true)) {
            throw job::HostError(host.name + " stopped processing or asked for a restart. Remove it or reload the chain.");
        }
        const std::uint64_t latency = slot.latency;
        for (int i = 0; i < frames; ++i) {
            float dryLeft = left[i];
            float dryRight = right[i];
            // The ring buffer is read before it is written, so a sample comes back exactly
            // `latency` frames later. With a latency of 3, the sample stored at frame 10 is mixed
            // at frame 13.
            if (latency > 0) {
                const std::size_t at = static_cast<std::size_t>(slot.dryPosition);
                dryLeft = slot.dryLeft[at];
                dryRight = slot.dryRight[at];
                slot.dryLeft[at] = left[i];
                slot.dryRight[at] = right[i];
                slot.dryPosition = (slot.dryPosition + 1) % latency;
            }
            const float mix = slot.mixSmoother.step();
            const float gain = slot.gainSmoother.step();
            const float wetLeft = host.outputLeft[i];
            const float wetRight = host.outputRight[i];
            // A single non-finite wet sample stops the whole call with an error.
            if (!std::isfinite(wetLeft) || !std::isfinite(wetRight)) {
                throw job::HostError(host.name + " produced invalid audio.");
            }
            // A linear crossfade between wet and delayed dry, then the slot gain.
            left[i] = (wetLeft * mix + dryLeft * (1.0f - mix)) * gain;
            right[i] = (wetRight * mix + dryRight * (1.0f - mix)) * gain;
        }
    }
}

void ChainEngine::path(ChainPath& chainPath, bool lane, int frames, std::int64_t position) {
    ChainGraph& graph = *graph_;
    const bool automated = lane && !chainPath.points.empty() && graph.songFrame != kNoSongFrame;
    if (automated) {
        // A send point is read in the song time of the signal leaving the pre slots, and a return
        // point in the time after compensation. Subtracting that latency keeps the automation
        // aligned with the audio it changes.
        const std::int64_t t0 =
            graph.songFrame - (chainPath.automatesReturn ? graph.returnLatency : graph.preLatency);
        const float before = chainPath.automatesReturn ? chainPath.gain : chainPath.send;
        const auto& points = chainPath.points;
        // next = the first point after t0; the level in force is the one before it.
        std::size_t next = static_cast<std::size_t>(
            std::upper_bound(points.begin(), points.end(), t0,
                             [](std::int64_t t, const SectionPoint& p) { return t < p.frame; }) -
            points.begin());
        for (int i = 0; i < frames; ++i) {
            const std::int64_t t = t0 + i;
            while (next < points.size() && points[next].frame <= t) ++next;
            // Before the first point, the lane's static send or gain applies.
            graph.automation[i] = next == 0 ? before : points[next - 1].level;
        }
    }
    const bool automatesSend = automated && !chainPath.automatesReturn;
    const bool automatesReturn = automated && chainPath.automatesReturn;

    if (!lane) {
        // The dry path takes the main signal unscaled; lanes scale it sample by sample by the
        // smoothed send.
        std::memcpy(graph.pathLeft, graph.mainLeft, sizeof(float) * static_cast<std::size_t>(frames));
        std::memcpy(graph.pathRight, graph.mainRight, sizeof(float) * static_cast<std::size_t>(frames));
    } else {
        chainPath.sendSmoother.target = chainPath.send;
        for (int i = 0; i < frames; ++i) {
            if (automatesSend) chainPath.sendSmoother.target = graph.automation[i];
            const float send = chainPath.sendSmoother.step();
            graph.pathLeft[i] = graph.mainLeft[i] * send;
            graph.pathRight[i] = graph.mainRight[i] * send;
        }
    }

    series(chainPath.slots, graph.pathLeft, graph.pathRight, frames, position);

    // Swapping with the ring buffer outputs the sample from delayLength frames earlier and stores
    // the current one in its place.
    if (chainPath.delayLength > 0) {
        for (int i = 0; i < frames; ++i) {
            const std::size_t at = static_cast<std::size_t>(chainPath.delayPosition);
            std::swap(graph.pathLeft[i], chainPath.delayLeft[at]);
            std::swap(graph.pathRight[i], chainPath.delayRight[at]);
            chainPath.delayPosition = (chainPath.delayPosition + 1) % chainPath.delayLength;
        }
    }

    // The target is reset to the static gain every block. Automation, when present, then overrides
    // it per sample.
    chainPath.returnSmoother.target = chainPath.gain;
    for (int i = 0; i < frames; ++i) {
        if (automatesReturn) chainPath.returnSmoother.target = graph.automation[i];
        const float level = chainPath.returnSmoother.step();
        graph.mixLeft[i] += graph.pathLeft[i] * level;
        graph.mixRight[i] += graph.pathRight[i] * level;
    }
}

nlohmann::json ChainEngine::report() const {
    nlohmann::json slots = nlohmann::json::object();
    nlohmann::json sidechain = nlohmann::json::object();
    forEachSlot(*graph_, [&](ChainSlot& slot) {
        // Reports each slot's latency and whether its host has a sidechain bus, keyed by slot id.
        slots[slot.id] = slot.latency;
        sidechain[slot.id] = slot.host->sidechainBus >= 0;
    });
    return nlohmann::json{{"latency", graph_->latency}, {"slots", slots}, {"sidechain", sidechain}};
}

instance::PluginState ChainEngine::capture(const std::string& slot) {
    // Looks the id up among the hosts of the applied chain; an id no longer there throws.
    const auto found = hosts_.find(slot);
    job::require(found != hosts_.end(), "That plugin is no longer in the chain.");
    return activity_.captureEdits(*found->second, lock_);
}

nlohmann::json ChainEngine::snapshot() {
    std::lock_guard<std::mutex> guard(lock_);
    const instance::Stream stream = activity_.stream();
    // A std::map orders the result by slot id, not by graph position.
    std::map<std::string, std::shared_ptr<instance::Host>> ordered;
    forEachSlot(*graph_, [&](ChainSlot& slot) { ordered.emplace(slot.id, slot.host); });
    nlohmann::json result = nlohmann::json::object();
    for (const auto& [id, host] : ordered) {
        try {
            // Each host's state is stored as JSON text. A JSON error during capture becomes one
            // generic HostError.
            result[id] = host->capture(stream).toJSON().dump();
        } catch (const nlohmann::json::exception&) {
            throw job::HostError("Could not capture plugin settings.");
        }
    }
    return result;
}

}  // namespace varelune::host::chain
