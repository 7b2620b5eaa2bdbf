#include "commands/rvc.h"

#include <memory>
#include <utility>

#include "models/json.h"
#include "rvc/conversion.h"
#include "rvc/errors.h"
#include "rvc/rvc_state.h"
#include "rvc/setup.h"

namespace varelune::commands {

namespace {

// The record argument `request` of a voice-conversion command, then the RvcState.
template <typename Request, typename Handle>
void bind_rvc_json(Router& router, std::string_view name, Handle handle) {
    router.bind(
        name,
        [handle = std::move(handle)](Call& call, Context& ctx) -> Outcome {
            auto request = read_request<Request>(call);
            if (!request.ok()) return Reply::shell_error(request.error());
            auto* state = ctx.state<rvc::RvcState>();
            if (state == nullptr) return ctx.missing_state("RvcState");
            return handle(std::move(*request), *state);
        },
        rvc::io(), 1 + models::json_values<Request>() + Router::ARGUMENT_SLACK);
}

}  // namespace

void bind_rvc(Router& router) {
    bind_rvc_json<models::ConfigureRvcRequest>(
        router, "configure_rvc", [](models::ConfigureRvcRequest request, rvc::RvcState&) -> Outcome {
            auto status = rvc::configure_rvc(request);
            if (!status.ok()) return status.error();
            return Reply::json(models::to_compact_json(*status));
        });

    router.bind(
        "rvc_status",
        [](Call&, Context&) -> Outcome {
            auto status = rvc::rvc_status();
            if (!status.ok()) return status.error();
            if (!*status) return Reply::null();
            return Reply::json(models::to_compact_json(**status));
        },
        rvc::io(), NO_ARGUMENTS);

    bind_rvc_json<models::CancelRvcRequest>(router, "cancel_rvc",
                                            [](models::CancelRvcRequest request, rvc::RvcState& state) -> Outcome {
                                                auto done = state.cancel(request.job_id);
                                                if (!done.ok()) return done.error();
                                                return Reply::null();
                                            });

    router.bind(
        "rvc_harmony",
        [](Call& call, Context& ctx) -> Outcome {
            auto* state = ctx.state<rvc::RvcState>();
            if (state == nullptr) return ctx.missing_state("RvcState");
            return Job([state = *state, call = std::move(call)]() -> Reply {
                const auto link = call.link;
                auto converted = rvc::rvc_harmony(state, call.raw, call.body, call.header("x-rvc-job"),
                                                  call.header("x-rvc-model"), [&](std::string payload) {
                                                      if (link) link->emit("rvc-progress", std::move(payload));
                                                  });
                if (!converted.ok()) return Reply::reject(converted.error());
                return Reply::raw(std::move(*converted));
            });
        },
        rvc::io(), Router::ARGUMENT_SLACK);
    // A body past the limit is refused by its announced length, before any of it is read.
    router.bind_head_check("rvc_harmony",
                           [](const Call&, std::optional<std::uint64_t> length, Context&) -> AppResult<void> {
                               if (length && *length > rvc::MAX_BODY) {
                                   return rvc::invalid("The harmony is too large for RVC.");
                               }
                               return {};
                           });
}

}  // namespace varelune::commands
