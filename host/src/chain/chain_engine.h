#pragma once

#include "instance/plugin_host.h"
#include "instance/stream_activity.h"
#include "models/chain_graph.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varelune::host::chain {

inline constexpr std::int64_t kNoSongFrame = std::numeric_limits<std::int64_t>::min();
inline constexpr std::size_t kMaxChainSlots = 48;
inline constexpr std::size_t kMaxLanes = 16;
inline constexpr std::size_t kMaxSectionPoints = 512;

// A slot, lane or job id: 1 to 64 ASCII letters, digits, "_" and "-".
bool validChainId(const std::string& id);

// A one-pole level glide (5 ms time constant) that snaps to its target once the remaining step is
// negligible, so a settled level is exact. A step too small to change a float also snaps: near
// levels of 1 and above such steps exceed 1e-7 yet round away, and the glide would stall short.
struct Smoother {
    float current = 0;
    float target = 0;
    float coefficient = 1;

    float step() {
        const float delta = (target - current) * coefficient;
        if (std::abs(delta) < 1e-7f || current + delta == current) {
            current = target;
        } else {
            current += delta;
        }
        return current;
    }
};

// One plug-in of a chain. Made anew by every build; only its Host outlives a replacement.
struct ChainSlot {
    std::string id;
    std::shared_ptr<instance::Host> host;
    bool bypass = false;
    bool sidechain = false;
    float mix = 1;
    float gain = 1;
    std::uint32_t latency = 0;
    Smoother mixSmoother;
    Smoother gainSmoother;
    // The input delayed by exactly the plug-in's latency, mixed back as the slot's dry signal.
    std::vector<float> dryLeft;
    std::vector<float> dryRight;
    std::uint64_t dryPosition = 0;
};

struct SectionPoint {
    std::int64_t frame = 0;
    float level = 1;
};

// The dry path or one parallel lane.
struct ChainPath {
    std::string id;
    std::vector<std::shared_ptr<ChainSlot>> slots;
    float send = 1;
    float gain = 1;
    std::uint32_t latency = 0;
    Smoother sendSmoother;
    Smoother returnSmoother;
    // Compensation delay after the path's slots, aligning it with the slowest path.
    std::vector<float> delayLeft;
    std::vector<float> delayRight;
    std::uint64_t delayLength = 0;
    std::uint64_t delayPosition = 0;
    std::vector<SectionPoint> points;
    bool automatesReturn = false;
};

struct ChainGraph {
    std::vector<std::shared_ptr<ChainSlot>> pre;
    std::vector<std::shared_ptr<ChainSlot>> post;
    ChainPath dry;
    std::vector<ChainPath> lanes;
    std::uint32_t latency = 0;
    std::uint32_t preLatency = 0;
    std::uint32_t returnLatency = 0;
    std::int64_t songFrame = kNoSongFrame;

    alignas(16) float mainLeft[instance::kBlockFrames]{};
    alignas(16) float mainRight[instance::kBlockFrames]{};
    alignas(16) float pathLeft[instance::kBlockFrames]{};
    alignas(16) float pathRight[instance::kBlockFrames]{};
    alignas(16) float mixLeft[instance::kBlockFrames]{};
    alignas(16) float mixRight[instance::kBlockFrames]{};
    alignas(16) float automation[instance::kBlockFrames]{};
    const float* keyLeft = nullptr;
    const float* keyRight = nullptr;
};

// The delays that align parallel paths of different latencies.
struct Compensation {
    std::uint32_t latency = 0;
    std::vector<std::uint32_t> delays;

    static Compensation of(const std::vector<std::uint32_t>& latencies);
};

// A running chain of VST3 effects: pre slots, a dry path and up to 16 lanes mixed together, post
// slots, with every latency compensated. Graphs are built off the lock and swapped under it.
class ChainEngine {
public:
    ChainEngine(double sampleRate, bool realtime);
    ~ChainEngine();
    ChainEngine(const ChainEngine&) = delete;
    ChainEngine& operator=(const ChainEngine&) = delete;

    // Builds a new graph from its description and swaps it in; on any error the running graph and
    // its plug-ins stay as they were. Main thread.
    void apply(const models::ChainGraph& description);
    // The same from the graph's JSON, read leniently: a shape the engine cannot walk is refused in
    // the words of the part at fault.
    void apply(const nlohmann::json& description);

    // One block of any length under the engine's lock; returns the total latency of the graph that
    // processed it. songFrame is kNoSongFrame when the request has no song position; key pointers
    // may be null.
    std::uint32_t process(const float* inputLeft, const float* inputRight, const float* keyLeft,
                          const float* keyRight, float* outputLeft, float* outputRight, std::int64_t frames,
                          std::int64_t position, std::int64_t songFrame);

    nlohmann::json report() const;
    // Every loaded plug-in by slot id; main thread.
    const std::map<std::string, std::shared_ptr<instance::Host>>& hosts() const { return hosts_; }
    // Applies the last applied description again, so that every slot keeps its instance and the
    // latencies are read anew; false when no graph was applied yet. Main thread.
    bool reapply();
    // One slot's state when the user is done with its editor, raising "That plugin is no longer in
    // the chain." for an unknown slot. While the stream plays it waits for the next block, which
    // hands the processor the edits still waiting. Main thread.
    instance::PluginState capture(const std::string& slot);
    // Every slot id of the current chain mapped to the JSON text of its captured state. The client
    // waits for it between two blocks, so no block can come: in a playing stream, edits still
    // waiting stay for the next block. Main thread.
    nlohmann::json snapshot();

    std::function<void(const std::string&)> onRemoved;

private:
    void runBlocks(const float* inputLeft, const float* inputRight, const float* keyLeft, const float* keyRight,
                   float* outputLeft, float* outputRight, std::int64_t frames, std::int64_t position,
                   std::int64_t songFrame);
    void series(std::vector<std::shared_ptr<ChainSlot>>& slots, float* left, float* right, int frames,
                std::int64_t position);
    void path(ChainPath& chainPath, bool lane, int frames, std::int64_t position);
    void carry(ChainGraph& from, ChainGraph& to);

    std::vector<std::shared_ptr<ChainSlot>> readSlots(const std::vector<models::GraphSlot>& list,
                                                      std::map<std::string, std::shared_ptr<instance::Host>>& newHosts);

    // Keeps graph swaps, captures and sidechain switches out of a processed block.
    std::mutex lock_;
    instance::StreamActivity activity_;
    double sampleRate_;
    bool realtime_;
    float coefficient_;
    std::map<std::string, std::shared_ptr<instance::Host>> hosts_;
    std::unique_ptr<ChainGraph> graph_;
    models::ChainGraph appliedGraph_;
    bool applied_ = false;
};

}  // namespace varelune::host::chain
