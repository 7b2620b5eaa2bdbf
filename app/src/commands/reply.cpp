#include "commands/reply.h"

#include <nlohmann/json.hpp>

namespace varelune::commands {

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

Reply Reply::stored(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    return held(models::HeldBytes::of(std::move(bytes)));
}

Reply Reply::held(models::HeldBytes bytes) {
    Reply r = raw(std::vector<std::uint8_t>{});
    r.shared = std::move(bytes);
    return r;
}

std::span<const std::uint8_t> Reply::payload() const {
    if (shared) return shared.bytes;
    return {bytes.data(), bytes.size()};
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

}  // namespace varelune::commands
