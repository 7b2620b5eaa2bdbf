/*
 * admit runs first, taking the command name and the body length when the transport knows it. fill
 * then turns the admitted body into arguments, and the dispatcher's Reply leaves through
 * reply_response while a Refusal leaves through refusal_response. SequencedLink turns each emit or
 * channel call into one numbered JSON text for its Deliver function.
 */
#include "shell/transport.h"

#include <cctype>

#include "commands/command_table.h"
#include "shell/permissions.h"
#include "shell/trace.h"

namespace varelune::shell::transport {

Admission admit(std::string_view command, const commands::Dispatch& dispatch, const Facilities& facilities,
                std::optional<std::uint64_t> announced_length) {
    const std::string name(command);
    // rfind at position 0 is a prefix test. The grant is checked before the carried list, so a
    // carried but ungranted facility call gets 403, not 404.
    if (command.rfind("plugin:", 0) == 0) {
        if (!permissions::allowed(command, facilities.window_label)) {
            return {Refusal{403, commands::not_allowed_text(name)}};
        }
        for (std::string_view carried : facilities.carried) {
            // Admitted facility calls get the generic JSON limit and no admission number; `number`
            // stays 0.
            if (carried == command) return {std::nullopt, commands::JSON_BODY_LIMIT};
        }
        return {Refusal{404, commands::not_found_text(name)}};
    }
    const commands::CommandSpec* spec = commands::find_command(command);
    // A name in the command table that this Dispatch has not bound is refused with 404, the same
    // as an unknown name.
    if (spec == nullptr || !dispatch.is_bound(command)) return {Refusal{404, commands::not_found_text(name)}};
    // Without an announced length this check is skipped. An equal length passes: a max_body of
    // 1024 admits 1024 bytes and refuses 1025.
    if (announced_length && *announced_length > spec->max_body) return {Refusal{413, too_large_text(command)}};
    // next_admission is reached only after every check has passed, so refused calls never use up
    // an admission number.
    return {std::nullopt, spec->max_body, commands::next_admission()};
}

std::string too_large_text(std::string_view command) {
    return "The request body is too large for command `" + std::string(command) + "`.";
}

void set_header(commands::Call& call, std::string_view name, std::string_view value) {
    std::string key(name);
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7f. "Content-Type"
    // and "content-type" land on the same key.
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    call.headers[key] = std::string(value);
}

std::optional<Refusal> fill(commands::Call& call, std::string_view content_type, std::vector<std::uint8_t> body,
                            std::size_t max_values) {
    if (auto refusal = commands::fill_arguments(call, content_type, std::move(body), max_values)) {
        // Any text from fill_arguments becomes a 400 refusal carrying that text.
        return Refusal{400, *refusal};
    }
    return std::nullopt;
}

const std::string* Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The comparison is exact and case-sensitive, and the first match wins. The pointer points
        // into `headers` and is invalid once that vector changes.
        if (key == name) return &value;
    }
    return nullptr;
}

std::span<const std::uint8_t> Response::payload() const {
    // The shared bytes win whenever shared_body holds any.
    if (shared_body) return shared_body.bytes;
    return {body.data(), body.size()};
}

models::HeldBytes Response::take_body() {
    // Neither branch copies: the held bytes are moved out, or the owned vector is moved into a new
    // shared buffer.
    if (shared_body) return std::move(shared_body);
    return models::HeldBytes::of(std::make_shared<const std::vector<std::uint8_t>>(std::move(body)));
}

Response reply_response(commands::Reply reply, std::uint64_t seq) {
    Response response;
    // Content-Type is appended after the switch because its value depends on the reply's form, so
    // it always comes third.
    response.headers = {{"Cache-Control", "no-store"}, {"x-varelune-seq", std::to_string(seq)}};
    std::string type = "application/json";
    switch (reply.form) {
        case commands::Reply::Form::Json: response.body.assign(reply.text.begin(), reply.text.end()); break;
        case commands::Reply::Form::Bytes:
            type = "application/octet-stream";
            response.body = std::move(reply.bytes);
            // Both owned and shared bytes are taken over; payload and take_body prefer the shared
            // ones when present.
            response.shared_body = std::move(reply.shared);
            break;
        case commands::Reply::Form::Rejected:
            // A rejection keeps the JSON content type and changes only the status.
            response.status = 400;
            response.body.assign(reply.text.begin(), reply.text.end());
            break;
    }
    response.headers.emplace_back("Content-Type", type);
    return response;
}

Response refusal_response(int status, std::string_view text) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    // shell_error wraps the text as the JSON body, so refusals and rejections reach the page in
    // the same shape.
    std::string body = commands::Reply::shell_error(text).text;
    response.body.assign(body.begin(), body.end());
    return response;
}

std::uint64_t SequencedLink::sequence() const { return seq_.load(); }

void SequencedLink::send(nlohmann::json message) {
    // One lock around numbering and delivery keeps the messages in the order of their numbers.
    std::lock_guard lock(mutex_);
    // The first message sent gets seq 1. Because fetch_add runs before deliver_, sequence()
    // already returns this message's number while it is being delivered.
    message["seq"] = seq_.load() + 1;
    // The replace handler turns invalid UTF-8 into replacement characters instead of throwing from
    // dump.
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    seq_.fetch_add(1);
    deliver_(std::move(text));
}

void SequencedLink::emit(std::string_view event, std::string payload_json) {
    trace::event(event);
    // The parse does not throw. Payload text that is not JSON, such as "{", is sent as null rather
    // than dropped.
    nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) payload = nullptr;
    send({{"event", std::string(event)}, {"payload", std::move(payload)}});
}

// Channel messages are numbered like events but are not traced.
void SequencedLink::channel(std::uint64_t id, std::string payload_json) {
    nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) payload = nullptr;
    send({{"channel", id}, {"payload", std::move(payload)}});
}

}  // namespace varelune::shell::transport
