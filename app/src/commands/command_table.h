#pragma once
// The command table: every command the page may call, how it runs and how large a body it takes.
// The page's build reads the names from this file, so each entry keeps the one-line form
// `{"name", Kind::..., LIMIT},`.

#include <array>
#include <cstdint>
#include <string_view>

namespace varelune::commands {

enum class Kind : std::uint8_t { Main, Task, TaskJob };

struct CommandSpec {
    std::string_view name;
    Kind kind;
    // The largest request body the command accepts; a longer body is refused before it is read.
    std::uint64_t max_body;
};

inline constexpr std::uint64_t MIB = 1024 * 1024;
// JSON arguments are records and lists of notes; none comes near this.
inline constexpr std::uint64_t JSON_BODY_LIMIT = 64 * MIB;

// All 44 commands, in the order of the command table. Raw-body commands carry their own limits:
// rvc_harmony 500 MiB and one byte (a longer body is answered with its own sentence),
// stage_backing 128 MiB, a chain render up to ten minutes of 192 kHz stereo float audio plus an
// equal sidechain and its JSON.
inline constexpr std::array<CommandSpec, 44> COMMANDS = {{
    {"app_status", Kind::Main, JSON_BODY_LIMIT},
    {"cancel_job", Kind::Main, JSON_BODY_LIMIT},
    {"close_app", Kind::Main, JSON_BODY_LIMIT},
    {"cancel_update_exit", Kind::Main, JSON_BODY_LIMIT},
    {"approve_update_exit", Kind::Main, JSON_BODY_LIMIT},
    {"restart_after_update", Kind::Main, JSON_BODY_LIMIT},
    {"import_audio", Kind::TaskJob, JSON_BODY_LIMIT},
    {"preview_audio", Kind::TaskJob, JSON_BODY_LIMIT},
    {"original_audio", Kind::Task, JSON_BODY_LIMIT},
    {"analyse_audio", Kind::TaskJob, JSON_BODY_LIMIT},
    {"folded_pitch", Kind::TaskJob, JSON_BODY_LIMIT},
    {"tune_audio", Kind::TaskJob, JSON_BODY_LIMIT},
    {"corrected_audio", Kind::Task, JSON_BODY_LIMIT},
    {"note_levels", Kind::TaskJob, JSON_BODY_LIMIT},
    {"resolve_note_timing", Kind::TaskJob, JSON_BODY_LIMIT},
    {"preview_note", Kind::TaskJob, JSON_BODY_LIMIT},
    {"export_audio", Kind::TaskJob, JSON_BODY_LIMIT},
    {"write_export", Kind::Task, 1024 * MIB},
    {"render_harmony", Kind::TaskJob, JSON_BODY_LIMIT},
    {"render_imported_harmony", Kind::TaskJob, 512 * MIB},
    {"save_session", Kind::TaskJob, JSON_BODY_LIMIT},
    {"prepare_session", Kind::TaskJob, JSON_BODY_LIMIT},
    {"prepared_backing", Kind::Main, JSON_BODY_LIMIT},
    {"activate_session", Kind::Main, JSON_BODY_LIMIT},
    {"stage_backing", Kind::Main, 128 * MIB},
    {"import_harmony_file", Kind::TaskJob, JSON_BODY_LIMIT},
    {"harmony_file_audio", Kind::Main, JSON_BODY_LIMIT},
    {"import_vocal_track", Kind::TaskJob, JSON_BODY_LIMIT},
    {"remove_vocal_track", Kind::Main, JSON_BODY_LIMIT},
    {"vst3_plugins", Kind::TaskJob, JSON_BODY_LIMIT},
    {"vst3_audio", Kind::TaskJob, JSON_BODY_LIMIT},
    {"vst3_edit", Kind::TaskJob, JSON_BODY_LIMIT},
    {"vst3_chain_audio", Kind::TaskJob, JSON_BODY_LIMIT},
    {"vst3_chain_render", Kind::Task, 2048 * MIB - 1},
    {"vst3_stream_open", Kind::TaskJob, JSON_BODY_LIMIT},
    {"vst3_stream_graph", Kind::TaskJob, JSON_BODY_LIMIT},
    {"vst3_stream_editor", Kind::TaskJob, JSON_BODY_LIMIT},
    {"vst3_stream_snapshot", Kind::TaskJob, JSON_BODY_LIMIT},
    {"vst3_stream_process", Kind::TaskJob, 64 * MIB},
    {"vst3_stream_close", Kind::Task, JSON_BODY_LIMIT},
    {"rvc_status", Kind::Main, JSON_BODY_LIMIT},
    {"configure_rvc", Kind::Main, JSON_BODY_LIMIT},
    {"rvc_harmony", Kind::Task, 524'288'001},
    {"cancel_rvc", Kind::Main, JSON_BODY_LIMIT},
}};

// The spec of a command name matched exactly and whole, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace varelune::commands
