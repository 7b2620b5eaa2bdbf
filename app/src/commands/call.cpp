/*
 * Implements the call helpers: the process-wide admission counter, page-id checks, progress
 * channels found in JSON arguments, header lookup, and filling a call's arguments from its request
 * body. fill_arguments chooses between a raw byte body and JSON arguments by content type.
 * parses_body tells a transport beforehand whether that step will parse, so both rely on the same
 * is_raw test.
 */
#include "commands/call.h"

#include <atomic>
#include <cctype>

#include "models/json_text.h"

namespace varelune::commands {

std::uint64_t next_admission() {
    static std::atomic<std::uint64_t> counter{0};
    // fetch_add returns the value before the increment, so the first call gets 1 and 0 stays free
    // to mean that no admission was taken.
    return counter.fetch_add(1) + 1;
}

bool valid_page_id(std::string_view page) {
    if (page.empty() || page.size() > 64) return false;
    for (char c : page) {
        const bool id_char =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!id_char) return false;
    }
    return true;
}

void Channel::send(std::string payload_json) const {
    if (link_) link_->channel(id_, std::move(payload_json));
}

std::optional<Channel> channel_in(const nlohmann::json& object, std::string_view key, std::shared_ptr<PageLink> link) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_object()) return std::nullopt;
    auto id = it->find("__varelune_channel");
    // Only an unsigned JSON number counts as a channel id; a negative or fractional number, or a
    // string, yields no channel.
    if (id == it->end() || !id->is_number_unsigned()) return std::nullopt;
    return Channel(std::move(link), id->get<std::uint64_t>());
}

std::optional<Channel> Call::channel(std::string_view key) const {
    // A raw call carries no JSON arguments, so it can hold no channel.
    if (raw) return std::nullopt;
    return channel_in(args, key, link);
}

const nlohmann::json& facility_options(const Call& call) {
    static const nlohmann::json empty = nlohmann::json::object();
    if (call.raw || !call.args.is_object()) return empty;
    auto it = call.args.find("options");
    return it != call.args.end() && it->is_object() ? *it : empty;
}

const std::string* Call::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? nullptr : &it->second;
}

namespace {

bool is_raw(std::string_view content_type) {
    // Only the first 24 characters are lowered and compared, which is the length of
    // application/octet-stream. Anything after them, such as parameters, is ignored, and a shorter
    // type never matches.
    std::string type(content_type.substr(0, 24));
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type == "application/octet-stream";
}

}  // namespace

bool parses_body(std::string_view content_type, std::size_t body_size, std::size_t max_values) {
    return !is_raw(content_type) && body_size != 0 && max_values != NO_ARGUMENTS;
}

std::optional<std::string> fill_arguments(Call& call, std::string_view content_type, std::vector<std::uint8_t> body,
                                          std::size_t max_values) {
    if (is_raw(content_type)) {
        call.raw = true;
        call.body = std::move(body);
        return std::nullopt;
    }
    call.raw = false;
    // An empty body, or a command bound with NO_ARGUMENTS, gets an empty object without any
    // parsing.
    if (!parses_body(content_type, body.size(), max_values)) {
        call.args = nlohmann::json::object();
        return std::nullopt;
    }
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // max_values goes to the parser, so a body holding more values fails here with the same
    // rejection text as malformed JSON.
    if (!models::parse_json_text(text, call.args, max_values)) {
        return "invalid args for command `" + call.command + "`: the arguments are not valid JSON";
    }
    return std::nullopt;
}

}  // namespace varelune::commands
