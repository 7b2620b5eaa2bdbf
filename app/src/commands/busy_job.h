#pragma once
// The shape every heavy command shares: the state's busy flag is taken for the call on its task,
// before the job is queued, so that a second heavy command is refused at once instead of waiting
// behind the first, and a cancel sent once the flag is held reaches the job however late the
// blocking pool starts it. The job holds the flag until it returns: freed before its reply
// leaves, on every path, an exception included; a job dropped unrun frees it too.
//
//     Outcome import_audio(models::ImportRequest request, state::AudioState& audio, Context& ctx) {
//         return busy_job(audio, ctx, [state = audio.clone(), request = std::move(request)]() -> Reply {
//             auto metadata = vocal_tracks::import_audio(state, request);
//             if (!metadata.ok()) return Reply::reject(metadata.error());
//             return Reply::json(models::to_compact_json(*metadata));
//         });
//     }

#include <utility>

#include "commands/job.h"
#include "commands/reply.h"
#include "commands/router.h"
#include "state/audio_state.h"

namespace varelune::commands {

namespace busy_detail {

template <typename Work>
Job holding(state::BusyGuard busy, Work work) {
    return Job([busy = std::move(busy), work = std::move(work)]() mutable -> Reply {
        const state::BusyGuard held = std::move(busy);
        return work();
    });
}

}  // namespace busy_detail

// Starts the state's one heavy operation for the call and returns the job that runs `work` (which
// returns the reply) holding it; the busy error while another operation runs.
template <typename Work>
Outcome busy_job(const state::AudioState& audio, const Context& ctx, Work work) {
    auto busy = audio.start(ctx.admitted);
    if (!busy.ok()) return busy.error();
    return busy_detail::holding(std::move(*busy), std::move(work));
}

// busy_job for a command that also finds in the state what its request names, once the flag is
// held: the busy refusal comes first whatever it names, and what is found is what was loaded when
// the operation started. `find(request)` runs on the task; its error is the reply and frees the
// flag. The job then runs `work(request, found)`.
template <typename Request, typename Find, typename Work>
Outcome busy_job_finding(const state::AudioState& audio, const Context& ctx, Request request, Find find, Work work) {
    auto busy = audio.start(ctx.admitted);
    if (!busy.ok()) return busy.error();
    auto found = find(std::as_const(request));
    if (!found.ok()) return found.error();
    return busy_detail::holding(std::move(*busy), [request = std::move(request), found = std::move(*found),
                                                   work = std::move(work)]() mutable { return work(request, found); });
}

}  // namespace varelune::commands
