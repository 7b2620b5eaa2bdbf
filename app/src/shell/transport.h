#pragma once
// The transport core that the window and serve mode share: which calls are admitted, how a call is
// built from a request, how a reply becomes an HTTP response, and the sequenced link that carries
// events and progress messages to the page. Each transport adds only its own checks (the window's
// webview, serve mode's token and Host/Origin) and writes the responses with its own API.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/call.h"
#include "commands/dispatch.h"
#include "commands/states.h"
#include "models/held_bytes.h"

namespace varelune::shell {
class Updater;
}

namespace varelune::shell::transport {

// What start-up hands a transport: the states, the commands and how the process ends.
struct Backend {
    commands::ManagedStates& states;
    // Builds the command router around the transport's AppControl; called once, before the first
    // call.
    std::function<std::unique_ptr<commands::Dispatch>(commands::AppControl&)> connect;
    // Ends the process with the status once the exit passed the quit gate; does not return.
    std::function<void(int)> exit;
    // The self-update facility; none where a transport runs without one (tests).
    Updater* updater = nullptr;
    // The page with this id (commands::PAGE_HEADER of its calls) has gone: the window's page was replaced or
    // closed, or a served page's event socket stayed away past its grace. What it held goes too.
    std::function<void(std::string page)> page_gone;
    // A page reported gone is back (its event socket came again).
    std::function<void(std::string page)> page_back;
};

// A call refused before any handler runs: the status and the shell's text.
struct Refusal {
    int status = 0;
    std::string text;
};

// Which facility calls ("plugin:<module>|<command>") a transport carries out itself, and the
// window label whose grants they are checked against.
struct Facilities {
    std::string_view window_label;
    std::span<const std::string_view> carried;
};

// An admitted call: how large a body it may send.
struct Admission {
    std::optional<Refusal> refusal;
    std::uint64_t limit = 0;
    // The call's admission number (commands::next_admission), for Call::admitted; 0 when refused.
    std::uint64_t number = 0;
};

// Admits `command`: a facility call needs a grant (403) and must be one the transport carries
// out (404); any other call must be a known, bound command (404) whose announced body length, when
// the transport knows it, fits the command's limit (413).
Admission admit(std::string_view command, const commands::Dispatch& dispatch, const Facilities& facilities,
                std::optional<std::uint64_t> announced_length = std::nullopt);

// The 413 text for a body longer than the command's limit.
std::string too_large_text(std::string_view command);

// Adds one request header field to the call, its name in lower case (a repeated name keeps the
// last value).
void set_header(commands::Call& call, std::string_view name, std::string_view value);

// Fills the call's arguments from the body, holding at most `max_values` JSON values (see
// commands::fill_arguments); a body that cannot be read is refused with 400.
std::optional<Refusal> fill(commands::Call& call, std::string_view content_type, std::vector<std::uint8_t> body,
                            std::size_t max_values = commands::ANY_ARGUMENTS);

// An HTTP response as plain values; headers in the order they are written, Content-Type included.
struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    // A reply of held bytes: the state's own buffer or a mapped file, shared rather than copied
    // (it never changes); `body` is then empty.
    models::HeldBytes shared_body;

    const std::string* header(std::string_view name) const;
    // The body, whichever way it is held.
    std::span<const std::uint8_t> payload() const;
    // The body as one shared, immutable buffer; an owned body is moved into it, not copied.
    models::HeldBytes take_body();
};

// A command's reply: 200 with JSON or bytes, 400 with the rejection; never cached, and carrying
// the sequence number the bridge waits for.
Response reply_response(commands::Reply reply, std::uint64_t seq);

// A refusal: the shell's text as a JSON string, never cached.
Response refusal_response(int status, std::string_view text);

// The page link of both transports: every event and channel message is numbered and handed to
// `deliver` as JSON text ({"event","payload","seq"} or {"channel","payload","seq"}). Numbering and
// delivery happen under one lock, so a transport that keeps the order of deliveries keeps the
// order of the numbers.
class SequencedLink final : public commands::PageLink {
public:
    using Deliver = std::function<void(std::string text)>;
    explicit SequencedLink(Deliver deliver) : deliver_(std::move(deliver)) {}

    void emit(std::string_view event, std::string payload_json) override;
    void channel(std::uint64_t id, std::string payload_json) override;
    std::uint64_t sequence() const override;

private:
    void send(nlohmann::json message);
    Deliver deliver_;
    std::mutex mutex_;
    std::atomic<std::uint64_t> seq_{0};
};

}  // namespace varelune::shell::transport
