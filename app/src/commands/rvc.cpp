/*
 * Binds the four RVC commands against the managed RvcState, each with rvc::io() as the error a
 * thrown handler or job rejects with. configure_rvc, rvc_status and cancel_rvc answer at once.
 * rvc_harmony reads its own body, header fields and progress link inside a blocking job. A head
 * check on rvc_harmony can refuse it before its body is read.
 */
#include "commands/rvc.h"

#include <memory>
#include <utility>

#include "models/json.h"
#include "rvc/conversion.h"
#include "rvc/errors.h"
#include "rvc/rvc_state.h"
#include "rvc/setup.h"

namespace varelune::commands {

void bind_rvc(Router& router) {
    router.bind_json<models::ConfigureRvcRequest, rvc::RvcState>(
        "configure_rvc",
        [](models::ConfigureRvcRequest request, rvc::RvcState&, Context& ctx) -> Outcome {
            // The configuration goes to the app's user folders; the bound RvcState is only
            // required to be managed.
            auto status = rvc::configure_rvc(request, ctx.app.user_folders());
            if (!status.ok()) return status.error();
            return Reply::json(models::to_compact_json(*status));
        },
        rvc::io());

    // This uses plain bind with NO_ARGUMENTS: the command takes no record, and no state lookup
    // gates it.
    router.bind(
        "rvc_status",
        [](Call&, Context& ctx) -> Outcome {
            auto status = rvc::rvc_status(ctx.app.user_folders());
            if (!status.ok()) return status.error();
            // The status is optional inside the result, so "nothing configured" answers null
            // rather than an error.
            if (!*status) return Reply::null();
            return Reply::json(models::to_compact_json(**status));
        },
        rvc::io(), NO_ARGUMENTS);

    router.bind_json<models::CancelRvcRequest, rvc::RvcState>(
        "cancel_rvc",
        [](models::CancelRvcRequest request, rvc::RvcState& state, Context&) -> Outcome {
            auto done = state.cancel(request.job_id);
            if (!done.ok()) return done.error();
            return Reply::null();
        },
        rvc::io());

    // Plain bind, not bind_raw: the raw flag and body, the two header fields and the link all go
    // to rvc::rvc_harmony itself, so a JSON body is not refused here. ARGUMENT_SLACK leaves room
    // for a progress channel.
    router.bind(
        "rvc_harmony",
        [](Call& call, Context& ctx) -> Outcome {
            // The handler reads the call's header fields and progress link itself.
            return Router::with_state<rvc::RvcState>(ctx, [&](rvc::RvcState& state) -> Outcome {
                // The state is copied and the call moved into the job, so its body, headers and
                // link outlive the handler.
                return Job([state, call = std::move(call)]() -> Reply {
                    const auto link = call.link;
                    auto converted = rvc::rvc_harmony(state, call.raw, call.body, call.header("x-rvc-job"),
                                                      call.header("x-rvc-model"), [&](std::string payload) {
                                                          // Progress is emitted as "rvc-progress" only when
                                                          // the call carries a link; otherwise the updates are
                                                          // dropped.
                                                          if (link) link->emit("rvc-progress", std::move(payload));
                                                      });
                    if (!converted.ok()) return Reply::reject(converted.error());
                    return Reply::raw(std::move(*converted));
                });
            });
        },
        rvc::io(), Router::ARGUMENT_SLACK);
    // A body past the limit is refused by its announced length, before any of it is read.
    router.bind_head_check("rvc_harmony",
                           [](const Call&, std::optional<std::uint64_t> length, Context&) -> AppResult<void> {
                               // With no announced length, this check lets the call through to the
                               // handler.
                               if (length && *length > rvc::MAX_BODY) {
                                   return rvc::invalid("The harmony is too large for RVC.");
                               }
                               return {};
                           });
}

}  // namespace varelune::commands
