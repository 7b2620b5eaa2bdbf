#pragma once
// One reply to one call, as the router hands it to a transport, and the shell's own rejection texts.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/held_bytes.h"

namespace varelune::commands {

// The shell's own rejection texts (they are not AppError objects; the page reports them as
// "backend_unavailable").
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

// One reply to one call.
struct Reply {
    enum class Form : std::uint8_t { Json, Bytes, Rejected };
    Form form = Form::Json;
    // Json: the reply's JSON text. Rejected: the rejection value as JSON text (an AppError object,
    // or a JSON string holding one of the shell's own texts).
    std::string text = "null";
    std::vector<std::uint8_t> bytes;  // Bytes made for this reply
    // Bytes held elsewhere (a recording or render the state keeps, a finished file mapped into
    // memory), shared instead of copied: they never change, and a large reply held by a slow
    // reader then costs no memory of its own. When set, `bytes` is empty.
    models::HeldBytes shared;

    static Reply json(std::string text);
    static Reply null();
    static Reply raw(std::vector<std::uint8_t> bytes);
    static Reply stored(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    static Reply held(models::HeldBytes bytes);
    static Reply reject(const AppError& error);
    // The shell's own rejection: `text` becomes a JSON string.
    static Reply shell_error(std::string_view text);

    bool rejected() const { return form == Form::Rejected; }
    // The bytes of a Bytes reply, whichever way they are held.
    std::span<const std::uint8_t> payload() const;
};

}  // namespace varelune::commands
