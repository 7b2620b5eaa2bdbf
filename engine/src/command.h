#pragma once
// The engine's commands: a render of the whole recording or the preview of one note, with the
// settings' timing edits resolved against the analysis first.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/src/session.h"
#include "error/app_error.h"
#include "models/field_place.h"

namespace varelune::engine {

// `settings` is held as sent and read as TuningSettings once the keys the engine ignores are
// taken out, so that no value under them can make a command fail.
struct Command {
    std::string op;
    nlohmann::json settings;
    std::optional<std::string> note_id;
};

inline constexpr std::string_view UNREADABLE_COMMAND = "The command could not be read: ";

// A command from its UTF-8 JSON text.
AppResult<Command> read_command(std::string_view text);

// The settings the engine takes out before reading (their keys and positions in the
// TuningSettings table).
std::span<const models::fields::Place> ignored_settings();

// Runs the command on the session: the reply on success, with the audio result left in the
// session; on failure the session is as it was.
AppResult<std::string> run(Session& session, const Command& command);

}  // namespace varelune::engine

namespace varelune::models::fields {

template <>
struct Record<engine::Command> {
    static constexpr std::string_view name = "Command";
    static constexpr auto fields = std::tuple{
        field("op", &engine::Command::op),
        field("settings", &engine::Command::settings),
        field("noteId", &engine::Command::note_id),
    };
};

}  // namespace varelune::models::fields
