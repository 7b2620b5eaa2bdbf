#include "engine/src/calls.h"

#include <cstdlib>
#include <utility>

#include "engine/src/command.h"
#include "engine/src/load.h"
#include "models/json_text.h"

namespace varelune::engine {

namespace {

// Marks the session busy for one call. A call that arrives while another runs is a fault of
// the host (its single worker never does this): the module stops rather than share the state.
struct Busy {
    Session& s;
    explicit Busy(Session& session) : s(session) {
        if (s.busy) std::abort();
        s.busy = true;
    }
    ~Busy() { s.busy = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
};

// Writes the reply and gives the status: only the message of a failure crosses.
std::int32_t finish(Session& s, AppResult<std::string> outcome) {
    if (outcome.ok()) {
        s.reply = std::move(outcome).value();
        return 0;
    }
    s.reply = "{\"error\":";
    models::append_json_string(s.reply, outcome.error().message);
    s.reply += '}';
    return 1;
}

}  // namespace

Session& session() {
    static Session SESSION;
    return SESSION;
}

std::int32_t load_wav(std::span<const std::uint8_t> bytes) {
    Session& s = session();
    const Busy busy(s);
    return finish(s, load(s, bytes));
}

std::int32_t command(std::string_view text) {
    Session& s = session();
    const Busy busy(s);
    auto read = read_command(text);
    if (!read.ok()) return finish(s, std::move(read).error());
    return finish(s, run(s, *read));
}

std::span<const std::uint8_t> reply() {
    const Session& s = session();
    return {reinterpret_cast<const std::uint8_t*>(s.reply.data()), s.reply.size()};
}

std::span<const std::uint8_t> audio() {
    const Session& s = session();
    if (s.audio_is_render && s.latest_render) return s.latest_render->bytes;
    return s.audio;
}

}  // namespace varelune::engine
