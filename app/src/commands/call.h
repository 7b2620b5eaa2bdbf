#pragma once
// What a transport hands the commands: one call with its arguments, the link back to the page for
// events and progress channels, and the responder that takes the call's one reply.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/body_tap.h"
#include "commands/reply.h"

namespace varelune::commands {

using platform::BodyTap;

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

// The header field in which a page names itself on every call: an id it draws when it loads,
// which its event socket names too. What a page opens belongs to it and goes when it goes.
inline constexpr std::string_view PAGE_HEADER = "x-varelune-page";
// A page's id: 1 to 64 characters of [A-Za-z0-9_-]. Anything else names no page, and what such a
// call opens belongs to nobody.
bool valid_page_id(std::string_view page);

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
    // When the transport admitted the call, from next_admission (0 when it took none: the router
    // takes one as it routes the call). A cancel applies to the calls admitted before it.
    std::uint64_t admitted = 0;
    // What the command's body tap (Dispatch::body_tap) did while the body arrived; none when the
    // transport took the body whole.
    std::shared_ptr<BodyTap> tap;

    // The progress channel passed as argument `key`, if the page passed one.
    std::optional<Channel> channel(std::string_view key) const;
    // A header field's value, if present.
    const std::string* header(std::string_view name) const;
};

// The next number of the process-wide admission counter, which starts at 1: calls are numbered in
// the order their transport first saw them, before any body is read.
std::uint64_t next_admission();

// How many JSON values a command's arguments may hold (see Router::argument_values): any number,
// or none, for a command that takes no arguments and so never parses its body.
inline constexpr std::size_t ANY_ARGUMENTS = std::numeric_limits<std::size_t>::max();
inline constexpr std::size_t NO_ARGUMENTS = 0;

// A progress channel passed as `key` inside a JSON object (a call's arguments, or the options of
// a facility call), if the page passed one there.
std::optional<Channel> channel_in(const nlohmann::json& object, std::string_view key, std::shared_ptr<PageLink> link);

// The options object of a facility call ({"options": {...}}); an empty object when it is absent
// or not an object.
const nlohmann::json& facility_options(const Call& call);

// Fills a call's arguments from a request body: application/octet-stream is a raw body, anything
// else JSON arguments (an empty body, or a command that takes none: no arguments). Returns the
// shell's rejection text when the JSON cannot be read or holds more than `max_values` values.
std::optional<std::string> fill_arguments(Call& call, std::string_view content_type, std::vector<std::uint8_t> body,
                                          std::size_t max_values = ANY_ARGUMENTS);

// Whether fill_arguments() would parse this body: the work a transport keeps off its own thread.
bool parses_body(std::string_view content_type, std::size_t body_size, std::size_t max_values);

}  // namespace varelune::commands
