#include "commands/call.h"

#include <cctype>

#include "models/json_text.h"

namespace varelune::commands {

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

}  // namespace varelune::commands
