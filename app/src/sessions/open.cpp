#include "sessions/open.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/ids.h"
#include "models/json.h"
#include "processing/codec/decode.h"
#include "sessions/bundle.h"

namespace varelune::sessions {

namespace {

using processing::core::AudioAsset;
using processing::core::AudioRender;
using processing::core::Bytes;
using processing::core::SharedBytes;

constexpr std::string_view RENDER_FILE_NAME = "corrected.wav";

bool notes_valid(const models::PitchAnalysis& analysis, double duration) {
    if (analysis.frames.size() > MAX_SAVED_FRAMES || analysis.notes.size() > MAX_SAVED_NOTES) return false;
    for (const auto& note : analysis.notes) {
        if (!std::isfinite(note.start_seconds) || !std::isfinite(note.end_seconds) || note.start_seconds < 0 ||
            note.end_seconds <= note.start_seconds || note.end_seconds > duration + NOTE_END_TOLERANCE ||
            !std::isfinite(note.measured_midi)) {
            return false;
        }
    }
    return true;
}

// Holds the lock of one slot for activation, refusing a broken one with the session I/O error.
template <typename T>
AppResult<typename state::Locked<T>::Guard> hold(state::Locked<T>& slot) {
    auto guard = slot.lock(OPERATION);
    if (!guard.ok()) return io_error();
    return guard;
}

}  // namespace

AppResult<DecodedRecording> decode_recording(models::AudioMetadata& audio, std::optional<models::PitchAnalysis>& analysis,
                                             std::optional<models::CorrectedAudio>& render,
                                             AppResult<AudioAsset> decoded, Bytes render_bytes) {
    if (!decoded.ok()) return std::move(decoded).error();
    AudioAsset& asset = *decoded;
    asset.metadata.asset_id = models::next_id("asset");
    if (std::abs(asset.metadata.duration_seconds - audio.duration_seconds) > DURATION_TOLERANCE) {
        return refusal(AUDIO_MISMATCH);
    }
    audio = asset.metadata;

    if (analysis) {
        analysis->asset_id = audio.asset_id;
        analysis->analysis_id = models::next_id("analysis");
        if (!notes_valid(*analysis, audio.duration_seconds)) return refusal(NOTES_INVALID);
    }

    DecodedRecording out;
    if (!render) {
        if (!render_bytes.empty()) return refusal(UNEXPECTED_RENDER);
    } else {
        if (!analysis) return refusal(RENDER_WITHOUT_ANALYSIS);
        // The render's samples are never used here (the page plays its bytes as saved), so it
        // is only checked as decoding it would check it, and takes the id decoding would take.
        auto checked = processing::codec::check(render_bytes, std::string(RENDER_FILE_NAME));
        if (!checked.ok()) return std::move(checked).error();
        const models::AudioMetadata& meta = *checked;
        models::next_id("asset");
        if (meta.sample_rate_hz != audio.sample_rate_hz || meta.channels != audio.channels ||
            std::abs(meta.duration_seconds - audio.duration_seconds) > DURATION_TOLERANCE) {
            return refusal(RENDER_MISMATCH);
        }
        render->asset_id = audio.asset_id;
        render->render_id = models::next_id("render");
        // The bytes are kept exactly as saved: they become the render's.
        out.render_bytes = std::move(render_bytes);
    }
    out.asset = std::make_shared<const AudioAsset>(std::move(asset));
    return out;
}

AppResult<state::PreparedSession> read_bundle(std::string_view path, const processing::core::Parallel& parallel) {
    auto container = read_container(path, parallel);
    if (!container.ok()) return std::move(container).error();
    Bundle& bundle = *container;
    models::Manifest& manifest = bundle.manifest;
    const std::size_t harmony = manifest.harmony_files.size();
    const std::size_t recordings = 1 + manifest.vocals.size();

    // The recordings are independent, so they are checked side by side; the ids are minted and
    // every check made afterwards in manifest order, so the ids and the first refusal are those
    // of decoding one recording after the other. Their floats are made only when something reads
    // them: a long song's would be gigabytes of fresh memory before the first play.
    std::vector<std::optional<AppResult<AudioAsset>>> decoded(recordings);
    processing::core::run_pieces(parallel, recordings, [&](std::size_t k) {
        const std::size_t section = k == 0 ? 1 : 4 + harmony + 2 * (k - 1);
        const std::string& name = k == 0 ? manifest.audio.file_name : manifest.vocals[k - 1].audio.file_name;
        decoded[k].emplace(processing::codec::decode_later(std::move(bundle.sections[section]), name));
    });

    state::PreparedSession session;
    auto lead = decode_recording(manifest.audio, manifest.analysis, manifest.render, std::move(*decoded[0]),
                                 std::move(bundle.sections[2]));
    if (!lead.ok()) return std::move(lead).error();
    session.lead_asset = std::move(lead->asset);
    session.lead_render_bytes = std::move(lead->render_bytes);

    session.vocals.reserve(manifest.vocals.size());
    for (std::size_t i = 0; i < manifest.vocals.size(); ++i) {
        auto& vocal = manifest.vocals[i];
        auto one = decode_recording(vocal.audio, vocal.analysis, vocal.render, std::move(*decoded[i + 1]),
                                    std::move(bundle.sections[5 + harmony + 2 * i]));
        if (!one.ok()) return std::move(one).error();
        session.vocals.push_back(state::PreparedVocal{vocal.id, std::move(one->asset), std::move(one->render_bytes)});
    }
    for (std::size_t i = 0; i < harmony; ++i) {
        session.harmony_files.emplace_back(manifest.harmony_files[i],
                                           std::make_shared<const Bytes>(std::move(bundle.sections[4 + i])));
    }
    session.ticket = models::next_id("session");
    session.backing = std::make_shared<const Bytes>(std::move(bundle.sections[3]));
    session.manifest = std::move(manifest);
    return session;
}

bool write_prepared_reply(Bytes& out, const std::string& ticket, models::Manifest& manifest,
                          const processing::core::Parallel& parallel) {
    // The singers' records are the bulk of the text (each with its analysis and render) and are
    // written side by side with the rest. The rest, written without them, is the reply as a
    // manifest without singers gives it: "vocals" is its last key and left out when empty, so the
    // singers' list goes in just before the two closing braces.
    std::vector<models::VocalManifest> vocals = std::move(manifest.vocals);
    manifest.vocals.clear();
    models::PreparedReply shape{ticket, std::move(manifest)};
    std::vector<std::string> parts(1 + vocals.size());
    std::vector<char> failed(parts.size(), 0);
    processing::core::run_pieces(parallel, parts.size(), [&](std::size_t k) {
        try {
            parts[k] = k == 0 ? models::to_compact_json(shape) : models::to_compact_json(vocals[k - 1]);
        } catch (const std::exception&) {
            failed[k] = 1;
        }
    });
    manifest = std::move(shape.manifest);
    manifest.vocals = std::move(vocals);
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;

    // Written straight into the reply's bytes: the text is as long as the manifest, megabytes
    // for a long song, and a copy of it into the reply would be one more buffer that size.
    const std::string_view head = parts[0];
    const auto append = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
    out.clear();
    if (parts.size() == 1) {
        append(head);
        return true;
    }
    std::size_t length = head.size() + 11;
    for (std::size_t k = 1; k < parts.size(); ++k) length += parts[k].size() + 1;
    out.reserve(length);
    append(head.substr(0, head.size() - 2));
    append(",\"vocals\":[");
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (k > 1) out.push_back(',');
        append(parts[k]);
    }
    append("]}}");
    return true;
}

AppResult<Bytes> prepare_session(const state::AudioState& state, std::string_view path,
                                 const processing::core::Parallel& parallel) {
    auto session = read_bundle(path, parallel);
    if (!session.ok()) return std::move(session).error();
    Bytes reply;
    if (!write_prepared_reply(reply, session->ticket, session->manifest, parallel)) return io_error();
    auto parked = state.pending_session->with(OPERATION, [&](std::optional<state::PreparedSession>& pending) {
        pending = std::move(*session);
    });
    if (!parked.ok()) return io_error();
    return reply;
}

AppResult<SharedBytes> prepared_backing(const state::AudioState& state, std::string_view ticket) {
    auto pending = hold(*state.pending_session);
    if (!pending.ok()) return std::move(pending).error();
    if (!**pending || (**pending)->ticket != ticket) return refusal(REOPEN);
    const SharedBytes& backing = (**pending)->backing;
    // Buffers are never changed in place, so the store shares this one rather than a copy.
    auto staged = state.staged_backing->with(OPERATION, [&](std::optional<state::StagedAudio>& slot) {
        slot = state::StagedAudio{std::string(ticket), backing};
    });
    if (!staged.ok()) return io_error();
    // The reply shares the buffer too: neither the stage nor the reply copies it.
    return backing;
}

AppResult<void> activate_session(const state::AudioState& state, std::string_view ticket) {
    auto busy = state.start();
    if (!busy.ok()) return std::move(busy).error();

    // What activation drops is released only after every lock is given back (locals are
    // destroyed in reverse order, so these outlive the guards below).
    std::shared_ptr<const AudioAsset> old_asset;
    std::shared_ptr<const models::PitchAnalysis> old_analysis;
    std::shared_ptr<const AudioRender> old_render;
    std::map<std::string, SharedBytes> old_files;
    state::TrackStates old_tracks;
    std::optional<state::PreparedSession> taken;

    auto pending = hold(*state.pending_session);
    if (!pending.ok()) return std::move(pending).error();
    if (!**pending || (**pending)->ticket != ticket) return refusal(REOPEN);
    auto asset = hold(*state.current_asset);
    if (!asset.ok()) return std::move(asset).error();
    auto analysis = hold(*state.current_analysis);
    if (!analysis.ok()) return std::move(analysis).error();
    auto render = hold(*state.current_render);
    if (!render.ok()) return std::move(render).error();
    auto files = hold(*state.harmony_file_bytes);
    if (!files.ok()) return std::move(files).error();
    auto tracks = hold(*state.track_states);
    if (!tracks.ok()) return std::move(tracks).error();

    taken = std::move(**pending);
    (**pending).reset();
    state::PreparedSession& session = *taken;

    // The records move out of the manifest, which has served the reply.
    const auto shared_analysis = [](std::optional<models::PitchAnalysis>& record) {
        return record ? std::make_shared<const models::PitchAnalysis>(std::move(*record)) : nullptr;
    };
    const auto shared_render = [](std::optional<models::CorrectedAudio>& record, Bytes& bytes) {
        return record ? std::make_shared<const AudioRender>(AudioRender{nullptr, std::move(*record), std::move(bytes), nullptr})
                      : nullptr;
    };
    state::TrackStates new_tracks;
    for (std::size_t i = 0; i < session.vocals.size(); ++i) {
        state::PreparedVocal& vocal = session.vocals[i];
        models::VocalManifest& saved = session.manifest.vocals[i];
        new_tracks.emplace(vocal.id, state.recording(std::move(vocal.asset), shared_analysis(saved.analysis),
                                                     shared_render(saved.render, vocal.render_bytes)));
    }
    std::map<std::string, SharedBytes> new_files;
    for (auto& [id, bytes] : session.harmony_files) new_files.insert_or_assign(id, std::move(bytes));

    old_tracks = std::exchange(**tracks, std::move(new_tracks));
    old_asset = std::exchange(**asset, std::move(session.lead_asset));
    old_analysis = std::exchange(**analysis, shared_analysis(session.manifest.analysis));
    old_render = std::exchange(**render, shared_render(session.manifest.render, session.lead_render_bytes));
    old_files = std::exchange(**files, std::move(new_files));
    return {};
}

}  // namespace varelune::sessions
