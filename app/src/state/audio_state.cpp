/*
 * Keeps the loaded recording, its pitch analysis and render, plus per-feature caches, each in its
 * own lock shared between copies of the state, with vocal tracks held as further states inside
 * track_states. Lookups by id go through owner, which finds the state whose slot holds the id and
 * returns a copy, then read that copy's slot again. Long jobs must call start first, keep the
 * returned guard while working and poll check_cancel. cancel, from another thread, sets the shared
 * cancel flag and raises the admitted-number mark that start compares against.
 */
#include "state/audio_state.h"

namespace varelune::state {

namespace {

// Gives the lock-area name that also labels errors; "audio" is returned for an enum value outside
// the three cases.
std::string_view area_of(IdKind kind) {
    switch (kind) {
        case IdKind::Asset: return "audio";
        case IdKind::Analysis: return "analysis";
        case IdKind::Render: return "render";
    }
    return "audio";
}

// Whether `state`'s slot for `kind` holds `id` right now; fails on a broken slot.
AppResult<bool> holds(const AudioState& state, IdKind kind, std::string_view id) {
    // Each case reads only its own slot under that slot's lock; an empty slot counts as not
    // holding the id.
    switch (kind) {
        case IdKind::Asset:
            return state.current_asset->with(area_of(kind), [&](const auto& asset) {
                return asset != nullptr && asset->metadata.asset_id == id;
            });
        case IdKind::Analysis:
            return state.current_analysis->with(area_of(kind), [&](const auto& analysis) {
                return analysis != nullptr && analysis->analysis_id == id;
            });
        case IdKind::Render:
            return state.current_render->with(area_of(kind), [&](const auto& render) {
                return render != nullptr && render->metadata.render_id == id;
            });
    }
    return false;
}

// The owner's current content of one slot, refusing a broken or by-now empty slot.
template <typename T>
AppResult<std::shared_ptr<const T>> read_owned(Locked<std::shared_ptr<const T>>& slot, IdKind kind) {
    // The slot is read again under its lock, so an empty slot here yields an internal error naming
    // the area instead of a null pointer.
    return slot.with(area_of(kind), [&](const std::shared_ptr<const T>& held) -> AppResult<std::shared_ptr<const T>> {
        if (held == nullptr) return AppError::internal(std::string(area_of(kind)));
        return held;
    });
}

}  // namespace

// Every member is its own heap object, so copies made by clone share the same locks and flags;
// exit, busy and cancel flags start false and the cancel mark at 0.
AudioState::AudioState()
    : track_states(std::make_shared<Locked<TrackStates>>()),
      prepared_cache(std::make_shared<Locked<PreparedHandle>>()),
      preview_controls(std::make_shared<Locked<std::optional<processing::automation::ControlCache>>>()),
      current_asset(std::make_shared<Locked<std::shared_ptr<const AudioAsset>>>()),
      timing_plan_cache(std::make_shared<Locked<std::optional<TimingPlan>>>()),
      current_analysis(std::make_shared<Locked<std::shared_ptr<const models::PitchAnalysis>>>()),
      current_render(std::make_shared<Locked<std::shared_ptr<const AudioRender>>>()),
      harmony_gate(std::make_shared<Locked<std::monostate>>()),
      harmony_caches(std::make_shared<Locked<std::map<std::string, processing::harmony::NativeCache>>>()),
      pending_session(std::make_shared<Locked<std::optional<state::PreparedSession>>>()),
      harmony_file_bytes(std::make_shared<Locked<std::map<std::string, SharedBytes>>>()),
      staged_backing(std::make_shared<Locked<std::optional<StagedAudio>>>()),
      voice_analyses(std::make_shared<Locked<std::map<std::string, std::shared_ptr<const models::PitchAnalysis>>>>()),
      exit_allowed(std::make_shared<std::atomic<bool>>(false)),
      cancel_requested(std::make_shared<processing::core::CancelFlag>(false)),
      busy_flag(std::make_shared<std::atomic<bool>>(false)),
      cancel_through(std::make_shared<std::atomic<std::uint64_t>>(0)),
      render_spares(std::make_shared<processing::render::SpareLedger>()) {}

// The state's own slots are checked first, then each vocal track in map order while the track map
// stays locked; the first match wins and is returned as a copy. A broken slot anywhere stops the
// search with its error; no match gives the not-loaded input error.
AppResult<AudioState> AudioState::owner(std::string_view id, IdKind kind) const {
    auto here = holds(*this, kind, id);
    if (!here.ok()) return std::move(here).error();
    if (*here) return clone();

    return track_states->with("vocal_tracks", [&](const TrackStates& tracks) -> AppResult<AudioState> {
        for (const auto& [track_id, track] : tracks) {
            auto found = holds(track, kind, id);
            if (!found.ok()) return std::move(found).error();
            if (*found) return track.clone();
        }
        return AppError::invalid_input("vocal_tracks", std::string(NOT_LOADED_MESSAGE));
    });
}

// Two steps: owner finds the holding state, then its asset slot is read under its lock.
AppResult<std::shared_ptr<const AudioAsset>> AudioState::get(std::string_view asset_id) const {
    auto found = owner(asset_id, IdKind::Asset);
    if (!found.ok()) return std::move(found).error();
    return read_owned(*found->current_asset, IdKind::Asset);
}

AppResult<std::shared_ptr<const models::PitchAnalysis>> AudioState::get_analysis(std::string_view analysis_id) const {
    auto found = owner(analysis_id, IdKind::Analysis);
    if (!found.ok()) return std::move(found).error();
    return read_owned(*found->current_analysis, IdKind::Analysis);
}

AppResult<std::shared_ptr<const AudioRender>> AudioState::get_render(std::string_view render_id) const {
    auto found = owner(render_id, IdKind::Render);
    if (!found.ok()) return std::move(found).error();
    return read_owned(*found->current_render, IdKind::Render);
}

// Busy errors always use the "processing" area and the shared busy message.
AppError busy_error() { return AppError::make(ErrorCode::Busy, "processing", std::string(BUSY_MESSAGE)); }

// The compare-exchange lets only one job hold the busy flag at a time; a second start gets the
// busy error. With admitted 0 the number check is skipped. Example: after cancel(5), start(4)
// begins already cancelled, since 5 > 4, while start(5) and start(6) begin uncancelled.
AppResult<BusyGuard> AudioState::start(std::uint64_t admitted) const {
    bool expected = false;
    if (!busy_flag->compare_exchange_strong(expected, true)) return busy_error();
    // Cleared first and set again after: a cancel that sets the flag before this clear has
    // stored its number before it too, so the check below sees it (both are sequentially
    // consistent); one that sets it after the clear stands anyway.
    cancel_requested->store(false);
    if (admitted != 0 && cancel_through->load() > admitted) cancel_requested->store(true);
    return BusyGuard(busy_flag);
}

// Raises cancel_through to admitted but never lowers it. On failure the weak exchange reloads
// through and the loop retries until the stored value is at least admitted. The flag is then set
// either way, so the running job stops.
void AudioState::cancel(std::uint64_t admitted) const {
    std::uint64_t through = cancel_through->load();
    while (through < admitted && !cancel_through->compare_exchange_weak(through, admitted)) {
    }
    cancel_requested->store(true);
}

// The previous handle is passed back to prepare_analysis and replaced by its result, so the next
// call sees it.
AppResult<PreparedHandle> AudioState::prepare(const models::PitchAnalysis& analysis) const {
    // The preparation runs under the lock so that two renders of one analysis compute it once.
    return prepared_cache->with("prepare_audio", [&](PreparedHandle& cached) {
        cached = processing::automation::prepare_analysis(analysis, cached);
        return cached;
    });
}

// The new track gets fresh slots for asset, analysis and render and default caches. It shares the
// busy flag, cancel flag, cancel mark and spare ledger with this state, so the track's jobs and
// the main state's jobs exclude and cancel each other.
AudioState AudioState::recording(std::shared_ptr<const AudioAsset> asset,
                                 std::shared_ptr<const models::PitchAnalysis> analysis,
                                 std::shared_ptr<const AudioRender> render) const {
    AudioState track;
    track.current_asset = std::make_shared<Locked<std::shared_ptr<const AudioAsset>>>(std::move(asset));
    track.current_analysis =
        std::make_shared<Locked<std::shared_ptr<const models::PitchAnalysis>>>(std::move(analysis));
    track.current_render = std::make_shared<Locked<std::shared_ptr<const AudioRender>>>(std::move(render));
    track.cancel_requested = cancel_requested;
    track.busy_flag = busy_flag;
    track.cancel_through = cancel_through;
    track.render_spares = render_spares;
    return track;
}

// Fails once the cancel flag shared by all tracks is set.
AppResult<void> check_cancel(const AudioState& state) { return processing::core::check_cancel(*state.cancel_requested); }

// The recording is looked up from the analysis's owner using the asset id stored in the analysis,
// so both come from the same state or its tracks.
AppResult<AnalysisSource> AudioState::source(std::string_view analysis_id) const {
    auto found = owner(analysis_id, IdKind::Analysis);
    if (!found.ok()) return std::move(found).error();
    auto analysis = found->get_analysis(analysis_id);
    if (!analysis.ok()) return std::move(analysis).error();
    auto recording = found->get((*analysis)->asset_id);
    if (!recording.ok()) return std::move(recording).error();
    return AnalysisSource{std::move(*found), std::move(*analysis), std::move(*recording)};
}

}  // namespace varelune::state
