#include "commands/app.h"

#include "app_version.h"
#include "models/json_write.h"
#include "models/requests.h"
#include "rvc/rvc_state.h"
#include "state/audio_state.h"

namespace varelune::commands {

std::string app_status_json() {
    models::AppStatus status;
    status.version = VARELUNE_VERSION;
    // Every feature flag is on: the page shows no "coming soon" notices.
    status.implemented = {true, true, true, true, true};
    return models::to_compact_json(status);
}

void bind_app(Router& router) {
    router.bind("app_status", [](Call&, Context&) -> Outcome { return Reply::json(app_status_json()); },
                std::nullopt, NO_ARGUMENTS);

    router.bind_state("cancel_job", [](state::AudioState& audio, Context&) -> Outcome {
        // The running operation sees the flag at its next check; the next one to start clears it.
        audio.cancel_requested->exchange(true);
        return Reply::null();
    });

    router.bind_state("close_app", [](state::AudioState& audio, Context& ctx) -> Outcome {
        audio.exit_allowed->exchange(true);
        ctx.app.request_exit(0);
        return Reply::null();
    });

    // Before an update is installed the voice-conversion worker ends, so no child of the old
    // program outlives it.
    router.bind("approve_update_exit", [](Call&, Context& ctx) -> Outcome {
        auto* rvc = ctx.state<rvc::RvcState>();
        if (rvc == nullptr) return ctx.missing_state<rvc::RvcState>();
        rvc->shutdown();
        return Reply::null();
    });

    // The flag goes up before the restart is asked for: the restart may reach the quit gate as an
    // ordinary exit, which passes only while exits are allowed.
    router.bind_state("restart_after_update", [](state::AudioState& audio, Context& ctx) -> Outcome {
        auto* rvc = ctx.state<rvc::RvcState>();
        if (rvc == nullptr) return ctx.missing_state<rvc::RvcState>();
        rvc->shutdown();
        audio.exit_allowed->exchange(true);
        std::string failure = ctx.app.restart();
        audio.exit_allowed->exchange(false);
        return AppError::make(ErrorCode::Internal, "restart_after_update", failure);
    });

    router.bind_state("cancel_update_exit", [](state::AudioState& audio, Context&) -> Outcome {
        audio.exit_allowed->exchange(false);
        return Reply::null();
    });
}

}  // namespace varelune::commands
