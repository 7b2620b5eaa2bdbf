#include "commands/router.h"

#include <cctype>
#include <stdexcept>

#include "models/json_text.h"

#include "shell/runtime.h"

namespace varelune::commands {

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : COMMANDS) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

Reply Reply::json(std::string text) {
    Reply r;
    r.form = Form::Json;
    r.text = std::move(text);
    return r;
}

Reply Reply::null() { return json("null"); }

Reply Reply::raw(std::vector<std::uint8_t> bytes) {
    Reply r;
    r.form = Form::Bytes;
    r.text.clear();
    r.bytes = std::move(bytes);
    return r;
}

Reply Reply::reject(const AppError& error) {
    Reply r;
    r.form = Form::Rejected;
    r.text = error.to_json();
    return r;
}

Reply Reply::shell_error(std::string_view text) {
    Reply r;
    r.form = Form::Rejected;
    // Shell texts are ours and ASCII, but a command name echoed back comes from the page:
    // replace what is not valid UTF-8 rather than fail to write the rejection.
    r.text = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

void Channel::send(std::string payload_json) const {
    if (link_) link_->channel(id_, std::move(payload_json));
}

std::optional<Channel> Call::channel(std::string_view key) const {
    if (raw || !args.is_object()) return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_object()) return std::nullopt;
    auto id = it->find("__varelune_channel");
    if (id == it->end() || !id->is_number_unsigned()) return std::nullopt;
    return Channel(link, id->get<std::uint64_t>());
}

const std::string* Call::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? nullptr : &it->second;
}

std::optional<std::string> fill_arguments(Call& call, std::string_view content_type, std::vector<std::uint8_t> body) {
    std::string type(content_type);
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type.rfind("application/octet-stream", 0) == 0) {
        call.raw = true;
        call.body = std::move(body);
        return std::nullopt;
    }
    call.raw = false;
    if (body.empty()) {
        call.args = nlohmann::json::object();
        return std::nullopt;
    }
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!models::parse_json_text(text, call.args)) {
        return "invalid args for command `" + call.command + "`: the arguments are not valid JSON";
    }
    return std::nullopt;
}

Reply Context::missing_state(std::string_view type_name) const {
    return Reply::shell_error("state `" + std::string(type_name) + "` is not managed for command `" +
                              std::string(command) + "`");
}

Router::Router(shell::Runtime& runtime, ManagedStates& states, AppControl& app)
    : runtime_(runtime), states_(states), app_(app) {}

void Router::bind(std::string_view name, Handler handler, std::optional<AppError> crash_error) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr) throw std::logic_error("binding an unknown command: " + std::string(name));
    if (bindings_.count(name) != 0) throw std::logic_error("command bound twice: " + std::string(name));
    Binding binding;
    binding.spec = spec;
    binding.handler = std::move(handler);
    binding.crash_error = crash_error ? std::move(*crash_error) : AppError::internal(std::string(name));
    bindings_.emplace(std::string(name), std::move(binding));
}

bool Router::is_bound(std::string_view name) const { return bindings_.count(name) != 0; }

bool Router::route_command(Call call, Responder reply) {
    auto it = bindings_.find(call.command);
    if (it == bindings_.end()) return false;
    const Binding& binding = it->second;
    if (binding.spec->kind == Kind::Main) {
        run_handler(binding, std::move(call), std::move(reply));
    } else {
        // Bindings never change after start-up, so the task may keep a reference to this one.
        auto moved = std::make_shared<Call>(std::move(call));
        runtime_.spawn([this, &binding, moved, reply = std::move(reply)]() mutable {
            run_handler(binding, std::move(*moved), std::move(reply));
        });
    }
    return true;
}

void Router::run_handler(const Binding& binding, Call call, Responder reply) {
    Context ctx{states_, app_, binding.spec->name};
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
    runtime_.spawn_blocking([job = std::move(job), &binding, reply = std::move(reply)]() mutable {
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
