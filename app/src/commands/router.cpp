#include "commands/router.h"

#include <stdexcept>

namespace varelune::commands {

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : COMMANDS) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

Reply Context::missing_state(std::string_view type_name) const {
    return Reply::shell_error("state `" + std::string(type_name) + "` is not managed for command `" +
                              std::string(command) + "`");
}

Router::Router(Executor& executor, ManagedStates& states, AppControl& app)
    : executor_(executor), states_(states), app_(app), parallel_(executor.parallel()) {}

void Router::bind(std::string_view name, Handler handler, std::optional<AppError> crash_error,
                  std::size_t argument_values) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr) throw std::logic_error("binding an unknown command: " + std::string(name));
    if (bindings_.count(name) != 0) throw std::logic_error("command bound twice: " + std::string(name));
    Binding binding;
    binding.spec = spec;
    binding.handler = std::move(handler);
    binding.crash_error = crash_error ? std::move(*crash_error) : AppError::internal(std::string(name));
    binding.argument_values = argument_values;
    bindings_.emplace(std::string(name), std::move(binding));
}

bool Router::is_bound(std::string_view name) const { return bindings_.count(name) != 0; }

std::size_t Router::argument_values(std::string_view name) const {
    auto it = bindings_.find(name);
    return it == bindings_.end() ? ANY_ARGUMENTS : it->second.argument_values;
}

void Router::bind_head_check(std::string_view name, HeadCheck check) {
    auto it = bindings_.find(name);
    if (it == bindings_.end()) throw std::logic_error("head check for an unbound command: " + std::string(name));
    it->second.head_check = std::move(check);
}

std::optional<Reply> Router::check_head(const Call& head, std::optional<std::uint64_t> length) const {
    auto it = bindings_.find(head.command);
    if (it == bindings_.end() || !it->second.head_check) return std::nullopt;
    Context ctx{states_, app_, it->second.spec->name, head, parallel_};
    try {
        auto checked = it->second.head_check(head, length, ctx);
        if (!checked.ok()) return Reply::reject(checked.error());
    } catch (...) {
        // The handler meets the same fault with the body in hand and answers for it.
    }
    return std::nullopt;
}

void Router::bind_body_tap(std::string_view name, TapMaker make) {
    auto it = bindings_.find(name);
    if (it == bindings_.end()) throw std::logic_error("body tap for an unbound command: " + std::string(name));
    it->second.body_tap = std::move(make);
}

std::shared_ptr<BodyTap> Router::body_tap(const Call& head, std::uint64_t length) const {
    auto it = bindings_.find(head.command);
    if (it == bindings_.end() || !it->second.body_tap) return nullptr;
    Context ctx{states_, app_, it->second.spec->name, head, parallel_};
    try {
        return it->second.body_tap(head, length, ctx);
    } catch (...) {
        // Without a tap the command does all its work once the body is there.
        return nullptr;
    }
}

bool Router::route_command(Call call, Responder reply) {
    auto it = bindings_.find(call.command);
    if (it == bindings_.end()) return false;
    if (call.admitted == 0) call.admitted = next_admission();
    const Binding& binding = it->second;
    if (binding.spec->kind == Kind::Main) {
        run_handler(binding, std::move(call), std::move(reply));
    } else {
        // Bindings never change after start-up, so the task may keep a reference to this one.
        auto moved = std::make_shared<Call>(std::move(call));
        executor_.spawn([this, &binding, moved, reply = std::move(reply)]() mutable {
            run_handler(binding, std::move(*moved), std::move(reply));
        });
    }
    return true;
}

void Router::run_handler(const Binding& binding, Call call, Responder reply) {
    Context ctx{states_, app_, binding.spec->name, call, parallel_, call.admitted};
    std::optional<Outcome> outcome;
    try {
        outcome.emplace(binding.handler(call, ctx));
    } catch (...) {
        reply(Reply::reject(binding.crash_error));
        return;
    }
    finish(binding, std::move(*outcome), std::move(reply));
}

void Router::finish(const Binding& binding, Outcome outcome, Responder reply) {
    if (!outcome.job) {
        reply(std::move(outcome.reply));
        return;
    }
    auto job = std::make_shared<Job>(std::move(outcome.job));
    executor_.spawn_blocking([job = std::move(job), &binding, reply = std::move(reply)]() mutable {
        std::optional<Reply> result;
        try {
            result.emplace((*job)());
        } catch (...) {
            result.emplace(Reply::reject(binding.crash_error));
        }
        // Whatever the job captured (busy guards, clones of the state) is released before the
        // page hears the reply, so a follow-up command never finds the flag still taken. The
        // callable itself is destroyed, not just this handle: the pool may still hold a copy of
        // this lambda, and with it of the shared pointer.
        { Job spent = std::move(*job); }
        reply(std::move(*result));
    });
}

}  // namespace varelune::commands
