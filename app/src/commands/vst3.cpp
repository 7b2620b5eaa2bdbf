/*
 * Binds the five plug-in commands in three groups. Each handler looks up, through ctx, the managed
 * states it needs, and returns ctx.missing_state when one is not registered. It then returns a Job
 * closure that does the plug-in work and turns the result into a Reply. Every binding gets an io
 * error built from CRASHED. vst3_chain_render is also given a body tap: for a body of at least
 * SPOOL_FROM bytes the tap is an InputSpool, which the raw handler later recovers from
 * ctx.call.tap.
 */
#include "commands/vst3.h"

#include <memory>
#include <utility>
#include <vector>

#include "models/json.h"
#include "platform/release_apart.h"
#include "state/audio_state.h"
#include "vst3/catalog_state.h"
#include "vst3/helper.h"
#include "vst3/single_jobs.h"
#include "vst3/vst_state.h"
#include "vst3_chain/catalog.h"
#include "vst3_chain/chain_audio_state.h"
#include "vst3_chain/chain_render.h"
#include "vst3_chain/errors.h"
#include "vst3_chain/input_spool.h"

namespace varelune::commands {

namespace {

constexpr std::string_view CRASHED = "The plugin job stopped unexpectedly.";

// Shared by the jobs that answer with bytes. An error becomes a rejection, and a value is moved
// out as the raw reply.
Reply raw_reply(AppResult<std::vector<std::uint8_t>> result) {
    if (!result.ok()) return Reply::reject(result.error());
    return Reply::raw(std::move(result).value());
}

void bind_catalog(Router& router) {
    router.bind_json<vst3_chain::CatalogRequest, vst3::CatalogState>(
        "vst3_plugins",
        [](vst3_chain::CatalogRequest request, vst3::CatalogState& state, Context&) -> Outcome {
            // The catalog is captured as a pointer into the managed state rather than copied. An
            // absent refresh flag counts as false.
            return Job([catalog = &state, refresh = request.refresh.value_or(false)]() -> Reply {
                auto list = vst3_chain::load(*catalog, refresh);
                if (!list.ok()) return Reply::reject(list.error());
                std::vector<vst3::PluginInfo> infos;
                infos.reserve(list->size());
                // Only each entry's info goes into the reply. The rest of a catalogue entry stays
                // behind.
                for (const auto& entry : *list) infos.push_back(entry.info);
                return Reply::json(models::to_compact_json(infos));
            });
        },
        vst3_chain::io(CRASHED));
}

void bind_chains(Router& router) {
    router.bind_json<vst3_chain::ChainAudioRequest>(
        "vst3_chain_audio",
        [](vst3_chain::ChainAudioRequest request, state::AudioState& audio, Context& ctx) -> Outcome {
            // Both extra states are looked up before the job is made, so a missing one is answered
            // at once and no job is queued.
            auto* catalog = ctx.state<vst3::CatalogState>();
            if (catalog == nullptr) return ctx.missing_state<vst3::CatalogState>();
            auto* jobs = ctx.state<vst3_chain::ChainAudioState>();
            if (jobs == nullptr) return ctx.missing_state<vst3_chain::ChainAudioState>();
            // The audio is cloned for the job, while catalog and jobs travel as pointers to the
            // registered states.
            return Job([audio = audio.clone(), catalog, jobs, request = std::move(request)]() -> Reply {
                return raw_reply(vst3_chain::chain_audio(audio, *catalog, *jobs, request));
            });
        },
        vst3_chain::io(CRASHED));

    // The body is read and checked in the task; the render itself waits on the blocking pool,
    // since the task pool has only one thread per core.
    router.bind_raw<vst3::CatalogState>(
        "vst3_chain_render", expect_bytes(vst3_chain::fail(vst3_chain::EXPECTED_AUDIO)),
        [](std::monostate, std::vector<std::uint8_t> bytes, vst3::CatalogState& state, Context& ctx) -> Outcome {
            auto* catalog = &state;
            auto* jobs = ctx.state<vst3_chain::ChainAudioState>();
            if (jobs == nullptr) return ctx.missing_state<vst3_chain::ChainAudioState>();
            // The body's buffer moves into the job whole, so the views into it stay valid.
            auto body = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
            // read holds views into *body, which is why the body is moved into a shared buffer
            // before it is parsed.
            auto read = vst3_chain::read_render_body(*body);
            if (!read.ok()) return read.error();
            // The cast gives null when the call has no tap (a body under SPOOL_FROM, for example)
            // or when its tap is of another type.
            auto spool = std::dynamic_pointer_cast<vst3_chain::InputSpool>(ctx.call.tap);
            return Job([catalog, jobs, body, spool, read = std::move(read).value()]() mutable -> Reply {
                // With no spool, prepared is nullopt and chain_render receives nothing prepared.
                auto prepared = spool ? spool->take(read.audio) : std::nullopt;
                auto rendered = vst3_chain::chain_render(*catalog, *jobs, read, std::move(prepared));
                // A song-length body is freed apart from the reply.
                platform::release_apart(std::move(body));
                // The result is checked only after the body has been handed off, so the body is
                // released on both failure and success.
                if (!rendered.ok()) return Reply::reject(rendered.error());
                return Reply::held(std::move(rendered).value());
            });
        },
        vst3_chain::io(CRASHED));
    // A song-length body's audio is written to the job's input while it arrives.
    router.bind_body_tap("vst3_chain_render",
                         [](const Call&, std::uint64_t length, Context& ctx) -> std::shared_ptr<BodyTap> {
                             auto* jobs = ctx.state<vst3_chain::ChainAudioState>();
                             // A missing ChainAudioState or a short body gets no tap. The body is
                             // then buffered whole, and the handler's cast above yields null.
                             if (jobs == nullptr || length < vst3_chain::SPOOL_FROM) return nullptr;
                             // The spool is built on the job state's platform member.
                             return std::make_shared<vst3_chain::InputSpool>(jobs->platform);
                         });
}

void bind_single_jobs(Router& router) {
    router.bind_json<vst3::Request>(
        "vst3_audio",
        [](vst3::Request request, state::AudioState& audio, Context& ctx) -> Outcome {
            // Like vst3_edit below, vst3_audio needs VstState as well as the bound AudioState.
            auto* vst = ctx.state<vst3::VstState>();
            if (vst == nullptr) return ctx.missing_state<vst3::VstState>();
            return Job([audio = audio.clone(), vst, request = std::move(request)]() -> Reply {
                return raw_reply(vst3::render_audio(*vst, audio, request));
            });
        },
        vst3::io(CRASHED));

    router.bind_json<vst3::Request>(
        "vst3_edit",
        [](vst3::Request request, state::AudioState& audio, Context& ctx) -> Outcome {
            auto* vst = ctx.state<vst3::VstState>();
            if (vst == nullptr) return ctx.missing_state<vst3::VstState>();
            return Job([audio = audio.clone(), vst, request = std::move(request)]() -> Reply {
                auto applied = vst3::edit(*vst, audio, request);
                if (!applied.ok()) return Reply::reject(applied.error());
                // edit's value is a nullable result. An empty one answers null; otherwise the
                // inner value is written as a single JSON string.
                if (!*applied) return Reply::null();
                std::string text;
                models::append_json_string(text, **applied);
                return Reply::json(std::move(text));
            });
        },
        vst3::io(CRASHED));
}

}  // namespace

void bind_vst3(Router& router) {
    bind_catalog(router);
    bind_chains(router);
    bind_single_jobs(router);
}

}  // namespace varelune::commands
