/*
 * Turns a command's JSON text into a Command and runs it against the session's loaded recording
 * and analysis. read_command parses the text under a value budget and reads the Command record.
 * run then strips the settings the phone edition ignores, reads the rest as TuningSettings and
 * fits their timing edits to the analysis. It then branches on `op` to a one-note preview or a
 * whole-recording render. Each branch writes to the session only after every step that can fail
 * has passed.
 */
#include "engine/src/command.h"

#include <array>
#include <cstring>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "models/field_place.h"
#include "models/json_budget.h"
#include "models/json_read.h"
#include "models/json_text.h"
#include "models/json_write.h"
#include "processing/automation/control_cache.h"
#include "processing/automation/correction.h"
#include "processing/core/profile.h"
#include "processing/passes/note_timing.h"
#include "processing/render/note_preview.h"
#include "processing/render/sectioned_render.h"

namespace varelune::engine {

namespace {

using models::TuningSettings;
using processing::core::PHONE;

// The settings of desktop passes the phone edition does not carry, by member.
constexpr auto IGNORED_MEMBERS =
    std::tuple{&TuningSettings::note_gain, &TuningSettings::note_correction, &TuningSettings::note_lengths};

// Their keys and positions, from the field table; a member the table lacks does not compile.
constexpr auto IGNORED = std::apply(
    [](auto... member) {
        // The array's length is the number of members in the tuple. Each Place is worked out at
        // compile time, so ignored_settings can hand out a span over static storage.
        return std::array<models::fields::Place, sizeof...(member)>{*models::fields::place_of(member)...};
    },
    IGNORED_MEMBERS);

// Every read failure carries the UNREADABLE_COMMAND prefix with the specific fault appended, under
// the operation name "command".
AppError unreadable(std::string_view fault) {
    return AppError::invalid_input("command", std::string(UNREADABLE_COMMAND) + std::string(fault));
}

// The tree is taken by value, so erasing keys leaves the command's own settings as sent. The
// object form drops the ignored keys. The array form puts an empty array at each ignored position
// instead of removing it, so later fields keep their indexes; a position past the array's end is
// left alone. Any other JSON kind goes to deserialize as it is.
AppResult<TuningSettings> read_settings(nlohmann::json tree) {
    if (tree.is_object()) {
        for (const auto& place : IGNORED) tree.erase(std::string(place.key));
    } else if (tree.is_array()) {
        for (const auto& place : IGNORED) {
            if (place.index < tree.size()) tree[place.index] = nlohmann::json::array();
        }
    }
    auto settings = models::deserialize<TuningSettings>(tree);
    if (!settings.ok()) return unreadable(settings.error());
    return std::move(settings).value();
}

// The settings with their timing edits fitted into the room the analysis leaves, as the
// render and the preview will place them.
AppResult<TuningSettings> resolved(const Session& session, TuningSettings settings,
                                   std::vector<models::TimingMove>& plan) {
    // Relies on the caller having checked that both recording and analysis are set; run does this
    // before calling.
    const processing::core::AudioAsset& recording = *session.recording;
    // The move plan is passed out as well, because preview renders with it alongside the resolved
    // settings.
    auto moves = processing::render::timing_plan(recording, settings);
    if (!moves.ok()) return std::move(moves).error();
    plan = std::move(moves).value();
    auto notes = processing::automation::effective_notes(*session.analysis, settings);
    if (!notes.ok()) return std::move(notes).error();
    auto timing = processing::passes::resolve_with_lengths(*notes, settings.note_timing, plan,
                                                           recording.metadata.duration_seconds, {});
    if (!timing.ok()) return std::move(timing).error();
    // Only note_timing is replaced; every other setting passes through as read.
    settings.note_timing = std::move(timing).value();
    return settings;
}

AppResult<std::string> preview(Session& session, const Command& command, const TuningSettings& settings,
                               std::span<const models::TimingMove> plan) {
    // A preview with no note id is reported as an internal fault, not as an unreadable command.
    if (!command.note_id) return AppError::internal("command");
    const processing::core::AudioAsset& recording = *session.recording;
    const models::PitchAnalysis& analysis = *session.analysis;
    auto prepared = processing::automation::prepare_analysis(analysis, nullptr);
    auto controls = processing::automation::controls_cached(analysis, settings, recording.metadata.duration_seconds,
                                                            *prepared, nullptr, PHONE);
    if (!controls.ok()) return std::move(controls).error();
    // A one-element id list, so the selection render covers just this note.
    const std::array<std::string, 1> ids = {*command.note_id};
    auto bytes = processing::render::render_selection_with_controls(recording, analysis, settings, ids, plan,
                                                                    controls->automation, PHONE);
    if (!bytes.ok()) return std::move(bytes).error();
    // Fewer than 8 bytes cannot even hold the start-time header.
    if (bytes->size() < 8) return AppError::internal("command");

    // The preview's bytes open with the song time of its first frame, little-endian.
    std::uint64_t bits = 0;
    // The 8 bytes are assembled least significant first whatever the machine's byte order, then
    // copied bit for bit into a double. For example, bytes 00 00 00 00 00 00 F0 3F give 1.0.
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>((*bytes)[static_cast<std::size_t>(i)]) << (8 * i);
    double start = 0.0;
    std::memcpy(&start, &bits, 8);

    std::string reply = "{\"start\":";
    models::append_f64(reply, start);
    reply += ",\"settings\":";
    models::append_compact_json(reply, settings);
    reply += '}';
    // Only the samples after the 8-byte header are kept. Clearing audio_is_render makes audio()
    // serve these bytes instead of the stored render's.
    session.audio.assign(bytes->begin() + 8, bytes->end());
    session.audio_is_render = false;
    return reply;
}

AppResult<std::string> render(Session& session, const TuningSettings& settings) {
    const processing::core::CancelFlag never{false};
    models::TuneRequest request{session.analysis->analysis_id, settings};
    // Null on the first render after a load, since load resets latest_render.
    const processing::core::AudioRender* latest = session.latest_render ? &*session.latest_render : nullptr;
    auto made = processing::render::run_cached_using(*session.recording, *session.analysis, std::move(request), never,
                                                     latest, nullptr, {}, PHONE);
    if (!made.ok()) return std::move(made).error();
    // Cleared before the reply is written, so neither the reply nor the stored render carries it.
    made->metadata.note_gain_envelope_version.reset();

    std::string reply = "{\"render\":";
    models::append_compact_json(reply, made->metadata);
    reply += ",\"settings\":";
    models::append_compact_json(reply, settings);
    reply += '}';
    // The render replaced holds nothing the session still needs: its buffers go to the next one.
    if (session.latest_render) processing::render::hand_down(*session.latest_render, *made);
    session.latest_render = std::move(made).value();
    // The render's own bytes now serve as the audio result, so the session's separate buffer is
    // emptied.
    session.audio.clear();
    session.audio_is_render = true;
    return reply;
}

}  // namespace

// A span over the static array, valid for the program's whole run.
std::span<const models::fields::Place> ignored_settings() { return IGNORED; }

AppResult<Command> read_command(std::string_view text) {
    nlohmann::json tree;
    // The budget is the number of values TuningSettings can hold plus 16 for the command's own
    // members. A larger text is rejected before any field is read.
    if (!models::parse_json_text(text, tree, models::json_values<TuningSettings>() + 16)) {
        return unreadable("not a JSON text within the size the settings can take");
    }
    auto command = models::deserialize<Command>(tree);
    if (!command.ok()) return unreadable(command.error());
    return std::move(command).value();
}

AppResult<std::string> run(Session& session, const Command& command) {
    // Settings are read before the session is checked, so an unreadable command reports as
    // unreadable even with nothing loaded.
    auto settings = read_settings(command.settings);
    if (!settings.ok()) return std::move(settings).error();
    if (!session.recording || !session.analysis) return AppError::internal("import");
    std::vector<models::TimingMove> plan;
    auto used = resolved(session, std::move(settings).value(), plan);
    if (!used.ok()) return std::move(used).error();
    // The timing is resolved before `op` is looked at, so an unknown op still runs the resolve and
    // then gets an internal fault.
    if (command.op == "preview") return preview(session, command, *used, plan);
    if (command.op == "render") return render(session, *used);
    return AppError::internal("command");
}

}  // namespace varelune::engine
