#pragma once
// Offline renders through a plug-in chain, for exports. Each render fills a fresh job folder,
// runs the helper once in its "render-chain" mode, checks what it wrote and removes the folder on
// every path; the audio it returns is the helper's file, byte for byte.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/fields.h"
#include "models/held_bytes.h"
#include "state/audio_state.h"
#include "vst3/catalog_state.h"
#include "vst3_chain/chain_audio_state.h"
#include "vst3_chain/chain_spec.h"

namespace varelune::vst3_chain {

inline constexpr std::uint64_t MAX_CHAIN_JSON = 51'380'224;
inline constexpr std::uint64_t EXCLUSIVE_INPUT = 268'435'456;
inline constexpr std::uint64_t MAX_PROCESSED_BYTES = 536'870'912;

inline constexpr std::string_view TIMED_OUT = "Rendering the vocal chain timed out. Your source audio is unchanged.";
inline constexpr std::string_view EXPECTED_AUDIO = "Expected audio for the plugin chain.";
inline constexpr std::string_view INCOMPLETE = "The plugin chain request is incomplete.";
inline constexpr std::string_view INVALID_CHAIN = "Invalid plugin chain.";
inline constexpr std::string_view NO_PLUGINS = "The plugin chain has no plugins.";
inline constexpr std::string_view VOCAL_NO_PLUGINS = "The vocal chain has no plugins.";
inline constexpr std::string_view NOT_WAV = "The audio for the plugin chain is not a valid WAV file.";
inline constexpr std::string_view BAD_SHAPE = "Plugin chains render mono or stereo audio up to ten minutes long.";
inline constexpr std::string_view KEY_NOT_WAV = "The sidechain audio is not a valid WAV file.";
inline constexpr std::string_view KEY_MISMATCH = "The sidechain audio does not match the audio it keys.";
inline constexpr std::string_view INCOMPATIBLE = "The plugin chain returned an incompatible render.";
inline constexpr std::string_view INVALID_AUDIO = "The plugin chain returned invalid audio.";
inline constexpr std::string_view VOCAL_TOO_LARGE = "The processed vocal exceeds the supported size.";
inline constexpr std::string_view VOCAL_INCOMPATIBLE = "The vocal chain returned an incompatible render.";
inline constexpr std::string_view VOCAL_INVALID_AUDIO = "The vocal chain returned invalid audio.";

struct ChainAudioRequest {
    std::string render_id;
    ChainSpec chain;
};

// Runs the helper on a prepared job folder: "host.log" created empty, the helper polled every
// 100 ms and killed at the state's limit; a failure names the log's last non-blank line.
AppResult<void> render_offline(ChainAudioState& jobs, const std::filesystem::path& job);

// The sentence of a failed render from the text of "host.log".
std::string failure_sentence(std::string_view log);

// vst3_chain_audio's work: the stored render through the chain, answered from the one-entry
// cache when neither the render nor the graph changed.
AppResult<std::vector<std::uint8_t>> chain_audio(const state::AudioState& audio, vst3::CatalogState& catalog,
                                                 ChainAudioState& jobs, const ChainAudioRequest& request);

// The little-endian 32-bit length at `at` in a render body's framing.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at);

// vst3_chain_render's body, checked: the chain, the main audio and the optional sidechain key.
struct RenderBody {
    ChainSpec chain;
    std::span<const std::uint8_t> audio;
    std::optional<std::span<const std::uint8_t>> key;
};
AppResult<RenderBody> read_render_body(std::span<const std::uint8_t> body);

// vst3_chain_render's work after the body was read. `prepared`, when given, is a job folder whose
// "input.wav" already holds exactly the body's main audio (InputSpool::take).
// The reply is the helper's file exactly as written, held where the kernel caches it.
AppResult<models::HeldBytes> chain_render(vst3::CatalogState& catalog, ChainAudioState& jobs, const RenderBody& body,
                                           std::optional<vst3::JobFolder> prepared = std::nullopt);

}  // namespace varelune::vst3_chain

namespace varelune::models::fields {

template <>
struct Record<vst3_chain::ChainAudioRequest> {
    static constexpr std::string_view name = "ChainAudioRequest";
    static constexpr auto fields = std::tuple{
        field("renderId", &vst3_chain::ChainAudioRequest::render_id),
        field("chain", &vst3_chain::ChainAudioRequest::chain),
    };
};

}  // namespace varelune::models::fields
