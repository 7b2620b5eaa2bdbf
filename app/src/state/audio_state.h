#pragma once
// Everything the back end holds about the loaded recordings: the lead with its analysis and
// render, each additional singer's own state, the caches that make re-rendering cheap, the staged
// session parts and the exit, cancel and busy flags.
//
// An AudioState is a bundle of shared slots. Copying it (or clone()) shares every slot, so a
// command hands a copy to its background job and both see each other's writes. Each content slot
// has its own lock with a broken mark (state/locked.h). Lock order: a state's `track_states`
// before any slot of one of its tracks, never the reverse.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "models/render.h"
#include "processing/core/cancel.h"
#include "processing/automation/correction.h"
#include "processing/harmony/native_cache.h"
#include "processing/render/render_buffers.h"
#include "state/prepared_session.h"
#include "state/locked.h"
#include "state/records.h"

namespace varelune::state {

inline constexpr std::string_view BUSY_MESSAGE = "Another audio operation is still running.";
inline constexpr std::string_view NOT_LOADED_MESSAGE = "This recording, analysis or render is no longer loaded.";

// Proof that one heavy audio operation runs. Move it into the job that does the work; whichever
// owner is destroyed last, on any path, frees the flag.
class BusyGuard {
public:
    explicit BusyGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    BusyGuard(BusyGuard&& other) noexcept = default;
    BusyGuard& operator=(BusyGuard&& other) noexcept {
        if (this != &other) {
            release();
            flag_ = std::move(other.flag_);
        }
        return *this;
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard() { release(); }

private:
    void release() {
        if (flag_) flag_->store(false);
        flag_.reset();
    }
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Which content slot an identifier is looked for in.
enum class IdKind : std::uint8_t { Asset, Analysis, Render };

class AudioState;
struct AnalysisSource;
using TrackStates = std::map<std::string, AudioState>;
using PreparedHandle = std::shared_ptr<const processing::automation::PreparedAnalysis>;
using TimingPlan = std::pair<std::string, std::vector<models::TimingMove>>;

template <typename T>
using Slot = std::shared_ptr<Locked<T>>;

class AudioState {
public:
    // Sixteen fresh slots: empty maps, no content, all three flags false.
    AudioState();

    // Shares every slot; copies no data. Same as copying.
    AudioState clone() const { return *this; }

    Slot<TrackStates> track_states;  // additional singers (at most fifteen)
    Slot<PreparedHandle> prepared_cache;
    Slot<std::optional<processing::automation::ControlCache>> preview_controls;
    Slot<std::shared_ptr<const AudioAsset>> current_asset;
    Slot<std::optional<TimingPlan>> timing_plan_cache;
    Slot<std::shared_ptr<const models::PitchAnalysis>> current_analysis;
    Slot<std::shared_ptr<const AudioRender>> current_render;
    Slot<std::monostate> harmony_gate;  // held for a whole harmony render
    Slot<std::map<std::string, processing::harmony::NativeCache>> harmony_caches;
    Slot<std::optional<state::PreparedSession>> pending_session;
    Slot<std::map<std::string, SharedBytes>> harmony_file_bytes;
    Slot<std::optional<StagedAudio>> staged_backing;
    Slot<std::map<std::string, std::shared_ptr<const models::PitchAnalysis>>> voice_analyses;
    std::shared_ptr<std::atomic<bool>> exit_allowed;
    std::shared_ptr<processing::core::CancelFlag> cancel_requested;
    std::shared_ptr<std::atomic<bool>> busy_flag;
    // The admission number (commands::Call::admitted) of the latest cancel_job: an operation
    // admitted before it is cancelled even when it starts after it. Shared like the cancel flag.
    std::shared_ptr<std::atomic<std::uint64_t>> cancel_through;
    // The spare render buffers of this state's render and its singers', under one bound. Shared
    // like the flags.
    std::shared_ptr<processing::render::SpareLedger> render_spares;

    // A clone of the state (this one or one of its vocal tracks) that holds `id`.
    AppResult<AudioState> owner(std::string_view id, IdKind kind) const;

    // The shared content of the owning state, taken under a short lock. `get` finds a recording
    // (by asset id) in this state or in any additional singer's; the other two do the same for
    // an analysis and a render. A missing id is the "no longer loaded" error, never a null.
    AppResult<std::shared_ptr<const AudioAsset>> get(std::string_view asset_id) const;
    AppResult<std::shared_ptr<const models::PitchAnalysis>> get_analysis(std::string_view analysis_id) const;
    AppResult<std::shared_ptr<const AudioRender>> get_render(std::string_view render_id) const;

    // An analysis with the state that owns it and the recording it measured: where every command
    // that works on an analysis starts.
    AppResult<AnalysisSource> source(std::string_view analysis_id) const;

    // Starts one heavy operation: takes the busy flag and clears the cancel flag; fails at once
    // while another operation runs and then changes neither flag. Nothing else is started: the
    // caller runs the work and drops the guard when done. An operation admitted (by its call's
    // number) before a cancel that has already run keeps the flag set, so that cancel is not
    // lost to a job that started late; 0 admits it now, after every cancel.
    AppResult<BusyGuard> start(std::uint64_t admitted = 0) const;

    // cancel_job, admitted as `admitted`: sets the cancel flag for the running operation and for
    // any admitted before it that has not started yet; an operation admitted later clears it.
    void cancel(std::uint64_t admitted) const;

    // The prepared analysis, reused from the cache while its fingerprint matches.
    AppResult<PreparedHandle> prepare(const models::PitchAnalysis& analysis) const;

    // Makes (does not record anywhere) the state of one additional vocal track: its own slots
    // holding these contents, this state's cancel and busy flags. Not yet in any map; the caller
    // inserts it into `track_states`.
    AudioState recording(std::shared_ptr<const AudioAsset> asset,
                         std::shared_ptr<const models::PitchAnalysis> analysis,
                         std::shared_ptr<const AudioRender> render) const;
};

struct AnalysisSource {
    AudioState owner;
    std::shared_ptr<const models::PitchAnalysis> analysis;
    std::shared_ptr<const AudioAsset> recording;
};

// The cancelled error once cancel_job has set the state's flag.
AppResult<void> check_cancel(const AudioState& state);

// The busy error, for the commands that take the flag inline.
AppError busy_error();

}  // namespace varelune::state
