#pragma once
// The command router: the single entry point of the back end for the page.
//
// The router knows all 44 command names and how each runs (on the main thread, as a task, or as a
// task that hands one job to the blocking pool). A command group binds its handlers in one
// function, called from commands/bindings.cpp:
//
//     // commands/intake.cpp
//     void bind_intake(Router& router) {
//         // bind_json reads the record (the shell's text on failure) and finds the AudioState.
//         router.bind_json<models::ImportRequest>(
//             "import_audio", [](models::ImportRequest request, state::AudioState& audio, Context&) -> Outcome {
//                 // The job runs on the blocking pool; an exception escaping it is a crashed job
//                 // and becomes AppError::internal("import_audio") (or the error given to bind()).
//                 return Job([state = audio.clone(), request = std::move(request)]() -> Reply {
//                     auto result = vocal_tracks::import_audio(state, request);  // the work lives
//                     if (!result) return Reply::reject(result.error());          // in its subsystem
//                     return Reply::json(models::to_compact_json(*result));
//                 });
//             });
//     }
//
// A handler returns a Reply at once or a Job. Main-kind handlers run on the thread that delivered the
// call (the GTK main thread, or serve mode's event-loop thread); task kinds run on the task pool.
// Any kind may return a Job. Every call gets exactly one reply, sent through the call's Responder.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "commands/call.h"
#include "commands/command_table.h"
#include "commands/dispatch.h"
#include "commands/executor.h"
#include "commands/job.h"
#include "commands/reply.h"
#include "commands/state_names.h"
#include "commands/states.h"
#include "error/app_error.h"
#include "models/json_budget.h"
#include "models/json_read.h"
#include "processing/core/parallel.h"

namespace varelune::commands {

// A command's record argument: the record, or the whole rejection text ("invalid args `request`
// for command `…`: …"), also for a raw body sent to a command that takes JSON.
template <typename T>
models::ReadResult<T> read_request(const Call& call, std::string_view key = "request") {
    if (call.raw) return models::ReadResult<T>::failure(models::bytes_payload_rejection(call.command, key));
    return models::read_argument<T>(call.args, call.command, key);
}

// The fields of a command whose body is bytes and that has no header fields: `refusal` for a
// JSON body. For Router::bind_raw.
inline auto expect_bytes(AppError refusal) {
    return [refusal = std::move(refusal)](const Call& call) -> AppResult<std::monostate> {
        if (!call.raw) return refusal;
        return std::monostate{};
    };
}

// Everything a handler may use besides its argument.
struct Context {
    ManagedStates& states;
    AppControl& app;
    std::string_view command;
    // The call itself, for what the typed bindings do not read (progress channels).
    const Call& call;
    // The compute pool's runner, for work that splits into independent pieces.
    processing::core::Parallel parallel = {};
    // The call's admission number (Call::admitted): heavy commands start with it, so a cancel
    // admitted after the call and run before the job still reaches it.
    std::uint64_t admitted = 0;

    template <typename T>
    T* state() const { return states.get<T>(); }
    // The shell's rejection for a managed state that is not registered.
    Reply missing_state(std::string_view type_name) const;
    template <typename T>
    Reply missing_state() const { return missing_state(state_name<T>); }
};

using Handler = std::function<Outcome(Call&, Context&)>;

class Router final : public Dispatch {
public:
    // The executor runs tasks and jobs; executor, states and app must outlive the router.
    Router(Executor& executor, ManagedStates& states, AppControl& app);

    // Binds a known command's handler. `crash_error` is what the call rejects with when the handler
    // or its job throws; by default AppError::internal(name). Throws std::logic_error for a name that
    // is not one of the 44 or is bound twice (a programming error found at start-up).
    // `argument_values`: how many JSON values the command's arguments may hold (NO_ARGUMENTS for
    // a command that reads none; the typed bindings below count it from the request's table).
    void bind(std::string_view name, Handler handler, std::optional<AppError> crash_error = std::nullopt,
              std::size_t argument_values = models::UNTABLED_VALUES);
    bool is_bound(std::string_view name) const override;
    std::size_t argument_values(std::string_view name) const override;
    void spawn(std::function<void()> work) override { executor_.spawn(std::move(work)); }

    // Room beside a command's record for what the page may send with it (a progress channel).
    static constexpr std::size_t ARGUMENT_SLACK = 64;

    // The typed bindings: the opening every command shares runs here once, then the handler gets
    // what it works on. In order: the call's own reading (a shell text or an AppError on failure),
    // then the managed `State` (by default the AudioState; missing_state() with the state's own
    // name from state_name<State> when it is not managed). `crash_error` as for bind().
    //
    //     router.bind_json<models::CancelRvcRequest, rvc::RvcState>(
    //         "cancel_rvc", [](models::CancelRvcRequest request, rvc::RvcState& rvc, Context&) -> Outcome {
    //             auto done = rvc.cancel(request.job_id);
    //             if (!done.ok()) return done.error();
    //             return Reply::null();
    //         });

    // A command whose argument is the record `request` (read_request(): its text on failure, also
    // for a raw body). Handler: Outcome(Request request, State& state, Context& ctx).
    template <typename Request, typename State = state::AudioState, typename Handle>
    void bind_json(std::string_view name, Handle handle, std::optional<AppError> crash_error = std::nullopt) {
        bind(
            name,
            [handle = std::move(handle)](Call& call, Context& ctx) -> Outcome {
                auto request = read_request<Request>(call);
                if (!request.ok()) return Reply::shell_error(request.error());
                return with_state<State>(ctx, [&](State& state) { return handle(std::move(*request), state, ctx); });
            },
            std::move(crash_error), 1 + models::json_values<Request>() + ARGUMENT_SLACK);
    }

    // A command that takes no record; whatever arguments the page sent are not read.
    // Handler: Outcome(State& state, Context& ctx).
    template <typename State = state::AudioState, typename Handle>
    void bind_state(std::string_view name, Handle handle, std::optional<AppError> crash_error = std::nullopt) {
        bind(
            name,
            [handle = std::move(handle)](Call&, Context& ctx) -> Outcome {
                return with_state<State>(ctx, [&](State& state) { return handle(state, ctx); });
            },
            std::move(crash_error), NO_ARGUMENTS);
    }

    // A command whose body is bytes and whose fields come in header fields (or none: a
    // std::monostate). `read` makes the fields from the call: AppResult<Fields>(const Call& call);
    // its error is the call's rejection. Handler: Outcome(Fields fields,
    // std::vector<std::uint8_t> body, State& state, Context& ctx).
    template <typename State = state::AudioState, typename Read, typename Handle>
    void bind_raw(std::string_view name, Read read, Handle handle, std::optional<AppError> crash_error = std::nullopt) {
        bind(
            name,
            [read = std::move(read), handle = std::move(handle)](Call& call, Context& ctx) -> Outcome {
                auto fields = read(std::as_const(call));
                if (!fields.ok()) return fields.error();
                return with_state<State>(
                    ctx, [&](State& state) { return handle(std::move(*fields), std::move(call.body), state, ctx); });
            },
            // A JSON body is read only to be refused by `read`.
            std::move(crash_error), ARGUMENT_SLACK);
    }

    // Runs `run` with the managed `State`, or answers that it is not managed; for the further
    // states a handler needs besides the bound one.
    template <typename State, typename Run>
    static Outcome with_state(Context& ctx, Run run) {
        State* state = ctx.state<State>();
        if (state == nullptr) return ctx.missing_state<State>();
        return run(*state);
    }

public:

    // Dispatches one call. Returns false (and leaves `reply` unused) when the name is not a known,
    // bound command; the transport then rejects with not_found_text(). Otherwise the handler owns the
    // reply: a main-kind handler has run before this returns, task kinds run on the runtime.
    bool route_command(Call call, Responder reply) override;

    // A bound command's early refusal from its header fields alone (see Dispatch::check_head).
    // The handler still checks everything again once the body is there.
    using HeadCheck = std::function<AppResult<void>(const Call& head, std::optional<std::uint64_t> length, Context& ctx)>;
    void bind_head_check(std::string_view name, HeadCheck check);
    std::optional<Reply> check_head(const Call& head, std::optional<std::uint64_t> length) const override;

    // A bound command's tap for its raw body (see Dispatch::body_tap); none when it returns null.
    using TapMaker = std::function<std::shared_ptr<BodyTap>(const Call& head, std::uint64_t length, Context& ctx)>;
    void bind_body_tap(std::string_view name, TapMaker make);
    std::shared_ptr<BodyTap> body_tap(const Call& head, std::uint64_t length) const override;

    ManagedStates& states() { return states_; }

private:
    struct Binding {
        const CommandSpec* spec = nullptr;
        Handler handler;
        AppError crash_error;
        HeadCheck head_check;
        TapMaker body_tap;
        std::size_t argument_values = models::UNTABLED_VALUES;
    };
    void run_handler(const Binding& binding, Call call, Responder reply);
    void finish(const Binding& binding, Outcome outcome, Responder reply);

    Executor& executor_;
    ManagedStates& states_;
    AppControl& app_;
    processing::core::Parallel parallel_;
    std::map<std::string, Binding, std::less<>> bindings_;
};

// Binds every command group that exists; commands/bindings.cpp holds one line per group.
void bind_all(Router& router);

}  // namespace varelune::commands
