/*
 * Decodes a WAV byte buffer, checks its size and duration against the phone limits and analyses
 * it. Only once every step has succeeded does it replace the session's recording and return a JSON
 * reply of the analysis and the audio metadata.
 */
#include "engine/src/load.h"

#include <atomic>
#include <utility>
#include <vector>

#include "models/json_write.h"
#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "processing/core/profile.h"

namespace varelune::engine {

namespace {
constexpr std::string_view OPERATION = "import";
}

AppResult<std::string> load(Session& session, std::span<const std::uint8_t> bytes) {
    // The size is checked before the bytes are copied, so an oversized buffer is never duplicated.
    if (bytes.size() > processing::codec::MAX_BYTES) {
        return AppError::invalid_input(std::string(OPERATION), std::string(TOO_MANY_BYTES));
    }
    // Nothing cancels a phone engine call: every call runs to its end.
    const processing::core::CancelFlag never{false};
    // decode takes its own vector, so the caller's bytes are copied here.
    auto asset = processing::codec::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "Vocal.wav", never);
    if (!asset.ok()) return std::move(asset).error();
    if (asset->metadata.duration_seconds > MAX_PHONE_SECONDS) {
        return AppError::invalid_input(std::string(OPERATION), std::string(TOO_LONG));
    }
    auto analysis = processing::analysis::run(*asset, never, processing::core::PHONE);
    if (!analysis.ok()) return std::move(analysis).error();

    std::string reply = "{\"analysis\":";
    models::append_compact_json(reply, *analysis);
    reply += ",\"audio\":";
    models::append_compact_json(reply, asset->metadata);
    reply += '}';

    session.recording = std::move(asset).value();
    session.analysis = std::move(analysis).value();
    // The stored render and audio belong to the previous recording, so both are dropped.
    session.latest_render.reset();
    session.audio.clear();
    session.audio_is_render = false;
    return reply;
}

}  // namespace varelune::engine
