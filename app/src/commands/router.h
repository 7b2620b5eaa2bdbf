#pragma once
// The command router: the single entry point of the back end for the page.
//
// The router knows all 44 command names and how each runs (on the main thread, as a task, or as a
// task that hands one job to the blocking pool). A command group binds its handlers in one
// function, called from commands/bindings.cpp:
//
//     // commands/intake.cpp
//     void bind_intake(Router& router) {
//         router.bind("import_audio", [](Call& call, Context& ctx) -> Outcome {
//             auto request = read_request<models::ImportRequest>(call);   // shell text on failure
//             if (!request.ok()) return Reply::shell_error(request.error());
//             auto* audio = ctx.state<state::AudioState>();
//             if (!audio) return ctx.missing_state("AudioState");
//             // The job runs on the blocking pool; an exception escaping it is a crashed job and
//             // becomes AppError::internal("import_audio") (or the error given to bind()).
//             return Job([state = *audio, request = std::move(*request)]() -> Reply {
//                 AppResult<models::AudioMetadata> result = ...;
//                 if (!result) return Reply::reject(result.error());
//                 return Reply::json(models::to_compact_json(*result));
//             });
//         });
//     }
//
// A handler returns a Reply at once or a Job. Main-kind handlers run on the thread that delivered the
// call (the GTK main thread, or serve mode's event-loop thread); task kinds run on the task pool.
// Any kind may return a Job. Every call gets exactly one reply, sent through the call's Responder.

#include <atomic>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "error/app_error.h"
#include "models/json_read.h"

namespace varelune::shell {
class Runtime;
}

namespace varelune::state {
class AudioState;
}

namespace varelune::commands {

// The shell's own rejection texts (they are not AppError objects; the page reports them as
// "backend_unavailable").
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

// One reply to one call.
struct Reply {
    enum class Form : std::uint8_t { Json, Bytes, Rejected };
    Form form = Form::Json;
    // Json: the reply's JSON text. Rejected: the rejection value as JSON text (an AppError object,
    // or a JSON string holding one of the shell's own texts).
    std::string text = "null";
    std::vector<std::uint8_t> bytes;  // Bytes only

    static Reply json(std::string text);
    static Reply null();
    static Reply raw(std::vector<std::uint8_t> bytes);
    static Reply reject(const AppError& error);
    // The shell's own rejection: `text` becomes a JSON string.
    static Reply shell_error(std::string_view text);

    bool rejected() const { return form == Form::Rejected; }
};

// Delivers the one reply of a call. Callable from any thread; the transport moves it to its own.
using Responder = std::function<void(Reply)>;

// Where events and progress-channel messages go: the window's bridge or serve mode's WebSocket.
class PageLink {
public:
    virtual ~PageLink() = default;
    // An application event to every listener; payload is JSON text ("null" for none).
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // One message on a progress channel that the page passed in a call's arguments.
    virtual void channel(std::uint64_t id, std::string payload_json) = 0;
    // The number of the last event or channel message handed to the page so far. A reply carries
    // it, so the bridge can hold the reply until every earlier message has arrived.
    virtual std::uint64_t sequence() const = 0;
};

// A progress channel received in a call's arguments (the page sends {"__varelune_channel": id}).
class Channel {
public:
    Channel(std::shared_ptr<PageLink> link, std::uint64_t id) : link_(std::move(link)), id_(id) {}
    // Messages arrive on the page in the order they were sent; sending never fails.
    void send(std::string payload_json) const;
    std::uint64_t id() const { return id_; }

private:
    std::shared_ptr<PageLink> link_;
    std::uint64_t id_;
};

// What the page sent with one call.
struct Call {
    std::string command;
    // Exactly one of the two forms: named JSON arguments (an object; an empty object when the page
    // sent nothing) or a raw byte body with header fields.
    bool raw = false;
    nlohmann::json args = nlohmann::json::object();
    std::vector<std::uint8_t> body;
    // Header fields of the request, names in lower case (for example "x-render-id").
    std::map<std::string, std::string> headers;
    // The link the call came through, for progress channels.
    std::shared_ptr<PageLink> link;

    // The progress channel passed as argument `key`, if the page passed one.
    std::optional<Channel> channel(std::string_view key) const;
    // A header field's value, if present.
    const std::string* header(std::string_view name) const;
};

// Fills a call's arguments from a request body: application/octet-stream is a raw body, anything
// else JSON arguments (an empty body: no arguments). Returns the shell's rejection text when the
// JSON cannot be read.
std::optional<std::string> fill_arguments(Call& call, std::string_view content_type, std::vector<std::uint8_t> body);

// A command's record argument: the record, or the whole rejection text ("invalid args `request`
// for command `…`: …"), also for a raw body sent to a command that takes JSON.
template <typename T>
models::ReadResult<T> read_request(const Call& call, std::string_view key = "request") {
    if (call.raw) return models::ReadResult<T>::failure(models::bytes_payload_rejection(call.command, key));
    return models::read_argument<T>(call.args, call.command, key);
}

// Work handed to the blocking pool: a move-only callable producing the reply.
class Job {
public:
    Job() = default;
    template <typename F>
    explicit Job(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}
    Reply operator()() { return impl_->run(); }
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual Reply run() = 0;
    };
    template <typename F>
    struct Model final : Concept {
        explicit Model(F fn) : f(std::move(fn)) {}
        Reply run() override { return f(); }
        F f;
    };
    std::unique_ptr<Concept> impl_;
};

// What a handler returns: a reply now, or a job for the blocking pool.
struct Outcome {
    Outcome(Reply r) : reply(std::move(r)) {}                    // NOLINT: implicit by design
    Outcome(const AppError& e) : reply(Reply::reject(e)) {}      // NOLINT
    Outcome(Job j) : reply(), job(std::move(j)) {}               // NOLINT
    Reply reply;
    Job job;
};

// The long-lived states, looked up by type. Start-up registers each type once before the first
// call; afterwards the registry is only read.
class ManagedStates {
public:
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        entries_.emplace(std::type_index(typeid(T)), std::move(value));
        order_.emplace_back(typeid(T).name());
    }
    template <typename T>
    T* get() const {
        auto it = entries_.find(std::type_index(typeid(T)));
        return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    // Mangled type names in registration order (start-up's order is part of its contract).
    const std::vector<std::string>& order() const { return order_; }

private:
    std::map<std::type_index, std::shared_ptr<void>> entries_;
    std::vector<std::string> order_;
};

// What the application itself offers to handlers (exit, restart); implemented by the shell.
class AppControl {
public:
    virtual ~AppControl() = default;
    // Ask the application to exit; the quit gate decides whether it goes ahead.
    virtual void request_exit(int status) = 0;
};

// Everything a handler may use besides its call.
struct Context {
    ManagedStates& states;
    AppControl& app;
    std::string_view command;

    template <typename T>
    T* state() const { return states.get<T>(); }
    // The shell's rejection for a managed state that is not registered.
    Reply missing_state(std::string_view type_name) const;
};

using Handler = std::function<Outcome(Call&, Context&)>;

class Router {
public:
    // The runtime runs tasks and jobs; states and app must outlive the router.
    Router(shell::Runtime& runtime, ManagedStates& states, AppControl& app);

    // Binds a known command's handler. `crash_error` is what the call rejects with when the handler
    // or its job throws; by default AppError::internal(name). Throws std::logic_error for a name that
    // is not one of the 44 or is bound twice (a programming error found at start-up).
    void bind(std::string_view name, Handler handler, std::optional<AppError> crash_error = std::nullopt);
    bool is_bound(std::string_view name) const;

    // The typed bindings: the opening every command shares runs here once, then the handler gets
    // what it works on. In order: the call's own reading (a shell text or an AppError on failure),
    // then the AudioState (missing_state() when it is not managed). `crash_error` as for bind().
    // `Audio` is always state::AudioState; it is a parameter only so that this header needs no
    // more than the declaration.
    //
    //     router.bind_json<models::RenderRequest>(
    //         "corrected_audio", [](models::RenderRequest request, state::AudioState& audio, Context&) -> Outcome {
    //             auto render = audio.get_render(request.render_id);
    //             if (!render.ok()) return render.error();
    //             return Reply::raw((*render)->bytes);
    //         });

    // A command whose argument is the record `request` (read_request(): its text on failure, also
    // for a raw body). Handler: Outcome(Request request, state::AudioState& audio, Context& ctx).
    template <typename Request, typename Audio = state::AudioState, typename Handle>
    void bind_json(std::string_view name, Handle handle, std::optional<AppError> crash_error = std::nullopt) {
        bind(
            name,
            [handle = std::move(handle)](Call& call, Context& ctx) -> Outcome {
                auto request = read_request<Request>(call);
                if (!request.ok()) return Reply::shell_error(request.error());
                return with_state<Audio>(ctx, [&](Audio& audio) { return handle(std::move(*request), audio, ctx); });
            },
            std::move(crash_error));
    }

    // A command that takes no record; whatever arguments the page sent are not read.
    // Handler: Outcome(state::AudioState& audio, Context& ctx).
    template <typename Audio = state::AudioState, typename Handle>
    void bind_state(std::string_view name, Handle handle, std::optional<AppError> crash_error = std::nullopt) {
        bind(
            name,
            [handle = std::move(handle)](Call&, Context& ctx) -> Outcome {
                return with_state<Audio>(ctx, [&](Audio& audio) { return handle(audio, ctx); });
            },
            std::move(crash_error));
    }

    // A command whose body is bytes and whose fields come in header fields. `read` makes the
    // fields from the call: AppResult<Fields>(const Call& call); its error is the call's
    // rejection. Handler: Outcome(Fields fields, std::vector<std::uint8_t> body,
    // state::AudioState& audio, Context& ctx).
    template <typename Audio = state::AudioState, typename Read, typename Handle>
    void bind_raw(std::string_view name, Read read, Handle handle, std::optional<AppError> crash_error = std::nullopt) {
        bind(
            name,
            [read = std::move(read), handle = std::move(handle)](Call& call, Context& ctx) -> Outcome {
                auto fields = read(std::as_const(call));
                if (!fields.ok()) return fields.error();
                return with_state<Audio>(
                    ctx, [&](Audio& audio) { return handle(std::move(*fields), std::move(call.body), audio, ctx); });
            },
            std::move(crash_error));
    }

private:
    template <typename Audio, typename Run>
    static Outcome with_state(Context& ctx, Run run) {
        Audio* audio = ctx.state<Audio>();
        if (audio == nullptr) return ctx.missing_state("AudioState");
        return run(*audio);
    }

public:

    // Dispatches one call. Returns false (and leaves `reply` unused) when the name is not a known,
    // bound command; the transport then rejects with not_found_text(). Otherwise the handler owns the
    // reply: a main-kind handler has run before this returns, task kinds run on the runtime.
    bool route_command(Call call, Responder reply);

    ManagedStates& states() { return states_; }

private:
    struct Binding {
        const CommandSpec* spec = nullptr;
        Handler handler;
        AppError crash_error;
    };
    void run_handler(const Binding& binding, Call call, Responder reply);
    void finish(const Binding& binding, Outcome outcome, Responder reply);

    shell::Runtime& runtime_;
    ManagedStates& states_;
    AppControl& app_;
    std::map<std::string, Binding, std::less<>> bindings_;
};

// Binds every command group that exists; commands/bindings.cpp holds one line per group.
void bind_all(Router& router);

}  // namespace varelune::commands
