/*
 * Reads the update server's JSON answer and offers its version only when that version, read as
 * three numbers, is greater than the running one.
 */
#include "shell/update/offer.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "shell/update/fetch.h"

namespace varelune::shell::update {

// Exactly three dot-separated decimal numbers, with nothing before, between or after them. "1.2.3"
// gives {1,2,3}, while "v1.2.3", "1.2", "1.2.3-rc" and "1. 2.3" give none. A part above the
// uint64_t range makes from_chars fail.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
    std::array<std::uint64_t, 3> parts{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc{}) return std::nullopt;
        p = next;
        if (i + 1 < parts.size()) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return parts;
}

models::Result<std::optional<Offer>, std::string> read_offer(std::span<const std::uint8_t> answer,
                                                             std::string_view running_version) {
    using Out = models::Result<std::optional<Offer>, std::string>;
    // The parse does not throw. Text that is not JSON becomes a discarded value, which is not an
    // object, so every field is missing and the answer is invalid.
    auto json = nlohmann::json::parse(answer.begin(), answer.end(), nullptr, false);
    auto text = [&](const char* key) -> const std::string* {
        if (!json.is_object() || !json.contains(key) || !json[key].is_string()) return nullptr;
        return json[key].get_ptr<const std::string*>();
    };
    const std::string* version = text("version");
    const std::string* url = text("url");
    const std::string* signature = text("signature");
    if (version == nullptr || url == nullptr || signature == nullptr || !parse_version(*version)) {
        return Out::failure(std::string(INVALID_ANSWER));
    }
    auto running = parse_version(running_version);
    // The arrays compare part by part, so "1.10.0" is newer than "1.9.9" and an equal version
    // offers nothing. When the running version cannot be parsed, any valid offer counts as newer.
    if (running && *parse_version(*version) <= *running) return std::optional<Offer>{};
    return std::optional<Offer>{Offer{*version, *url, *signature}};
}

}  // namespace varelune::shell::update
