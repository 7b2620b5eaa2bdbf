// The command router in process: name matching, handler kinds, crashed handlers and jobs,
// progress channels, and the application commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/app.h"
#include "commands/router.h"
#include "models/requests.h"
#include "main/startup.h"
#include "shell/runtime.h"
#include "state/audio_state.h"

namespace varelune::commands {
namespace {

// A page link that records every emit and channel message as one line of text, under a mutex since
// jobs send from other threads; `seq` counts all messages and is what sequence() reports.
struct RecordingLink : PageLink {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::atomic<std::uint64_t> seq{0};
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        messages.push_back(std::string(event) + " " + payload);
        ++seq;
    }
    void channel(std::uint64_t id, std::string payload) override {
        std::lock_guard lock(mutex);
        messages.push_back("channel " + std::to_string(id) + " " + payload);
        ++seq;
    }
    std::uint64_t sequence() const override { return seq.load(); }
};

// Records each requested exit status instead of ending the process.
struct FakeApp : AppControl {
    std::vector<int> exits;
    void request_exit(int status) override { exits.push_back(status); }
};

// Members are built in declaration order, so the runtime, states and app exist before the router
// that takes them; the states are registered in the constructor body after that.
struct Fixture : ::testing::Test {
    shell::Runtime runtime;
    ManagedStates states;
    FakeApp app;
    Router router{runtime, states, app};

    Fixture() { main::startup::register_states(states); }

    // Routes a call and waits for its reply.
    Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        Call c;
        c.command = name;
        c.args = std::move(args);
        return call(std::move(c));
    }
    Reply call(Call c) {
        // Shared so the reply callback can hold the promise whichever thread delivers the reply.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        bool known = router.route_command(std::move(c), [promise](Reply r) { promise->set_value(std::move(r)); });
        // An unrouted call never replies, so a shell error is returned instead of waiting on the
        // future.
        if (!known) return Reply::shell_error("unrouted");
        return future.get();
    }
};

// The set keeps each distinct name once, so a repeated name in the table would leave it short of
// 44.
TEST(CommandTable, HoldsTheFortyFourCommandsWithTheirKinds) {
    std::set<std::string_view> names;
    int main_kind = 0, task = 0, task_job = 0;
    for (const auto& spec : COMMANDS) {
        names.insert(spec.name);
        main_kind += spec.kind == Kind::Main;
        task += spec.kind == Kind::Task;
        task_job += spec.kind == Kind::TaskJob;
    }
    EXPECT_EQ(names.size(), 44u);
    EXPECT_EQ(main_kind, 14);
    EXPECT_EQ(task, 6);
    EXPECT_EQ(task_job, 24);
}

// Lookup needs the whole name in its exact case: a prefix, an extension, a trailing space,
// capitals and the empty name all miss.
TEST(CommandTable, MatchesNamesExactlyAndWhole) {
    EXPECT_NE(find_command("tune_audio"), nullptr);
    for (const char* name : {"Tune_audio", "tune_audio ", "tune_", "tune_audiox", "", "TUNE_AUDIO"}) {
        EXPECT_EQ(find_command(name), nullptr) << name;
    }
    // The shell's refusal texts, with the name as given.
    EXPECT_EQ(not_found_text("tune_audiox"), "Command tune_audiox not found");
    EXPECT_EQ(not_allowed_text("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
}

// Neither call reaches a handler: route_command returns false and never runs the callback, which
// leaves the reply to the caller.
TEST_F(Fixture, UnknownAndUnboundNamesAreNotRouted) {
    bool replied = false;
    Call c;
    c.command = "import_audio";  // known, but its group is not bound here
    EXPECT_FALSE(router.route_command(std::move(c), [&](Reply) { replied = true; }));
    c.command = "app_status ";
    EXPECT_FALSE(router.route_command(std::move(c), [&](Reply) { replied = true; }));
    EXPECT_FALSE(replied);
}

// Binding is checked when it is made: an unknown name, or a second binding of one name, throws
// logic_error.
TEST_F(Fixture, BindingRejectsUnknownAndRepeatedNames) {
    EXPECT_THROW(router.bind("no_such_command", [](Call&, Context&) -> Outcome { return Reply::null(); }),
                 std::logic_error);
    router.bind("rvc_status", [](Call&, Context&) -> Outcome { return Reply::null(); });
    EXPECT_THROW(router.bind("rvc_status", [](Call&, Context&) -> Outcome { return Reply::null(); }),
                 std::logic_error);
}

// A Main-kind command runs on the routing thread and has replied by the time route_command
// returns; a task kind runs its handler on another thread.
TEST_F(Fixture, MainKindRunsBeforeRouteReturnsTaskKindsDoNot) {
    const auto caller = std::this_thread::get_id();
    std::thread::id main_thread, task_thread;
    router.bind("rvc_status", [&](Call&, Context&) -> Outcome {
        main_thread = std::this_thread::get_id();
        return Reply::null();
    });
    router.bind("original_audio", [&](Call&, Context&) -> Outcome {
        task_thread = std::this_thread::get_id();
        return Reply::null();
    });
    bool replied_inline = false;
    Call c;
    c.command = "rvc_status";
    router.route_command(std::move(c), [&](Reply) { replied_inline = true; });
    EXPECT_TRUE(replied_inline);
    EXPECT_EQ(main_thread, caller);
    // call() waits for the reply, so task_thread is set before it is compared.
    call("original_audio");
    EXPECT_NE(task_thread, caller);
}

// A handler's outcome becomes the reply: raw bytes give the Bytes form, an AppError a rejected
// reply whose text is its JSON with code, message and operation, a Job its own reply once run, and
// shell_error a JSON string of its text.
TEST_F(Fixture, RepliesTakeEveryForm) {
    router.bind("original_audio", [](Call&, Context&) -> Outcome { return Reply::raw({1, 2, 3}); });
    router.bind("tune_audio", [](Call&, Context&) -> Outcome {
        return AppError::make(ErrorCode::Busy, "processing", "Another audio operation is still running.");
    });
    router.bind("folded_pitch", [](Call&, Context&) -> Outcome {
        return Job([] { return Reply::null(); });
    });
    Reply bytes = call("original_audio");
    EXPECT_EQ(bytes.form, Reply::Form::Bytes);
    EXPECT_EQ(bytes.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    Reply busy = call("tune_audio");
    EXPECT_TRUE(busy.rejected());
    EXPECT_EQ(busy.text, R"({"code":"busy","message":"Another audio operation is still running.","operation":"processing"})");
    Reply null = call("folded_pitch");
    EXPECT_EQ(null.form, Reply::Form::Json);
    EXPECT_EQ(null.text, "null");
    EXPECT_EQ(Reply::shell_error("invalid args `request` for command `tune_audio`: missing field `analysisId`").text,
              R"("invalid args `request` for command `tune_audio`: missing field `analysisId`")");
}

// A throwing job or handler, whatever it throws (runtime_error, bad_alloc or an int), is answered
// with the command's internal error, or with the crash error given at binding, as for
// save_session.
TEST_F(Fixture, CrashedHandlersAndJobsBecomeTheInternalErrorOfTheCommand) {
    router.bind("tune_audio", [](Call&, Context&) -> Outcome {
        return Job([]() -> Reply { throw std::runtime_error("boom"); });
    });
    router.bind("analyse_audio", [](Call&, Context&) -> Outcome { throw std::bad_alloc(); });
    router.bind("save_session", [](Call&, Context&) -> Outcome { return Job([]() -> Reply { throw 1; }); },
                AppError::io("session", "The session could not be saved."));
    EXPECT_EQ(call("tune_audio").text, AppError::internal("tune_audio").to_json());
    EXPECT_EQ(call("analyse_audio").text, AppError::internal("analyse_audio").to_json());
    EXPECT_EQ(call("save_session").text, AppError::io("session", "The session could not be saved.").to_json());
}

// The job owns `held` through its capture; the reply callback finds the pointer expired, so the
// job is destroyed before its reply is delivered.
TEST_F(Fixture, AJobReleasesWhatItHoldsBeforeTheReply) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    router.bind("export_audio", [&](Call&, Context&) -> Outcome {
        return Job([h = std::move(held)] { return Reply::null(); });
    });
    bool released_before_reply = false;
    Call c;
    c.command = "export_audio";
    // Waits for the reply, which arrives from another thread.
    std::promise<void> done;
    router.route_command(std::move(c), [&](Reply) {
        released_before_reply = watch.expired();
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_TRUE(released_before_reply);
}

TEST_F(Fixture, LongJobsDoNotStarveOtherCommands) {
    // More blocked jobs than the task pool has threads: the blocking pool grows instead.
    const unsigned blocked = std::thread::hardware_concurrency() + 4;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> started{0};
    // Every job blocks on the shared gate until the test opens it.
    router.bind("vst3_stream_editor", [&](Call&, Context&) -> Outcome {
        return Job([&, gate] {
            ++started;
            gate.wait();
            return Reply::null();
        });
    });
    router.bind("original_audio", [](Call&, Context&) -> Outcome { return Reply::null(); });
    std::atomic<int> replies{0};
    for (unsigned i = 0; i < blocked; ++i) {
        Call c;
        c.command = "vst3_stream_editor";
        router.route_command(std::move(c), [&](Reply) { ++replies; });
    }
    // Answered while every blocked job still waits, so the blocked jobs hold no thread this
    // command needs.
    EXPECT_EQ(call("original_audio").text, "null");
    // No deadline: on a loaded machine the pool may take long to grow; a hang is ctest's to catch.
    while (started.load() < static_cast<int>(blocked)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(started.load(), static_cast<int>(blocked));
    release.set_value();
    while (replies.load() < static_cast<int>(blocked)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(replies.load(), static_cast<int>(blocked));
}

// The handler takes the "stats" argument as a channel; sends from the job reach the link set on
// the call, tagged with the id 9 given in the arguments, in send order and before the bytes reply.
TEST_F(Fixture, ProgressChannelsReachTheLinkTheCallCameThrough) {
    auto link = std::make_shared<RecordingLink>();
    router.bind("render_harmony", [](Call& c, Context&) -> Outcome {
        auto stats = c.channel("stats");
        // Without a channel argument the handler refuses with a shell error.
        if (!stats) return Reply::shell_error("no channel");
        return Job([stats = *stats] {
            stats.send(R"({"done":1})");
            stats.send(R"({"done":2})");
            return Reply::raw({});
        });
    });
    Call c;
    c.command = "render_harmony";
    c.args = nlohmann::json::parse(R"({"request":{},"stats":{"__varelune_channel":9}})");
    c.link = link;
    EXPECT_EQ(call(std::move(c)).form, Reply::Form::Bytes);
    EXPECT_EQ(link->messages, (std::vector<std::string>{"channel 9 {\"done\":1}", "channel 9 {\"done\":2}"}));
}

// Against fresh state: app_status answers with fixed JSON, the three AudioState flags start false,
// cancel_job sets the cancel flag, close_app allows exit and asks the app to exit with status 0,
// and cancel_update_exit takes the permission back.
TEST_F(Fixture, ApplicationCommands) {
    bind_app(router);
    EXPECT_EQ(call("app_status").text,
              R"({"version":"0.5.19","implemented":{"import":true,"analysis":true,"tuning":true,"playback":true,"export":true}})");

    auto* audio = states.get<state::AudioState>();
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->exit_allowed->load());
    EXPECT_FALSE(audio->cancel_requested->load());
    EXPECT_FALSE(audio->busy_flag->load());

    EXPECT_EQ(call("cancel_job").text, "null");
    EXPECT_TRUE(audio->cancel_requested->load());

    EXPECT_EQ(call("close_app").text, "null");
    EXPECT_TRUE(audio->exit_allowed->load());
    EXPECT_EQ(app.exits, (std::vector<int>{0}));

    EXPECT_EQ(call("cancel_update_exit").text, "null");
    EXPECT_FALSE(audio->exit_allowed->load());
}

TEST_F(Fixture, ApplicationCommandsAnswerWhileAHeavyCommandHoldsTheBusyFlag) {
    bind_app(router);
    auto* audio = states.get<state::AudioState>();
    // With the busy guard held for the whole test as a running heavy command would hold it,
    // cancel_job and app_status still answer, so neither waits on that flag.
    auto guard = audio->start();
    ASSERT_TRUE(guard.ok());
    EXPECT_EQ(call("cancel_job").text, "null");
    EXPECT_TRUE(audio->cancel_requested->load());
    EXPECT_EQ(call("app_status").form, Reply::Form::Json);
}

// fill_arguments turns a content type and body into the call's arguments; read_request then takes
// the `request` field, and its refusal is sent as a shell error. Fields besides `request` are
// ignored.
TEST_F(Fixture, ArgumentsAreReadWithTheShellsTexts) {
    router.bind("import_audio", [](Call& c, Context&) -> Outcome {
        auto request = read_request<models::ImportRequest>(c);
        if (!request.ok()) return Reply::shell_error(request.error());
        return Reply::json(nlohmann::json(request->source_path).dump());
    });
    struct Case {
        const char* name;
        const char* type;
        std::string body;
        std::string reply;
    };
    const Case cases[] = {
        {"object", "application/json", R"({"request":{"sourcePath":"/a.wav"},"other":1})", R"("/a.wav")"},
        {"no request", "application/json", "{}",
         R"("invalid args `request` for command `import_audio`: command import_audio missing required key request")"},
        {"no body", "", "",
         R"("invalid args `request` for command `import_audio`: command import_audio missing required key request")"},
        {"null request", "application/json", R"({"request":null})",
         R"("invalid args `request` for command `import_audio`: invalid type: null, expected struct ImportRequest")"},
        {"raw body", "application/octet-stream", "RIFF",
         R"("invalid args `request` for command `import_audio`: command import_audio expected a value for key request but the IPC call used a bytes payload")"},
    };
    for (const auto& c : cases) {
        Call call_;
        call_.command = "import_audio";
        auto refusal = fill_arguments(call_, c.type, std::vector<std::uint8_t>(c.body.begin(), c.body.end()));
        // Filling accepts the body in each case; a missing or null request is refused only when
        // the handler reads it.
        ASSERT_FALSE(refusal.has_value()) << c.name;
        EXPECT_EQ(call(std::move(call_)).text, c.reply) << c.name;
    }
    // A body that is not valid JSON is refused already while filling, with a text that names no
    // field.
    Call broken;
    broken.command = "import_audio";
    std::string text = "{\"request\":";
    EXPECT_EQ(fill_arguments(broken, "application/json", std::vector<std::uint8_t>(text.begin(), text.end())),
              "invalid args for command `import_audio`: the arguments are not valid JSON");
}

// What a command's arguments may hold follows from its binding: nothing for a command that
// takes none, the values its request's table allows for a typed one. A body past that is refused
// as unreadable, and a command that takes none never looks at its body.
TEST_F(Fixture, ABodyHoldsNoMoreValuesThanItsCommandCanUse) {
    // Binds every command, so each one has its argument budget.
    bind_all(router);
    EXPECT_EQ(router.argument_values("app_status"), NO_ARGUMENTS);
    EXPECT_EQ(router.argument_values("cancel_job"), NO_ARGUMENTS);
    // The argument object, the request object and its one field, and room for a channel or two.
    EXPECT_EQ(router.argument_values("import_audio"), 3 + Router::ARGUMENT_SLACK);
    // Per-note lists make a tune request large, yet far smaller than a body of the size allowed.
    EXPECT_GT(router.argument_values("tune_audio"), 100'000u);
    EXPECT_LT(router.argument_values("tune_audio"), JSON_BODY_LIMIT / 16);

    // Fills with an explicit budget of JSON values and returns the refusal with the resulting
    // arguments.
    const auto fill = [](const std::string& command, const std::string& body, std::size_t values) {
        Call c;
        c.command = command;
        auto refusal = fill_arguments(c, "application/json", std::vector<std::uint8_t>(body.begin(), body.end()), values);
        return std::make_pair(refusal, c.args);
    };
    // The 7 values: the outer object, the request object, its string, the pad array and its three
    // numbers. A budget of 7 accepts it; 6 refuses it with the unreadable-JSON text.
    const std::string list = R"({"request":{"sourcePath":"/a.wav"},"pad":[1,2,3]})";  // 7 values
    EXPECT_FALSE(fill("import_audio", list, 7).first);
    EXPECT_EQ(fill("import_audio", list, 6).first,
              "invalid args for command `import_audio`: the arguments are not valid JSON");
    std::string many = "[";
    // One array holding 100,000 empty objects is 100,001 values, far past import_audio's budget.
    for (int i = 0; i < 100'000; ++i) many += i ? ",{}" : "{}";
    many += "]";
    EXPECT_EQ(fill("import_audio", many, router.argument_values("import_audio")).first,
              "invalid args for command `import_audio`: the arguments are not valid JSON");
    // A command without arguments leaves its body unread: even broken JSON passes, and the
    // arguments stay an empty object.
    const auto ignored = fill("app_status", "{\"request\":", NO_ARGUMENTS);
    EXPECT_FALSE(ignored.first);
    EXPECT_EQ(ignored.second, nlohmann::json::object());
}

// Startup registers the six states in this order; entries are matched by substring, so each may
// carry more text around the type name.
TEST(ManagedStatesTest, StartUpRegistersTheSixStatesInOrder) {
    ManagedStates states;
    main::startup::register_states(states);
    const auto& order = states.order();
    ASSERT_EQ(order.size(), 6u);
    const char* expected[] = {"AudioState", "RvcState", "VstState", "StreamState", "CatalogState", "ChainAudioState"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NE(order[i].find(expected[i]), std::string::npos) << order[i];
    }
}

// A router bound over no states: each command is still routed, but replies with a rejection naming
// the state it needs.
TEST_F(Fixture, EachBoundStateIsNamedInItsOwnMissingStateText) {
    ManagedStates empty;
    Router bare(runtime, empty, app);
    bind_all(bare);
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* state;
    };
    const Case cases[] = {
        {"cancel_rvc", {{"request", {{"jobId", "job-1"}}}}, "RvcState"},
        {"vst3_stream_close", {{"request", {{"id", 1}}}}, "StreamState"},
        {"vst3_plugins", {{"request", nlohmann::json::object()}}, "CatalogState"},
        {"import_audio", {{"request", {{"sourcePath", "/a.wav"}}}}, "AudioState"},
    };
    for (const auto& c : cases) {
        Call call;
        call.command = c.command;
        call.args = c.args;
        // Shared so the callback can set it from whichever thread replies.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        ASSERT_TRUE(bare.route_command(std::move(call), [promise](Reply r) { promise->set_value(std::move(r)); }));
        const Reply got = future.get();
        EXPECT_TRUE(got.rejected()) << c.command;
        EXPECT_EQ(got.text, "\"state `" + std::string(c.state) + "` is not managed for command `" + c.command + "`\"");
    }
}

TEST_F(Fixture, AMissingStateIsTheShellsOwnRejection) {
    ManagedStates empty;
    Router bare(runtime, empty, app);
    bind_app(bare);
    Call c;
    c.command = "cancel_job";
    Reply got;
    // `got` is read right after route_command, so this rejection is delivered before route_command
    // returns.
    bare.route_command(std::move(c), [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(got.rejected());
    EXPECT_EQ(got.text, R"("state `AudioState` is not managed for command `cancel_job`")");
}


// The opening the typed bindings share, in order: the call's reading (its refusal as it is), then
// the AudioState, then the handler; a handler that throws is the command's crash error.
TEST_F(Fixture, TypedBindingsShareOneOpening) {
    // Binds the same four typed commands to a given router, so the managed and the bare router run
    // the same handlers.
    const auto bind_typed = [](Router& r) {
        // A JSON binding reads the request first, then gets the AudioState, then runs the handler.
        r.bind_json<models::ImportRequest>(
            "import_audio", [](models::ImportRequest request, state::AudioState&, Context&) -> Outcome {
                return Reply::json(nlohmann::json(request.source_path).dump());
            });
        // This handler throws, so it is answered with the crash error given here.
        r.bind_json<models::RenderRequest>(
            "corrected_audio",
            [](models::RenderRequest, state::AudioState&, Context&) -> Outcome { throw std::runtime_error("boom"); },
            AppError::io("render", "The render could not be read."));
        // A state binding takes no request; its arguments are ignored, and the context carries the
        // command's name.
        r.bind_state("cancel_job", [](state::AudioState&, Context& ctx) -> Outcome {
            return Reply::json(nlohmann::json(std::string(ctx.command)).dump());
        });
        // A raw binding reads the call with the first function, which may refuse before any state
        // is looked up, then passes that result and the body to the second.
        r.bind_raw(
            "write_export",
            [](const Call& c) -> AppResult<std::string> {
                if (const std::string* name = c.header("x-name")) return *name;
                return AppError::invalid_input("export_audio", "No name.");
            },
            [](std::string name, std::vector<std::uint8_t> body, state::AudioState&, Context&) -> Outcome {
                return Reply::json(nlohmann::json(name + ":" + std::to_string(body.size())).dump());
            });
    };
    ManagedStates empty;
    Router bare(runtime, empty, app);
    bind_typed(router);
    bind_typed(bare);

    const auto json_call = [](const char* name, nlohmann::json args) {
        Call c;
        c.command = name;
        c.args = std::move(args);
        return c;
    };
    // A raw call carries a three-byte body and the given header fields.
    const auto raw_call = [](const char* name, std::map<std::string, std::string> headers) {
        Call c;
        c.command = name;
        c.raw = true;
        c.body = {1, 2, 3};
        c.headers = std::move(headers);
        return c;
    };
    const nlohmann::json good = {{"request", {{"sourcePath", "/a.wav"}}}};
    const std::string import_missing = R"("state `AudioState` is not managed for command `import_audio`")";
    struct Case {
        const char* name;
        bool managed;
        Call call;
        bool rejected;
        std::string reply;
    };
    // The bare cases show the order: a bad argument or a raw refusal is answered before the
    // missing state is noticed, while a readable call to the bare router gets the missing-state
    // text.
    const Case cases[] = {
        {"record", true, json_call("import_audio", good), false, R"("/a.wav")"},
        {"bad argument", true, json_call("import_audio", {{"request", {{"sourcePath", 5}}}}), true,
         R"("invalid args `request` for command `import_audio`: invalid type: integer `5`, expected a string")"},
        {"raw body to a JSON command", true, raw_call("import_audio", {}), true,
         R"("invalid args `request` for command `import_audio`: command import_audio expected a value for key request but the IPC call used a bytes payload")"},
        {"bad argument before the state", false, json_call("import_audio", nlohmann::json::object()), true,
         R"("invalid args `request` for command `import_audio`: command import_audio missing required key request")"},
        {"missing state", false, json_call("import_audio", good), true, import_missing},
        {"crash error", true, json_call("corrected_audio", {{"request", {{"renderId", "render-1"}}}}), true,
         AppError::io("render", "The render could not be read.").to_json()},
        {"no record", true, json_call("cancel_job", {{"ignored", 1}}), false, R"("cancel_job")"},
        {"no record, missing state", false, json_call("cancel_job", nlohmann::json::object()), true,
         R"("state `AudioState` is not managed for command `cancel_job`")"},
        {"raw fields and body", true, raw_call("write_export", {{"x-name", "take"}}), false, R"("take:3")"},
        {"raw refusal before the state", false, raw_call("write_export", {}), true,
         AppError::invalid_input("export_audio", "No name.").to_json()},
        {"raw, missing state", false, raw_call("write_export", {{"x-name", "take"}}), true,
         R"("state `AudioState` is not managed for command `write_export`")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        Router& via = c.managed ? router : bare;
        // The case is const, so its call is copied into the route.
        ASSERT_TRUE(via.route_command(c.call, [promise](Reply r) { promise->set_value(std::move(r)); }));
        const Reply reply = future.get();
        EXPECT_EQ(reply.text, c.reply);
        EXPECT_EQ(reply.rejected(), c.rejected);
    }
}

}  // namespace
}  // namespace varelune::commands
